// The blocked viewer: locating flat rows, splitting and merging blocks.
#include "viewers/blocked.h"

#include <cassert>
#include <cstdint>
#include <map>

namespace {

// Block sizes: a block is split when it passes kMaxBlock rows and merged
// with a neighbour when it falls below kMinBlock.
const int kMaxBlock = 1000;
const int kMinBlock = 500;

// For each base that blocked viewers are open on: how many viewers, and how
// many changes they made. A viewer that has seen fewer changes than its base
// had refills its offsets. The viewers hold their base, so no entry outlives
// its sequence.
struct BaseChanges {
  int viewers = 0;
  uint64_t changes = 0;
};

std::map<const c4_Sequence*, BaseChanges>& ChangesOfBases() {
  static std::map<const c4_Sequence*, BaseChanges> bases;
  return bases;
}

}  // namespace

c4_BlockedViewer::c4_BlockedViewer(const c4_View& base)
    : base_(base),
      blocksProp_('V', "_B"),
      usable_(false),
      positional_(false),
      consistent_(false) {
  BaseChanges& shared = ChangesOfBases()[base_.Sequence()];
  ++shared.viewers;
  baseChanges_ = &shared.changes;
  seenChanges_ = shared.changes;
  // Splits and merges insert and remove base rows at given positions. A
  // base that places rows itself (an ordered, sorted or filtered view, any
  // computed or derived view) would put a new block elsewhere or overwrite
  // another with it: over such a base the blocks are read, never changed.
  c4_Sequence* sequence = base_.Sequence();
  positional_ = dynamic_cast<c4_HandlerSeq*>(sequence) != nullptr &&
                dynamic_cast<c4_CustomSeq*>(sequence) == nullptr;
  if (positional_ && base_.RowCount() <= 1) base_.ResizeTo(2);
  int column = base_.EnsureProperty(blocksProp_);
  usable_ = column >= 0 && base_.PropertyAt(column).Type() == 'V' &&
            base_.RowCount() >= 2;
  if (!usable_) {
    offsets_.Append(0);
    return;
  }
  FillOffsets();
  structure_ = BaseSubview(0).Clone();
}

c4_BlockedViewer::~c4_BlockedViewer() {
  auto& bases = ChangesOfBases();
  auto it = bases.find(base_.Sequence());
  if (it != bases.end() && --it->second.viewers == 0) bases.erase(it);
}

void c4_BlockedViewer::Changed() { seenChanges_ = ++*baseChanges_; }

void c4_BlockedViewer::FillOffsets() {
  seenChanges_ = *baseChanges_;
  offsets_.SetSize(0);
  const int blocks = base_.RowCount() - 1;
  if (blocks < 1) {
    // Base rows removed around this viewer: nothing to read or change.
    offsets_.Append(0);
    consistent_ = false;
    return;
  }
  int64_t total = 0;
  bool fits = true;
  for (int i = 0; i < blocks; ++i) {
    total += BaseSubview(i).RowCount();
    int64_t entry = total + i;
    if (entry > INT32_MAX) {
      entry = INT32_MAX;
      fits = false;
    }
    offsets_.Append(int(entry));
  }
  consistent_ = fits && Separators().RowCount() == blocks - 1;
}

bool c4_BlockedViewer::CatchUp(int first, int last) {
  // Another view over the same nesting (or any other path) may have
  // resized blocks or the base since the offsets were last kept in step.
  bool inStep = base_.RowCount() == BlockCount() + 1 &&
                Separators().RowCount() == BlockCount() - 1;
  if (first < 0) first = 0;
  if (last > BlockCount() - 1) last = BlockCount() - 1;
  for (int i = first; inStep && i <= last; ++i) {
    const int before = i > 0 ? offsets_.GetAt(i - 1) + 1 : 0;
    inStep = BaseSubview(i).RowCount() == offsets_.GetAt(i) - before;
  }
  if (!inStep) FillOffsets();
  return inStep;
}

c4_View c4_BlockedViewer::StructureView() { return structure_.Clone(); }

int c4_BlockedViewer::RowCount() {
  if (usable_ &&
      (seenChanges_ != *baseChanges_ || base_.RowCount() != BlockCount() + 1))
    FillOffsets();
  return offsets_.GetAt(BlockCount() - 1);
}

c4_View c4_BlockedViewer::BaseSubview(int i) const {
  if (!usable_) return c4_View();
  return c4_PropRef(base_.Sequence(), i, blocksProp_).GetView();
}

int c4_BlockedViewer::BlockFor(int row, int& rowInBlock) const {
  int lo = 0;
  int hi = BlockCount() - 1;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (offsets_.GetAt(mid) < row) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  rowInBlock = hi > 0 ? row - offsets_.GetAt(hi - 1) - 1 : row;
  return hi;
}

bool c4_BlockedViewer::Locate(int row, int column, c4_View& holder,
                              int& inner) {
  if (!usable_ || row < 0 || row >= RowCount() || column < 0 ||
      column >= structure_.HandlerCount())
    return false;
  int block = BlockFor(row, inner);
  if (row == offsets_.GetAt(block)) {
    holder = Separators();
    inner = block;
  } else {
    holder = BaseSubview(block);
  }
  // Stale or damaged nesting: the blocks need not hold what the offsets
  // say.
  return inner >= 0 && inner < holder.RowCount();
}

bool c4_BlockedViewer::ReadItem(int row, int column, c4_Bytes& value) {
  c4_View holder;
  int inner = 0;
  if (!Locate(row, column, holder, inner)) return false;
  // By property, so a block whose columns stand in another order (an
  // in-memory base) still gives the right value. The base keeps the block,
  // and so the value's memory, alive after holder lets go of it.
  return holder.Sequence()->GetValueOfType(inner, structure_.PropertyAt(column),
                                           value);
}

bool c4_BlockedViewer::WriteItem(int row, int column, const c4_Bytes& value) {
  c4_View holder;
  int inner = 0;
  if (!Locate(row, column, holder, inner)) return false;
  const c4_Property& property = structure_.PropertyAt(column);
  // Never add a column to one block alone.
  if (holder.Sequence()->ColumnOfProp(property.Id()) < 0) return false;
  return holder.Sequence()->SetValue(inner, property, value);
}

void c4_BlockedViewer::MoveRows(const c4_View& from, int first, int count,
                                const c4_View& to, int at) {
  if (count <= 0) return;
  c4_View destination = to;
  if (from.MoveRowsTo(first, count, destination, at)) return;
  // Blocks of an in-memory base cannot exchange rows: copy them.
  for (int k = 0; k < count; ++k) to.InsertRows(at + k, from[first + k], 1);
  from.RemoveRows(first, count);
}

void c4_BlockedViewer::SplitBlock(int block, int row) {
  c4_View source = BaseSubview(block);
  const int size = source.RowCount();
  assert(row >= 0 && row < size);
  offsets_.InsertAt(block, offsets_.GetAt(block) - size + row);
  base_.InsertRows(block + 1, c4_Row(), 1);
  MoveRows(source, row + 1, size - row - 1, BaseSubview(block + 1), 0);
  MoveRows(source, row, 1, Separators(), block);
}

void c4_BlockedViewer::MergeBlocks(int block) {
  offsets_.RemoveAt(block);
  c4_View target = BaseSubview(block);
  c4_View next = BaseSubview(block + 1);
  MoveRows(Separators(), block, 1, target, target.RowCount());
  MoveRows(next, 0, next.RowCount(), target, target.RowCount());
  base_.RemoveRows(block + 1, 1);
}

bool c4_BlockedViewer::AddRows(int row, c4_Cursor source, int count) {
  if (usable_ && row >= 0) {
    int unused = 0;
    const int block = row <= RowCount() ? BlockFor(row, unused) : 0;
    CatchUp(block, block);
  }
  const int rows = RowCount();
  if (!positional_ || !consistent_ || row < 0 || row > rows || count < 0 ||
      count > INT32_MAX - rows)
    return false;
  if (count == 0) return true;
  // The source may be a row of this very view, which moves below.
  c4_Row copy(source);
  const bool append = row == rows;

  int at = 0;
  const int block = BlockFor(row, at);
  c4_View target = BaseSubview(block);
  if (!target.InsertRows(at, copy, count)) return false;
  for (int i = block; i < BlockCount(); ++i)
    offsets_.SetAt(i, offsets_.GetAt(i) + count);

  while (target.RowCount() >= 2 * kMaxBlock)
    SplitBlock(block, target.RowCount() - kMaxBlock - 2);
  if (target.RowCount() > kMaxBlock)
    SplitBlock(block, append ? kMaxBlock - 1 : target.RowCount() / 2);
  Changed();
  return true;
}

bool c4_BlockedViewer::DeleteRows(int row, int count) {
  if (usable_ && row >= 0 && count > 0 && count <= RowCount() - row) {
    // The blocks removed or shortened, and the neighbours a merge takes in.
    int unused = 0;
    CatchUp(BlockFor(row, unused) - 1, BlockFor(row + count - 1, unused) + 1);
  }
  if (!positional_ || !consistent_ || row < 0 || count < 0 ||
      count > RowCount() - row)
    return false;
  if (count == 0) return true;

  int last = base_.RowCount() - 1;  // the separators row: also the blocks
  int at = 0;
  int i = BlockFor(row, at);
  int remaining = count;
  int over = at + count - BaseSubview(i).RowCount();

  if (over > 0) {
    // Whole blocks inside the range go together with the separator before
    // each; the separator after the last of them takes over.
    while (i + 1 < last) {
      int span = offsets_.GetAt(i + 1) - offsets_.GetAt(i);
      if (span > over) break;
      remaining -= span;
      over -= span;
      offsets_.RemoveAt(i);
      base_.RemoveRows(i + 1, 1);
      --last;
      Separators().RemoveRows(i, 1);
    }
    if (over > 1) {
      assert(i + 1 < last);
      c4_View next = BaseSubview(i + 1);
      next.RemoveRows(0, over - 1);
      remaining -= over - 1;
      if (next.RowCount() > kMinBlock) {
        // The next block's first row replaces the removed separator, and
        // the next block stays a block of its own.
        Separators().Sequence()->SetRowValues(i, next[0]);
        next.RemoveRows(0, 1);
        remaining -= 1;
        offsets_.SetAt(i, offsets_.GetAt(i) + over);
      }
    }
    if (BaseSubview(i).RowCount() < at + remaining) {
      MergeBlocks(i);
      --last;
    }
  }
  if (remaining > 0) BaseSubview(i).RemoveRows(at, remaining);
  for (int j = i; j < last; ++j) offsets_.SetAt(j, offsets_.GetAt(j) - count);

  if (BaseSubview(i).RowCount() < kMinBlock) {
    if (i > 0) --i;
    if (i >= last - 1) {
      Changed();
      return true;
    }
    MergeBlocks(i);
  }
  const int size = BaseSubview(i).RowCount();
  if (size > kMaxBlock) SplitBlock(i, size / 2);
  Changed();
  return true;
}

c4_CustomViewer* NewBlockedViewer(const c4_View& base) {
  return new c4_BlockedViewer(base);
}
