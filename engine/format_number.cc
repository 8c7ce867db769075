// The number formats. A number format is a thin layer over one c4_IntColumn:
// the column decides the packing, the format only ties it to a stored
// sequence's placement, commit and old-format conversion.
#include "format_number.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "oldreader.h"
#include "sequence.h"

// ---- c4_FormatX ----

c4_FormatX::c4_FormatX(const c4_Property& property, c4_FormatOwner& owner,
                       int itemSize)
    : c4_FormatHandler(property, owner), data_(owner.ColumnOwner(), itemSize) {}

c4_FormatX::~c4_FormatX() {}

bool c4_FormatX::ReadLayout(int rows, const t4_byte** walk,
                            const t4_byte* limit) {
  if (walk != nullptr && !data_.ReadPlacement(*walk, limit)) return false;
  if (!data_.SetRowCount(rows)) return false;
  // The byte store's swap flag may have been set after construction (a
  // database is located before it is loaded): choose the routines again.
  data_.SelectAccessors(data_.Width());
  return true;
}

bool c4_FormatX::ReadWideLayout(int rows, const t4_byte** walk,
                                const t4_byte* limit) {
  if (walk == nullptr && rows > 0) {
    const int64_t bytes = int64_t(rows) * 8;
    if (bytes >= kMaxBlockLength) return false;
    if (!data_.InsertBytes(data_.ColSize(), int(bytes), true)) return false;
  }
  return c4_FormatX::ReadLayout(rows, walk, limit);
}

void c4_FormatX::SwapByteOrder() { data_.SwapAllEntries(); }

void c4_FormatX::WriteColumns(c4_ColumnWriter& writer) {
  data_.FitByteSize(true);
  writer.WriteColumn(data_);
}

void c4_FormatX::ReadOldLayout(char, c4_OldReader& reader) {
  reader.ReadLocation(data_);
  if (!data_.SetRowCount(owner_.Rows())) {
    // A size that decodes to no width: the rows read as 0 rather than
    // through a width the bytes do not have.
    data_.PointAt(0, 0);
    data_.SetRowCount(owner_.Rows());
  }
  data_.SelectAccessors(data_.Width());
}

int c4_FormatX::ValueSize(int) { return data_.EntryLength(); }

c4_FormatX* c4_FormatX::OwnIntColumn(c4_Sequence* sequence, int column) {
  if (column < 0) return nullptr;
  c4_Handler* handler = sequence->HandlerAt(column);
  // Only a stored sequence's own I column numbers its entries like the view.
  if (handler->Type() != 'I' || sequence->HandlerOwner(column) != sequence)
    return nullptr;
  // Exactly this class: L, F and D derive from it with other letters, and a
  // custom viewer's I column is another class. A type compare costs a
  // fraction of a dynamic cast, on a read every row of a scan makes.
  return typeid(*handler) == typeid(c4_FormatX)
             ? static_cast<c4_FormatX*>(handler)
             : nullptr;
}

const t4_byte* c4_FormatX::FetchValue(int row, int& length) {
  return data_.Get(row, length);
}

void c4_FormatX::StoreValue(int row, const c4_Bytes& value) {
  data_.Set(row, value);
}

void c4_FormatX::InsertValues(int row, const c4_Bytes& value, int count) {
  data_.Insert(row, value, count);
}

void c4_FormatX::RemoveValues(int row, int count) { data_.Remove(row, count); }

bool c4_FormatX::CanInsert(const c4_Bytes& value, int count) {
  int width = data_.ItemSize() == 8 ? 64 : data_.Width();
  if (width < 32 && value.Size() >= 4) {
    int32_t v;
    memcpy(&v, value.Contents(), 4);
    width = std::max(width, c4_IntColumn::WidthNeeded(v));
  }
  const int64_t entries = int64_t(owner_.Rows()) + count;
  // As the column itself refuses: its insert is not checked afterwards.
  return c4_Column::CanHold((entries * width + 7) / 8);
}

void c4_FormatX::ReleaseColumns() { ReleaseColumn(data_); }

// ---- c4_FormatL, c4_FormatF, c4_FormatD ----

c4_FormatL::c4_FormatL(const c4_Property& property, c4_FormatOwner& owner)
    : c4_FormatX(property, owner, 8) {
  data_.SelectAccessors(64);
}

bool c4_FormatL::ReadLayout(int rows, const t4_byte** walk,
                            const t4_byte* limit) {
  return ReadWideLayout(rows, walk, limit);
}

c4_FormatF::c4_FormatF(const c4_Property& property, c4_FormatOwner& owner)
    : c4_FormatX(property, owner, 4) {}

c4_FormatD::c4_FormatD(const c4_Property& property, c4_FormatOwner& owner)
    : c4_FormatX(property, owner, 8) {
  data_.SelectAccessors(64);
}

bool c4_FormatD::ReadLayout(int rows, const t4_byte** walk,
                            const t4_byte* limit) {
  return ReadWideLayout(rows, walk, limit);
}
