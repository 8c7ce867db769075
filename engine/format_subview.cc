// The subview format. Each row's nested sequence is made on demand and held
// by one reference of this handler; the stored data column holds the rows'
// nested walks and is parsed all at once, on the first access to any row.
// Nested columns stay on file until their values are touched.
#include "format_subview.h"

#include <cassert>
#include <cstring>
#include <new>

#include "column.h"
#include "description.h"
#include "oldreader.h"
#include "store.h"
#include "stored_sequence.h"

c4_FormatV::c4_FormatV(const c4_Property& property, c4_HandlerSeq& owner)
    : c4_FormatHandler(property, owner),
      data_(owner.ColumnOwner()),
      loaded_(false),
      fetched_(nullptr),
      ownerSeq_(owner) {}

c4_FormatV::~c4_FormatV() {
  for (int row = 0; row < subviews_.GetSize(); ++row) DropSubview(row);
}

c4_HandlerSeq* c4_FormatV::SubviewOf(int row) const {
  if (row < 0 || row >= subviews_.GetSize()) return nullptr;
  return static_cast<c4_HandlerSeq*>(subviews_.GetAt(row));
}

c4_HandlerSeq* c4_FormatV::SubSeqAt(int row) {
  c4_HandlerSeq* sequence = SubviewOf(row);
  if (sequence == nullptr) {
    assert(row >= 0 && row < subviews_.GetSize());
    sequence = new (std::nothrow) c4_HandlerSeq(ownerSeq_, this);
    // A sequence short of a handler for one of its items (no memory for
    // it) would read and write beside its description: it is not kept.
    if (sequence != nullptr &&
        sequence->HandlerCount() != sequence->FieldCount()) {
      sequence->IncRef();
      sequence->DecRef();
      sequence = nullptr;
    }
    if (sequence == nullptr) {
      // The rows it holds cannot be read: they must not be committed away.
      owner_.MarkFoundDamaged();
      return nullptr;
    }
    sequence->IncRef();
    subviews_.SetAt(row, sequence);
  }
  return sequence;
}

void c4_FormatV::DropSubview(int row) {
  c4_HandlerSeq* sequence = SubviewOf(row);
  if (sequence == nullptr) return;
  subviews_.SetAt(row, nullptr);
  // Views that still hold the sequence keep it, cut off the storage.
  sequence->DetachStructure();
  sequence->DropHandlers(true);
  sequence->ReleaseAllColumns();
  if (fetched_ == sequence) fetched_ = nullptr;
  sequence->DecRef();
}

// ---- loading ----

bool c4_FormatV::LoadAllSubviews() {
  loaded_ = true;
  const int size = data_.ColSize();
  if (size <= 0) return true;
  // A recursive structure nests without bound, and a damaged file can name
  // the same walk at every level: nested walks are followed only as deep as
  // a description may nest, so loading, restructuring and committing (which
  // all descend level by level) stay within the stack.
  if (owner_.NestingDepth() >= c4_FieldDesc::kMaxNesting) return false;
  c4_Bytes bytes;
  const t4_byte* cursor = data_.ReadRange(0, size, bytes, true);
  if (cursor == nullptr) return FoundDamaged();
  const t4_byte* limit = cursor + size;
  for (int row = 0; row < subviews_.GetSize(); ++row) {
    const t4_byte* ahead = cursor;
    int zero, rows;
    if (!ReadVarint(ahead, limit, zero) || !ReadVarint(ahead, limit, rows))
      return FoundDamaged();  // the walks end early: the rows after stay empty
    if (rows <= 0) {
      cursor = ahead;
      continue;
    }
    c4_HandlerSeq* nested = SubSeqAt(row);
    if (nested == nullptr) return false;
    if (!nested->LoadFromWalk(&cursor, limit, false)) {
      // Marked first, so that dropping what the walk has made reads no
      // further into it.
      FoundDamaged();
      DropSubview(row);
      return false;
    }
  }
  // The column holds exactly one walk per row: more bytes mean they were
  // overwritten (a column of 0x80 bytes reads as rows of empty subviews).
  if (cursor != limit) return FoundDamaged();
  return true;
}

bool c4_FormatV::FoundDamaged() {
  // The load has succeeded already: the rows left empty here must not be
  // taken for the stored ones, so the storage is marked damaged and refuses
  // commits, whatever the letters of the columns that failed.
  owner_.MarkFoundDamaged();
  return false;
}

bool c4_FormatV::ReadLayout(int rows, const t4_byte** walk,
                            const t4_byte* limit) {
  for (int row = 0; row < subviews_.GetSize(); ++row) DropSubview(row);
  loaded_ = false;
  if (rows < 0 || !subviews_.SetSize(0) || !subviews_.SetSize(rows))
    return false;
  if (walk != nullptr && !data_.ReadPlacement(*walk, limit)) {
    data_.PointAt(0, 0);
    return false;
  }
  return true;
}

void c4_FormatV::ReadOldLayout(char, c4_OldReader& reader) {
  for (int row = 0; row < subviews_.GetSize(); ++row) DropSubview(row);
  const int rows = owner_.Rows();
  if (!subviews_.SetSize(rows)) return;
  const bool tooDeep = owner_.NestingDepth() >= c4_FieldDesc::kMaxNesting;
  for (int row = 0; row < rows; ++row) {
    const int count = reader.FetchNumber();
    if (count <= 0) continue;
    if (tooDeep) {
      // Old files are read eagerly, level by level: nesting deeper than a
      // description may is taken as damage (the load fails on the store's
      // error) instead of being followed until the stack runs out.
      reader.Strategy().NoteError();
      return;
    }
    c4_HandlerSeq* sequence = SubSeqAt(row);
    if (sequence == nullptr) {
      reader.Strategy().NoteError();
      return;
    }
    sequence->SetRowCount(count);
    sequence->LoadOldLayout(reader);
  }
}

// ---- values ----

int c4_FormatV::ValueSize(int row) {
  EnsureLoaded();
  c4_HandlerSeq* sequence = SubviewOf(row);
  return sequence != nullptr ? sequence->RowCount() : 0;
}

const t4_byte* c4_FormatV::FetchValue(int row, int& length) {
  EnsureLoaded();
  fetched_ = SubSeqAt(row);
  length = fetched_ != nullptr ? int(sizeof fetched_) : 0;
  return reinterpret_cast<const t4_byte*>(&fetched_);
}

void c4_FormatV::StoreValue(int row, const c4_Bytes& value) {
  EnsureLoaded();
  c4_Sequence* source = nullptr;
  if (value.Size() >= int(sizeof source))
    memcpy(&source, value.Contents(), sizeof source);
  if (source != SubSeqAt(row)) ReplaceSubview(row, source);
}

void c4_FormatV::InsertValues(int row, const c4_Bytes&, int count) {
  EnsureLoaded();
  if (count > 0) subviews_.InsertAt(row, nullptr, count);
}

void c4_FormatV::RemoveValues(int row, int count) {
  EnsureLoaded();
  if (count <= 0) return;
  for (int r = row; r < row + count; ++r) DropSubview(r);
  subviews_.RemoveAt(row, count);
}

bool c4_FormatV::CanInsert(const c4_Bytes&, int count) {
  const int64_t entries = int64_t(owner_.Rows()) + count;
  return entries * int64_t(sizeof(void*)) < kMaxBlockLength;
}

void c4_FormatV::LeaveUnparsed() { loaded_ = true; }

bool c4_FormatV::SubviewLoaded(int row) {
  EnsureLoaded();
  return SubviewOf(row) != nullptr;
}

// ---- replacing with a copy ----

namespace {

// The stored sequence that owns sequence's data: itself, or for a derived
// view the one beneath its first column.
c4_HandlerSeq* StoredBase(c4_Sequence* sequence) {
  if (sequence == nullptr) return nullptr;
  c4_HandlerSeq* stored = dynamic_cast<c4_HandlerSeq*>(sequence);
  if (stored == nullptr && sequence->HandlerCount() > 0)
    stored = dynamic_cast<c4_HandlerSeq*>(sequence->HandlerOwner(0));
  return stored;
}

// Whether ancestor is sequence or one of the sequences above it.
bool IsWithin(c4_HandlerSeq* sequence, const c4_HandlerSeq* ancestor) {
  while (sequence != nullptr) {
    if (sequence == ancestor) return true;
    c4_HandlerSeq* parent = sequence->Parent();
    if (parent == sequence) break;
    sequence = parent;
  }
  return false;
}

// The structure a fresh subview of the handler's rows gets: the children of
// its field, empty when it has none.
c4_String FreshShape(c4_HandlerSeq& owner, c4_Handler* handler) {
  const c4_FieldDesc* field = owner.FieldForHandler(handler);
  return field != nullptr ? field->DescribeChildren() : c4_String();
}

}  // namespace

bool c4_FormatV::NeedsSnapshot(int row, c4_Sequence* source) const {
  c4_HandlerSeq* base = StoredBase(source);
  if (base == nullptr) return false;
  // The source holds this row (copying it would copy the copy being made),
  // or it lies inside the row's current subview (which is released before
  // the copy is made).
  return IsWithin(&ownerSeq_, base) || IsWithin(base, SubviewOf(row));
}

bool c4_FormatV::CopyInto(c4_Sequence& source, c4_HandlerSeq& target) {
  const int rows = source.RowCount();
  if (!target.ResizeTo(rows)) return false;
  bool complete = true;
  c4_Bytes value;
  for (int column = 0; column < source.HandlerCount(); ++column) {
    c4_Handler* from = source.HandlerAt(column);
    const int index = target.ColumnOfPropAdding(from->Property());
    if (index < 0) {
      complete = false;
      continue;
    }
    c4_Handler* to = target.HandlerAt(index);
    // A name matched by a column of another kind: subview pointers and plain
    // bytes must never be taken for one another.
    if ((from->Type() == 'V') != (to->Type() == 'V')) continue;
    // A source row that holds no nested sequence would get a fresh one just
    // to be copied, empty, into a fresh one here. When the fresh source
    // brings no properties the target's lacks, the target row reads the same
    // without it, and a tree of mostly empty rows costs no two sequences
    // per row.
    c4_FormatV* nested = dynamic_cast<c4_FormatV*>(from);
    c4_HandlerSeq* owner = dynamic_cast<c4_HandlerSeq*>(&source);
    bool skipUnmade = false;
    if (nested != nullptr && owner != nullptr &&
        source.HandlerOwner(column) == &source) {
      const c4_String shape = FreshShape(*owner, from);
      skipUnmade = shape.Length() == 0 || shape == FreshShape(target, to);
    }
    // The target's rows are fresh and hold the zero value already: storing
    // it again changes nothing, but costs a pending value per row in a
    // bytes or text column, and a few stored bytes may declare a million
    // empty rows.
    c4_Bytes zero;
    to->ZeroValue(zero);
    const bool skipZero = to->Type() != 'V';
    for (int row = 0; row < rows; ++row) {
      if (skipUnmade && !nested->SubviewLoaded(row)) continue;
      if (!source.GetValue(row, from->PropId(), value)) continue;
      if (skipZero && value == zero) continue;
      to->StoreValue(row, value);
    }
  }
  return complete;
}

bool c4_FormatV::ReplaceSubview(int row, c4_Sequence* source) {
  EnsureLoaded();
  if (source == SubviewOf(row) && source != nullptr) return true;

  // Copy the source aside first when the copy would read what it writes or
  // what releasing the row's old subview takes away.
  c4_HandlerSeq* snapshot = nullptr;
  if (source != nullptr && NeedsSnapshot(row, source)) {
    snapshot = new c4_HandlerSeq(nullptr);
    snapshot->IncRef();
    CopyInto(*source, *snapshot);
    source = snapshot;
  }

  DropSubview(row);
  bool complete = true;
  if (source != nullptr) {
    c4_HandlerSeq* target = SubSeqAt(row);
    complete = target != nullptr && CopyInto(*source, *target);
  }
  if (snapshot != nullptr) snapshot->DecRef();
  return complete;
}

// ---- committing ----

void c4_FormatV::WriteColumns(c4_ColumnWriter& writer) {
  EnsureLoaded();
  c4_Column walks(nullptr);
  c4_Column* previous = writer.SwapWalkColumn(&walks);
  for (int row = 0; row < subviews_.GetSize(); ++row) {
    c4_HandlerSeq* sequence = SubviewOf(row);
    if (sequence == nullptr) {
      writer.PutNumber(0);
      writer.PutNumber(0);
      continue;
    }
    writer.WriteSequence(*sequence, false);
    if (sequence->RefCount() == 1 && sequence->RowCount() == 0)
      DropSubview(row);
  }
  writer.SwapWalkColumn(previous);

  const int size = walks.ColSize();
  c4_Bytes fresh;
  if (size > 0) walks.ReadRange(0, size, fresh, true);
  bool same = data_.ColSize() == size;
  if (same && size > 0) {
    c4_Bytes stored;
    data_.ReadRange(0, size, stored, true);
    same = stored == fresh;
  }
  if (!same) {
    data_.PointAt(0, size);
    data_.WriteRange(0, fresh);
  }
  writer.WriteColumn(data_);
}

void c4_FormatV::SwapByteOrder() {
  EnsureLoaded();
  // A row without a nested sequence has no loaded values to convert.
  for (int row = 0; row < subviews_.GetSize(); ++row) {
    c4_HandlerSeq* sequence = SubviewOf(row);
    if (sequence != nullptr) sequence->SwapAllByteOrders();
  }
}

void c4_FormatV::ReleaseColumns() {
  if (loaded_) {
    for (int row = 0; row < subviews_.GetSize(); ++row) {
      c4_HandlerSeq* sequence = SubviewOf(row);
      if (sequence == nullptr) continue;
      sequence->ReleaseAllColumns();
      if (sequence->RefCount() == 1 && sequence->RowCount() == 0)
        DropSubview(row);
    }
  }
  ReleaseColumn(data_);
}
