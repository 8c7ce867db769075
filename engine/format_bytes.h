// The bytes (B) and text (S) formats. Small values lie end to end in one
// shared data column, with a sizes column beside it; a large value lives in a
// column of its own, and the rows that have one are listed in a memo list of
// varints (gap since the previous listed row, size, position). Where each
// value goes is decided afresh at every commit. A text is kept with its
// terminating zero byte, except the empty text, which takes no bytes.
#ifndef ENGINE_FORMAT_BYTES_H_
#define ENGINE_FORMAT_BYTES_H_

#include <cstdint>

#include "format_number.h"

// Invariant: a row's value is either inline (no own column; its bytes are
// data[offsets[row], offsets[row + 1])) or in its own column (its data
// length is 0). Rows beyond the offsets table read as empty.
class c4_FormatB : public c4_FormatHandler {
 public:
  c4_FormatB(const c4_Property& property, c4_HandlerSeq& owner);
  // Deletes every own column.
  ~c4_FormatB() override;

  // Reads the data, sizes and memo placements and rebuilds the per-row
  // tables. False, with every row empty, when the layout is damaged: a
  // negative size, sizes beyond the data, a memo list that does not parse or
  // names a row beyond rows.
  bool ReadLayout(int rows, const uint8_t** walk,
                  const uint8_t* limit) override;
  // Decides for each row whether it gets an own column, rebuilds the sizes
  // column and the memo list (each kept as it is when its bytes come out
  // unchanged), and hands the data column, the sizes column and the memo
  // list to the writer.
  void WriteColumns(c4_CommitWriter& writer) override;
  // Converts the placement of an old-format column of type M, B or S.
  void ReadOldLayout(char type, c4_StoreManager& manager) override;
  int ValueSize(int row) override;
  // The row's bytes: straight from a column or the mapping when they lie
  // together, else copied into the owner's scratch buffer. Valid until the
  // next change or fetch through the owner.
  const uint8_t* FetchValue(int row, int& length) override;
  void StoreValue(int row, const c4_Bytes& value) override;
  // Inserts count copies of value; count x length reaching 2^31 inserts
  // count empty values instead.
  void InsertValues(int row, const c4_Bytes& value, int count) override;
  void RemoveValues(int row, int count) override;
  // The row's own column; with create, a row held inline gets one first
  // (sharing the file's bytes when the data column is clean and stored at a
  // real position, else a copy). Owned by this handler; valid until the row
  // is removed, the value moves inline at a commit, or the handler dies.
  c4_Column* MemoColumnFor(int row, bool create) override;
  void ReleaseColumns() override;

  // The row's stored bytes (text with its zero); see FetchValue.
  const uint8_t* FetchItem(int row, int& length);
  // Replaces the row's stored bytes. With inlineOnly the data column is
  // written even when the row has an own column (used while moving values
  // between the two). False, nothing changed, when the data would reach
  // 2^31 bytes.
  bool ReplaceItem(int row, const c4_Bytes& value, bool inlineOnly);
  // Whether a value of length bytes in a column of rows rows goes into a
  // column of its own at a commit.
  static bool NeedsOwnColumn(int64_t length, int64_t rows);

  // For inspection.
  const c4_Column& DataColumn() const { return data_; }
  const c4_IntColumn& SizesColumn() const { return sizes_; }
  const c4_Column& MemoList() const { return memos_; }
  // Rows of the handler (entries of the own-columns table).
  int Rows() const {
    EnsureTables();
    return ownColumns_.GetSize();
  }
  bool HasOwnColumn(int row) const { return OwnColumn(row) != nullptr; }

 protected:
  c4_Column* OwnColumn(int row) const;
  // The column, offset and length of the row's bytes.
  c4_Column& LocateItem(int row, int& offset, int& length) const;
  int OffsetAt(int index) const;
  // Size, offsets and own-columns tables from the sizes column for rows
  // rows. False (all rows empty) when a size is negative or the sum runs
  // past the data.
  bool RebuildOffsets(int rows);
  // Sets every row empty and drops the stored columns' data.
  void ClearLayout(int rows);
  // Reads the memo list's entries into own columns. False on a damaged list.
  bool LoadMemoList(int rows);
  // Whether the sizes column decodes for rows rows and, with eachSize,
  // holds no negative size and sizes within the data (the check
  // RebuildOffsets makes, without building tables).
  bool SizesFitData(int rows, bool eachSize);
  // Builds the tables a load left for later; every use of them comes here
  // first. They only cache what the checked sizes say, so a const reader
  // may build them.
  void EnsureTables() const {
    if (pendingRows_ >= 0) const_cast<c4_FormatB*>(this)->BuildPendingTables();
  }
  void BuildPendingTables();
  void DeleteOwnColumns();
  // A private copy of value when it may lie in memory this handler is about
  // to move (its columns or the owner's scratch buffer); else value itself.
  const c4_Bytes& Stable(const c4_Bytes& value, c4_Bytes& copy);

  c4_Column data_;
  c4_IntColumn sizes_;
  c4_Column memos_;
  c4_IntVector offsets_;
  c4_PtrVector ownColumns_;
  bool changed_;
  // Rows whose offsets and own-columns tables a load checked but did not
  // build (-1 once they are built): opening a large view must not cost a
  // pass over every row of a text column it never reads.
  int pendingRows_;
  // False only while no row has an own column, so that locating a row's
  // bytes skips the own-columns table (true may outlive the last one).
  bool anyOwnColumn_;
};

// Type S: zero-terminated text. The empty text takes no bytes and fetches as
// a single zero byte; every fetched text ends with a zero byte.
class c4_FormatS : public c4_FormatB {
 public:
  c4_FormatS(const c4_Property& property, c4_HandlerSeq& owner);
  ~c4_FormatS() override;

  // The text length without its zero.
  int ValueSize(int row) override;
  const uint8_t* FetchValue(int row, int& length) override;
  // A value lacking its terminating zero gets one; the empty text (a lone
  // zero byte) is stored as no bytes.
  void StoreValue(int row, const c4_Bytes& value) override;
  void InsertValues(int row, const c4_Bytes& value, int count) override;

 private:
  // The stored form of value (see StoreValue), in copy when it differs.
  static const c4_Bytes& Stored(const c4_Bytes& value, c4_Bytes& copy);
};

// Unsigned bytes over the common length; an equal prefix gives the length
// difference a.Size() - b.Size().
int CompareBytes(const c4_Bytes& a, const c4_Bytes& b);
// The two texts without regard to letter case, each ending at its first
// zero byte or at its size, whichever comes first.
int CompareStrings(const c4_Bytes& a, const c4_Bytes& b);

#endif  // ENGINE_FORMAT_BYTES_H_
