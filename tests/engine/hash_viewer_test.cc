// The hash viewer: the stored map layout, hash and probe order (checked
// against an independent computation), lookups after random changes against
// a model, stored maps reused or rebuilt, and probes that always end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "storage.h"
#include "view.h"
#include "viewers/custom.h"
#include "viewers/hash.h"
#include "support/temp_file.h"

namespace {

// ---- an independent form of the stored hash and probe order ----

using Value = std::vector<uint8_t>;

Value IntValue(int32_t v) {
  Value out(4);
  for (int i = 0; i < 4; ++i) out[size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
  return out;
}

Value TextValue(const std::string& text) {
  Value out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

uint32_t ValueHash(const Value& bytes, uint32_t column) {
  const uint32_t n = uint32_t(bytes.size());
  if (n == 0) return 0;
  std::vector<uint8_t> taken(bytes);
  if (n > 200) {
    taken.assign(bytes.begin(), bytes.begin() + 100);
    taken.insert(taken.end(), bytes.end() - 100, bytes.end());
  }
  uint32_t x = uint32_t(bytes[0]) << 7;
  for (uint8_t b : taken) x = (x * 1000003u) ^ b;
  return x ^ n ^ column;
}

uint32_t KeyHash(const std::vector<Value>& key) {
  uint32_t h = 0;
  for (size_t c = 0; c < key.size(); ++c) h ^= ValueHash(key[c], uint32_t(c));
  return h == 0 ? 0xFFFFFFFFu : h;
}

int32_t Polynomial(int slots) {
  static const std::map<int, int32_t> table = {
      {4, 7},       {8, 11},      {16, 19},    {32, 37},
      {64, 67},     {128, 131},   {256, 285},  {512, 529},
      {1024, 1033}, {2048, 2053}, {4096, 4179}};
  auto it = table.find(slots);
  return it == table.end() ? 0 : it->second;
}

// The slots a lookup of hash visits, in order.
class Probe {
 public:
  Probe(uint32_t hash, int slots)
      : mask_(uint32_t(slots) - 1),
        polynomial_(uint32_t(Polynomial(slots))),
        slot_(~hash & mask_),
        incr_((hash ^ (hash >> 3)) & mask_) {
    if (incr_ == 0) incr_ = mask_;
  }
  int Slot() const { return int(slot_); }
  void Next() {
    slot_ = (slot_ + incr_) & mask_;
    incr_ <<= 1;
    if (incr_ > mask_) incr_ ^= polynomial_;
  }

 private:
  uint32_t mask_, polynomial_, slot_, incr_;
};

// ---- views and map inspection ----

struct Props {
  c4_Property key{'I', "key"};
  c4_Property name{'S', "name"};
  c4_Property value{'S', "value"};
  c4_Property h{'I', "_H"};
  c4_Property r{'I', "_R"};
};

c4_HashViewer* ViewerOf(const c4_View& view) {
  auto* seq = dynamic_cast<c4_CustomSeq*>(view.Sequence());
  return seq ? dynamic_cast<c4_HashViewer*>(seq->Viewer()) : nullptr;
}

// Runs the full check of the stored map that a new viewer puts off until
// its first miss or change, so the map can be inspected as the viewer will
// use it.
void CheckMap(const c4_View& hashed) { ViewerOf(hashed)->CheckMap(); }

// The row FindKey names for key (-1 when it finds none), with the count.
int Find(const c4_View& hashed, const c4_Row& key, int* count = nullptr) {
  int found = -7;
  int row = ViewerOf(hashed)->FindKey(key, found);
  if (count) *count = found;
  return found > 0 ? row : -1;
}

c4_Row IntKey(const Props& p, int32_t key) {
  c4_Row row;
  row(p.key).SetInt(key);
  return row;
}

struct MapSnapshot {
  std::vector<int32_t> h, r;
  bool operator==(const MapSnapshot& o) const { return h == o.h && r == o.r; }
};

MapSnapshot Snapshot(const Props& p, const c4_View& map) {
  MapSnapshot s;
  for (int i = 0; i < map.RowCount(); ++i) {
    s.h.push_back(map[i](p.h).GetInt());
    s.r.push_back(map[i](p.r).GetInt());
  }
  return s;
}

// Checks the stored layout and the invariants: a table size with its
// polynomial, every data row in exactly one slot that its own probe path
// reaches, the deleted count, and a third of the slots empty.
void ExpectValidMap(const Props& p, const c4_View& data, const c4_View& map,
                    int keyCount) {
  const int slots = map.RowCount() - 1;
  ASSERT_GE(slots, 4);
  ASSERT_EQ(slots & (slots - 1), 0);
  EXPECT_EQ(map[slots](p.h).GetInt(), Polynomial(slots));
  std::vector<int> slotOf(size_t(data.RowCount()), -1);
  int deleted = 0, empty = 0;
  for (int s = 0; s < slots; ++s) {
    int32_t r = map[s](p.r).GetInt(), h = map[s](p.h).GetInt();
    if (r < 0) {
      EXPECT_LE(h, 0) << "slot " << s;
      (h == 0 ? empty : deleted)++;
      continue;
    }
    ASSERT_LT(r, data.RowCount()) << "slot " << s;
    EXPECT_EQ(slotOf[size_t(r)], -1) << "row " << r << " in two slots";
    slotOf[size_t(r)] = s;
  }
  EXPECT_EQ(deleted, map[slots](p.r).GetInt());
  EXPECT_LT(3 * (deleted + data.RowCount()), 2 * slots);
  for (int row = 0; row < data.RowCount(); ++row) {
    std::vector<Value> key;
    for (int c = 0; c < keyCount; ++c) {
      c4_Bytes bytes;
      data.GetColumnValue(row, c, bytes);
      key.emplace_back(bytes.Contents(), bytes.Contents() + bytes.Size());
    }
    uint32_t hash = KeyHash(key);
    ASSERT_GE(slotOf[size_t(row)], 0) << "row " << row << " not entered";
    EXPECT_EQ(uint32_t(map[slotOf[size_t(row)]](p.h).GetInt()), hash);
    // No empty slot lies on the probe path before the row's slot.
    Probe probe(hash, slots);
    for (int step = 0; step < slots && probe.Slot() != slotOf[size_t(row)];
         ++step, probe.Next()) {
      const int s = probe.Slot();
      ASSERT_FALSE(map[s](p.r).GetInt() < 0 && map[s](p.h).GetInt() == 0)
          << "row " << row << " is behind empty slot " << s;
    }
    ASSERT_EQ(probe.Slot(), slotOf[size_t(row)]) << "row " << row;
  }
}

// A fresh data view and map for each test.
class HashViewerTest : public ::testing::Test {
 protected:
  // The data view with an integer key column first (and a text value
  // column after it when asked), hashed on keyCount columns.
  c4_View HashedOnKey(int keyCount = 1, bool withValue = false) {
    data.EnsureProperty(p.key);
    if (withValue) data.EnsureProperty(p.value);
    return data.Hash(map, keyCount);
  }

  Props p;
  c4_View data, map;
};

class HashViewerLayout : public HashViewerTest {};
class HashViewerChanges : public HashViewerTest {};
class HashViewerKeys : public HashViewerTest {};
class HashViewerOpen : public HashViewerTest {};

// ---- the stored layout ----

TEST_F(HashViewerLayout, EmptyDataGetsFourEmptySlotsAndPolynomialSeven) {
  c4_View hashed = HashedOnKey();
  ASSERT_EQ(map.RowCount(), 5);
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(map[s](p.h).GetInt(), 0);
    EXPECT_LT(map[s](p.r).GetInt(), 0);
  }
  EXPECT_EQ(map[4](p.h).GetInt(), 7);
  EXPECT_EQ(map[4](p.r).GetInt(), 0);
  EXPECT_EQ(hashed.RowCount(), 0);
}

TEST_F(HashViewerLayout, IntegerOneHashesToTheStoredValueInSlotZero) {
  c4_View hashed = HashedOnKey();
  hashed.AppendRow(IntKey(p, 1));
  EXPECT_EQ(int32_t(KeyHash({IntValue(1)})), -1686686369);
  EXPECT_EQ(map[0](p.h).GetInt(), -1686686369);
  EXPECT_EQ(map[0](p.r).GetInt(), 0);
}

TEST_F(HashViewerLayout, ThirdInsertionGrowsTheTableToEightSlots) {
  c4_View hashed = HashedOnKey();
  hashed.AppendRow(IntKey(p, 10));
  hashed.AppendRow(IntKey(p, 20));
  EXPECT_EQ(map.RowCount(), 5);
  hashed.AppendRow(IntKey(p, 30));
  EXPECT_EQ(map.RowCount(), 9);
  EXPECT_EQ(map[8](p.h).GetInt(), 11);
  ExpectValidMap(p, data, map, 1);
}

TEST_F(HashViewerLayout, KeyHashingToZeroIsStoredAsMinusOne) {
  // Two integer keys whose column hashes cancel: they differ only in the
  // last byte, by the bit that the key index flips back.
  const int32_t a = 0x01000000, b = 0;
  ASSERT_EQ(KeyHash({IntValue(a), IntValue(b)}), 0xFFFFFFFFu);

  Props p;
  c4_Property second('I', "second");
  c4_View data, map;
  data.EnsureProperty(p.key);
  data.EnsureProperty(second);
  c4_View hashed = data.Hash(map, 2);
  c4_Row row;
  row(p.key).SetInt(a);
  row(second).SetInt(b);
  hashed.AppendRow(row);
  EXPECT_EQ(map[0](p.h).GetInt(), -1);  // home slot of -1 is ~(-1) & 3
  EXPECT_EQ(map[0](p.r).GetInt(), 0);
  EXPECT_EQ(Find(hashed, row), 0);

  // Once deleted, the slot holds the same -1 as its hash; a lookup must not
  // take it for an entry (it names no row).
  hashed.RemoveRows(0, 1);
  EXPECT_EQ(Find(hashed, row), -1);
  EXPECT_EQ(hashed.RowCount(), 0);
}

TEST_F(HashViewerLayout, LongTextsHashByTheirEndsAndCompareWhole) {
  std::string a(300, 'x'), b(300, 'x');
  b[150] = 'y';  // outside the first and last 100 bytes
  EXPECT_EQ(KeyHash({TextValue(a)}), KeyHash({TextValue(b)}));

  c4_View data, map;
  data.EnsureProperty(p.name);
  c4_View hashed = data.Hash(map, 1);
  c4_Row ra, rb;
  ra(p.name).SetString(a.c_str());
  rb(p.name).SetString(b.c_str());
  hashed.AppendRow(ra);
  hashed.AppendRow(rb);
  EXPECT_EQ(hashed.RowCount(), 2);
  EXPECT_EQ(Find(hashed, ra), 0);
  EXPECT_EQ(Find(hashed, rb), 1);
  ExpectValidMap(p, data, map, 1);
}

TEST_F(HashViewerLayout, TextKeysDifferingInCaseCompareEqualButHashApart) {
  data.EnsureProperty(p.name);
  c4_View hashed = data.Hash(map, 1);
  c4_Row lower, upper;
  lower(p.name).SetString("abc");
  upper(p.name).SetString("ABC");
  hashed.AppendRow(lower);
  EXPECT_EQ(Find(hashed, lower), 0);
  EXPECT_EQ(Find(hashed, upper), -1);
}

// ---- changes through the viewer ----

TEST_F(HashViewerChanges, AddingAPresentKeyOverwritesThatRowAtAnyPosition) {
  c4_View hashed = HashedOnKey(1, true);
  for (int k = 0; k < 5; ++k) {
    c4_Row row = IntKey(p, k * 10);
    row(p.value).SetString("old");
    hashed.AppendRow(row);
  }
  c4_Row again = IntKey(p, 30);
  again(p.value).SetString("new");
  for (int position : {0, 2, 5}) {
    hashed.InsertRows(position, again, 1);
    EXPECT_EQ(hashed.RowCount(), 5);
    EXPECT_STREQ(hashed[3](p.value).GetString(), "new");
  }
  // A count of 3 adds one row.
  hashed.InsertRows(0, IntKey(p, 99), 3);
  EXPECT_EQ(hashed.RowCount(), 6);
  EXPECT_EQ(hashed[0](p.key).GetInt(), 99);
  ExpectValidMap(p, data, map, 1);
}

TEST_F(HashViewerChanges, WritingAnotherRowsKeyRemovesThatRow) {
  c4_View hashed = HashedOnKey();
  for (int k : {1, 2, 3, 4}) hashed.AppendRow(IntKey(p, k));
  hashed[3](p.key).SetInt(2);  // row 1 holds 2
  ASSERT_EQ(hashed.RowCount(), 3);
  EXPECT_EQ(hashed[0](p.key).GetInt(), 1);
  EXPECT_EQ(hashed[1](p.key).GetInt(), 3);
  EXPECT_EQ(hashed[2](p.key).GetInt(), 2);
  EXPECT_EQ(Find(hashed, IntKey(p, 2)), 2);
  EXPECT_EQ(Find(hashed, IntKey(p, 4)), -1);
  ExpectValidMap(p, data, map, 1);
}

TEST_F(HashViewerChanges, WritingAKeyWithItsOwnValueLeavesTheMapAlone) {
  c4_View hashed = HashedOnKey();
  for (int k : {5, 6, 7}) hashed.AppendRow(IntKey(p, k));
  MapSnapshot before = Snapshot(p, map);
  hashed[1](p.key).SetInt(6);
  EXPECT_TRUE(Snapshot(p, map) == before);
}

TEST_F(HashViewerChanges, ManyKeyChangesKeepEmptySlotsSoLookupsEnd) {
  // Each key change takes a row out (a deleted slot) and enters it again;
  // without the fill test after re-entry the table fills with deleted slots.
  c4_View hashed = HashedOnKey();
  for (int k : {1, 2, 3}) hashed.AppendRow(IntKey(p, k));
  for (int k = 100; k < 1100; ++k) {
    hashed[0](p.key).SetInt(k);
    ASSERT_EQ(Find(hashed, IntKey(p, k)), 0);
  }
  EXPECT_EQ(Find(hashed, IntKey(p, 100)), -1);
  ExpectValidMap(p, data, map, 1);
}

TEST_F(HashViewerChanges, RemovingARowNeverFreesTheSlotOfAnotherRow) {
  // Duplicate keys made around the viewer: the index holds the later row.
  // Deleting the earlier one must leave that entry in place.
  data.EnsureProperty(p.key);
  data.EnsureProperty(p.value);
  // Enough other rows that the removal does not shrink the table.
  for (int k = 100; k < 108; ++k) data.AppendRow(IntKey(p, k));
  for (const char* v : {"first", "second"}) {
    c4_Row row = IntKey(p, 5);
    row(p.value).SetString(v);
    data.AppendRow(row);
  }
  c4_View hashed = data.Hash(map, 1);
  ASSERT_EQ(Find(hashed, IntKey(p, 5)), 9);
  const int slots = map.RowCount() - 1;
  hashed.RemoveRows(8, 1);
  ASSERT_EQ(map.RowCount() - 1, slots);
  ASSERT_EQ(hashed.RowCount(), 9);
  EXPECT_EQ(Find(hashed, IntKey(p, 5)), 8);
  EXPECT_STREQ(hashed[8](p.value).GetString(), "second");
}

TEST_F(HashViewerChanges, PositionsOutsideTheRowsAreRefused) {
  data.EnsureProperty(p.key);
  c4_HashViewer viewer(data, 1, map);
  c4_Row row = IntKey(p, 1);
  EXPECT_TRUE(viewer.AddRows(0, row, 1));
  EXPECT_FALSE(viewer.AddRows(5, IntKey(p, 2), 1));
  EXPECT_FALSE(viewer.AddRows(-1, IntKey(p, 2), 1));
  EXPECT_FALSE(viewer.DeleteRows(0, 2));
  EXPECT_FALSE(viewer.DeleteRows(-1, 1));
  c4_Bytes value;
  EXPECT_FALSE(viewer.ReadItem(1, 0, value));
  EXPECT_FALSE(viewer.ReadItem(0, 1, value));
  EXPECT_FALSE(viewer.WriteItem(0, 1, value));
  EXPECT_EQ(viewer.RowCount(), 1);
}

// ---- key rows ----

TEST_F(HashViewerKeys, KeyRowsAreMatchedByProperty) {
  c4_View hashed = HashedOnKey(1, true);
  for (int k : {3, 4}) hashed.AppendRow(IntKey(p, k));

  struct Case {
    const char* what;
    bool withValueFirst;
    bool withKey;
    int count;  // -7: FindKey answered that it cannot narrow
    int row;
  } cases[] = {
      {"key alone", false, true, 1, 1},
      {"key after another column", true, true, 1, 1},
      {"no key property", true, false, -7, -1},
  };
  for (const Case& c : cases) {
    c4_Row key;
    if (c.withValueFirst) key(p.value).SetString("whatever");
    if (c.withKey) key(p.key).SetInt(4);
    int count = 0;
    int row = Find(hashed, key, &count);
    EXPECT_EQ(count, c.count) << c.what;
    EXPECT_EQ(row, c.row) << c.what;
  }

  // Without a key property there is no duplicate test: the row is added.
  c4_Row keyless;
  keyless(p.value).SetString("no key");
  hashed.AppendRow(keyless);
  EXPECT_EQ(hashed.RowCount(), 3);
}

TEST_F(HashViewerKeys, KeyCountBeyondTheColumnsUsesThemAll) {
  c4_View hashed = HashedOnKey(5);
  for (int k : {3, 4, 3}) hashed.AppendRow(IntKey(p, k));
  EXPECT_EQ(hashed.RowCount(), 2);
  EXPECT_EQ(Find(hashed, IntKey(p, 4)), 1);
  ExpectValidMap(p, data, map, 1);
}

// ---- against a model ----

struct ModelRow {
  int32_t key;
  std::string value;
};

// Checks the rows and the lookups of keys present and absent: all of them
// when full is set, else a sample.
void ExpectMatchesModel(const Props& p, const c4_View& hashed,
                        const std::vector<ModelRow>& model, int keyRange,
                        bool full, std::mt19937& random) {
  ASSERT_EQ(hashed.RowCount(), int(model.size()));
  std::map<int32_t, int> rowOf;
  for (size_t i = 0; i < model.size(); ++i) rowOf[model[i].key] = int(i);
  for (int k = 0; k < (full ? int(model.size()) : 24) && !model.empty(); ++k) {
    const size_t i = full ? size_t(k) : random() % model.size();
    ASSERT_EQ(hashed[int(i)](p.key).GetInt(), model[i].key) << "row " << i;
    ASSERT_EQ(hashed[int(i)](p.value).GetString(), model[i].value);
  }
  c4_Row key;  // one key row for all probes: rows are costly to make
  for (int probe = 0; probe < (full ? keyRange + 2 : 24); ++probe) {
    int32_t k = full ? probe - 2 : int32_t(random() % uint32_t(keyRange));
    key(p.key).SetInt(k);
    auto it = rowOf.find(k);
    ASSERT_EQ(Find(hashed, key), it == rowOf.end() ? -1 : it->second)
        << "key " << k;
  }
}

TEST(HashViewerModel, RandomChangesKeepLookupsAndTheMapRight) {
  struct Config {
    int keyRange, steps, addWeight;
  } configs[] = {{40, 2000, 3}, {5000, 1500, 6}};
  for (const Config& config : configs) {
    SCOPED_TRACE(config.keyRange);
    Props p;
    c4_View data, map;
    data.EnsureProperty(p.key);
    data.EnsureProperty(p.value);
    c4_View hashed = data.Hash(map, 1);
    std::vector<ModelRow> model;
    std::mt19937 random(uint32_t(config.keyRange));
    auto pick = [&](int n) { return int(random() % uint32_t(n)); };
    auto indexOf = [&](int32_t key) {
      for (size_t i = 0; i < model.size(); ++i)
        if (model[i].key == key) return int(i);
      return -1;
    };

    for (int step = 0; step < config.steps; ++step) {
      SCOPED_TRACE(step);
      int op = pick(config.addWeight + 3);
      int n = int(model.size());
      if (op >= 3 || n == 0) {
        ModelRow row{pick(config.keyRange), "v" + std::to_string(step)};
        int position = pick(n + 1);
        c4_Row source = IntKey(p, row.key);
        source(p.value).SetString(row.value.c_str());
        ASSERT_TRUE(hashed.InsertRows(position, source, 1));
        int at = indexOf(row.key);
        if (at >= 0) {
          model[size_t(at)] = row;
        } else {
          model.insert(model.begin() + position, row);
        }
      } else if (op == 0) {
        int position = pick(n);
        int count = 1 + pick(std::min(3, n - position));
        ASSERT_TRUE(hashed.RemoveRows(position, count));
        model.erase(model.begin() + position, model.begin() + position + count);
      } else if (op == 1) {
        int row = pick(n);
        int32_t key = pick(config.keyRange);
        hashed[row](p.key).SetInt(key);
        int other = indexOf(key);
        if (other >= 0 && other != row) {
          model.erase(model.begin() + other);
          if (other < row) --row;
        }
        model[size_t(row)].key = key;
      } else {
        int row = pick(n);
        std::string value = "w" + std::to_string(step);
        hashed[row](p.value).SetString(value.c_str());
        model[size_t(row)].value = value;
      }
      const bool full = step % 100 == 99;
      ExpectMatchesModel(p, hashed, model, config.keyRange, full, random);
      if (full) ExpectValidMap(p, data, map, 1);
      if (HasFatalFailure()) return;
    }
  }
}

// ---- maps found when a viewer is made ----

int FirstOccupied(const Props& p, const c4_View& map) {
  int s = 0;
  while (s + 1 < map.RowCount() && map[s](p.r).GetInt() < 0) ++s;
  return s;
}

int FirstEmpty(const Props& p, const c4_View& map) {
  int s = 0;
  while (s + 1 < map.RowCount() &&
         !(map[s](p.r).GetInt() < 0 && map[s](p.h).GetInt() == 0))
    ++s;
  return s;
}

// An occupied slot that is the first one its own hash probes (the map's
// row count when none is).
int FirstAtItsFirstProbe(const Props& p, const c4_View& map) {
  const int slots = map.RowCount() - 1;
  for (int s = 0; s < slots; ++s)
    if (map[s](p.r).GetInt() >= 0 &&
        Probe(uint32_t(map[s](p.h).GetInt()), slots).Slot() == s)
      return s;
  return map.RowCount();
}

TEST(HashViewerMapCheck, ValidMapIsUsedAsItIsAndDamagedOnesAreRebuilt) {
  struct Damage {
    const char* what;
    void (*apply)(const Props&, c4_View& map);
    bool rebuilt;
  } damages[] = {
      {"none", [](const Props&, c4_View&) {}, false},
      {"row number past the data",
       [](const Props& p, c4_View& map) {
         map[FirstOccupied(p, map)](p.r).SetInt(1000);
       },
       true},
      {"wrong polynomial",
       [](const Props& p, c4_View& map) {
         map[map.RowCount() - 1](p.h).SetInt(12345);
       },
       true},
      {"no empty slot",
       [](const Props& p, c4_View& map) {
         int deleted = 0;
         for (int s = 0; s + 1 < map.RowCount(); ++s)
           if (map[s](p.r).GetInt() < 0) {
             map[s](p.h).SetInt(-1);
             ++deleted;
           }
         map[map.RowCount() - 1](p.r).SetInt(deleted);
       },
       true},
      {"slot count not a power of two",
       [](const Props&, c4_View& map) { map.InsertRows(0, c4_Row(), 1); },
       true},
      {"hash of an entry changed",
       [](const Props& p, c4_View& map) {
         const int s = FirstOccupied(p, map);
         map[s](p.h).SetInt(map[s](p.h).GetInt() ^ 0x100);
       },
       true},
      {"wrong deleted count",
       [](const Props& p, c4_View& map) {
         map[map.RowCount() - 1](p.r).SetInt(3);
       },
       true},
      {"row entered twice",
       [](const Props& p, c4_View& map) {
         const int first = FirstOccupied(p, map);
         for (int s = first + 1; s + 1 < map.RowCount(); ++s) {
           if (map[s](p.r).GetInt() < 0 && map[s](p.h).GetInt() == 0) {
             map[s](p.r).SetInt(map[first](p.r).GetInt());
             map[s](p.h).SetInt(map[first](p.h).GetInt());
             break;
           }
         }
       },
       true},
      {"free slot with a positive hash",
       [](const Props& p, c4_View& map) {
         map[FirstEmpty(p, map)](p.h).SetInt(5);
       },
       true},
      {"occupied slot with hash 0",
       [](const Props& p, c4_View& map) {
         map[FirstOccupied(p, map)](p.h).SetInt(0);
       },
       true},
      {"row missing from the map",
       [](const Props& p, c4_View& map) {
         const int s = FirstOccupied(p, map);
         map[s](p.r).SetInt(-1);
         map[s](p.h).SetInt(0);
       },
       true},
      {"entry moved off its probe path",
       [](const Props& p, c4_View& map) {
         // Its lookup now ends at the slot it left, which is empty.
         const int from = FirstAtItsFirstProbe(p, map);
         ASSERT_LT(from, map.RowCount());
         const int to = FirstEmpty(p, map);
         map[to](p.h).SetInt(map[from](p.h).GetInt());
         map[to](p.r).SetInt(map[from](p.r).GetInt());
         map[from](p.r).SetInt(-1);
         map[from](p.h).SetInt(0);
       },
       true},
      {"hash column of another type",
       [](const Props&, c4_View& map) {
         c4_View other;
         other.EnsureProperty(c4_Property('S', "_H"));
         other.EnsureProperty(c4_Property('I', "_R"));
         other.ResizeTo(map.RowCount());
         map = other;
       },
       false},
  };

  // Integer keys are read in runs, texts value by value: both are checked.
  for (const bool textKey : {false, true})
    for (const Damage& damage : damages) {
      SCOPED_TRACE(std::string(damage.what) + (textKey ? ", text key" : ""));
      Props p;
      c4_View data, map;
      data.EnsureProperty(textKey ? p.name : p.key);
      data.EnsureProperty(p.value);
      {
        c4_View hashed = data.Hash(map, 1);
        for (int k = 0; k < 20; ++k) {
          c4_Row row;
          if (textKey)
            row(p.name).SetString(("n" + std::to_string(k * 7)).c_str());
          else
            row(p.key).SetInt(k * 7);
          hashed.AppendRow(row);
        }
        hashed.RemoveRows(3, 1);  // leaves a deleted slot: a rebuild has none
      }
      damage.apply(p, map);
      if (::testing::Test::HasFatalFailure()) return;
      MapSnapshot before = Snapshot(p, map);
      c4_View hashed = data.Hash(map, 1);
      CheckMap(hashed);
      if (std::string(damage.what) == "hash column of another type") {
        if (textKey) continue;
        // Never read or rebuilt: every lookup falls back to a scan.
        EXPECT_TRUE(Snapshot(p, map) == before);
        int count = 0;
        EXPECT_EQ(ViewerOf(hashed)->FindKey(IntKey(p, 7), count), -1);
        EXPECT_EQ(hashed.Find(IntKey(p, 7)), 1);
        EXPECT_FALSE(ViewerOf(hashed)->DeleteRows(0, 1));
        EXPECT_EQ(hashed.RowCount(), 19);
        continue;
      }
      EXPECT_EQ(!(Snapshot(p, map) == before), damage.rebuilt);
      EXPECT_EQ(map[map.RowCount() - 1](p.r).GetInt() == 0, damage.rebuilt);
      ExpectValidMap(p, data, map, 1);
      for (int i = 0; i < data.RowCount(); ++i)
        EXPECT_EQ(Find(hashed, c4_Row(data[i])), i);
    }
}

TEST(HashViewerMapCheck, KeyHeldByTwoRowsIsCaughtWhereEachSlotHoldsItsHash) {
  // Rows changed around the viewer: two rows come to hold one key, and the
  // map is made to agree with every row's hash and to reach every row's
  // slot along its probe path. The lookup of the later one still ends at
  // the earlier, so the map is no index of the rows.
  Props p;
  c4_View data, map;
  data.EnsureProperty(p.key);
  {
    c4_View hashed = data.Hash(map, 1);
    for (int k = 0; k < 20; ++k) hashed.AppendRow(IntKey(p, k * 7));
  }
  const int slots = map.RowCount() - 1;
  auto slotOf = [&](int row) {
    for (int s = 0; s < slots; ++s)
      if (map[s](p.r).GetInt() == row) return s;
    return -1;
  };
  const int first = 2, second = 5;
  const int firstSlot = slotOf(first), secondSlot = slotOf(second);
  ASSERT_GE(firstSlot, 0);
  ASSERT_GE(secondSlot, 0);
  const int32_t hash = map[firstSlot](p.h).GetInt();
  data[second](p.key).SetInt(data[first](p.key).GetInt());

  // The first free slot past the first row's on that key's probe path.
  Probe probe(uint32_t(hash), slots);
  int step = 0;
  while (step < slots && probe.Slot() != firstSlot) ++step, probe.Next();
  ASSERT_LT(step, slots);
  while (step < slots && !(map[probe.Slot()](p.r).GetInt() < 0 &&
                           map[probe.Slot()](p.h).GetInt() == 0))
    ++step, probe.Next();
  ASSERT_LT(step, slots);
  map[probe.Slot()](p.h).SetInt(hash);
  map[probe.Slot()](p.r).SetInt(second);
  map[secondSlot](p.h).SetInt(-1);
  map[secondSlot](p.r).SetInt(-1);
  map[slots](p.r).SetInt(1);
  ASSERT_GE(FirstEmpty(p, map), 0);
  ASSERT_LT(FirstEmpty(p, map), slots) << "the map kept no empty slot";

  c4_View hashed = data.Hash(map, 1);
  CheckMap(hashed);
  EXPECT_EQ(map[map.RowCount() - 1](p.r).GetInt(), 0) << "not rebuilt";
  const int found = Find(hashed, IntKey(p, data[first](p.key).GetInt()));
  EXPECT_TRUE(found == first || found == second) << found;
}

TEST(HashViewerMapCheck, RandomlyDamagedMapsAreNeverUsedUnlessStillAnIndex) {
  // Whatever a few stored fields were changed to, the map a new viewer
  // works with is an index of the rows: kept only when it still is one.
  std::mt19937 random(20261215);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    Props p;
    c4_View data, map;
    data.EnsureProperty(p.key);
    const int rows = 5 + int(random() % 40);
    {
      c4_View hashed = data.Hash(map, 1);
      for (int k = 0; k < rows; ++k)
        hashed.AppendRow(IntKey(p, int32_t(random() % 1000) - 500));
      for (int k = int(random() % 4); k > 0 && hashed.RowCount() > 1; --k)
        hashed.RemoveRows(int(random() % uint32_t(hashed.RowCount())), 1);
    }
    const int slots = map.RowCount() - 1;
    for (int k = 1 + int(random() % 3); k > 0; --k) {
      const int slot = int(random() % uint32_t(slots + 1));
      const c4_Property& field = random() % 2 ? p.h : p.r;
      const int32_t other =
          map[int(random() % uint32_t(slots))](field).GetInt();
      const int32_t values[] = {
          -1,    0,
          1,     int32_t(random()),
          other, int32_t(random() % uint32_t(rows + 2)) - 1};
      map[slot](field).SetInt(values[random() % 6]);
    }
    c4_View hashed = data.Hash(map, 1);
    CheckMap(hashed);
    ExpectValidMap(p, data, map, 1);
    if (::testing::Test::HasFailure()) return;
    for (int i = 0; i < data.RowCount(); ++i)
      ASSERT_EQ(Find(hashed, c4_Row(data[i])), i);
  }
}

TEST(HashViewerMapCheck, ValidMapIsKeptForIntegerKeysOfEveryWidth) {
  // Integer keys are hashed from runs of entries read in bulk: a hash that
  // differed from the one stored for a row would reject a sound map at
  // every opening. The widths a column packs its entries in all occur.
  struct Keys {
    const char* what;
    std::vector<int32_t> keys;
  } cases[] = {
      {"a single zero", {0}},
      {"bits", {0, 1}},
      {"two bits", {0, 1, 2, 3}},
      {"nibbles", {0, 5, 9, 15, 7}},
      {"bytes", {-128, -1, 0, 1, 127, 64}},
      {"16 bits", {-32768, 300, 32767, 0, -2}},
      {"32 bits", {INT32_MIN, INT32_MAX, 70000, -70000, 0, 1}},
  };
  for (const Keys& c : cases) {
    SCOPED_TRACE(c.what);
    Props p;
    c4_View data, map;
    data.EnsureProperty(p.key);
    {
      c4_View hashed = data.Hash(map, 1);
      for (int32_t k : c.keys) hashed.AppendRow(IntKey(p, k));
    }
    // A column of the map's own: a rebuild makes its slot rows anew.
    const c4_Property mark('I', "mark");
    for (int s = 0; s < map.RowCount(); ++s) map[s](mark).SetInt(1);
    const MapSnapshot before = Snapshot(p, map);
    c4_View hashed = data.Hash(map, 1);
    CheckMap(hashed);
    EXPECT_TRUE(Snapshot(p, map) == before);
    EXPECT_EQ(map[0](mark).GetInt(), 1) << "a sound map was rebuilt";
    for (size_t i = 0; i < c.keys.size(); ++i)
      EXPECT_EQ(Find(hashed, IntKey(p, c.keys[i])), int(i));
  }
}

// A map of 40 rows with integer keys (every third number from -60, so
// that keys in between are absent) and a few deleted slots.
void BuildSmallMap(const Props& p, c4_View& data, c4_View& map) {
  data.EnsureProperty(p.key);
  c4_View hashed = data.Hash(map, 1);
  for (int k = 0; k < 44; ++k) hashed.AppendRow(IntKey(p, k * 3 - 60));
  for (int r : {30, 20, 10, 0}) hashed.RemoveRows(r, 1);
}

TEST(HashViewerMapCheck, OpeningChecksOnlyTheShapeAndHitsNeedNoCheck) {
  Props p;
  c4_View data, map;
  BuildSmallMap(p, data, map);
  // A slot renamed to another row: its hash no longer fits its row's key.
  const int slots = map.RowCount() - 1;
  int s = 0;
  while (map[s](p.r).GetInt() < 0) ++s;
  const int32_t victim = map[s](p.r).GetInt();
  map[s](p.r).SetInt(victim == 0 ? 1 : 0);
  const MapSnapshot damaged = Snapshot(p, map);

  c4_View hashed = data.Hash(map, 1);
  EXPECT_FALSE(ViewerOf(hashed)->MapChecked());
  EXPECT_TRUE(Snapshot(p, map) == damaged);
  // Hits on other rows answer from the unchecked map, and leave it alone.
  const int other = victim == 5 ? 6 : 5;
  EXPECT_EQ(Find(hashed, c4_Row(data[other])), other);
  EXPECT_FALSE(ViewerOf(hashed)->MapChecked());
  // The damaged slot's own row is lost to its lookup: that miss checks the
  // map, rebuilds it and then finds the row.
  EXPECT_EQ(Find(hashed, c4_Row(data[victim])), victim);
  EXPECT_TRUE(ViewerOf(hashed)->MapChecked());
  EXPECT_EQ(map.RowCount() - 1, slots);
  ExpectValidMap(p, data, map, 1);
}

TEST(HashViewerMapCheck, FirstMissAndFirstChangeEachRunTheCheck) {
  struct Case {
    const char* what;
    void (*act)(const Props&, c4_View& hashed);
  } cases[] = {
      {"absent key looked up",
       [](const Props& p, c4_View& hashed) {
         EXPECT_EQ(Find(hashed, IntKey(p, 1)), -1);
       }},
      {"row appended",
       [](const Props& p, c4_View& hashed) { hashed.AppendRow(IntKey(p, 1)); }},
      {"row removed",
       [](const Props&, c4_View& hashed) { hashed.RemoveRows(0, 1); }},
      {"key written",
       [](const Props& p, c4_View& hashed) { hashed[2](p.key).SetInt(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Props p;
    c4_View data, map;
    BuildSmallMap(p, data, map);
    // Every entry's hash flipped: no lookup hits, and a sound check must
    // rebuild the map before the change lands in it.
    for (int s = 0; s + 1 < map.RowCount(); ++s)
      if (map[s](p.r).GetInt() >= 0)
        map[s](p.h).SetInt(map[s](p.h).GetInt() ^ 0x40);
    c4_View hashed = data.Hash(map, 1);
    ASSERT_FALSE(ViewerOf(hashed)->MapChecked());
    c.act(p, hashed);
    EXPECT_TRUE(ViewerOf(hashed)->MapChecked());
    ExpectValidMap(p, data, map, 1);
    for (int i = 0; i < data.RowCount(); ++i)
      ASSERT_EQ(Find(hashed, c4_Row(data[i])), i);
  }
}

TEST(HashViewerMapCheck, NoLookupOnARandomlyDamagedMapAnswersAWrongRow) {
  // Lookups straight after opening trust only the keys they compare: over
  // thousands of damaged maps, every answer names the row that holds the
  // key, and a key that is present is never reported missing.
  std::mt19937 random(4217);
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    Props p;
    c4_View data, map;
    const bool textKey = round % 4 == 3;
    data.EnsureProperty(textKey ? p.name : p.key);
    const int rows = 3 + int(random() % 60);
    std::map<int32_t, int> rowOf;
    auto keyRow = [&](int32_t k) {
      c4_Row row;
      if (textKey)
        row(p.name).SetString(("k" + std::to_string(k)).c_str());
      else
        row(p.key).SetInt(k);
      return row;
    };
    {
      c4_View hashed = data.Hash(map, 1);
      for (int k = 0; k < rows; ++k)
        hashed.AppendRow(keyRow(int32_t(random() % 200) - 100));
      for (int k = int(random() % 4); k > 0 && hashed.RowCount() > 1; --k)
        hashed.RemoveRows(int(random() % uint32_t(hashed.RowCount())), 1);
    }
    for (int i = 0; i < data.RowCount(); ++i) {
      const int32_t k =
          textKey ? std::stoi(data[i](p.name).GetString() + 1) : data[i](p.key).GetInt();
      rowOf[k] = i;
    }
    // Damage: fields set to plausible and implausible values, slots copied
    // over others, or two slots swapped.
    const int slots = map.RowCount() - 1;
    for (int k = 1 + int(random() % 6); k > 0; --k) {
      const int slot = int(random() % uint32_t(slots + 1));
      const int from = int(random() % uint32_t(slots));
      switch (random() % 4) {
        case 0: {
          const c4_Property& field = random() % 2 ? p.h : p.r;
          const int32_t values[] = {
              -1, 0, 1, int32_t(random()), map[from](field).GetInt(),
              int32_t(random() % uint32_t(rows + 4)) - 2};
          map[slot](field).SetInt(values[random() % 6]);
          break;
        }
        case 1:
          map[slot](p.h).SetInt(map[from](p.h).GetInt());
          map[slot](p.r).SetInt(map[from](p.r).GetInt());
          break;
        case 2: {
          const int32_t h = map[slot](p.h).GetInt(), r = map[slot](p.r).GetInt();
          map[slot](p.h).SetInt(map[from](p.h).GetInt());
          map[slot](p.r).SetInt(map[from](p.r).GetInt());
          map[from](p.h).SetInt(h);
          map[from](p.r).SetInt(r);
          break;
        }
        default:  // the row number of one entry given to another
          map[slot](p.r).SetInt(map[from](p.r).GetInt());
          break;
      }
    }
    // Keys that are present first, so that most answers come from the map
    // as it was found; then keys at random, absent ones among them.
    std::vector<int32_t> present;
    for (const auto& entry : rowOf) present.push_back(entry.first);
    c4_View hashed = data.Hash(map, 1);
    for (int probe = 0; probe < 40; ++probe) {
      const int32_t k = probe < 20 ? present[random() % present.size()]
                                   : int32_t(random() % 210) - 105;
      auto it = rowOf.find(k);
      const int want = it == rowOf.end() ? -1 : it->second;
      ASSERT_EQ(Find(hashed, keyRow(k)), want) << "key " << k;
    }
  }
}

TEST_F(HashViewerOpen, RebuildLeavesAThirdOfTheSlotsEmpty) {
  // The smallest table above n can leave a single empty slot (n = 3 in 4
  // slots, 6 in 8, 11 in 16, 43 in 64); the rebuild takes a larger one.
  data.EnsureProperty(p.key);
  for (int n : {3, 5, 6, 11, 21, 43}) {
    SCOPED_TRACE(n);
    data.ResizeTo(0);
    for (int k = 0; k < n; ++k) data.AppendRow(IntKey(p, k));
    c4_View fresh;
    c4_View hashed = data.Hash(fresh, 1);
    ExpectValidMap(p, data, fresh, 1);
  }
}

TEST_F(HashViewerOpen, MapSeenThroughAProjectionWorksAlike) {
  // The map's rows are then numbered by another sequence: slot fields are
  // read through the projection rather than straight from the columns.
  c4_View stored;
  stored.EnsureProperty(p.h);
  stored.EnsureProperty(p.r);
  c4_View columns;
  columns.EnsureProperty(p.r);
  columns.EnsureProperty(p.h);
  map = stored.Project(columns);
  c4_View hashed = HashedOnKey();
  for (int k = 0; k < 40; ++k) hashed.AppendRow(IntKey(p, k * 5));
  hashed.RemoveRows(10, 3);
  ExpectValidMap(p, data, stored, 1);
  for (int i = 0; i < data.RowCount(); ++i)
    EXPECT_EQ(Find(hashed, IntKey(p, data[i](p.key).GetInt())), i);
}

TEST_F(HashViewerOpen, DataChangedAroundTheViewerIsIndexedAgain) {
  data.EnsureProperty(p.key);
  {
    c4_View hashed = data.Hash(map, 1);
    for (int k : {1, 2, 3}) hashed.AppendRow(IntKey(p, k));
  }
  data.AppendRow(IntKey(p, 4));  // not through the viewer
  c4_View hashed = data.Hash(map, 1);
  EXPECT_EQ(Find(hashed, IntKey(p, 4)), 3);
  ExpectValidMap(p, data, map, 1);
}

TEST_F(HashViewerOpen, ProbesEndEvenWhenTheMapIsFilledBehindTheViewersBack) {
  c4_View hashed = HashedOnKey();
  for (int k : {1, 2}) hashed.AppendRow(IntKey(p, k));
  // Someone else turns every empty slot into a deleted one.
  for (int s = 0; s + 1 < map.RowCount(); ++s)
    if (map[s](p.r).GetInt() < 0) map[s](p.h).SetInt(-1);
  EXPECT_EQ(Find(hashed, IntKey(p, 77)), -1);
  EXPECT_EQ(Find(hashed, IntKey(p, 2)), 1);
  // Someone else shrinks the map: slot indexes must stay inside it.
  map.ResizeTo(3);
  int count = 0;
  EXPECT_EQ(ViewerOf(hashed)->FindKey(IntKey(p, 2), count), -1);
  EXPECT_EQ(hashed.Find(IntKey(p, 2)), 1);
  // A change rebuilds the map first.
  hashed.AppendRow(IntKey(p, 3));
  ExpectValidMap(p, data, map, 1);
  EXPECT_EQ(Find(hashed, IntKey(p, 3)), 2);
}

// ---- stored ----

TEST(HashViewerStored, CommittedMapIsReusedAfterReopening) {
  Props p;
  TempFile file("reuse");
  const std::string path = file.Path();
  MapSnapshot committed;
  {
    c4_Storage storage(path.c_str(), 1);
    c4_View data = storage.ViewByLayout("data[key:I,value:S]");
    c4_View map = storage.ViewByLayout("map[_H:I,_R:I]");
    c4_View hashed = data.Hash(map, 1);
    for (int k = 0; k < 300; ++k) {
      c4_Row row = IntKey(p, k * 3);
      row(p.value).SetString(("v" + std::to_string(k)).c_str());
      hashed.AppendRow(row);
    }
    hashed.RemoveRows(10, 5);
    committed = Snapshot(p, map);
    ASSERT_GT(committed.r.back(), 0);  // deleted slots: no rebuild has them
    ASSERT_TRUE(storage.Commit());
  }
  {
    c4_Storage storage(path.c_str(), 1);
    c4_View data = storage.ViewByLayout("data[key:I,value:S]");
    c4_View map = storage.ViewByLayout("map[_H:I,_R:I]");
    c4_View hashed = data.Hash(map, 1);
    CheckMap(hashed);
    EXPECT_TRUE(Snapshot(p, map) == committed);
    ExpectValidMap(p, data, map, 1);
    EXPECT_EQ(Find(hashed, IntKey(p, 45)), 10);
    EXPECT_EQ(Find(hashed, IntKey(p, 33)), -1);  // rows 10 to 14 were removed
    // Damage the stored map and commit it: the next viewer rebuilds it.
    map[0](p.r).SetInt(100000);
    map[1](p.r).SetInt(100000);
    ASSERT_TRUE(storage.Commit());
  }
  {
    c4_Storage storage(path.c_str(), 1);
    c4_View data = storage.ViewByLayout("data[key:I,value:S]");
    c4_View map = storage.ViewByLayout("map[_H:I,_R:I]");
    c4_View hashed = data.Hash(map, 1);
    CheckMap(hashed);
    ExpectValidMap(p, data, map, 1);
    for (int i = 0; i < data.RowCount(); ++i)
      ASSERT_EQ(Find(hashed, IntKey(p, data[i](p.key).GetInt())), i);
  }
}

}  // namespace
