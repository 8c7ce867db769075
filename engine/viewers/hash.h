// The hash viewer: a computed view over a data view that finds rows by the
// values of the data view's first N properties through an open-addressing
// hash index kept in a second view, the map (typically a stored subview, so
// the index is committed with the data). The map layout, the row hash and
// the probe order are stored format that other programs read and search.
//
// Map layout: S + 1 rows (S a power of two, at least 4). Slots 0 .. S-1 hold
// _H (the key hash, never 0) and _R (the data row, >= 0) when occupied,
// _H 0 and _R < 0 when empty, _H < 0 and _R < 0 when deleted. The last row
// is the control row: _H the probe polynomial of the table, _R the number of
// deleted slots. Other columns of the map are left alone.
#ifndef ENGINE_VIEWERS_HASH_H_
#define ENGINE_VIEWERS_HASH_H_

#include <cstdint>
#include <vector>

#include "../view.h"
#include "custom.h"

// Keeps these invariants through its own changes: each occupied slot names
// a data row whose key hashes to the slot's _H; a data row is in at most one
// slot; the control row counts the deleted slots; at least a third of the
// slots stay empty, so every probe meets an empty slot or a match. Rows
// changed in the data view around this viewer are not seen until the map is
// rebuilt (a new viewer checks the map and rebuilds a stale one).
//
// A stored map is checked in full only when an answer depends on it being
// whole: a new viewer looks at the map's shape alone, a lookup that lands
// on a key has compared the key itself, and the full check (with a rebuild
// when the map is no index of the rows) runs before the first answer that
// would be a miss and before the first change through the viewer. Opening
// a large hashed view for a few lookups so costs no walk of the map, and a
// damaged map still never answers a wrong row.
class c4_HashViewer : public c4_CustomViewer {
 public:
  // Takes both views. Keeps the stored map for now when it has the shape of
  // a table over the data view's rows (sizes, polynomial, deleted count),
  // else rebuilds it at once. keyCount below 0 counts as 0.
  c4_HashViewer(const c4_View& data, int keyCount, const c4_View& map);
  ~c4_HashViewer() override;

  // A structure clone of the data view.
  c4_View StructureView() override;
  int RowCount() override;
  // The data row holding the key row's key (count 1), or 0 with count 0
  // when none does. -1 (count untouched) when the key row lacks a key
  // property or the map is no usable table: the caller then scans.
  int FindKey(c4_Cursor key, int& count) override;
  // The data view's value; false past its rows or columns.
  bool ReadItem(int row, int column, c4_Bytes& value) override;
  // A key write re-enters the row; another row that holds the new key is
  // deleted. False past the data view's rows or columns, or when the data
  // view refuses the value.
  bool WriteItem(int row, int column, const c4_Bytes& value) override;
  // Adds at most one row (count only says whether to add): a row whose key
  // is present overwrites that row; any other is inserted at row. False when
  // row lies outside [0, RowCount()], or when a rebuild fails (the row is
  // then already in place).
  bool AddRows(int row, c4_Cursor source, int count) override;
  // False when [row, row + count) is not within the rows.
  bool DeleteRows(int row, int count) override;

  // The stored row hash of row of sequence, whose key values stand in the
  // columns keyColumns[0 .. KeyCount() - 1] (null: the data view's own key
  // columns 0 .. KeyCount() - 1): 32-bit, never 0.
  uint32_t HashRow(c4_Sequence* sequence, int row, const int* keyColumns);
  // The number of key columns in use: the key count, cut to the data
  // view's columns.
  int KeyCount();
  // The probe polynomial for a table of slots slots, 0 when slots is not a
  // table size (a power of two from 4 to 2^30).
  static int32_t PolynomialFor(int64_t slots);
  // The full check of the stored map, once per viewer: keeps the map when
  // it is a valid index of the data view's current rows, else rebuilds it.
  // The check reads the slots and integer keys in runs and walks each
  // row's probe path in memory, comparing keys only where hashes agree.
  // Misses and changes run it themselves; true once it has run.
  void CheckMap();
  bool MapChecked() const { return checked_; }

 private:
  // Slot accessors: one _H or _R value of one map row (0 when absent).
  int32_t MapInt(int row, const c4_Property& property);
  int32_t SlotRow(int slot);
  int32_t SlotHash(int slot);
  void SetSlot(int slot, int32_t hash, int32_t row);
  bool IsDeleted(int slot);
  int32_t Polynomial();
  int32_t DeletedCount();
  void SetControl(int32_t polynomial, int32_t deleted);

  // Whether the map's _H and _R columns, where present, hold integers; a
  // map with other columns of those names is never read or rebuilt.
  bool MapColumnsAreIntegers();
  // The slot count S, or 0 when the map does not have the shape of a table.
  int Slots();
  // Fills keyColumns_ with the key row's column of each key property (found
  // by property, so a key row need not list its key first); false when one
  // is missing.
  bool KeyColumnsOf(c4_Sequence* sequence);
  static int KeyColumn(const int* keyColumns, int c) {
    return keyColumns != nullptr ? keyColumns[c] : c;
  }
  // Whether data row equals the key row in every key column, by type.
  bool KeysEqual(int dataRow, c4_Sequence* keySequence, int keyRow,
                 const int* keyColumns);
  // The slot holding an equal key, else the slot where it belongs (the
  // first deleted one on the probe path, or the empty one that ends it);
  // -1 when the probe path holds neither. *matched (when given) tells
  // whether the slot holds an equal key.
  int LookupSlot(uint32_t hash, c4_Sequence* keySequence, int keyRow,
                 const int* keyColumns, bool* matched = nullptr);
  // Enters data row; false when no slot can take it.
  bool AddToIndex(int row);
  // Marks the slot holding data row as deleted, when there is one.
  void RemoveFromIndex(int row);
  // Adds delta to every slot row number at or above from.
  void ShiftRows(int from, int delta);
  // Rebuilds the map for rows rows (at least the data view's): the smallest
  // table above rows that keeps a third of its slots empty. False, map
  // unchanged, past the last table size.
  bool Rehash(int64_t rows);
  // Rebuilds for twice the rows when occupied plus deleted slots reach two
  // thirds of the table; false when that rebuild fails.
  bool KeepFillBelowLimit();
  // The row hashes of data rows [first, first + count) into hashes (count
  // entries), as HashRow gives them. REQUIRES: the rows exist.
  void HashDataRows(int first, int count, uint32_t* hashes);
  // Whether the map is a table over exactly the data view's current rows.
  bool MapIsValid();
  // Whether the map has the shape of such a table: the checks that cost no
  // read of its slots.
  bool MapHasTableShape();

  c4_View data_;
  c4_View map_;
  int32_t keyCount_;
  c4_Property hashProp_;
  c4_Property rowProp_;
  // The key row's columns of the latest FindKey (scratch, reused).
  std::vector<int> keyColumns_;
  // Whether CheckMap has run: until then a lookup trusts only the slots
  // whose keys it compared.
  bool checked_ = false;
};

// A new hash viewer for c4_View::Hash; the view that wraps it owns it.
c4_CustomViewer* NewHashViewer(const c4_View& data, int keyCount,
                               const c4_View& map);

#endif  // ENGINE_VIEWERS_HASH_H_
