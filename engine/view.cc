// Views (handles holding one reference on a sequence), their basic row and
// column operations and searches, free-standing rows, and typed access to
// one value of one row.
#include "view.h"

#include <cassert>
#include <cstring>
#include <typeinfo>

#include "column.h"
#include "compare.h"
#include "description.h"
#include "format_number.h"
#include "stored_sequence.h"

namespace {

// A view on a sequence made here holds the first reference on it.
c4_Sequence* Hold(c4_Sequence* sequence) {
  if (sequence == nullptr) return NewFreeStandingSequence();
  sequence->IncRef();
  return sequence;
}

// The stored sequence behind view when its every column is a stored format
// of its own, else null (derived and computed views, whose rows cannot be
// exchanged in place).
c4_HandlerSeq* StoredSequenceOf(const c4_View& view) {
  c4_HandlerSeq* stored = dynamic_cast<c4_HandlerSeq*>(view.Sequence());
  if (stored == nullptr) return nullptr;
  const int columns = stored->HandlerCount();
  for (int c = 0; c < columns; ++c) {
    c4_FormatHandler* format =
        dynamic_cast<c4_FormatHandler*>(stored->HandlerAt(c));
    if (format == nullptr || &format->Owner() != stored) return nullptr;
  }
  return stored;
}

// Stores a copy of view into a subview cell.
void StoreSubview(c4_Handler* handler, int row, const c4_View& view) {
  c4_Sequence* sequence = view.Sequence();
  handler->StoreValue(row, c4_Bytes(&sequence, sizeof sequence));
}

// Exchanges sequence's row with other's otherRow: values by private copy,
// subviews through the subview format's store (a copy when both hold rows).
// REQUIRES: sequence.SameLayout(other).
void ExchangeRows(c4_HandlerSeq& sequence, int row, c4_HandlerSeq& other,
                  int otherRow) {
  assert(sequence.SameLayout(other));
  const int columns = sequence.HandlerCount();
  for (int c = 0; c < columns; ++c) {
    c4_Handler* mine = sequence.HandlerAt(c);
    c4_Handler* theirs = other.HandlerAt(c);
    if (!sequence.IsNestedColumn(c)) {
      c4_Bytes a, b;
      mine->CopyValue(row, a);
      a.TakePrivateCopy();
      theirs->CopyValue(otherRow, b);
      b.TakePrivateCopy();
      mine->StoreValue(row, b);
      theirs->StoreValue(otherRow, a);
      continue;
    }
    if (&sequence == &other && row == otherRow) continue;
    // Subviews trade places through the format's own store, which copies a
    // foreign sequence into the row and cuts the row's old one off. An empty
    // side needs no copy of its own; otherwise one side is copied aside
    // first, since storing over it empties it.
    c4_View a(sequence.SubviewAt(c, row));
    c4_View b(other.SubviewAt(c, otherRow));
    c4_Sequence* none = nullptr;
    const c4_Bytes noSubview(&none, sizeof none);
    if (b.RowCount() == 0) {
      StoreSubview(theirs, otherRow, a);
      mine->StoreValue(row, noSubview);
    } else if (a.RowCount() == 0) {
      StoreSubview(mine, row, b);
      theirs->StoreValue(otherRow, noSubview);
    } else {
      const c4_View saved = a.DeepCopy();
      StoreSubview(mine, row, b);
      StoreSubview(theirs, otherRow, saved);
    }
  }
}

}  // namespace

// ---- construction ----

c4_View::c4_View() : sequence_(Hold(nullptr)) {}

c4_View::c4_View(c4_Sequence* sequence) : sequence_(Hold(sequence)) {}

c4_View::c4_View(const c4_Property& property) : sequence_(Hold(nullptr)) {
  sequence_->ColumnOfPropAdding(property);
}

c4_View::c4_View(const c4_View& other) : sequence_(other.sequence_) {
  sequence_->IncRef();
}

c4_View::~c4_View() { sequence_->DecRef(); }

c4_View& c4_View::operator=(const c4_View& other) {
  if (other.sequence_ != sequence_) {
    other.sequence_->IncRef();
    sequence_->DecRef();
    sequence_ = other.sequence_;
  }
  return *this;
}

// ---- basic operations ----

const c4_Property& c4_View::PropertyAt(int column) const {
  return sequence_->HandlerAt(column)->Property();
}

int c4_View::ColumnByName(const char* name) const {
  const int columns = sequence_->HandlerCount();
  for (int c = 0; c < columns; ++c)
    if (StrCompareNoCase(PropertyAt(c).Name(), name) == 0) return c;
  return -1;
}

int c4_View::EnsureProperty(const c4_Property& property) const {
  return sequence_->ColumnOfPropAdding(property);
}

bool c4_View::GetColumnValue(int row, int column, c4_Bytes& out) const {
  return sequence_->GetValue(row, PropertyAt(column).Id(), out);
}

bool c4_View::FetchValue(int row, const c4_Property& property,
                         const t4_byte*& bytes, int& length,
                         c4_Bytes& holder) const {
  const int column = sequence_->ColumnOfProp(property.Id());
  if (column < 0) return false;
  // Exactly the stored sequence, whose GetValue is its handler's fetch:
  // derived sequences map rows or columns on the way.
  if (typeid(*sequence_) == typeid(c4_HandlerSeq)) {
    bytes = sequence_->HandlerAt(column)->FetchValue(row, length);
    return true;
  }
  if (!sequence_->GetValue(row, property.Id(), holder)) return false;
  bytes = holder.Contents();
  length = holder.Size();
  return true;
}

void c4_View::GetInts(const c4_Property& property, int first, int count,
                      int32_t* out) const {
  const int column =
      property.IsValid() ? sequence_->ColumnOfProp(property.Id()) : -1;
  c4_FormatX* stored = c4_FormatX::OwnIntColumn(sequence_, column);
  if (stored != nullptr) {
    stored->GetInts(first, count, out);
    return;
  }
  for (int i = 0; i < count; ++i)
    out[i] = c4_PropRef(sequence_, first + i, property).GetInt();
}

bool c4_View::SetColumnValue(int row, int column, const c4_Bytes& value) const {
  const c4_Property property = PropertyAt(column);
  return sequence_->SetValue(row, property, value);
}

bool c4_View::SetRowGrowing(int row, c4_Cursor source) const {
  if (row >= sequence_->RowCount() && !sequence_->ResizeTo(row + 1))
    return false;
  return sequence_->SetRowValues(row, source);
}

int c4_View::AppendRow(c4_Cursor source) const {
  const int row = sequence_->RowCount();
  return sequence_->InsertRows(row, source, 1) ? row : -1;
}

bool c4_View::InsertViewAt(int row, const c4_View& other) const {
  const int count = other.RowCount();
  if (count <= 0) return true;
  // Inserting moves the rows that other shows when it reads this view's
  // columns: copy them first.
  if (other.sequence_->ReadsColumnsOf(sequence_))
    return InsertViewAt(row, other.DeepCopy());
  c4_Row empty;
  if (!sequence_->InsertRows(row, empty, count)) return false;
  for (int i = 0; i < count; ++i)
    if (!sequence_->SetRowValues(row + i, other[i])) return false;
  return true;
}

c4_View c4_View::Clone() const {
  c4_View result;
  const int columns = sequence_->HandlerCount();
  for (int c = 0; c < columns; ++c)
    result.sequence_->ColumnOfPropAdding(PropertyAt(c));
  return result;
}

c4_View c4_View::CloneAdd(const c4_Property& property) const {
  c4_View result = Clone();
  result.EnsureProperty(property);
  return result;
}

c4_View c4_View::DeepCopy() const {
  c4_Sequence* copy = DeepCopyOf(*sequence_);
  const c4_View result(copy);
  copy->DecRef();
  return result;
}

bool c4_View::MoveRowsTo(int from, int count, c4_View& destination,
                         int destinationRow) const {
  if (count < 0) count = RowCount() - from;
  if (destinationRow < 0) destinationRow = destination.RowCount();
  if (count <= 0) return true;
  // Rows are exchanged column by column and subviews by pointer, which is
  // only sound between stored sequences of one layout and one storage.
  c4_HandlerSeq* source = StoredSequenceOf(*this);
  c4_HandlerSeq* target = StoredSequenceOf(destination);
  if (source == nullptr || target == nullptr || !source->SameLayout(*target) ||
      source->Persister() != target->Persister())
    return false;
  const bool within = source == target;
  // A destination inside the moved block leaves every row where it is.
  if (within && destinationRow > from && destinationRow < from + count)
    return true;

  c4_Row empty;
  if (!target->InsertRows(destinationRow, empty, count)) return false;
  if (within && destinationRow <= from) from += count;
  for (int i = 0; i < count; ++i) {
    const c4_Cursor moved(source, from + i);
    // Dependents of the destination must hear of the values arriving, and
    // must not compare against rows that an exchange left half-changed: a
    // copy announces the row and leaves the rows to be removed as they are.
    if (target->Dependents() != nullptr) {
      if (!target->SetRowValues(destinationRow + i, moved)) return false;
    } else {
      ExchangeRows(*source, from + i, *target, destinationRow + i);
    }
  }
  return source->RemoveRows(from, count);
}

bool c4_View::SameStoredLayout(const c4_View& other) const {
  c4_Sequence* sequences[2] = {sequence_, other.sequence_};
  c4_HandlerSeq* stored[2];
  for (int k = 0; k < 2; ++k) {
    c4_Sequence* sequence = sequences[k];
    if (sequence->HandlerCount() < 1 || sequence->HandlerOwner(0) != sequence)
      return false;
    stored[k] = dynamic_cast<c4_HandlerSeq*>(sequence);
    if (stored[k] == nullptr || stored[k]->FieldNode() == nullptr ||
        stored[k]->HandlerCount() != stored[k]->FieldCount() ||
        stored[k]->Persister() == nullptr)
      return false;
  }
  if (stored[0]->Persister() != stored[1]->Persister()) return false;
  return stored[0]->FieldNode()->Describe(true) ==
         stored[1]->FieldNode()->Describe(true);
}

// ---- searches and comparisons ----

int c4_View::RowIndexOf(c4_Cursor cursor) const {
  return cursor.sequence->MapRowTo(cursor.index, sequence_);
}

int c4_View::NarrowSearch(c4_Cursor key, int& pos, int& count) const {
  return sequence_->NarrowSearch(key.sequence, key.index, pos, count) ? 0 : -1;
}

int c4_View::Find(c4_Cursor key, int start) const {
  if (start < 0) start = 0;
  const c4_Row copy(key);
  c4_Sequence* keys = copy.sequence;
  int pos = start;
  int count = sequence_->RowCount() - start;
  if (count <= 0 || !sequence_->NarrowSearch(keys, 0, pos, count)) return -1;
  const int columns = keys->HandlerCount();
  for (int r = pos; r < pos + count; ++r) {
    bool match = true;
    for (int c = 0; c < columns && match; ++c) {
      c4_Handler* handler = keys->HandlerAt(c);
      c4_Bytes value;
      ValueOf(*handler, *sequence_, r, value);
      match = CompareAt(*handler, 0, value) == 0;
    }
    if (match) return r;
  }
  return -1;
}

int c4_View::BinarySearch(c4_Cursor key) const {
  int lo = -1;
  int hi = sequence_->RowCount();
  while (hi != lo + 1) {
    const int mid = (lo + hi) >> 1;
    if (sequence_->CompareRows(mid, key.sequence, key.index) < 0)
      lo = mid;
    else
      hi = mid;
  }
  return hi;
}

int c4_View::Locate(c4_Cursor key, int* pos) const {
  const int rows = sequence_->RowCount();
  int lo = -1;
  int hi = rows;
  while (hi != lo + 1) {
    const int mid = (lo + hi) >> 1;
    if (key.sequence->CompareRows(key.index, sequence_, mid) <= 0)
      hi = mid;
    else
      lo = mid;
  }
  const int first = hi;
  if (pos != nullptr) *pos = first;
  if (first == rows ||
      key.sequence->CompareRows(key.index, sequence_, first) != 0)
    return 0;
  lo = -1;
  hi = rows;
  while (hi != lo + 1) {
    const int mid = (lo + hi) >> 1;
    if (key.sequence->CompareRows(key.index, sequence_, mid) < 0)
      hi = mid;
    else
      lo = mid;
  }
  return hi - first;
}

int c4_View::CompareViews(const c4_View& a, const c4_View& b) {
  if (a.sequence_ == b.sequence_) return 0;
  const int rowsA = a.RowCount();
  const int rowsB = b.RowCount();
  for (int i = 0; i < rowsA && i < rowsB; ++i) {
    const int c = a.sequence_->CompareRows(i, b.sequence_, i);
    if (c != 0) return c < 0 ? -1 : +1;
  }
  if (rowsA == rowsB) return 0;
  return rowsA > rowsB ? +1 : -1;
}

// ---- c4_Row ----

c4_Cursor c4_Row::MakePrivateRow() { return c4_Cursor(NewRowSequence(), 0); }

void c4_Row::DropPrivateRow() {
  sequence->DecRef();
  sequence = nullptr;
}

c4_Row::c4_Row() : c4_Cursor(MakePrivateRow()) {}

c4_Row::c4_Row(const c4_Row& other) : c4_Cursor(MakePrivateRow()) {
  *this = other;
}

c4_Row::c4_Row(c4_Cursor source) : c4_Cursor(MakePrivateRow()) {
  *this = source;
}

c4_Row::~c4_Row() { DropPrivateRow(); }

c4_Row& c4_Row::operator=(const c4_Row& other) {
  return *this = static_cast<c4_Cursor>(other);
}

c4_Row& c4_Row::operator=(c4_Cursor source) {
  if (source != static_cast<c4_Cursor>(*this))
    sequence->SetRowValues(0, source);
  return *this;
}

void c4_Row::AppendValues(c4_Cursor source) {
  c4_Sequence* from = source.sequence;
  const int columns = from->HandlerCount();
  for (int i = 0; i < columns; ++i) {
    c4_Handler* handler = from->HandlerAt(i);
    c4_Bytes value;
    handler->CopyValue(from->MapRowTo(source.index, from->HandlerOwner(i)),
                       value);
    // The source may be this row, whose column the store overwrites.
    value.TakePrivateCopy();
    const c4_Property property = handler->Property();
    // A subview column takes only subview values (the bytes are taken for a
    // sequence pointer), and a subview value means nothing elsewhere.
    const int column = sequence->ColumnOfProp(property.Id());
    if (column >= 0 && (sequence->HandlerAt(column)->Type() == 'V') !=
                           (handler->Type() == 'V'))
      value = c4_Bytes();
    sequence->SetValue(0, property, value);
  }
}

c4_Row operator+(c4_Cursor a, c4_Cursor b) {
  c4_Row result(a);
  result.AppendValues(b);
  return result;
}

// ---- c4_PropRef ----

namespace {

// The value of the reference's row, false when the column is missing.
bool Fetch(c4_Sequence* sequence, int row, const c4_Property& property,
           c4_Bytes& out) {
  return property.IsValid() && sequence->GetValue(row, property.Id(), out);
}

}  // namespace

template <class Number>
Number c4_PropRef::GetNumber() const {
  c4_Bytes value;
  Number result = 0;
  if (!Fetch(sequence_, row_, property_, value)) return result;
  // A value shorter than the number reads zero-extended.
  const int n =
      value.Size() < int(sizeof result) ? value.Size() : int(sizeof result);
  if (n > 0) memcpy(&result, value.Contents(), size_t(n));
  return result;
}

c4_PropRef::c4_PropRef(c4_Sequence* sequence, int row,
                       const c4_Property& property)
    : sequence_(sequence), row_(row), property_(property) {}

c4_PropRef::c4_PropRef(c4_Cursor cursor, const c4_Property& property)
    : sequence_(cursor.sequence), row_(cursor.index), property_(property) {}

int32_t c4_PropRef::GetInt() const {
  // A stored sequence's own I column is read straight from its entries,
  // with no fetch into bytes: the read a scan makes on every row.
  if (property_.IsValid()) {
    c4_FormatX* column = c4_FormatX::OwnIntColumn(
        sequence_, sequence_->ColumnOfProp(property_.Id()));
    if (column != nullptr && row_ >= 0 && row_ < column->Column().RowCount())
      return column->IntAt(row_);
  }
  return GetNumber<int32_t>();
}

int32_t c4_PropRef::IntOfColumn(c4_Sequence* sequence, int row, int column) {
  c4_FormatX* stored = c4_FormatX::OwnIntColumn(sequence, column);
  if (stored != nullptr && row >= 0 && row < stored->Column().RowCount())
    return stored->IntAt(row);
  return c4_PropRef(sequence, row, sequence->PropertyAt(column)).GetInt();
}

int64_t c4_PropRef::GetLong() const { return GetNumber<int64_t>(); }

float c4_PropRef::GetFloat() const { return GetNumber<float>(); }

double c4_PropRef::GetDouble() const { return GetNumber<double>(); }

const char* c4_PropRef::GetString() const {
  c4_Bytes value;
  if (!Fetch(sequence_, row_, property_, value) || value.Size() <= 0) return "";
  const t4_byte* bytes = value.Contents();
  if (bytes[value.Size() - 1] == 0) {
    // A value held inside the local c4_Bytes dies on return; it cannot lie
    // in the scratch buffer, so a scratch copy is safe.
    const uintptr_t local = reinterpret_cast<uintptr_t>(&value);
    const uintptr_t at = reinterpret_cast<uintptr_t>(bytes);
    if (at >= local && at < local + sizeof value)
      return sequence_->ScratchText(reinterpret_cast<const char*>(bytes));
    return reinterpret_cast<const char*>(bytes);
  }
  // Not terminated (another type read as text): terminate a private copy.
  // The value may lie in the scratch buffer, so build the copy aside first.
  c4_Bytes terminated;
  t4_byte* target = terminated.Allocate(value.Size() + 1);
  if (target == nullptr) return "";
  memcpy(target, bytes, size_t(value.Size()));
  target[value.Size()] = 0;
  sequence_->ScratchBytes().Swap(terminated);
  return reinterpret_cast<const char*>(sequence_->ScratchBytes().Contents());
}

c4_Bytes c4_PropRef::GetBytes() const {
  c4_Bytes value;
  if (!Fetch(sequence_, row_, property_, value)) return c4_Bytes();
  return value;
}

c4_View c4_PropRef::GetView() const {
  c4_Sequence* nested = nullptr;
  const int column =
      property_.IsValid() ? sequence_->ColumnOfProp(property_.Id()) : -1;
  // Only a subview column holds sequence pointers: the bytes of a column of
  // another type under the same name would be taken for one.
  c4_Bytes value;
  if (column >= 0 && sequence_->HandlerAt(column)->Type() == 'V' &&
      Fetch(sequence_, row_, property_, value) &&
      value.Size() >= int(sizeof nested))
    memcpy(&nested, value.Contents(), sizeof nested);
  return c4_View(nested);
}

bool c4_PropRef::Store(const void* data, int size) const {
  return sequence_->SetValue(row_, property_, c4_Bytes(data, size));
}

bool c4_PropRef::SetInt(int32_t value) const {
  return Store(&value, sizeof value);
}

bool c4_PropRef::SetLong(int64_t value) const {
  return Store(&value, sizeof value);
}

bool c4_PropRef::SetFloat(double value) const {
  const float narrow = float(value);
  return Store(&narrow, sizeof narrow);
}

bool c4_PropRef::SetDouble(double value) const {
  return Store(&value, sizeof value);
}

bool c4_PropRef::SetString(const char* text) const {
  if (text == nullptr) text = "";
  const size_t length = strlen(text) + 1;
  if (length >= size_t(kMaxBlockLength)) return false;
  return Store(text, int(length));
}

bool c4_PropRef::SetBytes(const c4_Bytes& value) const {
  return sequence_->SetValue(row_, property_, value);
}

bool c4_PropRef::SetView(const c4_View& view) const {
  c4_Sequence* nested = view.Sequence();
  return Store(&nested, sizeof nested);
}

c4_PropRef& c4_PropRef::operator=(const c4_PropRef& other) {
  if (this == &other) return *this;
  c4_Bytes value;
  if (!Fetch(other.sequence_, other.row_, other.property_, value))
    value = c4_Bytes();
  // The value may lie in the very column it is stored into.
  value.TakePrivateCopy();
  sequence_->SetValue(row_, property_, value);
  return *this;
}

bool c4_PropRef::operator==(const c4_PropRef& other) const {
  c4_Bytes left;
  const bool haveLeft = Fetch(sequence_, row_, property_, left);
  // The second fetch may reuse the memory the first value lies in.
  left.TakePrivateCopy();
  c4_Bytes right;
  const bool haveRight =
      Fetch(other.sequence_, other.row_, other.property_, right);
  c4_Bytes zeros;
  if (!haveLeft) {
    zeros.AllocateZeroed(right.Size());
    left = zeros;
  }
  if (!haveRight) {
    zeros.AllocateZeroed(left.Size());
    right = zeros;
  }
  return left == right;
}

namespace {

// The size a fetched value counts as for partial access: a text ends before
// its terminating zero, as the text format counts it, whatever sequence
// holds it (a row or a computed view hands the zero out with the text).
int PartSize(char type, const c4_Bytes& value) {
  const int size = value.Size();
  if (type == 'S' && size > 0 && value.Contents()[size - 1] == 0)
    return size - 1;
  return size;
}

}  // namespace

c4_Bytes c4_PropRef::ReadPart(int offset, int length) const {
  if (!property_.IsValid() || offset < 0) return c4_Bytes();
  const int column = sequence_->ColumnOfProp(property_.Id());
  if (column < 0) return c4_Bytes();
  c4_Handler* handler = sequence_->HandlerAt(column);
  const int row = sequence_->MapRowTo(row_, sequence_->HandlerOwner(column));
  if (row < 0) return c4_Bytes();

  c4_Column* own = handler->MemoColumnFor(row, true);
  if (own != nullptr) {
    const int size = handler->ValueSize(row);
    if (length <= 0 || int64_t(offset) + length > size) length = size - offset;
    if (length <= 0) return c4_Bytes();
    c4_Bytes& scratch = sequence_->ScratchBytes();
    const t4_byte* bytes = own->ReadRange(offset, length, scratch, true);
    if (bytes == nullptr) return c4_Bytes();
    return c4_Bytes(bytes, length, true);
  }

  // Without a column of its own the value is fetched whole; its real size
  // counts (number columns report packed widths as their value size).
  c4_Bytes value;
  if (!sequence_->GetValue(row_, property_.Id(), value)) return c4_Bytes();
  const int size = PartSize(handler->Type(), value);
  if (length <= 0 || int64_t(offset) + length > size) length = size - offset;
  if (length <= 0) return c4_Bytes();
  return c4_Bytes(value.Contents() + offset, length, true);
}

bool c4_PropRef::WritePart(const c4_Bytes& data, int offset, int diff) const {
  if (!property_.IsValid() || offset < 0) return false;
  const int column = sequence_->ColumnOfProp(property_.Id());
  if (column < 0) return false;
  c4_Handler* handler = sequence_->HandlerAt(column);
  const int row = sequence_->MapRowTo(row_, sequence_->HandlerOwner(column));
  if (row < 0) return false;

  // data may lie in this very value, which the space changes below move.
  const c4_Bytes written(data.Contents(), data.Size(), true);
  const int64_t n = written.Size();
  const int64_t end = int64_t(offset) + n;

  // Writing straight into the value's own column bypasses the sequence: only
  // sound on the column's own sequence when nothing derived from it must
  // hear of the change. Elsewhere the value is stored whole, so a derived
  // view may refuse it and dependents are told.
  const bool direct = sequence_->HandlerOwner(column) == sequence_ &&
                      sequence_->Dependents() == nullptr;
  c4_Column* own = direct ? handler->MemoColumnFor(row, true) : nullptr;
  c4_Bytes value;
  int64_t size;
  if (own != nullptr) {
    size = handler->ValueSize(row);
  } else {
    if (!sequence_->GetValue(row_, property_.Id(), value)) return false;
    value.TakePrivateCopy();
    // A text's zero is not part of it: what is written at its end goes
    // before the zero, which storing the result puts back.
    size = PartSize(handler->Type(), value);
  }
  int64_t change = diff;
  if (end - size > change) change = end - size;
  if (size + change < 0 || size + change >= kMaxBlockLength) return false;
  // Where the opened bytes go when the value grows: the old bytes from there
  // on follow the written range. An insert that reaches past the end keeps
  // the old tail behind the data too, rather than writing over it.
  int64_t openAt = end - change > offset ? end - change : offset;
  if (openAt > size) openAt = size;

  if (own != nullptr) {
    // The empty text is kept as no bytes; any other text keeps its zero in
    // its column behind the bytes written.
    if (handler->Type() == 'S' && own->ColSize() == 0 && size + change > 0 &&
        !own->InsertBytes(0, 1, true))
      return false;
    if (change < 0) own->RemoveBytes(int(end), int(-change));
    if (change > 0) own->InsertBytes(int(openAt), int(change), true);
    own->WriteRange(offset, written);
    return true;
  }

  c4_Bytes result;
  t4_byte* target = result.AllocateZeroed(int(size + change));
  const t4_byte* old = value.Contents();
  if (change < 0) {
    memcpy(target, old, size_t(end));
    memcpy(target + end, old + end - change, size_t(size - end + change));
  } else {
    if (openAt > 0) memcpy(target, old, size_t(openAt));
    if (size > openAt)
      memcpy(target + openAt + change, old + openAt, size_t(size - openAt));
  }
  if (n > 0) memcpy(target + offset, written.Contents(), size_t(n));
  return sequence_->SetValue(row_, property_, result);
}
