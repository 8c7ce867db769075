// Computed views. A viewer answers a handful of questions (its columns, its
// row count, one item, a write of one item, added or deleted rows, where a
// key may lie); c4_CustomSeq presents it as an ordinary sequence whose
// columns are c4_CustomHandlers forwarding every read and write to it.
//
// Items travel as c4_Bytes in the engine's value encoding: I and F 4 bytes,
// L and D 8, S the text with its terminating zero byte, B the raw bytes, V a
// pointer to a c4_Sequence (pointer-sized). Nothing is cached: every row
// count, read and write reaches the viewer when it is made.
#ifndef ENGINE_VIEWERS_CUSTOM_H_
#define ENGINE_VIEWERS_CUSTOM_H_

#include "../stored_sequence.h"
#include "../view.h"

// The interface of a computed view. c4_CustomSeq calls ReadItem and
// WriteItem only for a row below RowCount() and a column below the
// structure's column count; a viewer still checks the rows it derives from
// them against the views it reads, since those may have changed since.
class c4_CustomViewer {
 public:
  virtual ~c4_CustomViewer();

  // An empty view whose properties, in order, are the viewer's columns.
  virtual c4_View StructureView() = 0;
  virtual int RowCount() = 0;
  // The first row that can match key's row, count set to the number of
  // candidate rows from there on; -1 (count untouched) when the viewer
  // cannot narrow a search. Default: every row is a candidate.
  virtual int FindKey(c4_Cursor key, int& count);
  // Fills value with one item; false when the viewer has no value for it.
  // The value may refer to memory of the views the viewer reads (valid until
  // the next read through them); a subview pointer names a sequence the
  // viewer keeps alive until its next read.
  virtual bool ReadItem(int row, int column, c4_Bytes& value) = 0;
  // Writes one item; false (nothing changed) when refused. Default: refused.
  virtual bool WriteItem(int row, int column, const c4_Bytes& value);
  // Inserts count rows before row, each a copy of source's row; false
  // (nothing changed) when refused. Default: refused.
  virtual bool AddRows(int row, c4_Cursor source, int count);
  // Removes count rows at row; false (nothing changed) when refused.
  // Default: refused.
  virtual bool DeleteRows(int row, int count);

  // The same two operations with the cursor passed by reference.
  int FindKeyAt(const c4_Cursor& key, int& count) {
    return FindKey(key, count);
  }
  bool AddRowsAt(int row, const c4_Cursor& source, int count) {
    return AddRows(row, source, count);
  }
};

// A viewer presented as a sequence: a free-standing c4_HandlerSeq (no
// persistence manager) with one c4_CustomHandler per column of the viewer's
// structure. It owns the viewer. Its row numbers are the viewer's own, so
// each column's owner is the sequence itself.
//
// Inserts and removals through it are not announced to its dependents; a
// value written through it is announced only when the viewer accepted it.
class c4_CustomSeq : public c4_HandlerSeq {
 public:
  // Takes ownership of viewer and makes one column per property of its
  // structure view (a property named twice gets one column).
  // REQUIRES: viewer is not null.
  explicit c4_CustomSeq(c4_CustomViewer* viewer);
  ~c4_CustomSeq() override;

  // Intersects [pos, pos + count) with the viewer's candidate range; false
  // (count 0) when no row can match. Count 0 answers false at once.
  bool NarrowSearch(c4_Sequence* keySequence, int keyRow, int& pos,
                    int& count) override;
  // The viewer's row count, asked anew on every call (0 while constructing).
  int RowCount() override;
  // The viewer's AddRows; nothing announced.
  bool InsertRows(int row, c4_Cursor source, int count) override;
  // The viewer's DeleteRows for a range within the rows; nothing announced.
  bool RemoveRows(int row, int count) override;
  // Rows of a computed view do not move: false, nothing changes.
  bool MoveRow(int from, int to) override;
  // A c4_CustomHandler while the structure's columns are made; afterwards
  // null, so a property the viewer does not list never gains a column.
  c4_Handler* MakeHandler(const c4_Property& property) override;
  // Writes through the viewer (an empty value writes the column's zero
  // value); announced to the dependents only when accepted. False for a
  // property that is no column and for a refused write.
  bool SetValue(int row, const c4_Property& property,
                const c4_Bytes& value) override;

  // The viewer's ReadItem, false outside the rows and columns.
  bool ViewerRead(int row, int column, c4_Bytes& value);
  // The viewer's WriteItem, false outside the rows and columns.
  bool ViewerWrite(int row, int column, const c4_Bytes& value);
  // value := the zero value of handler's type as this sequence hands it out:
  // for a subview, a pointer to a live empty sequence owned by this
  // sequence; otherwise the handler's zero value.
  void ZeroItem(const c4_Handler& handler, c4_Bytes& value);

  c4_CustomViewer* Viewer() const { return viewer_; }

 private:
  c4_CustomViewer* viewer_;
  bool initialised_;
  // Made on first need; the value of every subview item without a value.
  c4_Sequence* emptySubview_;
};

// A column of a c4_CustomSeq: every value read and write goes to the viewer
// through its owner. Rows come and go through the viewer alone.
class c4_CustomHandler : public c4_Handler {
 public:
  c4_CustomHandler(const c4_Property& property, c4_CustomSeq& owner);
  ~c4_CustomHandler() override;

  // The item's size, 0 when the viewer has none.
  int ValueSize(int row) override;
  // The item in the owner's scratch bytes (the zero value when the viewer
  // has none); valid until the next read through the same sequence.
  const t4_byte* FetchValue(int row, int& length) override;
  // The viewer's WriteItem; its answer is not passed on (see
  // c4_CustomSeq::SetValue for the path that reports it).
  void StoreValue(int row, const c4_Bytes& value) override;
  void InsertValues(int row, const c4_Bytes& value, int count) override;
  void RemoveValues(int row, int count) override;

 private:
  c4_CustomSeq& owner_;
};

#endif  // ENGINE_VIEWERS_CUSTOM_H_
