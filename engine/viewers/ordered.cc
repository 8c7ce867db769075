// Ordered, indexed and read-only viewers.
#include "viewers/ordered.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "compare.h"
#include "format_number.h"

namespace {

// The base column holding property, -1 when none.
int BaseColumn(const c4_View& base, const c4_Property& property) {
  return base.Sequence()->ColumnOfProp(property.Id());
}

// Private copies of cursor's values of the key properties; a key the cursor
// lacks is the zero value the base would store for it.
void KeyValues(const c4_View& base, const std::vector<c4_Property>& keys,
               c4_Cursor cursor, std::vector<c4_Bytes>& out) {
  out.assign(keys.size(), c4_Bytes());
  for (size_t k = 0; k < keys.size(); ++k) {
    const int column = BaseColumn(base, keys[k]);
    if (column >= 0) {
      // Read by the base column's type: a cursor column of another type
      // holds the zero value.
      ValueOf(*base.Sequence()->HandlerAt(column), *cursor.sequence,
              cursor.index, out[k]);
    } else {
      cursor.sequence->GetValue(cursor.index, keys[k].Id(), out[k]);
    }
    // Fetches of base rows may reuse the memory the key lies in.
    out[k].TakePrivateCopy();
  }
}

// key against base's row over the key columns only: positive when the key
// is the greater.
int CompareKey(const c4_View& base, const std::vector<c4_Property>& keys,
               const std::vector<c4_Bytes>& key, int row) {
  c4_Sequence* sequence = base.Sequence();
  for (size_t k = 0; k < keys.size(); ++k) {
    const int column = BaseColumn(base, keys[k]);
    if (column < 0) continue;
    c4_Handler* handler = sequence->HandlerAt(column);
    const int mapped = sequence->MapRowTo(row, sequence->HandlerOwner(column));
    const int order = CompareAt(*handler, mapped, key[k]);
    if (order != 0) return -order;
  }
  return 0;
}

// The base's value at row of structure's column, false outside either.
bool ReadBaseItem(const c4_View& base, const c4_View& structure, int row,
                  int column, c4_Bytes& value) {
  if (column < 0 || column >= structure.HandlerCount()) return false;
  if (row < 0 || row >= base.RowCount()) return false;
  return base.Sequence()->GetValueOfType(row, structure.PropertyAt(column),
                                         value);
}

// Whether a key row names every key property.
bool HasKeys(c4_Cursor key, const std::vector<c4_Property>& keys) {
  for (const c4_Property& property : keys)
    if (key.sequence->ColumnOfProp(property.Id()) < 0) return false;
  return true;
}

// value, or the column's zero value when value is empty: what a write of
// value leaves in base's column.
c4_Bytes AsStored(const c4_View& base, int column, const c4_Bytes& value) {
  c4_Bytes stored = value;
  if (stored.Size() == 0) base.Sequence()->HandlerAt(column)->ZeroValue(stored);
  return stored;
}

bool SameBytes(const c4_Bytes& a, const c4_Bytes& b) {
  return a.Size() == b.Size() &&
         (a.Size() == 0 || memcmp(a.Contents(), b.Contents(), a.Size()) == 0);
}

// Whether writing value into base (row, column) would change nothing.
bool Unchanged(const c4_View& base, int row, int column,
               const c4_Bytes& value) {
  c4_Bytes current;
  if (!base.GetColumnValue(row, column, current)) return false;
  return SameBytes(current, AsStored(base, column, value));
}

// Copies source's values into base's row one by one by property. A base
// that moves a row when one of its keys is written (an ordered view) keeps
// its keys in its first columns: the columns are written from the last to
// the first, so those keys go last and no later value is written into a row
// that has moved. Columns the base lacks come first and are added where the
// base takes them; base columns the source lacks get their zero value.
bool WriteRowValues(const c4_View& base, int row, c4_Cursor source) {
  std::vector<c4_Property> order;
  const int sourceColumns = source.sequence->HandlerCount();
  for (int c = 0; c < sourceColumns; ++c) {
    const c4_Property& property = source.sequence->HandlerAt(c)->Property();
    if (BaseColumn(base, property) < 0) order.push_back(property);
  }
  for (int c = base.HandlerCount() - 1; c >= 0; --c)
    order.push_back(base.PropertyAt(c));
  bool ok = true;
  for (const c4_Property& property : order) {
    c4_Bytes value;
    const int column = BaseColumn(base, property);
    if (column >= 0) {
      // By the base column's type: a source column of another type gives
      // the zero value, its bytes never stored as this type.
      ValueOf(*base.Sequence()->HandlerAt(column), *source.sequence,
              source.index, value);
    } else {
      source.sequence->GetValue(source.index, property.Id(), value);
    }
    // The write may reuse the memory the value lies in.
    value.TakePrivateCopy();
    ok = base.Sequence()->SetValue(row, property, value) && ok;
  }
  return ok;
}

}  // namespace

// ---- c4_OrderedViewer ----

c4_OrderedViewer::c4_OrderedViewer(const c4_View& base, int keyCount)
    : base_(base), structure_(base.Clone()), keyCount_(keyCount) {
  const int columns = structure_.HandlerCount();
  for (int c = 0; c < columns && c < keyCount_; ++c)
    keys_.push_back(structure_.PropertyAt(c));
}

c4_OrderedViewer::~c4_OrderedViewer() {}

c4_View c4_OrderedViewer::StructureView() { return structure_; }

int c4_OrderedViewer::RowCount() { return base_.RowCount(); }

int c4_OrderedViewer::Search(c4_Cursor key, bool* found) {
  int lo = 0;
  int hi = base_.RowCount();
  // Up to a few keys that all lie in the base's own I columns compare as
  // integers read straight from the entries, as CompareInts orders their
  // bytes (a key the row lacks reads 0, the I column's zero value).
  enum { kMostIntKeys = 4 };
  c4_FormatX* ints[kMostIntKeys];
  int32_t wanted[kMostIntKeys];
  size_t intKeys = 0;
  while (intKeys < keys_.size() && intKeys < kMostIntKeys) {
    c4_FormatX* column = c4_FormatX::OwnIntColumn(
        base_.Sequence(), BaseColumn(base_, keys_[intKeys]));
    if (column == nullptr || column->Column().RowCount() < hi) break;
    ints[intKeys] = column;
    wanted[intKeys] = c4_PropRef(key, keys_[intKeys]).GetInt();
    ++intKeys;
  }
  if (intKeys > 0 && intKeys == keys_.size()) {
    auto order = [&](int row) {
      for (size_t k = 0; k < intKeys; ++k) {
        const int32_t have = ints[k]->IntAt(row);
        if (wanted[k] != have) return wanted[k] > have ? 1 : -1;
      }
      return 0;
    };
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (order(mid) > 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    *found = lo < base_.RowCount() && order(lo) == 0;
    return lo;
  }
  std::vector<c4_Bytes> values;
  KeyValues(base_, keys_, key, values);
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (CompareKey(base_, keys_, values, mid) > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  *found = lo < base_.RowCount() && CompareKey(base_, keys_, values, lo) == 0;
  return lo;
}

int c4_OrderedViewer::FindKey(c4_Cursor key, int& count) {
  if (!HasKeys(key, keys_)) return -1;
  bool found = false;
  const int row = Search(key, &found);
  count = found ? 1 : 0;
  return row;
}

bool c4_OrderedViewer::ReadItem(int row, int column, c4_Bytes& value) {
  return ReadBaseItem(base_, structure_, row, column, value);
}

bool c4_OrderedViewer::OverwriteRow(int row, c4_Cursor source) {
  return WriteRowValues(base_, row, source);
}

bool c4_OrderedViewer::WriteItem(int row, int column, const c4_Bytes& value) {
  if (column < 0 || column >= structure_.HandlerCount()) return false;
  if (row < 0 || row >= base_.RowCount()) return false;
  const c4_Property& property = structure_.PropertyAt(column);
  const int baseColumn = BaseColumn(base_, property);
  if (baseColumn < 0) return false;
  const bool isKey = baseColumn < int(keys_.size());
  if (isKey && Unchanged(base_, row, baseColumn, value)) return true;
  if (!base_.Sequence()->SetValue(row, property, value)) return false;
  if (isKey) {
    // The row leaves its place and is added again where its new key
    // belongs, merging into the row that already holds that key.
    c4_Row moved(base_[row]);
    DeleteRows(row, 1);
    AddRows(0, moved, 1);
  }
  return true;
}

bool c4_OrderedViewer::AddRows(int, c4_Cursor source, int) {
  // A private copy: the source may be a row of the base, which this moves.
  c4_Row copy(source);
  bool found = false;
  const int row = Search(copy, &found);
  if (found) return OverwriteRow(row, copy);
  return base_.InsertRows(row, copy, 1);
}

bool c4_OrderedViewer::DeleteRows(int row, int count) {
  if (row < 0 || count < 0 || int64_t(row) + count > base_.RowCount())
    return false;
  return base_.RemoveRows(row, count);
}

// ---- c4_IndexedViewer ----

c4_IndexedViewer::c4_IndexedViewer(const c4_View& base, const c4_View& map,
                                   const c4_View& keys, bool unique)
    : base_(base),
      map_(map),
      keysView_(keys),
      unique_(unique),
      mapProperty_('I', "_index"),
      structure_(base.Clone()) {
  const int keyColumns = keys.HandlerCount();
  for (int k = 0; k < keyColumns; ++k) keys_.push_back(keys.PropertyAt(k));
  if (map_.HandlerCount() > 0 && map_.PropertyAt(0).Type() == 'I') {
    mapProperty_ = map_.PropertyAt(0);
  } else {
    // Without an integer first property the map cannot hold row numbers:
    // a private map takes its place, leaving the given view untouched.
    map_ = c4_View(mapProperty_);
  }
  if (!MapIsValid()) RebuildMap();
}

c4_IndexedViewer::~c4_IndexedViewer() {}

c4_View c4_IndexedViewer::StructureView() { return structure_; }

int c4_IndexedViewer::RowCount() { return base_.RowCount(); }

int c4_IndexedViewer::MapAt(int position) {
  return c4_PropRef(map_[position], mapProperty_).GetInt();
}

int c4_IndexedViewer::BaseRowAt(int position) {
  const int row = MapAt(position);
  return row >= 0 && row < base_.RowCount() ? row : -1;
}

bool c4_IndexedViewer::MapIsValid() {
  const int rows = base_.RowCount();
  if (map_.RowCount() != rows) return false;
  std::vector<bool> seen(size_t(rows), false);
  std::vector<c4_Bytes> key;
  int previous = -1;
  for (int j = 0; j < rows; ++j) {
    const int row = MapAt(j);
    if (row < 0 || row >= rows || seen[row]) return false;
    seen[row] = true;
    if (previous >= 0) {
      KeyValues(base_, keys_, base_[row], key);
      const int order = CompareKey(base_, keys_, key, previous);
      if (order < 0 || (order == 0 && row < previous)) return false;
    }
    previous = row;
  }
  return true;
}

void c4_IndexedViewer::RebuildMap() {
  const int rows = base_.RowCount();
  std::vector<int> order(static_cast<size_t>(rows));
  for (int r = 0; r < rows; ++r) order[r] = r;
  std::vector<c4_Bytes> key;
  // Stable and merge-based: stays within bounds even when NaN keys make
  // the order inconsistent.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    KeyValues(base_, keys_, base_[b], key);
    const int result = CompareKey(base_, keys_, key, a);
    return result > 0 || (result == 0 && a < b);
  });
  map_.ResizeTo(rows);
  for (int j = 0; j < rows; ++j)
    c4_PropRef(map_[j], mapProperty_).SetInt(order[j]);
}

int c4_IndexedViewer::MapSearch(const std::vector<c4_Bytes>& key, int tieRow) {
  int lo = 0;
  int hi = map_.RowCount();
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    const int row = BaseRowAt(mid);
    // An entry naming no base row (rows removed beneath this view) is
    // never read: it counts as above every key.
    const int order = row < 0 ? -1 : CompareKey(base_, keys_, key, row);
    if (order > 0 || (order == 0 && tieRow >= 0 && row < tieRow))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int c4_IndexedViewer::FindKey(c4_Cursor key, int& count) {
  if (!HasKeys(key, keys_)) return -1;
  std::vector<c4_Bytes> values;
  KeyValues(base_, keys_, key, values);
  const int entries = map_.RowCount();
  int first = INT32_MAX;
  int last = -1;
  for (int j = MapSearch(values, -1); j < entries; ++j) {
    const int row = BaseRowAt(j);
    if (row < 0 || CompareKey(base_, keys_, values, row) != 0) break;
    first = std::min(first, row);
    last = std::max(last, row);
  }
  if (last < 0) {
    count = 0;
    return 0;
  }
  count = last - first + 1;
  return first;
}

bool c4_IndexedViewer::ReadItem(int row, int column, c4_Bytes& value) {
  return ReadBaseItem(base_, structure_, row, column, value);
}

void c4_IndexedViewer::InsertMapEntry(int position, int row) {
  c4_Row entry;
  c4_PropRef(entry, mapProperty_).SetInt(row);
  map_.InsertRows(position, entry, 1);
}

bool c4_IndexedViewer::WriteItem(int row, int column, const c4_Bytes& value) {
  if (column < 0 || column >= structure_.HandlerCount()) return false;
  if (row < 0 || row >= base_.RowCount()) return false;
  const c4_Property& property = structure_.PropertyAt(column);
  const int baseColumn = BaseColumn(base_, property);
  if (baseColumn < 0) return false;
  bool isKey = false;
  for (const c4_Property& key : keys_)
    isKey = isKey || key.Id() == property.Id();
  if (!isKey) return base_.Sequence()->SetValue(row, property, value);
  if (Unchanged(base_, row, baseColumn, value)) return true;
  // Find the row's entry under its old key before the write changes it.
  std::vector<c4_Bytes> key;
  KeyValues(base_, keys_, base_[row], key);
  int position = MapSearch(key, row);
  const bool mapped = position < map_.RowCount() && BaseRowAt(position) == row;
  if (!base_.Sequence()->SetValue(row, property, value)) return false;
  if (!mapped) {
    RebuildMap();
    return true;
  }
  map_.RemoveRows(position, 1);
  KeyValues(base_, keys_, base_[row], key);
  InsertMapEntry(MapSearch(key, row), row);
  return true;
}

bool c4_IndexedViewer::AddRows(int, c4_Cursor source, int) {
  // A private copy: the source may be a row of the base, which this shifts.
  c4_Row copy(source);
  std::vector<c4_Bytes> key;
  KeyValues(base_, keys_, copy, key);
  const int position = MapSearch(key, -1);
  const int entries = map_.RowCount();
  const int found = position < entries ? BaseRowAt(position) : -1;
  if (found >= 0 && CompareKey(base_, keys_, key, found) == 0)
    return WriteRowValues(base_, found, copy);
  // Before the row that follows in key order, so a base kept in key order
  // stays so; at the end when the key is the greatest or its place in the
  // map names no base row.
  const int row = found >= 0 ? found : base_.RowCount();
  if (!base_.InsertRows(row, copy, 1)) return false;
  for (int j = 0; j < entries; ++j) {
    const int entry = MapAt(j);
    if (entry >= row) c4_PropRef(map_[j], mapProperty_).SetInt(entry + 1);
  }
  InsertMapEntry(position, row);
  return true;
}

bool c4_IndexedViewer::DeleteRows(int row, int count) {
  if (row < 0 || count < 0 || int64_t(row) + count > base_.RowCount())
    return false;
  if (count == 0) return true;
  if (!base_.RemoveRows(row, count)) return false;
  // One pass: the surviving entries, renumbered, written back in order.
  const int entries = map_.RowCount();
  std::vector<int> kept;
  kept.reserve(size_t(entries));
  for (int j = 0; j < entries; ++j) {
    const int entry = MapAt(j);
    if (entry < row)
      kept.push_back(entry);
    else if (entry >= row + count)
      kept.push_back(entry - count);
  }
  map_.ResizeTo(int(kept.size()));
  for (int j = 0; j < int(kept.size()); ++j)
    c4_PropRef(map_[j], mapProperty_).SetInt(kept[j]);
  return true;
}

// ---- c4_ReadOnlyViewer ----

c4_ReadOnlyViewer::c4_ReadOnlyViewer(const c4_View& base)
    : base_(base), structure_(base.Clone()) {}

c4_ReadOnlyViewer::~c4_ReadOnlyViewer() {}

c4_View c4_ReadOnlyViewer::StructureView() { return structure_; }

int c4_ReadOnlyViewer::RowCount() { return base_.RowCount(); }

int c4_ReadOnlyViewer::FindKey(c4_Cursor key, int& count) {
  int position = 0;
  int candidates = base_.RowCount();
  if (base_.NarrowSearch(key, position, candidates) != 0) {
    count = 0;
    return 0;
  }
  count = candidates;
  return position;
}

bool c4_ReadOnlyViewer::ReadItem(int row, int column, c4_Bytes& value) {
  return ReadBaseItem(base_, structure_, row, column, value);
}

// ---- factories ----

c4_CustomViewer* NewOrderedViewer(const c4_View& base, int keyCount) {
  return new c4_OrderedViewer(base, keyCount);
}

c4_CustomViewer* NewIndexedViewer(const c4_View& base, const c4_View& map,
                                  const c4_View& keys, bool unique) {
  return new c4_IndexedViewer(base, map, keys, unique);
}

c4_CustomViewer* NewReadOnlyViewer(const c4_View& base) {
  return new c4_ReadOnlyViewer(base);
}
