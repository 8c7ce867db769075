// The bytes and text formats. Per row the handler keeps an offset into the
// shared data column (rows + 1 entries, so a row's inline length is the
// difference of two neighbours) and an optional own column. Stores shift
// only the later offsets; a commit moves values between the data column and
// own columns by the size rule and rebuilds the sizes column and memo list.
//
// Stored bytes from a file are checked when the layout is read: sizes not
// negative and within the data, memo rows within the row count, every
// placement within the store. A column without own columns builds its
// per-row tables only when it is first used, and one of many rows has its
// sizes checked then; damage found that late marks the persistence manager
// damaged. After that every offset lies within the data column, which each
// operation keeps true.
//
// A length change shifts every later offset and moves the data column's gap
// to the row: at random rows that costs a pass over the column per store.
// Stores far from the end wait as pending values instead, which the fold
// writes in row order, so the gap only moves forward, the offsets are
// shifted once and the file's pages are copied into memory in order.
#include "format_bytes.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "oldreader.h"
#include "store.h"

namespace {

// What an empty item fetches as: no bytes, but a valid pointer, so a text
// reads as "".
const t4_byte kZeroByte[1] = {0};

// Rows beyond this length always get an own column; beyond kSmallItem they
// get one when the column has enough rows.
const int kLargeItem = 10000;
const int kSmallItem = 100;
const int64_t kOwnColumnBudget = 1000000;

// Columns of up to this many rows have their sizes checked when the layout
// is read; larger ones when their tables are first built.
const int kRowsCheckedAtLoad = 4096;

// A store into a row with at most this many rows behind it is made at once
// (appending rows one by one stays direct); further up it waits.
const int kRowsShiftedAtOnce = 1024;
// Pending values are folded in once there are more of them than this or an
// eighth of the rows, whichever is more, or once their bytes pass this or
// half the data column's size, whichever is more: a fold costs a pass over
// the column, which so many stores pay for.
const int kPendingRows = 1024;
const int kPendingBytes = 1 << 20;

}  // namespace

// ---- construction and per-row tables ----

c4_FormatB::c4_FormatB(const c4_Property& property, c4_FormatOwner& owner)
    : c4_FormatHandler(property, owner),
      data_(owner.ColumnOwner()),
      sizes_(owner.ColumnOwner(), 4),
      memos_(owner.ColumnOwner()),
      changed_(false),
      pendingRows_(-1),
      anyOwnColumn_(false),
      pendingRaise_(0),
      sizedRows_(0),
      builtRows_(-1),
      longestInline_(0) {
  offsets_.Append(0);
}

c4_FormatB::~c4_FormatB() { DeleteOwnColumns(); }

void c4_FormatB::DeleteOwnColumns() {
  anyOwnColumn_ = false;
  void** entries = ownColumns_.Contents();
  const int rows = ownColumns_.GetSize();
  for (int row = 0; row < rows; ++row) {
    if (entries[row] == nullptr) continue;
    delete static_cast<c4_Column*>(entries[row]);
    entries[row] = nullptr;
  }
  ownColumns_.SetSize(0);
}

bool c4_FormatB::MakeOwnColumnsTable() {
  const int rows = offsets_.GetSize() - 1;
  return ownColumns_.GetSize() == rows || ownColumns_.SetSize(rows);
}

c4_Column* c4_FormatB::OwnColumn(int row) const {
  EnsureTables();
  if (!anyOwnColumn_ || row < 0 || row >= ownColumns_.GetSize()) return nullptr;
  return static_cast<c4_Column*>(ownColumns_.GetAt(row));
}

int c4_FormatB::OffsetAt(int index) const {
  EnsureTables();
  const int last = offsets_.GetSize() - 1;
  return offsets_.GetAt(index < last ? index : last);
}

c4_Column& c4_FormatB::LocateItem(int row, int& offset, int& length) const {
  c4_Column* own = OwnColumn(row);
  if (own != nullptr) {
    offset = 0;
    length = own->ColSize();
    return *own;
  }
  offset = OffsetAt(row);
  length = OffsetAt(row + 1) - offset;
  // Every offset lies within the data column, in ascending order.
  assert(0 <= offset && 0 <= length && offset + length <= data_.ColSize());
  return const_cast<c4_Column&>(data_);
}

bool c4_FormatB::NeedsOwnColumn(int64_t length, int64_t rows) {
  return length > kLargeItem ||
         (length > kSmallItem && length > kOwnColumnBudget / (rows + 1));
}

// ---- fetching ----

const t4_byte* c4_FormatB::FetchItem(int row, int& length) {
  if (const PendingValue* pending = FindPending(row)) {
    length = pending->length;
    return length > 0 ? PendingBytes(*pending) : kZeroByte;
  }
  int offset;
  c4_Column& column = LocateItem(row, offset, length);
  if (length <= 0) {
    length = 0;
    return kZeroByte;
  }
  const t4_byte* bytes =
      column.ReadRange(offset, length, owner_.Scratch(), false);
  if (bytes == nullptr) {
    length = 0;
    return kZeroByte;
  }
  return bytes;
}

int c4_FormatB::ValueSize(int row) {
  if (const PendingValue* pending = FindPending(row)) return pending->length;
  int offset, length;
  LocateItem(row, offset, length);
  return length;
}

const t4_byte* c4_FormatB::FetchValue(int row, int& length) {
  return FetchItem(row, length);
}

void c4_FormatB::PrefetchValue(int row, bool bytes) {
  if (pendingRows_ >= 0 || row < 0 || row + 1 >= offsets_.GetSize()) return;
  const int32_t* entry = offsets_.Contents() + row;
  if (!bytes) {
    __builtin_prefetch(entry);
    return;
  }
  if (!pending_.empty() || OwnColumn(row) != nullptr || entry[1] <= entry[0])
    return;
  // Both ends: a value of a few bytes may reach into the next cache line,
  // and a text is read at its last byte first.
  __builtin_prefetch(data_.PeekAt(entry[0]));
  __builtin_prefetch(data_.PeekAt(entry[1] - 1));
}

// ---- changing ----

const c4_Bytes& c4_FormatB::Stable(const c4_Bytes& value, c4_Bytes& copy) {
  // A fetched value may point into the data column, an own column or the
  // owner's scratch buffer, all of which the change below moves or reuses.
  // Copying costs no more than the write that follows, so every value is
  // copied rather than its origin traced.
  if (value.Size() <= 0) return value;
  copy = c4_Bytes(value.Contents(), value.Size(), true);
  return copy;
}

bool c4_FormatB::ReplaceItem(int row, const c4_Bytes& given, bool inlineOnly) {
  EnsureTables();
  c4_Bytes copy;
  const c4_Bytes& value = Stable(given, copy);
  const int length = value.Size() > 0 ? value.Size() : 0;

  c4_Column* own = inlineOnly ? nullptr : OwnColumn(row);
  if (own == nullptr) {
    if (!inlineOnly && DeferStore(row, value)) return true;
    // Moving values between own columns and the data column (a commit)
    // works on the data column itself.
    if (inlineOnly) FoldPending();
  }
  c4_Column& column = own != nullptr ? *own : data_;
  const int offset = own != nullptr ? 0 : OffsetAt(row);
  const int oldLength =
      own != nullptr ? own->ColSize() : OffsetAt(row + 1) - offset;
  const int diff = length - oldLength;
  if (diff == 0 && length == 0) return true;
  if (int64_t(column.ColSize()) + diff >= kMaxBlockLength) return false;
  if (own == nullptr && diff > 0 && !FoldFits(diff)) {
    // Near the largest column: keep the fold from running out of room.
    FoldPending();
    return ReplaceItem(row, value, inlineOnly);
  }

  const bool inData = own == nullptr;
  if (inData && diff != 0 && row + 1 >= offsets_.GetSize()) {
    // A value stored past the table: extend it with copies of its last
    // entry, so the rows in between stay empty.
    const int last = offsets_.GetSize() - 1;
    if (!offsets_.InsertAt(last + 1, offsets_.GetAt(last), row + 1 - last))
      return false;
  }
  if (diff > 0) {
    if (!column.OpenSpace(offset, diff)) return false;
  } else if (diff < 0) {
    column.CloseSpace(offset, -diff);
  }
  changed_ = true;
  column.WriteRange(offset, value);
  if (inData && diff != 0) {
    SizesChangedFrom(row);
    // The bound is read once: the stores could otherwise alias it, and the
    // loop would not run in vector steps.
    int32_t* entries = offsets_.Contents();
    const int size = offsets_.GetSize();
    for (int i = row + 1; i < size; ++i) entries[i] += diff;
  }
  return true;
}

void c4_FormatB::StoreValue(int row, const c4_Bytes& value) {
  ReplaceItem(row, value, false);
}

// ---- pending values ----

bool c4_FormatB::FoldFits(int64_t extra) const {
  return pending_.empty() ||
         int64_t(data_.ColSize()) + pendingRaise_ + extra + kSegmentSize <
             kMaxBlockLength;
}

bool c4_FormatB::DeferStore(int row, const c4_Bytes& value) {
  const int last = offsets_.GetSize() - 1;
  if (row < 0 || row >= last) return false;
  const int32_t* offsets = offsets_.Contents();
  const int stale = offsets[row + 1] - offsets[row];
  const int length = value.Size() > 0 ? value.Size() : 0;
  const auto found = pending_.find(row);
  const bool known = found != pending_.end();
  // A value of the same length waits too: written now it would copy the
  // file's page under the row into memory at a random place, while the fold
  // passes the rows in order.
  if (!known && last - row - 1 <= kRowsShiftedAtOnce)
    return false;  // few offsets to shift

  const int before = known ? found->second.length : stale;
  const int64_t raise =
      pendingRaise_ - std::max(before - stale, 0) + std::max(length - stale, 0);
  if (int64_t(data_.ColSize()) + raise + kSegmentSize >= kMaxBlockLength ||
      int64_t(pendingBytes_.size()) + length >= kMaxBlockLength) {
    FoldPending();
    return false;  // stored at once, which refuses what does not fit
  }
  const PendingValue pending = {int(pendingBytes_.size()), length};
  pendingBytes_.insert(pendingBytes_.end(), value.Contents(),
                       value.Contents() + length);
  pending_[row] = pending;
  pendingRaise_ = raise;
  changed_ = true;

  const size_t most = std::max<size_t>(kPendingRows, size_t(last) / 8);
  const size_t mostBytes =
      std::max<size_t>(kPendingBytes, size_t(data_.ColSize()) / 2);
  if (pending_.size() > most || pendingBytes_.size() > mostBytes) FoldPending();
  return true;
}

void c4_FormatB::FoldPending() {
  if (pending_.empty()) return;
  std::vector<std::pair<int, PendingValue>> order(pending_.begin(),
                                                  pending_.end());
  std::sort(
      order.begin(), order.end(),
      [](const std::pair<int, PendingValue>& a,
         const std::pair<int, PendingValue>& b) { return a.first < b.first; });
  int32_t* offsets = offsets_.Contents();
  const int size = offsets_.GetSize();
  // The bytes added so far: offsets from next on still lack it.
  int delta = 0;
  int next = order.front().first + 1;
  for (const auto& entry : order) {
    const int row = entry.first;
    const PendingValue& pending = entry.second;
    if (delta != 0)
      for (; next <= row; ++next) offsets[next] += delta;
    next = row + 1;
    const int start = offsets[row];
    const int diff = pending.length - (offsets[row + 1] + delta - start);
    // Room was checked as each value was kept (FoldFits), so only memory
    // can refuse here; the row then keeps its earlier value.
    if (diff > 0 && !data_.OpenSpace(start, diff)) continue;
    if (diff < 0) data_.CloseSpace(start, -diff);
    if (diff != 0) SizesChangedFrom(row);
    if (pending.length > 0)
      data_.WriteRange(start, c4_Bytes(PendingBytes(pending), pending.length));
    delta += diff;
  }
  if (delta != 0)
    for (; next < size; ++next) offsets[next] += delta;
  DropPending();
}

void c4_FormatB::DropPending() {
  pending_.clear();
  std::vector<t4_byte>().swap(pendingBytes_);
  pendingRaise_ = 0;
}

void c4_FormatB::InsertValues(int row, const c4_Bytes& given, int count) {
  if (count <= 0) return;
  EnsureTables();
  FoldPending();
  if (count == 1 && AppendInPlace(row, given)) return;
  c4_Bytes copy;
  const c4_Bytes& value = Stable(given, copy);
  int length = value.Size() > 0 ? value.Size() : 0;
  if (int64_t(data_.ColSize()) + int64_t(count) * length >= kMaxBlockLength)
    length = 0;  // too large to hold: the rows are inserted empty
  int total = count * length;

  changed_ = true;
  // Keep both tables in step even if an earlier allocation left one short.
  const bool ownTable = ownColumns_.GetSize() > 0;
  int lastRow = offsets_.GetSize() - 1;
  if (ownTable && ownColumns_.GetSize() < lastRow)
    lastRow = ownColumns_.GetSize();
  if (row > lastRow) row = lastRow;
  SizesChangedFrom(row);
  const int start = OffsetAt(row);
  if (!offsets_.InsertAt(row, 0, count)) return;
  if (ownTable && !ownColumns_.InsertAt(row, nullptr, count)) {
    offsets_.RemoveAt(row, count);
    return;
  }
  if (total > 0 && !data_.OpenSpace(start, total)) {
    // The column keeps a margin below the limit: these rows too are
    // inserted empty, so the handler keeps as many rows as its owner.
    length = 0;
    total = 0;
  }
  for (int k = 0; k < count && length > 0; ++k)
    data_.WriteRange(start + k * length, value);

  int32_t* entries = offsets_.Contents();
  const int size = offsets_.GetSize();
  for (int k = 0; k < count; ++k) entries[row + k] = start + k * length;
  for (int i = row + count; i < size; ++i) entries[i] += total;
}

bool c4_FormatB::AppendInPlace(int row, const c4_Bytes& value) {
  const int rows = offsets_.GetSize() - 1;
  const int length = value.Size();
  if (row != rows || rows < 0 || length <= 0 || ownColumns_.GetSize() > 0)
    return false;
  const int start = offsets_.GetAt(rows);
  // The bytes open in the gap at the end: nothing in the column moves, so
  // the value needs no copy even when it was fetched from this column.
  t4_byte* opened = data_.GrowInPlace(length);
  if (opened == nullptr) return false;
  if (offsets_.Append(start + length) < 0) {
    data_.CloseSpace(start, length);
    return false;
  }
  memcpy(opened, value.Contents(), size_t(length));
  changed_ = true;
  SizesChangedFrom(row);
  return true;
}

void c4_FormatB::RemoveValues(int row, int count) {
  if (count <= 0) return;
  EnsureTables();
  FoldPending();
  changed_ = true;
  SizesChangedFrom(row);
  const int start = OffsetAt(row);
  const int removed = OffsetAt(row + count) - start;

  const int owned = ownColumns_.GetSize() - row;
  const int ownCount = count < owned ? count : owned;
  if (ownCount > 0) {
    for (int r = row; r < row + ownCount; ++r) delete OwnColumn(r);
    ownColumns_.RemoveAt(row, ownCount);
  }
  if (removed > 0) data_.CloseSpace(start, removed);

  // The table keeps its last entry: remove at most the entries before it.
  const int entries = offsets_.GetSize() - 1 - row;
  const int offsetCount = count < entries ? count : entries;
  if (offsetCount > 0) offsets_.RemoveAt(row, offsetCount);
  int32_t* offsets = offsets_.Contents();
  const int size = offsets_.GetSize();
  for (int i = row; i < size; ++i) offsets[i] -= removed;
}

c4_Column* c4_FormatB::MemoColumnFor(int row, bool create) {
  c4_Column* own = OwnColumn(row);
  if (own != nullptr || !create) return own;
  if (row < 0 || row >= offsets_.GetSize() - 1 || !MakeOwnColumnsTable())
    return nullptr;

  own = new (std::nothrow) c4_Column(data_.Manager());
  if (own == nullptr) return nullptr;
  ownColumns_.SetAt(row, own);
  anyOwnColumn_ = true;
  const int offset = OffsetAt(row);
  const int length = OffsetAt(row + 1) - offset;
  const auto found = pending_.find(row);
  if (found != pending_.end()) {
    // The own column takes the pending value; the data column keeps the
    // row's earlier bytes, as it does for any row with an own column until
    // the commit.
    const PendingValue pending = found->second;
    pendingRaise_ -= std::max(pending.length - length, 0);
    pending_.erase(found);
    own->PointAt(0, pending.length);
    if (pending.length > 0)
      own->WriteRange(0, c4_Bytes(PendingBytes(pending), pending.length));
    return own;
  }
  if (length <= 0) return own;

  // A clean data column holds exactly the file's bytes at its position, so
  // the new column can stand for that range without a copy. Not so when the
  // position is an aside reference or a diff was replayed over the file's
  // bytes: with an aside log attached the bytes are always copied.
  const c4_ColumnOwner* manager = data_.Manager();
  const bool shareable = !data_.IsDirty() && data_.Position() > 0 &&
                         manager != nullptr && !manager->HasAsideLog();
  if (shareable) {
    own->PointAt(data_.Position() + offset, length);
  } else {
    c4_Bytes bytes;
    data_.ReadRange(offset, length, bytes, true);
    own->PointAt(0, length);
    own->WriteRange(0, bytes);
  }
  return own;
}

// ---- loading ----

void c4_FormatB::ForgetSizes() {
  sizedRows_ = 0;
  builtRows_ = -1;
  longestInline_ = 0;
}

void c4_FormatB::ClearLayout(int rows) {
  ForgetSizes();
  pendingRows_ = -1;
  DropPending();
  DeleteOwnColumns();
  data_.PointAt(0, 0);
  sizes_.PointAt(0, 0);
  memos_.PointAt(0, 0);
  sizes_.SetRowCount(rows);
  sizes_.SelectAccessors(0);
  offsets_.SetSize(0);
  if (rows < 0x7fffffff) offsets_.SetSize(rows + 1);
  if (offsets_.GetSize() == 0) offsets_.Append(0);
}

bool c4_FormatB::RebuildOffsets(int rows) {
  ForgetSizes();
  pendingRows_ = -1;
  DropPending();
  DeleteOwnColumns();
  if (rows < 0 || rows == 0x7fffffff || !sizes_.SetRowCount(rows) ||
      !offsets_.SetSize(rows + 1))
    return false;
  int32_t* entries = offsets_.Contents();
  entries[0] = 0;
  return CheckSizes(rows, entries);
}

bool c4_FormatB::CheckSizes(int rows, int32_t* offsets) {
  const int64_t dataSize = data_.ColSize();
  if (dataSize <= 0) {
    // No data: every row is empty whatever the sizes say.
    if (offsets != nullptr)
      memset(offsets + 1, 0, size_t(rows) * sizeof *offsets);
    return true;
  }
  // Sizes are read a run at a time, as opening a large column waits on this.
  int64_t sum = 0;
  int32_t run[1024];
  for (int row = 0; row < rows; row += 1024) {
    const int count = rows - row < 1024 ? rows - row : 1024;
    sizes_.GetInts(row, count, run);
    for (int i = 0; i < count; ++i) {
      if (run[i] < 0 || sum + run[i] > dataSize) return false;
      sum += run[i];
      if (offsets != nullptr) offsets[row + i + 1] = int32_t(sum);
    }
  }
  return true;
}

bool c4_FormatB::LoadMemoList(int rows) {
  if (memos_.ColSize() <= 0) return true;
  if (!MakeOwnColumnsTable()) return false;
  c4_Bytes bytes;
  const t4_byte* cursor = memos_.ReadRange(0, memos_.ColSize(), bytes, true);
  if (cursor == nullptr) return false;
  const t4_byte* limit = cursor + memos_.ColSize();
  int64_t row = 0;
  while (cursor < limit) {
    int gap;
    if (!ReadVarint(cursor, limit, gap) || gap < 0) return false;
    row += gap;
    if (row >= rows) return false;
    c4_Column* own = new (std::nothrow) c4_Column(data_.Manager());
    if (own == nullptr || !own->ReadPlacement(cursor, limit)) {
      delete own;
      return false;
    }
    ownColumns_.SetAt(int(row), own);
    anyOwnColumn_ = true;
    ++row;
  }
  return true;
}

bool c4_FormatB::ReadLayout(int rows, const t4_byte** walk,
                            const t4_byte* limit) {
  changed_ = false;
  ForgetSizes();
  if (walk != nullptr) {
    if (!data_.ReadPlacement(*walk, limit) ||
        (data_.ColSize() > 0 && !sizes_.ReadPlacement(*walk, limit)) ||
        !memos_.ReadPlacement(*walk, limit)) {
      ClearLayout(rows);
      return false;
    }
    if (data_.ColSize() == 0) sizes_.PointAt(0, 0);
  }
  if (memos_.ColSize() <= 0) {
    // Without own columns the tables follow from the sizes alone and are
    // built when the column is first used. The sizes of a small column are
    // checked now, so its damage fails the load; a large one is checked as
    // its tables are built (BuildPendingTables), as opening must not cost a
    // pass over every row.
    if (rows < 0 || rows == 0x7fffffff || !sizes_.SetRowCount(rows) ||
        (rows <= kRowsCheckedAtLoad && !CheckSizes(rows, nullptr))) {
      ClearLayout(rows);
      return false;
    }
    DropPending();
    DeleteOwnColumns();
    offsets_.SetSize(1);
    pendingRows_ = rows;
    return true;
  }
  if (!RebuildOffsets(rows) || !LoadMemoList(rows)) {
    ClearLayout(rows);
    return false;
  }
  return true;
}

void c4_FormatB::BuildPendingTables() {
  const int rows = pendingRows_;
  // The first read of these rows since the load, through columns mapped
  // then: a file cut short meanwhile reads as zeros here, not as a fault.
  c4_ColumnOwner* columnOwner = owner_.ColumnOwner();
  if (columnOwner != nullptr) columnOwner->Strategy().CheckWindow();
  if (RebuildOffsets(rows)) return;
  // Damaged sizes, or memory that cannot be had: the rows read as empty, as
  // after a damaged load. The load has succeeded already, so the manager is
  // told: a commit would store the emptied column over the file's bytes.
  ClearLayout(rows);
  owner_.MarkFoundDamaged();
}

// ---- committing ----

void c4_FormatB::WriteColumns(c4_ColumnWriter& writer) {
  // Tables still pending mean an unchanged column without own columns,
  // which is written as it lies unless everything is rebuilt.
  if (writer.IsFullScan()) EnsureTables();
  FoldPending();
  const int rows = offsets_.GetSize() - 1;
  bool rebuild = changed_ || writer.IsFullScan();
  for (int row = 0; row < rows && !rebuild && anyOwnColumn_; ++row)
    rebuild = OwnColumn(row) != nullptr;

  // Appending rows between commits leaves the sizes of the earlier rows as
  // they were built: only the new rows' entries are written, and the
  // unchanged front of the column can stay where it is stored.
  if (rebuild && (writer.IsFullScan() || !UpdateSizesTail())) {
    memos_.PointAt(0, 0);
    sizes_.PointAt(0, 0);
    sizes_.SetRowCount(rows);
    sizes_.SelectAccessors(0);

    c4_Column* previous = writer.SwapWalkColumn(&memos_);
    int unlisted = 0;
    bool stillOwned = false;
    int longest = 0;
    // The sizes of rows that stay inline are stored a run at a time.
    int32_t run[1024];
    int runStart = 0, runLength = 0;
    auto storeRun = [&]() {
      if (runLength > 0) sizes_.SetInts(runStart, runLength, run);
      runLength = 0;
    };
    for (int row = 0; row < rows; ++row) {
      // While no row has an own column (the pending values are folded in),
      // a row's length is the difference of its offsets.
      c4_Column* own = anyOwnColumn_ ? OwnColumn(row) : nullptr;
      const int length = anyOwnColumn_ ? c4_FormatB::ValueSize(row)
                                       : offsets_.Contents()[row + 1] -
                                             offsets_.Contents()[row];
      if (own == nullptr && !NeedsOwnColumn(length, rows)) {
        ++unlisted;
        longest = std::max(longest, length);
        if (runLength == 0) runStart = row;
        run[runLength++] = length;
        if (runLength == 1024) storeRun();
        continue;
      }
      storeRun();
      if (NeedsOwnColumn(length, rows)) {
        own = MemoColumnFor(row, true);
        stillOwned = true;
        writer.PutNumber(unlisted);
        writer.WriteColumn(*own);
        unlisted = 0;
        // The value now lives in its own column: drop its inline copy.
        ReplaceItem(row, c4_Bytes(), true);
        continue;
      }
      ++unlisted;
      // Back into the data column: copy out before the own column goes. The
      // data column may still hold the row's bytes from before it had an own
      // column; they are replaced even by an empty value, or they would come
      // back as the row's value.
      longest = std::max(longest, length);
      c4_Bytes bytes;
      if (length > 0) own->ReadRange(0, length, bytes, true);
      delete own;
      ownColumns_.SetAt(row, nullptr);
      sizes_.SetIntAt(row, length);
      ReplaceItem(row, bytes, true);
    }
    storeRun();
    writer.SwapWalkColumn(previous);
    // Rows that went back inline may have left no own column at all.
    anyOwnColumn_ = stillOwned;
    sizedRows_ = builtRows_ = rows;
    longestInline_ = longest;
  }

  writer.WriteColumn(data_);
  if (data_.ColSize() > 0) {
    sizes_.FitByteSize(true);
    writer.WriteColumn(sizes_);
  }
  writer.WriteColumn(memos_);

  // The writing pass hands both columns over to be stored; the writer
  // points them at their places once the commit lands, so they need no
  // rebuild at the next commit. A rebuild then would find its equal copy
  // wherever the lowest one lies, which may be another field's, and a
  // commit without change would move it there. Should this commit fail,
  // they stay dirty and the retry writes them as they are.
  if (changed_ && !writer.IsFullScan())
    changed_ =
        writer.IsFirstPass() && ((sizes_.ColSize() > 0 && sizes_.IsDirty()) ||
                                 (memos_.ColSize() > 0 && memos_.IsDirty()));
}

bool c4_FormatB::UpdateSizesTail() {
  const int rows = offsets_.GetSize() - 1;
  const int first = sizedRows_;
  if (anyOwnColumn_ || memos_.ColSize() > 0 || builtRows_ < 0 ||
      sizes_.RowCount() != builtRows_ || first > rows || first > builtRows_)
    return false;
  const int32_t* offsets = offsets_.Contents();
  int longest = 0;
  for (int row = first; row < rows; ++row)
    longest = std::max(longest, offsets[row + 1] - offsets[row]);
  // A row kept inline at fewer rows may need an own column at more.
  if (NeedsOwnColumn(std::max(longest, longestInline_), rows)) return false;
  if (first < builtRows_) {
    // Rows past first went: the kept entries may fit a narrower width than
    // the column has, which a rebuild would pick, unless the new entries
    // need at least that width anyway. Packed entries are left to a
    // rebuild too: bits of removed ones would stay behind the last entry.
    if (sizes_.Width() < 8 ||
        c4_IntColumn::WidthNeeded(longest) < sizes_.Width())
      return false;
    sizes_.ResizeEntries(first, first - builtRows_, false);
  }
  if (rows > first && !sizes_.ResizeEntries(first, rows - first, true)) {
    ForgetSizes();
    return false;
  }
  int32_t run[1024];
  for (int row = first; row < rows; row += 1024) {
    const int count = std::min(rows - row, 1024);
    for (int i = 0; i < count; ++i)
      run[i] = offsets[row + i + 1] - offsets[row + i];
    if (!sizes_.SetInts(row, count, run)) {
      ForgetSizes();
      return false;
    }
  }
  sizedRows_ = builtRows_ = rows;
  longestInline_ = std::max(longestInline_, longest);
  return true;
}

void c4_FormatB::ReleaseColumns() {
  ReleaseColumn(data_);
  ReleaseColumn(sizes_);
  ReleaseColumn(memos_);
  for (int row = 0; row < ownColumns_.GetSize(); ++row) {
    c4_Column* own = OwnColumn(row);
    if (own != nullptr) ReleaseColumn(*own);
  }
}

// ---- old-format conversion ----

namespace {

// Points column at (position, size) through the checked placement reader,
// so a placement from an old file is held to the same bounds as any other.
bool PlaceChecked(c4_Column& column, int position, int size) {
  t4_byte buffer[2 * kMaxVarintLength];
  t4_byte* end = buffer;
  WriteVarint(end, size);
  if (size > 0) WriteVarint(end, position);
  const t4_byte* cursor = buffer;
  return column.ReadPlacement(cursor, end);
}

// Whether the column, read as the sizes of rows rows, holds no negative size
// and sizes that add up to dataSize.
bool HoldsSizesOf(c4_IntColumn& sizes, int rows, int64_t dataSize) {
  if (!sizes.SetRowCount(rows)) return false;
  int64_t sum = 0;
  for (int row = 0; row < rows; ++row) {
    const int size = sizes.GetIntAt(row);
    if (size < 0) return false;
    sum += size;
  }
  return sum == dataSize;
}

}  // namespace

void c4_FormatB::ReadOldLayout(char type, c4_OldReader& reader) {
  const int rows = owner_.Rows();
  changed_ = false;
  ForgetSizes();
  bool intact = true;

  if (type == 'M') {
    // Old memo type: every value lies in an own column, described by a
    // column of sizes and a column of positions.
    c4_IntColumn sizes(&reader.Owner(), 4), positions(&reader.Owner(), 4);
    reader.ReadLocation(sizes);
    reader.ReadLocation(positions);
    intact = sizes.SetRowCount(rows) && positions.SetRowCount(rows) &&
             RebuildOffsets(rows) && MakeOwnColumnsTable();
    for (int row = 0; intact && row < rows; ++row) {
      const int size = sizes.GetIntAt(row);
      if (size <= 0) continue;
      c4_Column* own = new (std::nothrow) c4_Column(data_.Manager());
      if (own == nullptr ||
          !PlaceChecked(*own, positions.GetIntAt(row), size)) {
        delete own;
        intact = false;
        break;
      }
      ownColumns_.SetAt(row, own);
      anyOwnColumn_ = true;
    }
  } else if (type == 'S') {
    // Every value with its zero, end to end, and no sizes column: the zeros
    // give the lengths.
    reader.ReadLocation(data_);
    sizes_.PointAt(0, 0);
    sizes_.SetRowCount(rows);
    sizes_.SelectAccessors(0);
    c4_Bytes bytes;
    const int size = data_.ColSize();
    const t4_byte* text =
        size > 0 ? data_.ReadRange(0, size, bytes, true) : kZeroByte;
    int row = 0, start = 0;
    for (int i = 0; text != nullptr && i < size && row < rows; ++i) {
      if (text[i] != 0) continue;
      sizes_.SetIntAt(row++, i + 1 - start);
      start = i + 1;
    }
    if (start < size && row < rows) {
      // Bytes left after the last zero make one more value.
      data_.InsertBytes(size, 1, true);
      sizes_.SetIntAt(row, size + 1 - start);
    }
    sizes_.FitByteSize(true);
    intact = RebuildOffsets(rows);
    for (int r = 0; intact && r < rows; ++r)
      if (c4_FormatB::ValueSize(r) == 1) ReplaceItem(r, c4_Bytes(), false);
  } else {
    // Type B: data, then sizes; some writers stored them the other way
    // round, which the sizes' shape reveals.
    reader.ReadLocation(data_);
    reader.ReadLocation(sizes_);
    if (rows > 0) {
      const int first = data_.ColSize(), second = sizes_.ColSize();
      bool exchange = c4_IntColumn::FitWidth(rows, second) < 0;
      if (!exchange && c4_IntColumn::FitWidth(rows, first) >= 0)
        exchange = !HoldsSizesOf(sizes_, rows, first);
      if (exchange) {
        const int dataPosition = data_.Position();
        data_.PointAt(sizes_.Position(), second);
        sizes_.PointAt(dataPosition, first);
      }
    }
    intact = RebuildOffsets(rows);
  }
  if (!intact) ClearLayout(rows);
}

// ---- text ----

c4_FormatS::c4_FormatS(const c4_Property& property, c4_FormatOwner& owner)
    : c4_FormatB(property, owner) {}

c4_FormatS::~c4_FormatS() {}

int c4_FormatS::ValueSize(int row) {
  const int length = c4_FormatB::ValueSize(row);
  return length > 0 ? length - 1 : 0;
}

const t4_byte* c4_FormatS::FetchValue(int row, int& length) {
  const t4_byte* text = FetchItem(row, length);
  if (length == 0) {
    length = 1;
    return kZeroByte;
  }
  if (text[length - 1] == 0) return text;
  // Only a damaged file holds a text without its zero: hand out a
  // terminated copy so no reader runs past the value.
  c4_Bytes terminated;
  t4_byte* copy = terminated.Allocate(length + 1);
  memcpy(copy, text, size_t(length));
  copy[length] = 0;
  c4_Bytes& scratch = owner_.Scratch();
  scratch.Swap(terminated);
  length += 1;
  return scratch.Contents();
}

const c4_Bytes& c4_FormatS::Stored(const c4_Bytes& value, c4_Bytes& copy) {
  const int size = value.Size();
  if (size <= 0) return value;
  if (value.Contents()[size - 1] != 0) {
    if (int64_t(size) + 1 >= kMaxBlockLength) return copy;  // empty
    c4_Bytes terminated;
    t4_byte* bytes = terminated.Allocate(size + 1);
    memcpy(bytes, value.Contents(), size_t(size));
    bytes[size] = 0;
    copy.Swap(terminated);
    return copy;
  }
  if (size == 1) return copy;  // the empty text: no bytes
  return value;
}

void c4_FormatS::StoreValue(int row, const c4_Bytes& value) {
  c4_Bytes copy;
  ReplaceItem(row, Stored(value, copy), false);
}

bool c4_FormatB::CanInsert(const c4_Bytes&, int count) {
  // The sizes table holds one more entry than there are rows.
  const int64_t entries = int64_t(owner_.Rows()) + count + 1;
  return entries * int64_t(sizeof(void*)) < kMaxBlockLength;
}

void c4_FormatS::InsertValues(int row, const c4_Bytes& value, int count) {
  c4_Bytes copy;
  c4_FormatB::InsertValues(row, Stored(value, copy), count);
}
