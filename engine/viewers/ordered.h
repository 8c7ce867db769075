// Three computed views that pass rows and values straight through to a base
// view (same structure, same row numbers) and differ in how they find keys
// and accept changes: the ordered view keeps its base sorted and unique on
// its first key columns, the indexed view keeps a map of the base's rows in
// key order, and the read-only view refuses every change.
//
// Key k of a key row is its value of the k-th key property (key rows put
// the key properties first, in key order, so this is their column k); a key
// property the row lacks counts as the zero value a stored row would hold.
// Keys compare by type, text without regard to case; only key columns take
// part in a search, and values are read from the base by property.
#ifndef ENGINE_VIEWERS_ORDERED_H_
#define ENGINE_VIEWERS_ORDERED_H_

#include <vector>

#include "custom.h"

// A base kept in ascending order of its first key-count columns, each key
// present once. Found by binary search; an added row whose key is present
// overwrites that row, any other goes to its place in the order; a key write
// moves its row (or merges it into the row that holds the new key).
// REQUIRES at construction: the base is already in that order (not tested).
class c4_OrderedViewer : public c4_CustomViewer {
 public:
  c4_OrderedViewer(const c4_View& base, int keyCount);
  ~c4_OrderedViewer() override;

  c4_View StructureView() override;
  int RowCount() override;
  // Where key's row belongs, count 1 when a row holds its key and 0 when
  // not; -1 when the key row lacks a key property (no narrowing).
  int FindKey(c4_Cursor key, int& count) override;
  bool ReadItem(int row, int column, c4_Bytes& value) override;
  bool WriteItem(int row, int column, const c4_Bytes& value) override;
  // Adds one copy of source's row whatever position and count say.
  bool AddRows(int row, c4_Cursor source, int count) override;
  bool DeleteRows(int row, int count) override;

 private:
  // First base row whose key is not below key's; *found when equal.
  int Search(c4_Cursor key, bool* found);
  // Copies source's values into base row one by one, the base's first
  // (key) columns last, so a base that moves rows on a key write moves this
  // one only once it is complete.
  bool OverwriteRow(int row, c4_Cursor source);

  c4_View base_;
  c4_View structure_;
  int32_t keyCount_;
  // The base's first key-count properties.
  std::vector<c4_Property> keys_;
};

// A base in any order with a map view listing its row numbers in ascending
// key order, ties by row number. Lookups go through the map; inserts, key
// writes and removals keep it up to date. A map that comes with as many
// rows as the base is kept when it is that permutation, else rebuilt.
class c4_IndexedViewer : public c4_CustomViewer {
 public:
  // keys: the key properties, expected to be the base's first columns in
  // order. The map's first property holds row numbers (an integer property;
  // a map without one is replaced by a private map). unique is kept but not
  // consulted: an added row whose key is present always overwrites its row.
  c4_IndexedViewer(const c4_View& base, const c4_View& map, const c4_View& keys,
                   bool unique);
  ~c4_IndexedViewer() override;

  c4_View StructureView() override;
  int RowCount() override;
  // The base rows holding key's row (the span from the first to the last of
  // them, count 0 when none); -1 when the key row lacks a key property.
  int FindKey(c4_Cursor key, int& count) override;
  bool ReadItem(int row, int column, c4_Bytes& value) override;
  // A key write moves the row's map entry to its new place.
  bool WriteItem(int row, int column, const c4_Bytes& value) override;
  // Overwrites the row holding source's key, or inserts source's row before
  // the base row that follows it in key order (at the end when none does).
  bool AddRows(int row, c4_Cursor source, int count) override;
  // Removes the rows and their map entries, renumbering the others.
  bool DeleteRows(int row, int count) override;

  // Whether the map lists every base row once, in key order, ties by row.
  bool MapIsValid();

 private:
  // The first map position whose row's key is not below key; with tieRow
  // >= 0, rows below tieRow with an equal key count as below.
  int MapSearch(const std::vector<c4_Bytes>& key, int tieRow);
  // The row number map row position holds, and that number when it names
  // a base row, else -1: rows the base lost by another path leave entries
  // that must never be used as a position.
  int MapAt(int position);
  int BaseRowAt(int position);
  // Sorts the base rows by key (ties by row number) into the map.
  void RebuildMap();
  // Inserts a map entry for base row at position.
  void InsertMapEntry(int position, int row);

  c4_View base_;
  c4_View map_;
  c4_View keysView_;
  bool unique_;
  c4_Property mapProperty_;
  c4_View structure_;
  std::vector<c4_Property> keys_;
};

// The base shown as it is; every change refused. Key lookups are the
// base's own narrowing.
class c4_ReadOnlyViewer : public c4_CustomViewer {
 public:
  explicit c4_ReadOnlyViewer(const c4_View& base);
  ~c4_ReadOnlyViewer() override;

  c4_View StructureView() override;
  int RowCount() override;
  // The range the base narrows to; an empty range (count 0) when the base
  // rejects the key, so a search ends at once.
  int FindKey(c4_Cursor key, int& count) override;
  bool ReadItem(int row, int column, c4_Bytes& value) override;

 private:
  c4_View base_;
  c4_View structure_;
};

// New viewers, owned by the caller until handed to c4_View(c4_CustomViewer*).
c4_CustomViewer* NewOrderedViewer(const c4_View& base, int keyCount);
c4_CustomViewer* NewIndexedViewer(const c4_View& base, const c4_View& map,
                                  const c4_View& keys, bool unique);
c4_CustomViewer* NewReadOnlyViewer(const c4_View& base);

#endif  // ENGINE_VIEWERS_ORDERED_H_
