// The property name registry and typed access to one value of one row.
//
// Invariants of the registry: the name, count and first-byte vectors always
// have the same number of entries; an id with count 0 is free but keeps its
// name until another name takes it over; at most kMaxPropertyIds entries exist.
#include "property.h"

#include <cstring>

#include "column.h"
#include "format_number.h"
#include "handler.h"
#include "sequence.h"
#include "view.h"

namespace {

c4_NameVector* registryNames = nullptr;
c4_IntVector* registryCounts = nullptr;
// Entry id: the first byte of that name with bit 0x20 set, so the search
// tests one byte per entry before comparing whole names.
c4_GrowBlock* registryFirstBytes = nullptr;
// Every id below this one has a count above 0.
int lowestFreeId = 0;

t4_byte FoldedFirstByte(const char* name) { return t4_byte(name[0] | 0x20); }

// Finds name (searching from the highest id down, so a released name that
// no other name took over gets its old id back) or registers it in the
// lowest free id; -1 when the registry is full.
int FindOrRegister(const char* name) {
  if (registryNames == nullptr) {
    registryNames = new c4_NameVector;
    registryCounts = new c4_IntVector;
    registryFirstBytes = new c4_GrowBlock;
    lowestFreeId = 0;
  }
  const int entries = registryNames->GetSize();
  const t4_byte first = FoldedFirstByte(name);
  const t4_byte* firstBytes = registryFirstBytes->Contents();
  size_t below = size_t(entries);
  while (below > 0) {
    const void* hit = memrchr(firstBytes, first, below);
    if (hit == nullptr) break;
    const int id = int(static_cast<const t4_byte*>(hit) - firstBytes);
    if (StrCompareNoCase(registryNames->GetAt(id), name) == 0) return id;
    below = size_t(id);
  }
  const int32_t* counts = registryCounts->Contents();
  int id = lowestFreeId;
  while (id < entries && counts[id] != 0) ++id;
  lowestFreeId = id;
  if (id == entries) {
    if (entries >= kMaxPropertyIds) return -1;
    if (!registryFirstBytes->Resize(entries + 1)) return -1;
    if (registryCounts->Append(0) < 0) return -1;
    if (registryNames->Append("") < 0) {
      registryCounts->RemoveAt(entries);
      return -1;
    }
  }
  registryCounts->SetAt(id, 0);
  registryNames->Store(id, name);
  registryFirstBytes->Contents()[id] = first;
  return id;
}

}  // namespace

c4_Property::c4_Property(char type, const char* name) : id_(-1), type_(type) {
  const int id = FindOrRegister(name);
  if (id >= 0) {
    id_ = short(id);
    AdjustRefs(1);
  }
}

c4_Property::c4_Property(const c4_Property& other)
    : id_(other.id_), type_(other.type_) {
  AdjustRefs(1);
}

c4_Property::~c4_Property() { AdjustRefs(-1); }

c4_Property& c4_Property::operator=(const c4_Property& other) {
  other.AdjustRefs(1);
  AdjustRefs(-1);
  id_ = other.id_;
  type_ = other.type_;
  return *this;
}

const char* c4_Property::Name() const {
  if (id_ < 0 || registryNames == nullptr || id_ >= registryNames->GetSize())
    return "";
  const char* name = registryNames->GetAt(id_);
  return name != nullptr ? name : "";
}

void c4_Property::AdjustRefs(int delta) const {
  if (id_ < 0 || registryCounts == nullptr || id_ >= registryCounts->GetSize())
    return;
  const int count = registryCounts->GetAt(id_) + delta;
  registryCounts->SetAt(id_, count);
  if (count == 0 && id_ < lowestFreeId) lowestFreeId = id_;
}

void CleanupPropertyRegistry() {
  delete registryNames;
  delete registryCounts;
  delete registryFirstBytes;
  registryNames = nullptr;
  registryCounts = nullptr;
  registryFirstBytes = nullptr;
  lowestFreeId = 0;
}

int LivePropertyIds() {
  if (registryCounts == nullptr) return 0;
  int live = 0;
  for (int id = 0; id < registryCounts->GetSize(); ++id)
    if (registryCounts->GetAt(id) > 0) ++live;
  return live;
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
