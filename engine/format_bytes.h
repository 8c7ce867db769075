// The bytes (B) and text (S) formats. Small values lie end to end in one
// shared data column, with a sizes column beside it; a large value lives in a
// column of its own, and the rows that have one are listed in a memo list of
// varints (gap since the previous listed row, size, position). Where each
// value goes is decided afresh at every commit. A text is kept with its
// terminating zero byte, except the empty text, which takes no bytes.
#ifndef ENGINE_FORMAT_BYTES_H_
#define ENGINE_FORMAT_BYTES_H_

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "format.h"
#include "intcolumn.h"

// Invariant: a row's value is either inline (no own column; its bytes are
// data[offsets[row], offsets[row + 1])) or in its own column (its data
// length is 0). Rows beyond the offsets table read as empty. A store into
// an inline row far from the end is kept aside as pending (the data column
// then still holds the row's earlier bytes) and folded into the data column,
// for all such rows in one pass, at the commit, before rows are inserted or
// removed, or when too many wait.
class c4_FormatB : public c4_FormatHandler {
 public:
  c4_FormatB(const c4_Property& property, c4_FormatOwner& owner);
  // Deletes every own column.
  ~c4_FormatB() override;

  // Reads the data, sizes and memo placements and rebuilds the per-row
  // tables. False, with every row empty, when the layout is damaged: a
  // negative size, sizes beyond the data, a memo list that does not parse or
  // names a row beyond rows. The sizes of a column of many rows without own
  // columns are checked at its first use instead; damage found then leaves
  // every row empty and marks the persistence manager damaged, so that no
  // commit writes the emptied column.
  bool ReadLayout(int rows, const t4_byte** walk,
                  const t4_byte* limit) override;
  // Decides for each row whether it gets an own column, rebuilds the sizes
  // column and the memo list (each kept as it is when its bytes come out
  // unchanged), and hands the data column, the sizes column and the memo
  // list to the writer.
  void WriteColumns(c4_ColumnWriter& writer) override;
  // Converts the placement of an old-format column of type M, B or S.
  void ReadOldLayout(char type, c4_OldReader& reader) override;
  int ValueSize(int row) override;
  // The row's bytes: straight from a column or the mapping when they lie
  // together, else copied into the owner's scratch buffer. Valid until the
  // next change or fetch through the owner.
  const t4_byte* FetchValue(int row, int& length) override;
  void StoreValue(int row, const c4_Bytes& value) override;
  // Inserts count copies of value; count x length reaching 2^31 inserts
  // count empty values instead.
  void InsertValues(int row, const c4_Bytes& value, int count) override;
  void RemoveValues(int row, int count) override;
  // The tables of sizes and of rows' own columns, one entry per row; a value
  // too long to repeat count times is inserted empty (above), so its length
  // refuses nothing.
  bool CanInsert(const c4_Bytes& value, int count) override;
  // The row's own column; with create, a row held inline gets one first
  // (sharing the file's bytes when the data column is clean and stored at a
  // real position, else a copy). Owned by this handler; valid until the row
  // is removed, the value moves inline at a commit, or the handler dies.
  c4_Column* MemoColumnFor(int row, bool create) override;
  void ReleaseColumns() override;
  // Hints the row's offsets entry, with bytes also the start of a value
  // held in the loaded data column; nothing for a value elsewhere, or
  // before the tables are built.
  void PrefetchValue(int row, bool bytes) override;

  // The row's stored bytes (text with its zero); see FetchValue.
  const t4_byte* FetchItem(int row, int& length);
  // Replaces the row's stored bytes. With inlineOnly the data column is
  // written even when the row has an own column (used while moving values
  // between the two). False, nothing changed, when the data would reach
  // 2^31 bytes.
  bool ReplaceItem(int row, const c4_Bytes& value, bool inlineOnly);
  // Whether a value of length bytes in a column of rows rows goes into a
  // column of its own at a commit.
  static bool NeedsOwnColumn(int64_t length, int64_t rows);
  // Writes the pending values into the data column and the offsets table,
  // in one pass over the rows from the first pending one.
  void FoldPending();

  // For inspection (pending values are folded in first).
  const c4_Column& DataColumn() const {
    const_cast<c4_FormatB*>(this)->FoldPending();
    return data_;
  }
  // Rows whose value is pending.
  int PendingCount() const { return int(pending_.size()); }
  const c4_IntColumn& SizesColumn() const { return sizes_; }
  const c4_Column& MemoList() const { return memos_; }
  // Rows of the handler (entries of the offsets table but its last).
  int Rows() const {
    EnsureTables();
    return offsets_.GetSize() - 1;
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
  // Reads the sizes of rows rows a run at a time; false when one is
  // negative or they add up past the data. With offsets, stores the running
  // sums at offsets[1 .. rows]. REQUIRES: the sizes column set to rows rows.
  bool CheckSizes(int rows, int32_t* offsets);
  // Sets every row empty and drops the stored columns' data.
  void ClearLayout(int rows);
  // Reads the memo list's entries into own columns. False on a damaged list.
  bool LoadMemoList(int rows);
  // Builds the tables a load left for later; every use of them comes here
  // first. They only cache what the checked sizes say, so a const reader
  // may build them.
  void EnsureTables() const {
    if (pendingRows_ >= 0) const_cast<c4_FormatB*>(this)->BuildPendingTables();
  }
  void BuildPendingTables();
  // Deletes every own column and the own-columns table.
  void DeleteOwnColumns();
  // The sizes column no longer holds the length of row or any later row.
  // Appends one value of at least a byte behind the last row when its
  // bytes fit the data column's gap at the end; false (nothing changed)
  // otherwise, the general insert then doing it. REQUIRES: tables built,
  // nothing pending.
  bool AppendInPlace(int row, const c4_Bytes& value);
  void SizesChangedFrom(int row) {
    if (row < sizedRows_) sizedRows_ = row < 0 ? 0 : row;
  }
  // The sizes column is not one this handler built (none yet, or read from
  // a file, whose writer may have picked another width): the next commit
  // rebuilds it whole.
  void ForgetSizes();
  // Brings the sizes column up to date by writing only the rows past
  // sizedRows_, when that gives the bytes a whole rebuild would: no row
  // has or needs an own column, and the entries keep the narrowest width.
  // False when a whole rebuild is needed (which does not read the sizes
  // column, so one left part-way does no harm).
  bool UpdateSizesTail();
  // Gives the own-columns table one entry per row; false when memory runs
  // out. Until a row needs an own column there is no table, which spares
  // a column of many rows a pointer per row.
  bool MakeOwnColumnsTable();

  // A row's pending value: pendingBytes_[start, start + length).
  struct PendingValue {
    int start;
    int length;
  };
  // The row's pending value, or null.
  const PendingValue* FindPending(int row) const {
    if (pending_.empty()) return nullptr;
    const auto found = pending_.find(row);
    return found != pending_.end() ? &found->second : nullptr;
  }
  const t4_byte* PendingBytes(const PendingValue& value) const {
    return pendingBytes_.data() + value.start;
  }
  // Keeps value as the row's pending value when that is cheaper than
  // storing it now; true when it did. REQUIRES: the row has no own column.
  bool DeferStore(int row, const c4_Bytes& value);
  // Whether the data column, grown by extra bytes more than the pending
  // values could grow it while they are folded in, stays short of the
  // largest column.
  bool FoldFits(int64_t extra) const;
  // Forgets every pending value (the tables are being rebuilt).
  void DropPending();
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
  // Pending values by row, their bytes end to end (a replaced pending value
  // leaves its old bytes behind until the fold).
  std::unordered_map<int, PendingValue> pending_;
  std::vector<t4_byte> pendingBytes_;
  // The sum of the pending values' growths over the rows' earlier lengths,
  // shrinking ones left out: a bound on how far the data column grows past
  // its size while they are folded in one by one.
  int64_t pendingRaise_;
  // Rows from the first whose entries in the sizes column still give their
  // lengths (none of them changed length, moved or went since the sizes
  // were last built); 0 while the column is not one this handler built.
  int sizedRows_;
  // The rows the sizes column was last built for, -1 before the first build
  // and when it was read from a file; while sizedRows_ equals it, the
  // column's width is the narrowest for its entries, as a rebuild picks.
  int builtRows_;
  // At least the longest inline value among the rows of sizedRows_: while
  // it stays inline at the current row count, so does each of them.
  int longestInline_;
};

// Type S: zero-terminated text. The empty text takes no bytes and fetches as
// a single zero byte; every fetched text ends with a zero byte.
class c4_FormatS : public c4_FormatB {
 public:
  c4_FormatS(const c4_Property& property, c4_FormatOwner& owner);
  ~c4_FormatS() override;

  // The text length without its zero.
  int ValueSize(int row) override;
  const t4_byte* FetchValue(int row, int& length) override;
  // A value lacking its terminating zero gets one; the empty text (a lone
  // zero byte) is stored as no bytes.
  void StoreValue(int row, const c4_Bytes& value) override;
  void InsertValues(int row, const c4_Bytes& value, int count) override;

 private:
  // The stored form of value (see StoreValue), in copy when it differs.
  static const c4_Bytes& Stored(const c4_Bytes& value, c4_Bytes& copy);
};

#endif  // ENGINE_FORMAT_BYTES_H_
