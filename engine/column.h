// Columns: the engine's unit of stored bytes, held in 4096-byte segments with
// one movable gap of less than 4096 bytes, so an insertion or removal moves
// at most a segment's worth of data. A column may stand for a range of the
// database and load on first access, pointing its segments into the store's
// read-only window; a mapped segment is copied just before its first write.
// Also the variable-length integers in which walks and placements are kept.
#ifndef ENGINE_COLUMN_H_
#define ENGINE_COLUMN_H_

#include <cstdint>

#include "values.h"

class c4_Column;
class c4_HandlerSeq;
class c4_Strategy;

const int kSegmentBits = 12;
const int kSegmentSize = 1 << kSegmentBits;  // 4096
const int kSegmentMask = kSegmentSize - 1;

// What a stored column needs from whoever keeps the database it stands in
// (the persistence manager): the byte store, the diffs of the aside log, and
// the bookkeeping of the space that stored columns use. A column never owns
// its owner; the owner outlives every column that names it.
class c4_ColumnOwner {
 public:
  // The byte store that the columns' positions lie in.
  virtual c4_Strategy& Strategy() const = 0;
  // A stored column was placed at [position, position + length).
  virtual void MarkSpaceUsed(int position, int length) = 0;
  // Whether commits go into an aside log: the bytes of a column loaded
  // through it need not be the bytes at its position in the store.
  virtual bool HasAsideLog() const = 0;
  // The base position of aside diff number, or -1 when there is no such
  // diff (or no aside log).
  virtual int DiffBase(int number) const = 0;
  // Applies the changes of aside diff number to column; false when the diff
  // does not fit the column.
  virtual bool ReplayDiff(int number, c4_Column& column) = 0;
  // A stored column could not be read (there was no memory for its bytes):
  // it reads as zeros, so nothing may be committed over what it stands for.
  virtual void MarkFoundDamaged() = 0;

 protected:
  ~c4_ColumnOwner() = default;
};

// What a format hands its columns to when a commit, or a save to a stream,
// writes the tree (the commit writer): each column is handed over in field
// order, with the numbers of the walk that describe it.
class c4_ColumnWriter {
 public:
  // Hands one column over; returns whether it counts as changed.
  virtual bool WriteColumn(c4_Column& column) = 0;
  // Appends a variable-length integer to the current walk column (nothing
  // when none is installed).
  virtual void PutNumber(int value) = 0;
  // Makes column (or null) the target of PutNumber; returns the previous
  // target.
  virtual c4_Column* SwapWalkColumn(c4_Column* column) = 0;
  // Writes the walk of a nested sequence and hands over its columns.
  virtual void WriteSequence(c4_HandlerSeq& sequence, bool withStructure) = 0;
  // Whether every column is written (a save to a stream).
  virtual bool IsFullScan() const = 0;
  // Whether the placement is being decided (rather than written).
  virtual bool IsFirstPass() const = 0;

 protected:
  ~c4_ColumnWriter() = default;
};

// Offsets are data offsets (the gap is invisible to callers). Callers keep
// every range within the column's data: the column checks no bounds there.
// Sizes stay below kMaxBlockLength; operations that would reach it are
// refused (false) and change nothing. Memory that cannot be had fails by
// result: a column whose load finds none is unreadable until it is
// reloaded (it reads as zeros and loses what is written into it, and its
// owner is told, see c4_ColumnOwner::MarkFoundDamaged); a change that finds
// none is refused where it can be (false) and otherwise lost the same way.
class c4_Column {
 public:
  // An unloaded, empty column; owner is null for a free-standing column,
  // which never has a file or a mapping.
  explicit c4_Column(c4_ColumnOwner* owner = nullptr);
  ~c4_Column();
  c4_Column(const c4_Column&) = delete;
  c4_Column& operator=(const c4_Column&) = delete;

  c4_ColumnOwner* Manager() const { return manager_; }
  // The owner's byte store. REQUIRES: an owner.
  c4_Strategy& Strategy() const;

  // 0: no stored data; positive: position in the database; negative: the
  // one's complement of an aside diff number (until loaded).
  int Position() const { return position_; }
  // Number of data bytes.
  int ColSize() const { return size_; }
  // Whether a column can grow to bytes data bytes: growth keeps a segment
  // below kMaxBlockLength for the gap, so raw positions stay ints. Owners
  // that check a change before making it ask this, not kMaxBlockLength.
  static bool CanHold(int64_t bytes) {
    return bytes + kSegmentSize < kMaxBlockLength;
  }
  // Set by every write access; tells the commit writer to write the column.
  bool IsDirty() const { return dirty_; }
  void SetDirty() { dirty_ = true; }
  // The database place (position > 0, size) this column last stood for,
  // kept when it is emptied or rebuilt, so a commit can find the stored
  // bytes that its data may still begin with; (0, 0) when it never had one.
  // Only a hint: the bytes there must be compared before relying on them.
  int StoredPosition() const { return storedPosition_; }
  int StoredSize() const { return storedSize_; }

  // Drops the segments and stands for (position, size) of the database;
  // dirty exactly when position is 0.
  void PointAt(int position, int size);
  // Reads a placement (varint size, then varint position when the size is
  // above 0) at cursor, which advances; marks a positive range used in the
  // manager's space map and clears dirty. Segments are not touched. Fails,
  // leaving the column and cursor unchanged, on a cut or malformed varint, a
  // negative size, a missing position, a range past the store's end, an
  // aside number the manager does not know, or a stored place without a
  // manager.
  bool ReadPlacement(const t4_byte*& cursor, const t4_byte* limit);

  // The data lies in the store's window: a stored position, a manager, a
  // mapped store, and the whole range inside the window.
  bool DataInMapping() const;
  // Whether p lies in the store's window (false without a manager).
  bool PointsIntoMapping(const void* p) const;
  // Whether any segment points into the window.
  bool AnySegmentMapped() const;
  // Copies every mapped segment into private memory, keeping the data and
  // the dirty flag, so the window can be rebuilt under a loaded column.
  void DetachFromMapping();
  // Ahead of a sequential read of [offset, offset + length): has the store
  // map in the window's pages under the range's mapped pieces at once
  // (loads). The part an earlier call covered since loading is skipped, and
  // so is a rest shorter than a page, which a single touch maps in as
  // cheaply; a range that continues the covered one reaches as far again
  // ahead (within the column), as a run read in pieces goes on. Only a
  // hint: the bytes read are the same either way.
  void PopulateRange(int offset, int length);
  // Copies the data bytes [offset, offset + length) into out (loads); the
  // stretches in the window come through the store's copy from it, as a
  // run read of many bytes wants.
  void CopyRange(int offset, int length, t4_byte* out);

  // Frees the owned segments and returns to the unloaded state (position and
  // size kept, so the next access reloads); unwritten changes are lost.
  void FreeAllSegments();
  // Number of bytes from offset that lie together in one segment (loads),
  // or, for an unchanged column read straight from the window, the rest of
  // the column.
  int ContiguousFrom(int offset);
  // Read-only pointer to the byte at offset (loads); null at a size that is
  // a multiple of 4096 when offset is the end, and at the end of a column
  // read straight from the window. Valid until the next change.
  const t4_byte* LoadNow(int offset);
  // The byte at offset when the bytes are in memory already (read from the
  // window, or loaded), else null: it never loads, so hints may use it.
  const t4_byte* PeekAt(int offset);
  // The count bytes at offset when they lie together in memory already (in
  // one loaded segment, not across the gap, or in the window), else null:
  // it never loads, so a reader tries it before LoadNow and ContiguousFrom
  // and needs the two only the first time. Valid until the next change.
  // REQUIRES: 0 < count <= kSegmentSize.
  const t4_byte* LoadedRange(int offset, int count) const {
    if (offset < 0 || count > size_ - offset) return nullptr;
    if (segments_.GetSize() == 0)
      return window_ != nullptr && !unreadable_ ? window_ + offset : nullptr;
    if (offset < gapStart_ && offset + count > gapStart_) return nullptr;
    const int raw = RawOf(offset);
    if ((raw & kSegmentMask) + count > kSegmentSize) return nullptr;
    const t4_byte* block = SegmentAt(raw >> kSegmentBits);
    return block != nullptr ? block + (raw & kSegmentMask) : nullptr;
  }
  // Writable pointer to the byte at offset; sets dirty and copies a mapped
  // segment first. Valid until the next change. REQUIRES: offset < size.
  t4_byte* WritableAt(int offset);

  // Inserts count bytes at offset, zeroed when clear, else unspecified.
  bool InsertBytes(int offset, int count, bool clear);
  // Removes count bytes at offset.
  void RemoveBytes(int offset, int count);
  // Opens n bytes of unspecified content at offset.
  bool OpenSpace(int offset, int n);
  // The common growth at the end: when the gap lies there with room for n
  // bytes in its segment, opens them and returns them writable (valid until
  // the next change); else null, nothing changed. REQUIRES: n > 0.
  t4_byte* GrowInPlace(int n);
  // Removes n bytes at offset.
  void CloseSpace(int offset, int n);
  // Closes the gap (moves it to the end and drops its space).
  void CloseGap();

  // The length bytes at offset: a direct pointer (possibly into the window)
  // when they lie together and force is false, else a copy in scratch.
  // Valid until the next change of the column or of scratch. Null (scratch
  // empty) when there is no memory for the copy.
  const t4_byte* ReadRange(int offset, int length, c4_Bytes& scratch,
                           bool force = false);
  // Overwrites value.Size() bytes at offset (no growth).
  void WriteRange(int offset, const c4_Bytes& value);
  // Writes the data bytes from offset from on to store at position + from
  // (the column's bytes start at position), gathered a thousand pieces of
  // at most 4096 bytes at a time; stops after the first write that leaves
  // the store's error set.
  // REQUIRES: 0 <= from <= size.
  void WriteOut(c4_Strategy& store, int64_t position, int from = 0);

  // Inspection, for the commit writer and tests.
  bool IsLoaded() const { return segments_.GetSize() > 0; }
  // The last load found no memory for the bytes (see the class comment).
  bool IsUnreadable() const { return unreadable_; }
  int SegmentCount() const { return segments_.GetSize(); }
  const t4_byte* Segment(int index) const;
  int GapStart() const { return gapStart_; }
  int GapLength() const { return gapLength_; }

 private:
  friend class c4_ColumnWalker;

  // Builds the segment vector from the stored place (or empty segments);
  // false when the bytes cannot be had.
  bool LoadSegments();
  void LoadIfNeeded() {
    if (segments_.GetSize() == 0 && !unreadable_) LoadSegments();
  }
  // An unchanged column lying whole in the window is read there without a
  // segment table, so opening a large file costs nothing per segment of the
  // columns it reads: the start of its bytes in the window, or null when it
  // has a table or does not lie there. Checks the window once.
  const t4_byte* WindowBytes() {
    if (segments_.GetSize() > 0 || unreadable_) return nullptr;
    return window_ != nullptr ? window_ : FindWindowBytes();
  }
  // WindowBytes the first time, taking the place in the window.
  const t4_byte* FindWindowBytes();
  // An unchanged column lying in a window not mapped yet reads its first
  // few segments through the store into blocks of its own (see ColdBlocks),
  // so an open that reads a value or two never maps the file.
  bool ReadsCold() const;
  // The byte at offset in the cold block that holds it, read now when it is
  // new; null when offset is past the end or no block more may be had
  // (the window is then used).
  const t4_byte* ColdBytes(int offset);
  // The cold block holding segment index, null when not read.
  const t4_byte* ColdBlock(int index) const;
  void DropColdBlocks();
  // Drops every segment and reads as zeros from now on; tells the store
  // and the owner. Returns false.
  bool BecomeUnreadable();
  // A change could not get the memory it needed and is lost: the owner
  // and the store are told, as for an unreadable column.
  void NoteNoMemory();
  void FreeSegment(int index);
  t4_byte* SegmentAt(int index) const {
    return static_cast<t4_byte*>(segments_.GetAt(index));
  }
  // Makes segment index private and returns it; null when there is no
  // memory for the copy (the segment is then unchanged).
  t4_byte* PrivatizeSegment(int index);
  // Raw position of data offset.
  int RawOf(int offset) const {
    return offset < gapStart_ ? offset : offset + gapLength_;
  }
  // Moves count bytes from raw position from to raw position to; the target
  // segment is made private. Returns the target pointer.
  t4_byte* MoveWithin(int to, int from, int count);
  void PlaceGap(int offset);
  void ShiftGapUp(int dest);
  void ShiftGapDown(int dest);
  void TrimTailSlack();
  // Asserts the gap and segment-table invariants (debug and sanitizer
  // builds).
  void CheckGap() const;
  // Fills a fresh segment from the store, zero-filling what it cannot read.
  void ReadSegment(t4_byte* block, int64_t position, int length);

  c4_PtrVector segments_;
  // The segments read cold, kept until the column is let go of or placed
  // anew (pointers handed out stay valid until then); null when none.
  struct ColdBlocks;
  ColdBlocks* cold_;
  // The column's bytes in the window while it is read there without a
  // segment table (see WindowBytes); null otherwise. Dropped with the
  // segments, so it never outlives the window either.
  const t4_byte* window_;
  int position_;
  int size_;
  c4_ColumnOwner* manager_;
  int gapStart_;
  int gapLength_;
  bool dirty_;
  // See IsUnreadable; the segment vector is then empty.
  bool unreadable_;
  // Whether some segment may point into the window: set when segments are
  // taken from it, cleared when none can be left there. Without it a write
  // needs no look at the window to know its segment is private.
  bool windowSegments_;
  int storedPosition_;
  int storedSize_;
  // Data range whose window pages PopulateRange has had mapped in since the
  // column was loaded; empty when the two are equal.
  int populatedStart_;
  int populatedEnd_;
};

// Walks the contiguous pieces of a data range of a column.
class c4_ColumnWalker {
 public:
  // Walks [offset, limit) of column.
  c4_ColumnWalker(c4_Column& column, int offset, int limit);
  // Advances to the next piece, merged with following pieces that continue
  // it in memory (as consecutive segments of the window do); false at the
  // end of the range.
  bool Next();
  // Advances to the next piece, not merged, of at most max bytes; false at
  // the end of the range.
  bool Next(int max);

  int Offset() const { return offset_; }
  int Size() const { return length_; }
  // The piece's bytes, valid until the column changes.
  const t4_byte* Contents() const { return pointer_; }

 private:
  // Advances the offset past the previous piece and takes the piece there.
  bool Step();

  c4_Column& column_;
  int limit_;
  int offset_;
  int length_;
  const t4_byte* pointer_;
};

// Longest encoding of a variable-length integer: sign byte plus 5 groups.
const int kMaxVarintLength = 6;

// Reads one variable-length integer at cursor (advanced past it) into value.
// Fails, leaving cursor unchanged, when the encoding runs into limit, takes
// more groups than a 32-bit value can, or encodes a value out of range.
bool ReadVarint(const t4_byte*& cursor, const t4_byte* limit, int& value);
// Writes value at cursor (advanced past it).
// REQUIRES: room for kMaxVarintLength bytes.
void WriteVarint(t4_byte*& cursor, int value);
// Number of bytes WriteVarint takes for value.
int VarintLength(int value);

#endif  // ENGINE_COLUMN_H_
