// Filtered, sorted and projected sequences.
#include "derived.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstring>

#include "compare.h"
#include "handler.h"

// ---- c4_FilterSeq ----

c4_FilterSeq::c4_FilterSeq(c4_Sequence* sequence) : c4_DerivedSeq(sequence) {}

c4_FilterSeq::c4_FilterSeq(c4_Sequence* sequence, c4_Cursor low, c4_Cursor high)
    : c4_DerivedSeq(sequence), low_(low), high_(high) {
  const c4_Row* bounds[2] = {&low_, &high_};
  for (int flag = 1; flag <= 2; ++flag) {
    c4_Sequence* bound = bounds[flag - 1]->sequence;
    for (int c = 0; c < bound->HandlerCount(); ++c) {
      const int id = bound->PropIdAt(c);
      if (id < 0) continue;
      if (id >= int(boundFlags_.size())) boundFlags_.resize(size_t(id) + 1, 0);
      boundFlags_[id] |= t4_byte(flag);
    }
  }
  const int rows = std::max(sequence->RowCount(), 0);
  std::vector<int> matching;
  for (int r = 0; r < rows; ++r)
    if (MatchRow(sequence, r)) matching.push_back(r);
  rowMap_.Assign(matching, rows);
}

c4_FilterSeq::~c4_FilterSeq() {}

void c4_FilterSeq::Validate() {
  const int rows = underlying_->RowCount();
  if (rows != rowMap_.Tracked()) rowMap_.Retrack(rows);
}

int c4_FilterSeq::Mapped(int row) {
  return row >= 0 && row < rowMap_.Size() ? rowMap_.At(row) : -1;
}

void c4_FilterSeq::ZeroValueBeneath(int propId, c4_Bytes& value) {
  const int column = underlying_->ColumnOfProp(propId);
  if (column >= 0)
    underlying_->HandlerAt(column)->ZeroValue(value);
  else
    value = c4_Bytes();
}

int c4_FilterSeq::CompareRows(int row, c4_Sequence* other, int otherRow) {
  Validate();
  const int mapped = Mapped(row);
  return mapped < 0 ? 0 : underlying_->CompareRows(mapped, other, otherRow);
}

int c4_FilterSeq::MapRowTo(int row, const c4_Sequence* target) {
  if (target == this) return row;
  Validate();
  const int mapped = Mapped(row);
  return mapped < 0 ? -1 : underlying_->MapRowTo(mapped, target);
}

int c4_FilterSeq::RowCount() {
  Validate();
  return rowMap_.Size();
}

bool c4_FilterSeq::InsertRows(int, c4_Cursor, int) { return false; }

bool c4_FilterSeq::RemoveRows(int, int) { return false; }

bool c4_FilterSeq::MoveRow(int, int) { return false; }

int c4_FilterSeq::ValueSize(int row, int propId) {
  Validate();
  const int mapped = Mapped(row);
  return mapped < 0 ? -1 : underlying_->ValueSize(mapped, propId);
}

bool c4_FilterSeq::GetValue(int row, int propId, c4_Bytes& out) {
  Validate();
  const int mapped = Mapped(row);
  if (mapped < 0) return false;
  if (row == readRow_ || row == readRow_ + 1) ReadAhead(row, propId);
  readRow_ = row;
  return underlying_->GetValue(mapped, propId, out);
}

void c4_FilterSeq::ReadAhead(int row, int propId) {
  // Rows read one after another lie anywhere beneath: without hints each
  // fetch waits for its own misses. The entry that locates a value is
  // hinted twice as far ahead as the value itself, which needs it.
  const int kNear = 16;
  const int column = underlying_->ColumnOfProp(propId);
  if (column < 0) return;
  c4_Handler* handler = underlying_->HandlerAt(column);
  c4_Sequence* owner = underlying_->HandlerOwner(column);
  const int size = rowMap_.Size();
  if (row + 2 * kNear < size)
    handler->PrefetchValue(
        underlying_->MapRowTo(rowMap_.At(row + 2 * kNear), owner), false);
  if (row + kNear < size)
    handler->PrefetchValue(
        underlying_->MapRowTo(rowMap_.At(row + kNear), owner), true);
}

bool c4_FilterSeq::SetValue(int, const c4_Property&, const c4_Bytes&) {
  return false;
}

int c4_FilterSeq::MapPosition(int row) {
  Validate();
  return rowMap_.LowerBound(row);
}

int c4_FilterSeq::BoundFlags(int propId) const {
  return propId >= 0 && propId < int(boundFlags_.size()) ? boundFlags_[propId]
                                                         : 0;
}

bool c4_FilterSeq::MatchRow(c4_Sequence* sequence, int row) {
  return MatchRowWith(sequence, row, -1, nullptr);
}

bool c4_FilterSeq::MatchRowWith(c4_Sequence* sequence, int row, int propId,
                                const c4_Bytes* value) {
  c4_Sequence* bounds[2] = {low_.sequence, high_.sequence};
  for (int side = 0; side < 2; ++side) {
    c4_Sequence* bound = bounds[side];
    const int columns = bound->HandlerCount();
    for (int c = 0; c < columns; ++c) {
      c4_Handler* handler = bound->HandlerAt(c);
      c4_Bytes item;
      // A column of another type than the bound's holds no value of the
      // bound's type: the row reads as the bound's zero value there.
      const int column = sequence->ColumnOfProp(handler->PropId());
      const int beneath = underlying_->ColumnOfProp(handler->PropId());
      const bool fits =
          column >= 0 &&
          sequence->HandlerAt(column)->Type() == handler->Type() &&
          (beneath < 0 ||
           underlying_->HandlerAt(beneath)->Type() == handler->Type());
      if (!fits) {
        handler->ZeroValue(item);
      } else if (handler->PropId() == propId && value != nullptr) {
        item = *value;
      } else if (!sequence->GetValue(row, handler->PropId(), item)) {
        // What a row without the value holds: the zero value of the column
        // beneath, or of the bound's type when there is no such column.
        if (underlying_->ColumnOfProp(handler->PropId()) >= 0)
          ZeroValueBeneath(handler->PropId(), item);
        else
          handler->ZeroValue(item);
      }
      // CompareAt copies the item before the bound's own fetch.
      const int order = CompareAt(*handler, 0, item);
      if (side == 0 ? order > 0 : order < 0) return false;
    }
  }
  return true;
}

bool c4_FilterSeq::MatchChangedValue(int propId, const c4_Bytes& value) {
  const int flags = BoundFlags(propId);
  const int beneath = underlying_->ColumnOfProp(propId);
  const char type = beneath >= 0 ? underlying_->HandlerAt(beneath)->Type() : 0;
  c4_Sequence* bounds[2] = {low_.sequence, high_.sequence};
  for (int side = 0; side < 2; ++side) {
    if (!(flags & (side + 1))) continue;
    c4_Handler* bound =
        bounds[side]->HandlerAt(bounds[side]->ColumnOfProp(propId));
    // A value of another type than the bound's is its zero value.
    c4_Bytes item = value;
    if (bound->Type() != type) bound->ZeroValue(item);
    const int order = CompareAt(*bound, 0, item);
    if (side == 0 ? order > 0 : order < 0) return false;
  }
  return true;
}

void c4_FilterSeq::Decide(const c4_ChangeNotice& notice) {
  plan_ = Plan();
  plan_.notice = &notice;
  switch (notice.kind) {
    case c4_ChangeNotice::kSetRow:
      plan_.index = rowMap_.IndexOf(notice.row);
      plan_.decided = true;
      // Without a source the new values are unknown: membership is kept.
      plan_.include =
          notice.cursor != nullptr
              ? MatchRow(notice.cursor->sequence, notice.cursor->index)
              : plan_.index >= 0;
      break;
    case c4_ChangeNotice::kSetValue: {
      plan_.index = rowMap_.IndexOf(notice.row);
      plan_.decided = true;
      // An empty value is stored as the column's zero value: test that.
      c4_Bytes value;
      if (notice.bytes != nullptr) value = *notice.bytes;
      if (value.Size() == 0) ZeroValueBeneath(notice.propId, value);
      if (BoundFlags(notice.propId) == 0)
        plan_.include = plan_.index >= 0;
      else if (plan_.index >= 0)
        plan_.include = MatchChangedValue(notice.propId, value);
      else
        plan_.include =
            notice.row >= 0 && notice.row < rowMap_.Tracked() &&
            MatchRowWith(underlying_, notice.row, notice.propId, &value);
      break;
    }
    case c4_ChangeNotice::kInsertRows:
      plan_.index = rowMap_.LowerBound(notice.row);
      if (notice.cursor != nullptr) {
        plan_.decided = true;
        plan_.include = MatchRow(notice.cursor->sequence, notice.cursor->index);
      }
      break;
    case c4_ChangeNotice::kMoveRow:
      plan_.index = rowMap_.IndexOf(notice.row);
      break;
    default:
      break;
  }
}

c4_Cursor* c4_FilterSeq::EnteringRow(int row, int propId,
                                     const c4_Bytes& value) {
  entering_.reset(new c4_Row(c4_Cursor(underlying_, row)));
  const int column = underlying_->ColumnOfProp(propId);
  if (column >= 0) {
    c4_Bytes stored = value;
    if (stored.Size() == 0) ZeroValueBeneath(propId, stored);
    entering_->sequence->SetValue(0, underlying_->HandlerAt(column)->Property(),
                                  stored);
  }
  return entering_.get();
}

c4_ChangeNotice* c4_FilterSeq::Announce(const c4_ChangeNotice& notice) {
  if (Dependents() == nullptr) return nullptr;
  std::unique_ptr<c4_ChangeNotice> out(new c4_ChangeNotice(this));
  const int index = plan_.index;
  switch (notice.kind) {
    case c4_ChangeNotice::kSetRow:
    case c4_ChangeNotice::kSetValue: {
      const bool setRow = notice.kind == c4_ChangeNotice::kSetRow;
      if (index >= 0 && plan_.include) {
        if (setRow)
          out->InitSetRow(index, notice.cursor);
        else
          out->InitSetValue(index, notice.propId, notice.bytes);
      } else if (index >= 0) {
        out->InitRemoveRows(index, 1);
      } else if (plan_.include) {
        // A filter beneath this one's dependents decides membership from
        // the source row, so the entering row always comes with one.
        c4_Cursor* source =
            setRow ? notice.cursor
                   : EnteringRow(
                         notice.row, notice.propId,
                         notice.bytes != nullptr ? *notice.bytes : c4_Bytes());
        out->InitInsertRows(rowMap_.LowerBound(notice.row), source, 1);
      }
      break;
    }
    case c4_ChangeNotice::kInsertRows:
      if (plan_.decided && plan_.include)
        out->InitInsertRows(index, notice.cursor, notice.count);
      break;
    case c4_ChangeNotice::kRemoveRows: {
      const int lo = rowMap_.LowerBound(notice.row);
      const int hi = rowMap_.LowerBound(notice.row + notice.count);
      if (hi > lo) out->InitRemoveRows(lo, hi - lo);
      break;
    }
    case c4_ChangeNotice::kMoveRow: {
      const int from = notice.row;
      const int to = notice.count;
      if (index < 0 || from == to) break;
      // The row's filter index once the rows beneath are renumbered.
      const int final_ =
          from < to ? rowMap_.LowerBound(to) - 1 : rowMap_.LowerBound(to);
      if (final_ != index)
        out->InitMoveRow(index, final_ > index ? final_ + 1 : final_);
      break;
    }
    default:
      break;
  }
  if (out->kind == c4_ChangeNotice::kNone) return nullptr;
  return out.release();
}

c4_ChangeNotice* c4_FilterSeq::BeforeChange(c4_ChangeNotice& notice) {
  Validate();
  Decide(notice);
  return Announce(notice);
}

void c4_FilterSeq::AfterChange(c4_ChangeNotice& notice) {
  // A notice this filter did not hear before the change (it was attached
  // during it) is judged now, as well as can be.
  if (plan_.notice != &notice) Decide(notice);
  const int row = notice.row;
  switch (notice.kind) {
    case c4_ChangeNotice::kSetRow:
    case c4_ChangeNotice::kSetValue:
      if (plan_.index >= 0 && !plan_.include)
        rowMap_.RemoveAt(plan_.index, 1);
      else if (plan_.index < 0 && plan_.include && row >= 0 &&
               row < rowMap_.Tracked())
        rowMap_.InsertAt(rowMap_.LowerBound(row), row, 1);
      break;
    case c4_ChangeNotice::kInsertRows: {
      if (row < 0 || row > rowMap_.Tracked() || notice.count <= 0) break;
      rowMap_.OpenRows(row, notice.count);
      const bool include =
          plan_.decided ? plan_.include : MatchRow(underlying_, row);
      if (include) rowMap_.InsertAt(plan_.index, row, notice.count);
      break;
    }
    case c4_ChangeNotice::kRemoveRows:
      rowMap_.CloseRows(row, notice.count);
      break;
    case c4_ChangeNotice::kMoveRow: {
      const int from = row;
      const int to = notice.count;
      rowMap_.MoveRowNumber(from, to);
      if (plan_.index >= 0 && from != to) {
        // Only the moved entry is out of place; the others kept their order.
        const int landing = from < to ? to - 1 : to;
        rowMap_.RemoveAt(plan_.index, 1);
        rowMap_.InsertAt(rowMap_.LowerBound(landing), landing, 1);
      }
      break;
    }
    default:
      break;
  }
  plan_ = Plan();
}

void c4_FilterSeq::ColumnsChangedBeneath() {
  const int rows = std::max(underlying_->RowCount(), 0);
  std::vector<int> matching;
  for (int r = 0; r < rows; ++r)
    if (MatchRow(underlying_, r)) matching.push_back(r);
  rowMap_.Assign(matching, rows);
  plan_ = Plan();
  c4_DerivedSeq::ColumnsChangedBeneath();
}

// ---- c4_SortSeq ----

c4_SortSeq::c4_SortSeq(c4_Sequence* sequence, c4_Sequence* descending)
    : c4_FilterSeq(sequence), deepest_(-1) {
  if (descending != nullptr)
    for (int c = 0; c < descending->HandlerCount(); ++c)
      descendingIds_.push_back(descending->PropIdAt(c));
  FlagDescendingColumns();
  SortEveryRow();
}

c4_SortSeq::~c4_SortSeq() {}

void c4_SortSeq::FlagDescendingColumns() {
  const int columns = underlying_->HandlerCount();
  descending_.assign(size_t(columns), 0);
  for (int c = 0; c < columns; ++c)
    if (std::find(descendingIds_.begin(), descendingIds_.end(),
                  underlying_->PropIdAt(c)) != descendingIds_.end())
      descending_[c] = 1;
}

void c4_SortSeq::SortEveryRow() {
  const int rows = std::max(underlying_->RowCount(), 0);
  std::vector<int32_t> sorted(size_t(rows), 0);
  for (int r = 0; r < rows; ++r) sorted[size_t(r)] = r;
  deepest_ = -1;
  if (rows >= 2) {
    const int columns = underlying_->HandlerCount();
    sortColumns_.resize(size_t(columns));
    for (int c = 0; c < columns; ++c) {
      sortColumns_[c].handler = underlying_->HandlerAt(c);
      sortColumns_[c].owner = underlying_->HandlerOwner(c);
    }
    SortRowMap(sorted.data(), rows);
    sortColumns_.clear();
  }
  rowMap_.Assign(sorted, rows);
}

void c4_SortSeq::ColumnsChangedBeneath() {
  FlagDescendingColumns();
  SortEveryRow();
  c4_DerivedSeq::ColumnsChangedBeneath();
}

bool c4_SortSeq::IsDescending(int column) const {
  return column >= 0 && column < int(descending_.size()) &&
         descending_[column] != 0;
}

bool c4_SortSeq::RowLess(int a, int b) {
  if (a == b) return false;
  const int columns = int(sortColumns_.size());
  for (int k = 0; k < columns; ++k) {
    SortColumn& column = sortColumns_[k];
    // CompareAt copies b's value before fetching a's, which may reuse the
    // memory b's value lies in (one scratch buffer of a computed view).
    column.handler->CopyValue(underlying_->MapRowTo(b, column.owner),
                              column.buffer);
    const int order = CompareAt(
        *column.handler, underlying_->MapRowTo(a, column.owner), column.buffer);
    if (order != 0) {
      deepest_ = std::max(deepest_, k);
      return IsDescending(k) ? order > 0 : order < 0;
    }
  }
  deepest_ = columns;
  return a < b;
}

namespace {

// Letters folded as the case-blind text comparison folds them.
int FoldedLetter(int c) {
  const int lower = tolower(static_cast<unsigned char>(c));
  return c < 0 ? static_cast<signed char>(lower) : lower;
}

// The summary byte of every text byte: its folded letter raised by 128, so
// that unsigned order is the comparison's signed order. Filled per sort, as
// the folding follows the locale of the moment.
struct TextCodes {
  t4_byte code[256];
  TextCodes() {
    for (int b = 0; b < 256; ++b)
      code[b] = t4_byte(FoldedLetter(static_cast<signed char>(b)) + 128);
  }
};

// An order-keeping summary of the leading bytes of a value of type (I, S
// or B): where two summaries differ, they order the values as comparing by
// type does; equal values summarize alike. False for other types.
bool SummarizeValue(char type, const t4_byte* data, int length,
                    const TextCodes& texts, uint64_t& summary) {
  summary = 0;
  switch (type) {
    case 'I': {
      int32_t v = 0;
      if (length > 0) memcpy(&v, data, size_t(std::min(length, 4)));
      summary = uint64_t(uint32_t(v) ^ 0x80000000u) << 32;
      return true;
    }
    case 'B':
      // Unsigned bytes, the shorter value first on an equal start.
      for (int i = 0; i < 8; ++i)
        summary = summary << 8 | (i < length ? data[i] : 0);
      return true;
    case 'S': {
      // The text ends at its first zero byte or its size; the folded
      // letters, raised by 128, keep their signed order, and the end
      // (a zero) sits between the bytes from 0x80 and the rest.
      int i = 0;
      for (; i < 8 && i < length && data[i] != 0; ++i)
        summary = summary << 8 | texts.code[data[i]];
      if (i < 8) {
        // The end, then zeros.
        summary = summary << 8 | texts.code[0];
        summary <<= 8 * (7 - i);
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

template <class Item>
void c4_SortSeq::SwapIfLess(Item* p, Item* q) {
  if (RowLess(*q, *p)) std::swap(*p, *q);
}

template <class Item>
void c4_SortSeq::MergeSortRows(Item* rows, int count, Item* scratch) {
  switch (count) {
    case 2:
      SwapIfLess(rows, rows + 1);
      return;
    case 3:
      SwapIfLess(rows, rows + 1);
      if (RowLess(rows[2], rows[1])) {
        std::swap(rows[1], rows[2]);
        SwapIfLess(rows, rows + 1);
      }
      return;
    case 4:
      SwapIfLess(rows, rows + 1);
      SwapIfLess(rows + 2, rows + 3);
      SwapIfLess(rows, rows + 2);
      SwapIfLess(rows + 1, rows + 3);
      SwapIfLess(rows + 1, rows + 2);
      return;
    default:
      break;
  }
  assert(count >= 5);
  // Each half is sorted into scratch with rows as its own scratch, then the
  // halves are merged back into rows.
  const int half = count / 2;
  MergeSortRows(scratch, half, rows);
  MergeSortRows(scratch + half, count - half, rows + half);
  Item* left = scratch;
  Item* leftEnd = scratch + half;
  Item* right = leftEnd;
  Item* rightEnd = scratch + count;
  Item* out = rows;
  while (left < leftEnd && right < rightEnd)
    *out++ = RowLess(*left, *right) ? *left++ : *right++;
  while (left < leftEnd) *out++ = *left++;
  while (right < rightEnd) *out++ = *right++;
}

// Plain row numbers are sorted from outside this file too.
template void c4_SortSeq::MergeSortRows<int32_t>(int32_t*, int, int32_t*);

namespace {

int PrefixByte(const c4_SortSeq::KeyedRow& item, int shift) {
  return int(item.prefix >> shift & 255);
}

// Orders items[0, count) by prefix, equal prefixes in no particular order,
// in place: the items are dealt into 256 buckets by the byte at shift, each
// bucket is sorted by the next lower byte, and small buckets by insertion.
void SortByPrefix(c4_SortSeq::KeyedRow* items, int count, int shift) {
  using Item = c4_SortSeq::KeyedRow;
  for (;;) {
    if (count < 32) {
      for (int i = 1; i < count; ++i) {
        const Item item = items[i];
        int j = i;
        for (; j > 0 && items[j - 1].prefix > item.prefix; --j)
          items[j] = items[j - 1];
        items[j] = item;
      }
      return;
    }
    int counts[256] = {};
    for (int i = 0; i < count; ++i) ++counts[PrefixByte(items[i], shift)];
    // A byte every item shares decides nothing: go on with the next.
    if (counts[PrefixByte(items[0], shift)] != count) break;
    if (shift == 0) return;
    shift -= 8;
  }
  int counts[256] = {};
  for (int i = 0; i < count; ++i) ++counts[PrefixByte(items[i], shift)];
  int next[256];
  int end[256];
  for (int d = 0, start = 0; d < 256; ++d) {
    next[d] = start;
    start += counts[d];
    end[d] = start;
  }
  // Each item is carried to the free place of its bucket, and the item it
  // displaces onwards, until one belongs where the walk started.
  for (int d = 0; d < 256; ++d)
    while (next[d] < end[d]) {
      Item item = items[next[d]];
      for (int home = PrefixByte(item, shift); home != d;
           home = PrefixByte(item, shift))
        std::swap(item, items[next[home]++]);
      items[next[d]++] = item;
    }
  if (shift == 0) return;
  for (int d = 0, start = 0; d < 256; start = end[d], ++d)
    if (end[d] - start > 1)
      SortByPrefix(items + start, end[d] - start, shift - 8);
}

}  // namespace

void c4_SortSeq::SortRowMap(int32_t* rows, int count) {
  if (count < 2) return;
  if (!sortColumns_.empty()) {
    // Each row's first value is read once and summarized; a radix sort on
    // the summaries then puts the rows in order but for runs of equal
    // summaries, which are settled by comparing the rows' values (with row
    // numbers last, so the radix sort need not keep any order of its own).
    const SortColumn& first = sortColumns_[0];
    const TextCodes texts;
    std::vector<KeyedRow> keyed(static_cast<size_t>(count));
    bool summarized = true;
    for (int i = 0; i < count && summarized; ++i) {
      int length = 0;
      const t4_byte* value = first.handler->FetchValue(
          underlying_->MapRowTo(rows[i], first.owner), length);
      keyed[size_t(i)].row = rows[i];
      summarized = SummarizeValue(first.handler->Type(), value, length, texts,
                                  keyed[size_t(i)].prefix);
    }
    if (summarized) {
      // Descending summaries are flipped, so that both directions sort
      // ascending.
      if (IsDescending(0))
        for (int i = 0; i < count; ++i)
          keyed[size_t(i)].prefix = ~keyed[size_t(i)].prefix;
      SortByPrefix(keyed.data(), count, 56);
      std::vector<int32_t> run;
      std::vector<int32_t> runScratch;
      for (int i = 0; i < count;) {
        int end = i + 1;
        while (end < count &&
               keyed[size_t(end)].prefix == keyed[size_t(i)].prefix)
          ++end;
        if (end < count) deepest_ = std::max(deepest_, 0);
        if (end - i == 1) {
          rows[i] = keyed[size_t(i)].row;
        } else {
          run.resize(size_t(end - i));
          for (int k = i; k < end; ++k)
            run[size_t(k - i)] = keyed[size_t(k)].row;
          runScratch = run;
          MergeSortRows(run.data(), end - i, runScratch.data());
          std::copy(run.begin(), run.end(), rows + i);
        }
        i = end;
      }
      return;
    }
  }
  std::vector<int32_t> scratch(rows, rows + count);
  MergeSortRows(rows, count, scratch.data());
}

void c4_SortSeq::KeyValues(c4_Cursor key, std::vector<c4_Bytes>& values) {
  const int columns = HandlerCount();
  values.assign(size_t(columns), c4_Bytes());
  for (int c = 0; c < columns; ++c) {
    // A key column of another type reads as the zero value.
    ValueOf(*HandlerAt(c), *key.sequence, key.index, values[c]);
    // Kept across fetches of other rows, which may reuse the memory the key
    // lies in (one computed view).
    values[c].TakePrivateCopy();
  }
}

int c4_SortSeq::CompareIndex(int row, const std::vector<c4_Bytes>& key) {
  const int mapped = Mapped(row);
  if (mapped < 0) return 0;
  const int columns = std::min(HandlerCount(), int(key.size()));
  for (int c = 0; c < columns; ++c) {
    const int order = CompareAt(
        *HandlerAt(c), underlying_->MapRowTo(mapped, HandlerOwner(c)), key[c]);
    if (order != 0) return IsDescending(c) ? -order : order;
  }
  return 0;
}

int c4_SortSeq::CompareRows(int row, c4_Sequence* other, int otherRow) {
  Validate();
  std::vector<c4_Bytes> key;
  KeyValues(c4_Cursor(other, otherRow), key);
  return CompareIndex(row, key);
}

int c4_SortSeq::Position(const std::vector<c4_Bytes>& key) {
  int lo = 0;
  int hi = rowMap_.Size();
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (CompareIndex(mid, key) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int c4_SortSeq::InsertPosition(c4_Cursor key) {
  std::vector<c4_Bytes> values;
  KeyValues(key, values);
  return Position(values);
}

c4_ChangeNotice* c4_SortSeq::BeforeChange(c4_ChangeNotice&) {
  Validate();
  return nullptr;
}

void c4_SortSeq::Reposition(int r) {
  const int index = rowMap_.IndexOf(r);
  if (index < 0) return;
  std::vector<c4_Bytes> key;
  KeyValues(c4_Cursor(underlying_, r), key);
  const bool outOfOrder =
      (index > 0 && CompareIndex(index - 1, key) > 0) ||
      (index + 1 < rowMap_.Size() && CompareIndex(index + 1, key) < 0);
  if (!outOfOrder) return;
  rowMap_.RemoveAt(index, 1);
  rowMap_.InsertAt(Position(key), r, 1);
}

void c4_SortSeq::AfterChange(c4_ChangeNotice& notice) {
  const int row = notice.row;
  switch (notice.kind) {
    case c4_ChangeNotice::kSetValue:
      // A column that never decided an order cannot put a row out of it.
      // Once the order fell through every column (or after any change)
      // each column counts, also those added beneath since.
      if (deepest_ < int(descending_.size()) &&
          underlying_->ColumnOfProp(notice.propId) > deepest_)
        return;
      Reposition(row);
      break;
    case c4_ChangeNotice::kSetRow:
      Reposition(row);
      break;
    case c4_ChangeNotice::kInsertRows: {
      if (row < 0 || row > rowMap_.Tracked() || notice.count <= 0) break;
      rowMap_.OpenRows(row, notice.count);
      const c4_Cursor key = notice.cursor != nullptr
                                ? *notice.cursor
                                : c4_Cursor(underlying_, row);
      rowMap_.InsertAt(InsertPosition(key), row, notice.count);
      break;
    }
    case c4_ChangeNotice::kRemoveRows:
      rowMap_.CloseRows(row, notice.count);
      break;
    case c4_ChangeNotice::kMoveRow:
      rowMap_.MoveRowNumber(row, notice.count);
      break;
    default:
      return;
  }
  deepest_ = HandlerCount();
}

// ---- c4_ProjectSeq ----

c4_ProjectSeq::c4_ProjectSeq(c4_Sequence* sequence, c4_Sequence* properties,
                             bool reorder, c4_Sequence* omit)
    : c4_DerivedSeq(sequence),
      listsUnderlying_(properties == sequence),
      checkedColumns_(0),
      frozen_(!reorder && omit == nullptr) {
  if (properties != nullptr && !listsUnderlying_)
    for (int i = 0; i < properties->HandlerCount(); ++i)
      listed_.push_back(properties->PropIdAt(i));
  if (omit != nullptr)
    for (int i = 0; i < omit->HandlerCount(); ++i)
      omit_.push_back(omit->PropIdAt(i));
  MapColumns();
}

c4_ProjectSeq::~c4_ProjectSeq() {}

namespace {

bool Holds(const std::vector<int>& ids, int id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

void c4_ProjectSeq::MapColumns() {
  if (listsUnderlying_) {
    listed_.clear();
    for (int c = 0; c < underlying_->HandlerCount(); ++c)
      listed_.push_back(underlying_->PropIdAt(c));
  }
  columnMap_.clear();
  propIds_.clear();
  for (int id : listed_) {
    const int column = underlying_->ColumnOfProp(id);
    if (column < 0 || Holds(omit_, id)) continue;
    columnMap_.push_back(column);
    propIds_.push_back(id);
  }
  checkedColumns_ = underlying_->HandlerCount();
  if (!frozen_) {
    // Every other column beneath shows after the listed ones, in the order
    // beneath, unless the omit view hides it.
    for (int c = 0; c < checkedColumns_; ++c) {
      const int id = underlying_->PropIdAt(c);
      if (Holds(listed_, id) || Holds(omit_, id)) continue;
      columnMap_.push_back(c);
      propIds_.push_back(id);
    }
  }
  DropColumnCache();
}

void c4_ProjectSeq::ColumnsChangedBeneath() {
  MapColumns();
  c4_DerivedSeq::ColumnsChangedBeneath();
}

bool c4_ProjectSeq::InsertRows(int row, c4_Cursor source, int count) {
  return underlying_->InsertRows(row, source, count);
}

bool c4_ProjectSeq::RemoveRows(int row, int count) {
  return underlying_->RemoveRows(row, count);
}

bool c4_ProjectSeq::MoveRow(int from, int to) {
  return underlying_->MoveRow(from, to);
}

bool c4_ProjectSeq::MappedColumnHolds(int column) {
  const int beneath = columnMap_[column];
  return beneath < underlying_->HandlerCount() &&
         underlying_->PropIdAt(beneath) == propIds_[column];
}

int c4_ProjectSeq::HandlerCount() {
  // Columns gained beneath since the map was made, or lost by a way that
  // told nobody, are met here.
  if (underlying_->HandlerCount() != checkedColumns_) MapColumns();
  return int(columnMap_.size());
}

int c4_ProjectSeq::UnderlyingColumn(int column) {
  if (underlying_->HandlerCount() != checkedColumns_ ||
      (column < int(columnMap_.size()) && !MappedColumnHolds(column)))
    MapColumns();
  // REQUIRES (of the caller): column < HandlerCount() as it stands.
  assert(column >= 0 && column < int(columnMap_.size()));
  return columnMap_[column];
}

c4_Handler* c4_ProjectSeq::HandlerAt(int column) {
  return underlying_->HandlerAt(UnderlyingColumn(column));
}

c4_Sequence* c4_ProjectSeq::HandlerOwner(int column) {
  return underlying_->HandlerOwner(UnderlyingColumn(column));
}

int c4_ProjectSeq::AddHandler(c4_Handler* handler) {
  const int id = handler->PropId();
  const int column = underlying_->AddHandler(handler);
  if (column < 0) return -1;
  // A property added through the projection shows in it, also one that a
  // plain projection does not list or the omit view names.
  if (!Holds(listed_, id)) listed_.push_back(id);
  omit_.erase(std::remove(omit_.begin(), omit_.end(), id), omit_.end());
  MapColumns();
  for (size_t c = 0; c < propIds_.size(); ++c)
    if (propIds_[c] == id) return int(c);
  assert(false);
  return -1;
}

int c4_ProjectSeq::ValueSize(int row, int propId) {
  if (ColumnOfProp(propId) < 0) return -1;
  return underlying_->ValueSize(row, propId);
}

bool c4_ProjectSeq::GetValue(int row, int propId, c4_Bytes& out) {
  if (ColumnOfProp(propId) < 0) return false;
  return underlying_->GetValue(row, propId, out);
}

bool c4_ProjectSeq::SetValue(int row, const c4_Property& property,
                             const c4_Bytes& value) {
  const bool existed = underlying_->ColumnOfProp(property.Id()) >= 0;
  if (!underlying_->SetValue(row, property, value)) return false;
  if (!existed) {
    if (frozen_ && !Holds(listed_, property.Id()))
      listed_.push_back(property.Id());
    MapColumns();
  }
  return true;
}

// ---- factories ----

c4_Sequence* NewFilterSeq(c4_Sequence* sequence, c4_Cursor low,
                          c4_Cursor high) {
  return new c4_FilterSeq(sequence, low, high);
}

c4_Sequence* NewSortSeq(c4_Sequence* sequence, c4_Sequence* descending) {
  return new c4_SortSeq(sequence, descending);
}

c4_Sequence* NewProjectSeq(c4_Sequence* sequence, c4_Sequence* properties,
                           bool reorder, c4_Sequence* omit) {
  return new c4_ProjectSeq(sequence, properties, reorder, omit);
}
