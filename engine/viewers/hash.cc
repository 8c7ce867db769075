// The hash viewer: slot lookup, index upkeep and the check of a stored map.
#include "viewers/hash.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "compare.h"
#include "format_number.h"
#include "handler.h"

namespace {

// Slots or rows the check of a stored map reads at a time.
constexpr int kCheckChunk = 4096;

// Entry k is the probe polynomial of a table of 4 * 2^k slots: a primitive
// polynomial over GF(2) of that degree. The closing 0 ends the table.
const int32_t kPolynomials[] = {
    7,        11,        19,        37,        67,         131,
    285,      529,       1033,      2053,      4179,       8219,
    16427,    32771,     65581,     131081,    262183,     524327,
    1048585,  2097157,   4194307,   8388641,   16777243,   33554441,
    67108935, 134217767, 268435465, 536870917, 1073741907, 0};

// The stored hash of one value's n bytes; its key index c is mixed in.
uint32_t HashBytes(const t4_byte* bytes, uint32_t n, int c) {
  if (n == 0) return 0;
  uint32_t x = uint32_t(bytes[0]) << 7;
  // Long values cost no more than 200 bytes: their ends tell them apart.
  if (n <= 200) {
    for (uint32_t i = 0; i < n; ++i) x = (x * 1000003u) ^ bytes[i];
  } else {
    for (uint32_t i = 0; i < 100; ++i) x = (x * 1000003u) ^ bytes[i];
    for (uint32_t i = n - 100; i < n; ++i) x = (x * 1000003u) ^ bytes[i];
  }
  return x ^ n ^ uint32_t(c);
}

uint32_t HashValue(const c4_Bytes& value, int c) {
  return HashBytes(value.Contents(), uint32_t(value.Size()), c);
}

// The slots a lookup of hash visits, in order: the probe order of the
// stored format, shared by lookups and the check of a stored map.
class ProbePath {
 public:
  ProbePath(uint32_t hash, uint32_t mask, uint32_t polynomial)
      : mask_(mask),
        polynomial_(polynomial),
        slot_(~hash & mask),
        increment_((hash ^ (hash >> 3)) & mask) {
    if (increment_ == 0) increment_ = mask;
  }
  int Slot() const { return int(slot_); }
  void Next() {
    slot_ = (slot_ + increment_) & mask_;
    increment_ <<= 1;
    if (increment_ > mask_) increment_ ^= polynomial_;
  }

 private:
  uint32_t mask_, polynomial_, slot_, increment_;
};

// Whether column of sequence is the sequence's own stored integer column,
// whose every value is fetched as its four bytes in the host's order: its
// values may then be read in bulk and hashed as such.
bool IsOwnStoredIntColumn(c4_Sequence* sequence, int column) {
  c4_Handler* handler = sequence->HandlerAt(column);
  return handler->Type() == 'I' && sequence->HandlerOwner(column) == sequence &&
         dynamic_cast<c4_FormatX*>(handler) != nullptr;
}

// The _H and _R columns of a map, read straight from their handlers for
// the probes of one lookup when the map numbers its rows itself; any other
// map is read through its sequence. Valid while the map keeps its columns.
class SlotColumns {
 public:
  SlotColumns(c4_Sequence* map, const c4_Property& hash, const c4_Property& row)
      : map_(map), hashProp_(hash), rowProp_(row), direct_(true) {
    hash_ = Resolve(hash);
    row_ = Resolve(row);
  }
  int32_t Hash(int slot) { return Read(hash_, hashProp_, slot); }
  int32_t Row(int slot) { return Read(row_, rowProp_, slot); }

 private:
  c4_Handler* Resolve(const c4_Property& property) {
    const int column = map_->ColumnOfProp(property.Id());
    if (column < 0) return nullptr;
    if (map_->HandlerOwner(column) != map_) direct_ = false;
    return map_->HandlerAt(column);
  }
  int32_t Read(c4_Handler* handler, const c4_Property& property, int slot) {
    const t4_byte* bytes = nullptr;
    int length = 0;
    c4_Bytes value;
    if (!direct_) {
      if (map_->GetValue(slot, property.Id(), value)) {
        bytes = value.Contents();
        length = value.Size();
      }
    } else if (handler != nullptr) {
      bytes = handler->FetchValue(slot, length);
    }
    int32_t result = 0;
    if (bytes != nullptr && length > 0)
      memcpy(&result, bytes, size_t(length < 4 ? length : 4));
    return result;
  }

  c4_Sequence* map_;
  const c4_Property& hashProp_;
  const c4_Property& rowProp_;
  bool direct_;
  c4_Handler* hash_;
  c4_Handler* row_;
};

}  // namespace

c4_HashViewer::c4_HashViewer(const c4_View& data, int keyCount,
                             const c4_View& map)
    : data_(data),
      map_(map),
      keyCount_(keyCount < 0 ? 0 : keyCount),
      hashProp_('I', "_H"),
      rowProp_('I', "_R") {
  if (map_.RowCount() == 0) map_.ResizeTo(1);
  // A map of the wrong shape can answer nothing: rebuilt at once. A failed
  // rebuild (2^30 rows) leaves the map unusable; lookups then answer that
  // they cannot narrow the search.
  if (!MapHasTableShape()) {
    Rehash(data_.RowCount());
    checked_ = true;
  }
}

void c4_HashViewer::CheckMap() {
  if (checked_) return;
  checked_ = true;
  if (!MapIsValid()) Rehash(data_.RowCount());
}

c4_HashViewer::~c4_HashViewer() {}

c4_View c4_HashViewer::StructureView() { return data_.Clone(); }

int c4_HashViewer::RowCount() { return data_.RowCount(); }

int c4_HashViewer::KeyCount() {
  int columns = data_.HandlerCount();
  return keyCount_ < columns ? keyCount_ : columns;
}

int32_t c4_HashViewer::PolynomialFor(int64_t slots) {
  if (slots < 4 || (slots & (slots - 1)) != 0) return 0;
  int64_t size = 4;
  for (int k = 0; kPolynomials[k] != 0; ++k, size *= 2)
    if (size == slots) return kPolynomials[k];
  return 0;
}

// ---- slot accessors ----

int32_t c4_HashViewer::MapInt(int row, const c4_Property& property) {
  // Straight to the sequence: probes read two values per slot and a
  // property reference would take and drop a name reference for each.
  c4_Bytes value;
  if (!map_.Sequence()->GetValue(row, property.Id(), value)) return 0;
  int32_t result = 0;
  memcpy(&result, value.Contents(),
         size_t(value.Size() < 4 ? value.Size() : 4));
  return result;
}

int32_t c4_HashViewer::SlotRow(int slot) { return MapInt(slot, rowProp_); }

int32_t c4_HashViewer::SlotHash(int slot) { return MapInt(slot, hashProp_); }

void c4_HashViewer::SetSlot(int slot, int32_t hash, int32_t row) {
  c4_PropRef(map_.Sequence(), slot, hashProp_).SetInt(hash);
  c4_PropRef(map_.Sequence(), slot, rowProp_).SetInt(row);
}

bool c4_HashViewer::IsDeleted(int slot) {
  return SlotRow(slot) < 0 && SlotHash(slot) < 0;
}

int32_t c4_HashViewer::Polynomial() {
  return MapInt(map_.RowCount() - 1, hashProp_);
}

int32_t c4_HashViewer::DeletedCount() {
  return MapInt(map_.RowCount() - 1, rowProp_);
}

void c4_HashViewer::SetControl(int32_t polynomial, int32_t deleted) {
  SetSlot(map_.RowCount() - 1, polynomial, deleted);
}

bool c4_HashViewer::MapColumnsAreIntegers() {
  for (const c4_Property* property : {&hashProp_, &rowProp_}) {
    int column = map_.Sequence()->ColumnOfProp(property->Id());
    if (column >= 0 && map_.PropertyAt(column).Type() != 'I') return false;
  }
  return true;
}

int c4_HashViewer::Slots() {
  // Asked anew each time: the map is an ordinary view that others may
  // resize, and a slot index must never pass its rows.
  const int slots = map_.RowCount() - 1;
  const bool table =
      slots >= 4 && (slots & (slots - 1)) == 0 && slots <= (1 << 30);
  return table && MapColumnsAreIntegers() ? slots : 0;
}

// ---- keys ----

bool c4_HashViewer::KeyColumnsOf(c4_Sequence* sequence) {
  int keys = KeyCount();
  keyColumns_.resize(size_t(keys));
  for (int c = 0; c < keys; ++c) {
    keyColumns_[size_t(c)] = sequence->ColumnOfProp(data_.PropertyAt(c).Id());
    if (keyColumns_[size_t(c)] < 0) return false;
  }
  return true;
}

uint32_t c4_HashViewer::HashRow(c4_Sequence* sequence, int row,
                                const int* keyColumns) {
  uint32_t h = 0;
  int keys = KeyCount();
  for (int c = 0; c < keys; ++c) {
    c4_Bytes value;
    sequence->GetValue(row, sequence->PropIdAt(KeyColumn(keyColumns, c)),
                       value);
    h ^= HashValue(value, c);
  }
  return h == 0 ? 0xFFFFFFFFu : h;
}

bool c4_HashViewer::KeysEqual(int dataRow, c4_Sequence* keySequence, int keyRow,
                              const int* keyColumns) {
  if (dataRow < 0 || dataRow >= data_.RowCount()) return false;
  int keys = KeyCount();
  for (int c = 0; c < keys; ++c) {
    c4_Bytes stored;
    data_.GetColumnValue(dataRow, c, stored);
    // The key may be a row of the data view itself: its fetch can reuse
    // the memory the first value lies in.
    stored.TakePrivateCopy();
    c4_Bytes wanted;
    const char type = data_.PropertyAt(c).Type();
    const int column = KeyColumn(keyColumns, c);
    // A key column of another type holds no value of this type: it
    // compares as the empty value.
    if (keySequence->HandlerAt(column)->Type() == type)
      keySequence->GetValue(keyRow, keySequence->PropIdAt(column), wanted);
    if (CompareByType(type, stored, wanted) != 0) return false;
  }
  return true;
}

// ---- lookup and upkeep ----

int c4_HashViewer::LookupSlot(uint32_t hash, c4_Sequence* keySequence,
                              int keyRow, const int* keyColumns,
                              bool* matched) {
  if (matched != nullptr) *matched = false;
  const int slots = Slots();
  if (slots == 0) return -1;
  const uint32_t mask = uint32_t(slots) - 1;
  SlotColumns columns(map_.Sequence(), hashProp_, rowProp_);
  // Classifies slot i, each of its two fields read once: 1 holds the key,
  // 0 empty, -1 deleted, -2 another key.
  auto classify = [&](int slot) {
    const int32_t row = columns.Row(slot);
    const int32_t stored = columns.Hash(slot);
    if (row < 0) return stored == 0 ? 0 : -1;
    // Only occupied slots hold keys: a deleted slot's -1 equals the hash
    // of some keys and names no row.
    return uint32_t(stored) == hash &&
                   KeysEqual(row, keySequence, keyRow, keyColumns)
               ? 1
               : -2;
  };

  ProbePath path(hash, mask, uint32_t(Polynomial()));
  int state = classify(path.Slot());
  if (state >= 0) {
    if (matched != nullptr) *matched = state == 1;
    return path.Slot();
  }
  int firstDeleted = state == -1 ? path.Slot() : -1;

  // The probe order does not reach every slot from 32 slots on, so the
  // walk is bounded; with a third of the slots empty it ends far sooner.
  for (int step = 1; step < slots; ++step) {
    path.Next();
    const int i = path.Slot();
    state = classify(i);
    if (state == 0) return firstDeleted >= 0 ? firstDeleted : i;
    if (state == 1) {
      if (matched != nullptr) *matched = true;
      return i;
    }
    if (firstDeleted < 0 && state == -1) firstDeleted = i;
  }
  return firstDeleted;
}

bool c4_HashViewer::AddToIndex(int row) {
  uint32_t hash = HashRow(data_.Sequence(), row, nullptr);
  int slot = LookupSlot(hash, data_.Sequence(), row, nullptr);
  if (slot < 0) return false;
  if (IsDeleted(slot)) SetControl(Polynomial(), DeletedCount() - 1);
  SetSlot(slot, int32_t(hash), row);
  return true;
}

void c4_HashViewer::RemoveFromIndex(int row) {
  uint32_t hash = HashRow(data_.Sequence(), row, nullptr);
  int slot = LookupSlot(hash, data_.Sequence(), row, nullptr);
  // An equal key in another row (possible only when rows were changed
  // around this viewer) keeps its slot.
  if (slot < 0 || SlotRow(slot) != row) return;
  SetSlot(slot, -1, -1);
  SetControl(Polynomial(), DeletedCount() + 1);
}

void c4_HashViewer::ShiftRows(int from, int delta) {
  const int slots = Slots();
  for (int slot = 0; slot < slots; ++slot) {
    int32_t row = SlotRow(slot);
    if (row >= from)
      c4_PropRef(map_.Sequence(), slot, rowProp_).SetInt(row + delta);
  }
}

bool c4_HashViewer::Rehash(int64_t rows) {
  const int64_t entered = data_.RowCount();
  if (rows < entered) rows = entered;
  int64_t slots = 4;
  int k = 0;
  while (kPolynomials[k] != 0 && (slots <= rows || 3 * entered >= 2 * slots)) {
    ++k;
    slots *= 2;
  }
  if (kPolynomials[k] == 0 || !MapColumnsAreIntegers()) return false;

  map_.ResizeTo(1);
  c4_Row fresh;
  fresh(rowProp_).SetInt(-1);
  map_.InsertRows(0, fresh, int(slots));
  SetControl(kPolynomials[k], 0);
  for (int row = 0; row < entered; ++row)
    if (!AddToIndex(row)) return false;
  return true;
}

bool c4_HashViewer::KeepFillBelowLimit() {
  const int64_t slots = Slots();
  const int64_t rows = data_.RowCount();
  if (slots != 0 && 3 * (DeletedCount() + rows) < 2 * slots) return true;
  return Rehash(2 * rows);
}

void c4_HashViewer::HashDataRows(int first, int count, uint32_t* hashes) {
  c4_Sequence* sequence = data_.Sequence();
  std::fill(hashes, hashes + count, 0u);
  const int keys = KeyCount();
  for (int c = 0; c < keys; ++c) {
    if (IsOwnStoredIntColumn(sequence, c)) {
      // Read in place: each entry becomes its hash before the next column.
      int32_t ints[kCheckChunk];
      for (int done = 0; done < count; done += kCheckChunk) {
        const int n = count - done < kCheckChunk ? count - done : kCheckChunk;
        data_.GetInts(data_.PropertyAt(c), first + done, n, ints);
        for (int i = 0; i < n; ++i) {
          t4_byte bytes[4];
          memcpy(bytes, &ints[i], sizeof bytes);
          hashes[done + i] ^= HashBytes(bytes, sizeof bytes, c);
        }
      }
      continue;
    }
    const int propId = sequence->PropIdAt(c);
    for (int i = 0; i < count; ++i) {
      c4_Bytes value;
      sequence->GetValue(first + i, propId, value);
      hashes[i] ^= HashValue(value, c);
    }
  }
  for (int i = 0; i < count; ++i)
    if (hashes[i] == 0) hashes[i] = 0xFFFFFFFFu;
}

bool c4_HashViewer::MapHasTableShape() {
  const int slots = Slots();
  const int rows = data_.RowCount();
  if (slots == 0 || slots <= rows || Polynomial() != PolynomialFor(slots))
    return false;
  // Every row in a slot of its own and at least one slot empty leave room
  // for this many deleted ones at most.
  const int32_t deleted = DeletedCount();
  return deleted >= 0 && deleted <= slots - rows - 1;
}

bool c4_HashViewer::MapIsValid() {
  if (!MapHasTableShape()) return false;
  const int slots = Slots();
  const int rows = data_.RowCount();

  // Every slot's hash in memory, as the probe paths below visit slots at
  // random; the row numbers are read in runs and kept only as each row's
  // slot. Left uninitialized: both are filled before they are read.
  // Without the memory for them the map cannot be trusted.
  std::unique_ptr<int32_t[]> slotHash(new (std::nothrow)
                                          int32_t[size_t(slots)]);
  std::unique_ptr<int32_t[]> slotOf(new (std::nothrow)
                                        int32_t[size_t(rows) + 1]);
  if (slotHash == nullptr || slotOf == nullptr) return false;
  map_.GetInts(hashProp_, 0, slots, slotHash.get());
  std::vector<bool> seen(size_t(rows), false);

  int occupied = 0, deleted = 0, empty = 0;
  int32_t slotRows[kCheckChunk];
  for (int first = 0; first < slots; first += kCheckChunk) {
    const int n = slots - first < kCheckChunk ? slots - first : kCheckChunk;
    map_.GetInts(rowProp_, first, n, slotRows);
    for (int i = 0; i < n; ++i) {
      const int32_t row = slotRows[i];
      const int32_t hash = slotHash[size_t(first + i)];
      if (row < 0) {
        if (hash == 0) {
          ++empty;
        } else if (hash < 0) {
          ++deleted;
        } else {
          return false;
        }
        continue;
      }
      if (row >= rows || hash == 0 || seen[size_t(row)]) return false;
      seen[size_t(row)] = true;
      slotOf[size_t(row)] = first + i;
      ++occupied;
    }
  }
  // Every row is now in exactly one slot, and a hash of 0 marks an empty
  // slot and nothing else.
  if (occupied != rows || empty == 0 || deleted != DeletedCount()) return false;

  const uint32_t mask = uint32_t(slots) - 1;
  const uint32_t polynomial = uint32_t(Polynomial());
  uint32_t rowHash[kCheckChunk];
  for (int first = 0; first < rows; first += kCheckChunk) {
    const int n = rows - first < kCheckChunk ? rows - first : kCheckChunk;
    HashDataRows(first, n, rowHash);
    for (int i = 0; i < n; ++i) {
      const int row = first + i;
      const int slot = slotOf[size_t(row)];
      // The row must hash to its slot and its own lookup must end there: no
      // empty slot, nor an earlier slot holding an equal key, on the way.
      const uint32_t h = rowHash[i];
      if (uint32_t(slotHash[size_t(slot)]) != h) return false;
      ProbePath path(h, mask, polynomial);
      int step = 0;
      for (; step < slots && path.Slot() != slot; ++step, path.Next()) {
        const int32_t stored = slotHash[size_t(path.Slot())];
        if (stored == 0) return false;
        // Seldom: the hashes agree. A deleted slot names no row.
        if (uint32_t(stored) == h) {
          const int32_t other = SlotRow(path.Slot());
          if (other >= 0 && KeysEqual(other, data_.Sequence(), row, nullptr))
            return false;
        }
      }
      if (step == slots) return false;
    }
  }
  return true;
}

// ---- the viewer operations ----

int c4_HashViewer::FindKey(c4_Cursor key, int& count) {
  if (Slots() == 0 || !KeyColumnsOf(key.sequence)) return -1;
  const int* columns = keyColumns_.data();
  uint32_t hash = HashRow(key.sequence, key.index, columns);
  bool matched = false;
  int slot = LookupSlot(hash, key.sequence, key.index, columns, &matched);
  // An unchecked map may have lost the key's slot: a miss stands only once
  // the map is known whole (kept as it was, or rebuilt).
  if (!matched && !checked_) {
    CheckMap();
    if (Slots() == 0) return -1;
    slot = LookupSlot(hash, key.sequence, key.index, columns, &matched);
  }
  // A match is an occupied slot of a live data row with an equal key.
  if (matched) {
    count = 1;
    return SlotRow(slot);
  }
  count = 0;
  return 0;
}

bool c4_HashViewer::ReadItem(int row, int column, c4_Bytes& value) {
  if (row < 0 || row >= data_.RowCount() || column < 0 ||
      column >= data_.HandlerCount())
    return false;
  return data_.GetColumnValue(row, column, value);
}

bool c4_HashViewer::WriteItem(int row, int column, const c4_Bytes& value) {
  if (row < 0 || row >= data_.RowCount() || column < 0 ||
      column >= data_.HandlerCount())
    return false;
  if (column >= KeyCount()) return data_.SetColumnValue(row, column, value);

  CheckMap();
  c4_Bytes current;
  data_.GetColumnValue(row, column, current);
  if (current.Size() == value.Size() &&
      (value.Size() == 0 ||
       memcmp(current.Contents(), value.Contents(), size_t(value.Size())) == 0))
    return true;

  if (Slots() == 0 && !Rehash(data_.RowCount())) return false;
  RemoveFromIndex(row);
  if (!data_.SetColumnValue(row, column, value)) {
    AddToIndex(row);
    return false;
  }
  int found = 0;
  int other = FindKey(c4_Cursor(data_.Sequence(), row), found);
  if (other >= 0 && found > 0 && other != row) {
    if (!DeleteRows(other, 1)) return false;
    if (other < row) --row;
  }
  if (!AddToIndex(row)) return Rehash(2 * int64_t(data_.RowCount()));
  return KeepFillBelowLimit();
}

bool c4_HashViewer::AddRows(int row, c4_Cursor source, int count) {
  const int rows = data_.RowCount();
  if (row < 0 || row > rows) return false;
  if (count <= 0) return true;
  // The source may be a row of this very view or of the data view, whose
  // values the changes below would move under the copy.
  c4_Row copy(source);

  CheckMap();
  if (Slots() == 0 && !Rehash(rows)) return false;
  int found = 0;
  int existing = FindKey(copy, found);
  if (existing >= 0 && found > 0) {
    if (!data_.Sequence()->SetRowValues(existing, copy)) return false;
    // Keys that compare equal may differ in their bytes (letter case), and
    // then the slot's hash no longer names the row's key.
    RemoveFromIndex(existing);
    if (!AddToIndex(existing)) return Rehash(2 * int64_t(rows));
    return KeepFillBelowLimit();
  }

  const int keysBefore = KeyCount();
  if (row < rows) ShiftRows(row, 1);
  if (!data_.InsertRows(row, copy, 1)) {
    if (row < rows) ShiftRows(row + 1, -1);
    return false;
  }
  // New data columns can extend the key: every stored hash is then stale.
  if (KeyCount() != keysBefore) return Rehash(2 * int64_t(data_.RowCount()));
  if (!AddToIndex(row)) return Rehash(2 * int64_t(data_.RowCount()));
  return KeepFillBelowLimit();
}

bool c4_HashViewer::DeleteRows(int row, int count) {
  const int rows = data_.RowCount();
  if (row < 0 || count < 0 || count > rows - row) return false;
  if (count == 0) return true;
  CheckMap();
  if (Slots() == 0 && !Rehash(rows)) return false;
  const int remaining = rows - count;
  // Shrinking to fewer than a third in use rebuilds anyway: skip the
  // per-row upkeep.
  if (3 * int64_t(remaining) < Slots()) {
    if (!data_.RemoveRows(row, count)) return false;
    return Rehash(remaining);
  }
  for (int r = row; r < row + count; ++r) RemoveFromIndex(r);
  // One pass renumbers the slots; a slot still naming a removed row (only
  // possible after changes around this viewer) is deleted with it.
  const int slots = Slots();
  int32_t deleted = DeletedCount();
  for (int slot = 0; slot < slots; ++slot) {
    int32_t r = SlotRow(slot);
    if (r >= row + count) {
      c4_PropRef(map_.Sequence(), slot, rowProp_).SetInt(r - count);
    } else if (r >= row) {
      SetSlot(slot, -1, -1);
      ++deleted;
    }
  }
  SetControl(Polynomial(), deleted);
  return data_.RemoveRows(row, count);
}

c4_CustomViewer* NewHashViewer(const c4_View& data, int keyCount,
                               const c4_View& map) {
  return new c4_HashViewer(data, keyCount, map);
}
