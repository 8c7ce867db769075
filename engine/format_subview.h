// The subview format (V): each row of the owning stored sequence carries a
// nested stored sequence. On file the column is one data column holding, row
// after row, the nested walk of each row's subview (varint 0, the row count,
// then the subview's column placements); 0x80 0x80 is a row without rows.
// The column is parsed as a whole on the first access to any of its rows.
#ifndef ENGINE_FORMAT_SUBVIEW_H_
#define ENGINE_FORMAT_SUBVIEW_H_

#include <cstdint>

#include "column.h"
#include "format.h"
#include "values.h"

class c4_HandlerSeq;

// The value exchanged through the handler interface is one pointer to a
// c4_Sequence (sizeof(void*) bytes, machine order). The handler holds one
// reference on each nested sequence it keeps.
class c4_FormatV : public c4_FormatHandler {
 public:
  c4_FormatV(const c4_Property& property, c4_HandlerSeq& owner);
  // Drops every row's subview.
  ~c4_FormatV() override;

  // Drops the subviews made so far, sizes the table to rows and, with a walk,
  // reads the data column's placement. Nested walks are parsed later.
  bool ReadLayout(int rows, const t4_byte** walk,
                  const t4_byte* limit) override;
  // Every row's nested sequence converts its own columns.
  void SwapByteOrder() override;
  // Writes every row's nested walk into the data column (replaced only when
  // its bytes change) and hands it to the writer; empty subviews held by
  // nobody else are dropped.
  void WriteColumns(c4_ColumnWriter& writer) override;
  void ReadOldLayout(char type, c4_OldReader& reader) override;
  // The row count of the row's subview, 0 when it has none.
  int ValueSize(int row) override;
  // A pointer to the row's nested sequence (made when missing); the bytes
  // live in this handler and stay valid until its next fetch.
  const t4_byte* FetchValue(int row, int& length) override;
  // value holds a sequence pointer; a sequence other than the row's own is
  // deep-copied into the row (see ReplaceSubview).
  void StoreValue(int row, const c4_Bytes& value) override;
  // Inserts count rows without subviews; value is not looked at.
  void InsertValues(int row, const c4_Bytes& value, int count) override;
  void RemoveValues(int row, int count) override;
  // One nested-sequence pointer per row.
  bool CanInsert(const c4_Bytes& value, int count) override;
  void ReleaseColumns() override;
  bool SubviewLoaded(int row) override;
  // Takes the data column as parsed, without reading it.
  void LeaveUnparsed() override;

  // The row's nested sequence, made (with one reference held by this
  // handler) when missing; null when there is no memory for it (the
  // storage then counts as damaged). Owned by this handler; take a
  // reference to keep it beyond the row's life.
  c4_HandlerSeq* SubSeqAt(int row);
  // Parses the data column into the rows' nested sequences once. A walk
  // that is damaged or runs past the column's bytes leaves its row and the
  // rows after it without subviews and marks the storage damaged; the
  // result is then false.
  bool LoadAllSubviews();
  // Cuts the row's nested sequence off the storage and releases it.
  void DropSubview(int row);
  // Replaces the row's subview with a deep copy of source (null: no
  // subview). Storing a row's own sequence changes nothing; a source that
  // contains this row (the owner or one of its ancestors) is copied through
  // a snapshot first. False when a column of source cannot be made.
  bool ReplaceSubview(int row, c4_Sequence* source);

  // For inspection.
  const c4_Column& DataColumn() const { return data_; }
  int Rows() const { return subviews_.GetSize(); }

 private:
  c4_HandlerSeq* SubviewOf(int row) const;
  // Whether copying source into row must go through a snapshot: source
  // holds the row, or lies inside the row's current subview.
  bool NeedsSnapshot(int row, c4_Sequence* source) const;
  // Copies every row and column of source into the fresh sequence target.
  static bool CopyInto(c4_Sequence& source, c4_HandlerSeq& target);
  // Damage met while parsing the data column, after the load: marks the
  // storage damaged; false.
  bool FoundDamaged();
  void EnsureLoaded() {
    if (!loaded_) LoadAllSubviews();
  }

  c4_Column data_;
  c4_PtrVector subviews_;
  bool loaded_;
  // The value handed out by FetchValue: a pointer kept here rather than in
  // the table, so it survives rows being inserted before it.
  c4_Sequence* fetched_;
  // The owner as the stored sequence it is: the parent of the nested
  // sequences this format makes.
  c4_HandlerSeq& ownerSeq_;
};

#endif  // ENGINE_FORMAT_SUBVIEW_H_
