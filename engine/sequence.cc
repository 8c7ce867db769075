// The generic row operations of every sequence, the property-id cache, the
// dependents list and the change-notice protocol.
//
// Protocol: an operation makes a notice on its stack; only when the sequence
// has dependents is the notice initialised, which offers it to every
// dependent (each passing it on to its own dependents); after the change the
// notice's destructor tells every dependent in the same order, each before
// its own dependents.
#include "sequence.h"

#include <cassert>
#include <cstring>
#include <new>

#include "compare.h"
#include "handler.h"

namespace {

// A private copy of a row, in a free-standing one-row sequence that maker
// supplies, owned for the copy's lifetime: what a c4_Row is, made a layer
// below the rows. Without a source: a row without columns.
class PrivateRow {
 public:
  explicit PrivateRow(c4_Sequence* maker) : cursor(maker->NewPrivateRow(), 0) {}
  PrivateRow(c4_Sequence* maker, c4_Cursor source) : PrivateRow(maker) {
    cursor.sequence->SetRowValues(0, source);
  }
  PrivateRow(const PrivateRow&) = delete;
  PrivateRow& operator=(const PrivateRow&) = delete;
  ~PrivateRow() { cursor.sequence->DecRef(); }

  c4_Cursor cursor;
};

}  // namespace

// ---- c4_DependentList ----

c4_DependentList::c4_DependentList() {}

c4_DependentList::~c4_DependentList() {}

int c4_DependentList::Count() const { return entries_.GetSize(); }

c4_Sequence* c4_DependentList::At(int index) const {
  return static_cast<c4_Sequence*>(entries_.GetAt(index));
}

void c4_DependentList::Add(c4_Sequence* dependent) {
  entries_.Append(dependent);
}

bool c4_DependentList::Remove(c4_Sequence* dependent) {
  const int count = entries_.GetSize();
  for (int i = 0; i < count; ++i) {
    if (entries_.GetAt(i) == dependent) {
      entries_.SetAt(i, entries_.GetAt(count - 1));
      entries_.RemoveAt(count - 1);
      return count > 1;
    }
  }
  return true;
}

// ---- c4_Sequence: references, dependents, cache, scratch ----

c4_Sequence::c4_Sequence()
    : refCount_(0), dependents_(nullptr), cacheLength_(0), cache_(nullptr) {}

c4_Sequence::~c4_Sequence() {
  assert(refCount_ == 0);
  DropColumnCache();
  delete dependents_;
}

void c4_Sequence::IncRef() { ++refCount_; }

void c4_Sequence::DecRef() {
  assert(refCount_ > 0);
  if (--refCount_ == 0) delete this;
}

void c4_Sequence::AttachDependent(c4_Sequence* dependent) {
  IncRef();
  if (dependents_ == nullptr) dependents_ = new c4_DependentList;
  dependents_->Add(dependent);
}

void c4_Sequence::DetachDependent(c4_Sequence* dependent) {
  if (dependents_ != nullptr && !dependents_->Remove(dependent)) {
    delete dependents_;
    dependents_ = nullptr;
  }
  DecRef();
}

int c4_Sequence::PropIdAt(int column) { return HandlerAt(column)->PropId(); }

int c4_Sequence::FindColumnOfProp(int propId) {
  if (propId < 0) return -1;
  int column = HandlerCount() - 1;
  while (column >= 0 && PropIdAt(column) != propId) --column;
  if (column < 0 || column > INT16_MAX) return column < 0 ? -1 : column;
  if (propId >= cacheLength_) {
    const int length = (propId + 8) & ~7;
    // The cache only saves the search: without memory for it, none.
    int16_t* grown = new (std::nothrow) int16_t[length];
    if (grown == nullptr) return column;
    for (int i = 0; i < length; ++i)
      grown[i] = i < cacheLength_ ? cache_[i] : -1;
    delete[] cache_;
    cache_ = grown;
    cacheLength_ = length;
  }
  cache_[propId] = int16_t(column);
  return column;
}

void c4_Sequence::DropColumnCache() {
  delete[] cache_;
  cache_ = nullptr;
  cacheLength_ = 0;
  // Dependents that show these columns (projections) cache column numbers
  // of their own that go stale with these.
  if (dependents_ != nullptr)
    for (int i = 0; i < dependents_->Count(); ++i)
      dependents_->At(i)->DropColumnCache();
}

namespace {

// Appends handler as a new column and gives its rows zero values; -1 (the
// handler deleted) when the sequence refuses it.
int AppendColumn(c4_Sequence* sequence, c4_Handler* handler) {
  const int column = sequence->AddHandler(handler);
  if (column < 0) {
    delete handler;
    return -1;
  }
  // The handler works in its owner's numbering: a derived sequence shows
  // fewer or other rows than the stored column holds.
  const int rows = sequence->HandlerOwner(column)->RowCount();
  if (rows > 0) {
    c4_Bytes zero;
    handler->ZeroValue(zero);
    handler->InsertValues(0, zero, rows);
  }
  return column;
}

}  // namespace

int c4_Sequence::ColumnOfPropAdding(const c4_Property& property) {
  if (!property.IsValid()) return -1;
  const int column = ColumnOfProp(property.Id());
  if (column >= 0) return column;
  c4_Handler* handler = MakeHandler(property);
  if (handler == nullptr) return -1;
  return AppendColumn(this, handler);
}

bool c4_Sequence::AddColumnsOf(c4_Sequence* source) {
  const int count = source->HandlerCount();
  // Mostly every column is there already (a row appended again and again).
  int present = 0;
  while (present < count &&
         ColumnOfProp(source->HandlerAt(present)->PropId()) >= 0)
    ++present;
  if (present == count) return true;
  // Every missing handler is made before any is added, so a column that
  // cannot be made refuses the whole operation with nothing changed.
  c4_PtrVector made;
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    const c4_Property& property = source->HandlerAt(i)->Property();
    if (!property.IsValid()) {
      ok = false;
      break;
    }
    if (ColumnOfProp(property.Id()) >= 0) continue;
    bool seen = false;
    for (int k = 0; k < made.GetSize() && !seen; ++k)
      seen = static_cast<c4_Handler*>(made.GetAt(k))->PropId() == property.Id();
    if (seen) continue;
    c4_Handler* handler = MakeHandler(property);
    if (handler == nullptr || made.Append(handler) < 0) {
      delete handler;
      ok = false;
    }
  }
  for (int k = 0; k < made.GetSize(); ++k) {
    c4_Handler* handler = static_cast<c4_Handler*>(made.GetAt(k));
    if (!ok) {
      delete handler;
    } else if (AppendColumn(this, handler) < 0) {
      ok = false;
    }
  }
  return ok;
}

c4_Bytes& c4_Sequence::ScratchBytes() { return scratch_; }

const char* c4_Sequence::ScratchText(const char* text) {
  if (text == nullptr) text = "";
  const size_t length = strlen(text) + 1;
  // text may lie in the scratch buffer itself: copy aside, then swap in.
  c4_Bytes copy;
  t4_byte* target = copy.Allocate(int(length));
  if (target == nullptr) return "";
  memcpy(target, text, length);
  ScratchBytes().Swap(copy);
  return reinterpret_cast<const char*>(scratch_.Contents());
}

bool c4_Sequence::ReadsColumnsOf(c4_Sequence* owner) {
  if (owner == this) return true;
  const int columns = HandlerCount();
  for (int i = 0; i < columns; ++i)
    if (HandlerOwner(i) == owner) return true;
  return false;
}

// ---- base behaviour of the virtual operations ----

int c4_Sequence::CompareRows(int row, c4_Sequence* other, int otherRow) {
  const int columns = HandlerCount();
  for (int c = 0; c < columns; ++c) {
    c4_Handler* handler = HandlerAt(c);
    const int mapped = MapRowTo(row, HandlerOwner(c));
    c4_Bytes value;
    ValueOf(*handler, *other, otherRow, value);
    const int result = CompareAt(*handler, mapped, value);
    if (result != 0) return result;
  }
  return 0;
}

// ---- values moved between handlers and sequences ----

void ValueOf(const c4_Handler& handler, c4_Sequence& other, int row,
             c4_Bytes& out) {
  // A column of the same name and another type holds no value of this
  // one: its bytes are never read as this type (a text read as a subview
  // would be followed as a pointer).
  const int column = other.ColumnOfProp(handler.PropId());
  const bool fits =
      column >= 0 && other.HandlerAt(column)->Type() == handler.Type();
  if (!fits || !other.GetValue(row, handler.PropId(), out))
    handler.ZeroValue(out);
}

void MoveValue(c4_Handler& handler, int from, int to) {
  if (from == to) return;
  c4_Bytes value;
  handler.CopyValue(from, value);
  value.TakePrivateCopy();
  const int target = to > from ? to - 1 : to;
  if (handler.Type() != 'V') {
    handler.RemoveValues(from, 1);
    handler.InsertValues(target, value, 1);
    return;
  }
  // Removing a subview row cuts its nested sequence off the storage (its
  // stored columns are dropped), and inserting ignores the value: keep a
  // free-standing copy of the subview and store that back.
  c4_Sequence* nested = nullptr;
  if (value.Size() >= int(sizeof nested))
    memcpy(&nested, value.Contents(), sizeof nested);
  c4_Sequence* const copy = nested != nullptr ? DeepCopyOf(*nested) : nullptr;
  handler.RemoveValues(from, 1);
  c4_Bytes empty;
  handler.ZeroValue(empty);
  handler.InsertValues(target, empty, 1);
  if (copy != nullptr) {
    handler.StoreValue(target, c4_Bytes(&copy, sizeof copy));
    copy->DecRef();
  }
}

c4_Sequence* DeepCopyOf(c4_Sequence& source) {
  c4_Sequence* const copy = source.NewFreeSequence();
  const int columns = source.HandlerCount();
  for (int c = 0; c < columns; ++c)
    copy->ColumnOfPropAdding(source.PropertyAt(c));
  const int rows = source.RowCount();
  if (rows <= 0) return copy;
  // The copy is new, so no row of source reads its columns: the rows go in
  // empty, then take source's values one by one.
  const PrivateRow empty(copy);
  if (!copy->InsertRows(0, empty.cursor, rows)) return copy;
  for (int i = 0; i < rows; ++i)
    if (!copy->SetRowValues(i, c4_Cursor(&source, i))) break;
  return copy;
}

bool c4_Sequence::NarrowSearch(c4_Sequence*, int, int&, int&) { return true; }

int c4_Sequence::MapRowTo(int row, const c4_Sequence* target) {
  return target == this ? row : -1;
}

const char* c4_Sequence::StructureText() { return nullptr; }

int c4_Sequence::ValueSize(int row, int propId) {
  const int column = ColumnOfProp(propId);
  return column < 0 ? -1 : HandlerAt(column)->ValueSize(row);
}

bool c4_Sequence::GetValueOfType(int row, const c4_Property& property,
                                 c4_Bytes& out) {
  const int column = ColumnOfProp(property.Id());
  if (column < 0 || HandlerAt(column)->Type() != property.Type()) return false;
  return GetValue(row, property.Id(), out);
}

bool c4_Sequence::GetValue(int row, int propId, c4_Bytes& out) {
  const int column = ColumnOfProp(propId);
  if (column < 0) return false;
  HandlerAt(column)->CopyValue(row, out);
  return true;
}

c4_ChangeNotice* c4_Sequence::BeforeChange(c4_ChangeNotice&) { return nullptr; }

void c4_Sequence::AfterChange(c4_ChangeNotice&) {}

c4_TreeOwner* c4_Sequence::Persister() { return nullptr; }

void c4_Sequence::ColumnsChangedBeneath() {
  DropColumnCache();
  TellColumnsChanged();
}

void c4_Sequence::TellColumnsChanged() {
  if (dependents_ == nullptr) return;
  // Each dependent is told by index: hearing it changes no list of
  // dependents.
  for (int i = 0; i < dependents_->Count(); ++i)
    dependents_->At(i)->ColumnsChangedBeneath();
}

namespace {

// The source value of column i (whose handler is given) of source's row,
// referring to its memory.
c4_Bytes SourceValue(c4_Sequence* source, int sourceRow, int i,
                     c4_Handler* handler) {
  // Every sequence maps a row onto itself unchanged.
  c4_Sequence* owner = source->HandlerOwner(i);
  const int mapped =
      owner == source ? sourceRow : source->MapRowTo(sourceRow, owner);
  int length = 0;
  const t4_byte* value = handler->FetchValue(mapped, length);
  return c4_Bytes(value, length);
}

// A subview column only takes subview values: anything else in the bytes
// would be taken for a sequence pointer.
bool Compatible(c4_Handler* target, c4_Handler* source) {
  return (target->Type() == 'V') == (source->Type() == 'V');
}

// Calls put(column, value, fromSource) for every column of target: with the
// source row's value for the columns source has (its zero value where the
// types do not fit, fromSource false), with the zero value for the others.
// REQUIRES: target has a column for every property of source.
template <class Put>
void ForEachColumnValue(c4_Sequence* target, c4_Cursor source, Put put) {
  c4_Sequence* from = source.sequence;
  const int sourceColumns = from->HandlerCount();
  for (int i = 0; i < sourceColumns; ++i) {
    c4_Handler* sourceHandler = from->HandlerAt(i);
    c4_Handler* column =
        target->HandlerAt(target->ColumnOfProp(sourceHandler->PropId()));
    c4_Bytes value = SourceValue(from, source.index, i, sourceHandler);
    const bool fits = Compatible(column, sourceHandler);
    if (!fits) column->ZeroValue(value);
    put(column, value, fits);
  }
  if (sourceColumns >= target->HandlerCount()) return;
  const int columns = target->HandlerCount();
  for (int c = 0; c < columns; ++c) {
    c4_Handler* column = target->HandlerAt(c);
    // A source without columns (the empty row every growth inserts) holds
    // none of them: no lookup needed.
    if (sourceColumns > 0 && from->ColumnOfProp(column->PropId()) >= 0)
      continue;
    c4_Bytes zero;
    column->ZeroValue(zero);
    put(column, zero, false);
  }
}

// Whether some column of sequence is held by another sequence.
bool ShowsOtherColumns(c4_Sequence* sequence) {
  const int columns = sequence->HandlerCount();
  for (int c = 0; c < columns; ++c)
    if (sequence->HandlerOwner(c) != sequence) return true;
  return false;
}

// Writes source's values into target's row through target's own SetValue,
// one property at a time: first those target lacks, then target's columns
// from the last to the first (the zero value where source lacks one). True
// when every write was taken.
bool SetValuesOneByOne(c4_Sequence* target, int row, c4_Cursor source) {
  // A private copy: the writes may move or overwrite the source row.
  const PrivateRow privateCopy(target, source);
  const c4_Cursor copy = privateCopy.cursor;
  c4_Sequence* from = copy.sequence;
  bool ok = true;
  const auto write = [&](const c4_Property& property) {
    c4_Bytes value;
    // A missing value stays empty, which SetValue stores as the zero value.
    if (from->GetValue(copy.index, property.Id(), value))
      value.TakePrivateCopy();
    ok = target->SetValue(row, property, value) && ok;
  };
  const int columns = target->HandlerCount();
  const int sourceColumns = from->HandlerCount();
  for (int i = 0; i < sourceColumns; ++i) {
    const c4_Property& property = from->HandlerAt(i)->Property();
    if (target->ColumnOfProp(property.Id()) < 0) write(property);
  }
  for (int c = columns - 1; c >= 0; --c) {
    // Copied: a write may add a column and move the handler list.
    const c4_Property property = target->HandlerAt(c)->Property();
    write(property);
  }
  return ok;
}

// Whether every column of target can take count more copies of the values
// source's row gives it. REQUIRES: as ForEachColumnValue.
bool ColumnsCanTake(c4_Sequence* target, c4_Cursor source, int count) {
  bool ok = true;
  ForEachColumnValue(target, source,
                     [&](c4_Handler* column, const c4_Bytes& value, bool) {
                       ok = ok && column->CanInsert(value, count);
                     });
  return ok;
}

// Whether source holds exactly target's columns, in target's order, each
// of its own and none of subviews: a row built for the view and appended
// again and again. Its values go straight to their columns, with nothing
// to add, map or pad.
bool SameColumns(c4_Sequence* target, c4_Sequence* source) {
  const int columns = target->HandlerCount();
  if (source == target || source->HandlerCount() != columns) return false;
  for (int c = 0; c < columns; ++c) {
    if (!GivesStraightTo(target->HandlerAt(c), source->HandlerAt(c), source, c))
      return false;
  }
  return true;
}

}  // namespace

bool c4_Sequence::InsertRows(int row, c4_Cursor source, int count) {
  if (count <= 0) return true;
  c4_Sequence* from = source.sequence;
  const bool same = SameColumns(this, from);
  // A row of this very sequence would be shifted, overwritten or freed under
  // the copy: copy it privately first.
  if (!same && from->ReadsColumnsOf(this)) {
    const PrivateRow snapshot(this, source);
    return c4_Sequence::InsertRows(row, snapshot.cursor, count);
  }
  // Columns are added, padded to the old row count, before the count grows.
  if (!same && !AddColumnsOf(from)) return false;
  // A row count that some column cannot follow is refused before anything
  // is told or changed: the columns would be left short of the rows.
  // Inserts that stay below kRowsEveryColumnHolds, every append of a row
  // among them, skip asking the columns.
  if (int64_t(RowCount()) + count > kRowsEveryColumnHolds &&
      (int64_t(RowCount()) + count > INT32_MAX ||
       !ColumnsCanTake(this, source, count)))
    return false;

  const auto insert = [&] {
    SetRowCount(RowCount() + count);
    if (same) {
      const int columns = HandlerCount();
      for (int c = 0; c < columns; ++c) {
        int length = 0;
        const t4_byte* value =
            from->HandlerAt(c)->FetchValue(source.index, length);
        HandlerAt(c)->InsertValues(row, c4_Bytes(value, length), count);
      }
      return;
    }
    ForEachColumnValue(
        this, source,
        [&](c4_Handler* column, const c4_Bytes& value, bool fromSource) {
          if (column->Type() != 'V') {
            column->InsertValues(row, value, count);
            return;
          }
          // Each new row gets its own copy of the source subview.
          c4_Bytes empty;
          column->ZeroValue(empty);
          column->InsertValues(row, empty, count);
          if (fromSource)
            for (int k = 0; k < count; ++k) column->StoreValue(row + k, value);
        });
  };
  // Without dependents no notice is made: nobody would hear it.
  if (dependents_ == nullptr) {
    insert();
    return true;
  }
  c4_ChangeNotice notice(this);
  notice.InitInsertRows(row, &source, count);
  insert();
  return true;
}

bool c4_Sequence::RemoveRows(int row, int count) {
  if (count <= 0) return true;
  c4_ChangeNotice notice(this);
  if (dependents_ != nullptr) notice.InitRemoveRows(row, count);
  SetRowCount(RowCount() - count);
  const int columns = HandlerCount();
  for (int c = 0; c < columns; ++c) HandlerAt(c)->RemoveValues(row, count);
  return true;
}

bool c4_Sequence::MoveRow(int from, int to) {
  c4_ChangeNotice notice(this);
  if (dependents_ != nullptr) notice.InitMoveRow(from, to);
  const int columns = HandlerCount();
  for (int c = 0; c < columns; ++c) MoveValue(*HandlerAt(c), from, to);
  return true;
}

bool c4_Sequence::SetValue(int row, const c4_Property& property,
                           const c4_Bytes& value) {
  const int column = ColumnOfPropAdding(property);
  if (column < 0) return false;
  c4_Handler* handler = HandlerAt(column);
  // A subview column takes its bytes for a sequence pointer: only a subview
  // property may store into it.
  if (handler->Type() == 'V' && property.Type() != 'V') return false;
  if (dependents_ == nullptr && value.Size() != 0) {
    handler->StoreValue(row, value);
    return true;
  }
  c4_Bytes stored = value;
  if (stored.Size() == 0) handler->ZeroValue(stored);

  c4_ChangeNotice notice(this);
  if (dependents_ != nullptr) {
    // Dependents read values while they hear of the change, which may reuse
    // the memory the value lies in.
    stored.TakePrivateCopy();
    notice.InitSetValue(row, property.Id(), &stored);
  }
  handler->StoreValue(row, stored);
  return true;
}

bool c4_Sequence::ResizeTo(int n) {
  // No shortcut for a sequence without columns: a projection may show none
  // of the columns beneath, whose values must grow and shrink with the
  // rows, and dependents must hear of the change.
  const int change = n - RowCount();
  if (change > 0) {
    // One empty row serves every growth (an append grows by a row each
    // time): it has no columns, and an insert only reads its source.
    // Plain process-wide data, reachable to the end.
    static c4_Sequence* const empty = NewPrivateRow();
    return InsertRows(RowCount(), c4_Cursor(empty, 0), change);
  }
  if (change < 0) return RemoveRows(n, -change);
  return true;
}

bool c4_Sequence::SetRowValues(int row, c4_Cursor source) {
  if (source.sequence->ReadsColumnsOf(this)) {
    const PrivateRow snapshot(this, source);
    return c4_Sequence::SetRowValues(row, snapshot.cursor);
  }
  c4_Sequence* from = source.sequence;
  // A sequence showing another's columns (a filter, sort or projection)
  // numbers its rows its own way and decides itself what a write does:
  // stored straight into the columns, values would land in the wrong row of
  // the sequence beneath, add columns there and bypass its notices.
  if (ShowsOtherColumns(this)) return SetValuesOneByOne(this, row, source);
  if (!AddColumnsOf(from)) return false;

  c4_ChangeNotice notice(this);
  if (dependents_ != nullptr) notice.InitSetRow(row, &source);

  // From the last column to the first: a computed view that moves a row when
  // a key is written (an ordered view) keeps its keys in its first columns,
  // so they go last and no later value lands in a row that has moved.
  for (int c = HandlerCount() - 1; c >= 0; --c) {
    c4_Handler* column = HandlerAt(c);
    const int sourceColumn = from->ColumnOfProp(column->PropId());
    c4_Bytes value;
    if (sourceColumn >= 0)
      value = SourceValue(from, source.index, sourceColumn,
                          from->HandlerAt(sourceColumn));
    if (sourceColumn < 0 || !Compatible(column, from->HandlerAt(sourceColumn)))
      column->ZeroValue(value);
    column->StoreValue(row, value);
  }
  return true;
}

// ---- c4_ChangeNotice ----

c4_ChangeNotice::c4_ChangeNotice(c4_Sequence* origin)
    : origin(origin),
      chain(nullptr),
      next(nullptr),
      kind(kNone),
      row(0),
      propId(0),
      count(0),
      cursor(nullptr),
      bytes(nullptr) {}

c4_ChangeNotice::~c4_ChangeNotice() {
  if (kind != kNone) {
    for (int i = 0;; ++i) {
      c4_DependentList* dependents = origin->Dependents();
      if (dependents == nullptr || i >= dependents->Count()) break;
      c4_Sequence* dependent = dependents->At(i);
      dependent->AfterChange(*this);
      if (chain != nullptr && chain->origin == dependent) {
        c4_ChangeNotice* head = chain;
        chain = head->next;
        head->next = nullptr;
        delete head;
      }
    }
  }
  // Notices whose dependent went away during the change are still ours.
  while (chain != nullptr) {
    c4_ChangeNotice* head = chain;
    chain = head->next;
    head->next = nullptr;
    head->kind = kNone;
    delete head;
  }
}

void c4_ChangeNotice::InitSetRow(int row_, c4_Cursor* source) {
  kind = kSetRow;
  row = row_;
  cursor = source;
  Offer();
}

void c4_ChangeNotice::InitInsertRows(int row_, c4_Cursor* source, int count_) {
  kind = kInsertRows;
  row = row_;
  cursor = source;
  count = count_;
  Offer();
}

void c4_ChangeNotice::InitRemoveRows(int row_, int count_) {
  kind = kRemoveRows;
  row = row_;
  count = count_;
  Offer();
}

void c4_ChangeNotice::InitMoveRow(int from, int to) {
  kind = kMoveRow;
  row = from;
  count = to;
  Offer();
}

void c4_ChangeNotice::InitSetValue(int row_, int propId_, c4_Bytes* value) {
  kind = kSetValue;
  row = row_;
  propId = propId_;
  bytes = value;
  Offer();
}

void c4_ChangeNotice::Offer() {
  c4_DependentList* dependents = origin->Dependents();
  if (dependents == nullptr) return;
  c4_ChangeNotice* last = nullptr;
  for (int i = 0; i < dependents->Count(); ++i) {
    c4_ChangeNotice* returned = dependents->At(i)->BeforeChange(*this);
    if (returned == nullptr) continue;
    assert(returned->origin == dependents->At(i));
    if (last == nullptr)
      chain = returned;
    else
      last->next = returned;
    last = returned;
  }
}

// ---- c4_DerivedSeq ----

c4_DerivedSeq::c4_DerivedSeq(c4_Sequence* underlying)
    : underlying_(underlying) {
  underlying_->AttachDependent(this);
}

c4_DerivedSeq::~c4_DerivedSeq() { underlying_->DetachDependent(this); }

int c4_DerivedSeq::MapRowTo(int row, const c4_Sequence* target) {
  return target == this ? row : underlying_->MapRowTo(row, target);
}

int c4_DerivedSeq::RowCount() { return underlying_->RowCount(); }

int c4_DerivedSeq::HandlerCount() { return underlying_->HandlerCount(); }

c4_Handler* c4_DerivedSeq::HandlerAt(int column) {
  return underlying_->HandlerAt(column);
}

c4_Sequence* c4_DerivedSeq::HandlerOwner(int column) {
  return underlying_->HandlerOwner(column);
}

int c4_DerivedSeq::AddHandler(c4_Handler* handler) {
  return underlying_->AddHandler(handler);
}

c4_Handler* c4_DerivedSeq::MakeHandler(const c4_Property& property) {
  return underlying_->MakeHandler(property);
}

c4_ChangeNotice* c4_DerivedSeq::BeforeChange(c4_ChangeNotice& incoming) {
  if (Dependents() == nullptr) return nullptr;
  c4_ChangeNotice* notice = new c4_ChangeNotice(this);
  switch (incoming.kind) {
    case c4_ChangeNotice::kSetRow:
      notice->InitSetRow(incoming.row, incoming.cursor);
      break;
    case c4_ChangeNotice::kInsertRows:
      notice->InitInsertRows(incoming.row, incoming.cursor, incoming.count);
      break;
    case c4_ChangeNotice::kRemoveRows:
      notice->InitRemoveRows(incoming.row, incoming.count);
      break;
    case c4_ChangeNotice::kMoveRow:
      notice->InitMoveRow(incoming.row, incoming.count);
      break;
    case c4_ChangeNotice::kSetValue:
      notice->InitSetValue(incoming.row, incoming.propId, incoming.bytes);
      break;
    default:
      break;
  }
  return notice;
}

void c4_DerivedSeq::SetRowCount(int count) { underlying_->SetRowCount(count); }

c4_Sequence* c4_DerivedSeq::NewPrivateRow() {
  return underlying_->NewPrivateRow();
}

c4_Sequence* c4_DerivedSeq::NewFreeSequence() {
  return underlying_->NewFreeSequence();
}
