// Adaptive-width integer columns.
//
// Widths 1, 2 and 4 are unsigned bit fields packed from bit 0 of each byte;
// 8 and 16 are signed; 16, 32 and 64 are in the host's byte order or
// reversed. Every offset passed to the column is a multiple of the entry
// size and the gap is closed whenever entries grow beyond 8 bits, so an
// entry never straddles a segment boundary or the gap; the byte-wise paths
// below only guard against a column damaged some other way.
#include "intcolumn.h"

#include <cassert>
#include <cstring>

#include "store.h"

namespace {

int32_t Int32Of(const t4_byte* p) {
  int32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

void Reverse(t4_byte* p, int n) {
  for (int i = 0, j = n - 1; i < j; ++i, --j) {
    t4_byte t = p[i];
    p[i] = p[j];
    p[j] = t;
  }
}

// Widths of a stored size for 1 to 7 rows and 1 to 6 bytes: small columns
// whose plain bits-per-row division would be ambiguous.
const int kSmallWidths[7][6] = {
    {8, 16, 1, 32, 2, 4},  // 1 row
    {4, 8, 1, 16, 2, 0},   // 2 rows
    {2, 4, 8, 1, 0, 16},   // 3 rows
    {2, 4, 0, 8, 1, 0},    // 4 rows
    {1, 2, 4, 0, 8, 0},    // 5 rows
    {1, 2, 4, 0, 0, 8},    // 6 rows
    {1, 2, 0, 4, 0, 0},    // 7 rows
};

// Byte sizes for 1 to 4 rows at widths 4, 2 and 1 that decode back to their
// width through kSmallWidths.
const int kDistinctSizes[3][4] = {
    {6, 1, 2, 2},  // 4 bits
    {5, 5, 1, 1},  // 2 bits
    {3, 3, 4, 5},  // 1 bit
};

// log2(width) + 1, 0 for width 0: the index into the routine tables.
int WidthIndex(int width) {
  int k = 0;
  while (width > 0) {
    ++k;
    width >>= 1;
  }
  return k;
}

}  // namespace

c4_IntColumn::c4_IntColumn(c4_ColumnOwner* manager, int itemSize)
    : c4_Column(manager),
      width_(0),
      wholeBytes_(0),
      itemSize_(itemSize),
      rows_(0),
      forceSwap_(false) {
  assert(itemSize == 4 || itemSize == 8);
  memset(item_, 0, sizeof item_);
  SelectAccessors(0);
}

void c4_IntColumn::ForceSwap() {
  forceSwap_ = true;
  SelectAccessors(width_);
}

// ---------------------------------------------------------------------------
// Widths and sizes

int c4_IntColumn::FitWidth(int64_t rows, int64_t bytes) {
  assert(rows > 0);
  int64_t w = bytes * 8 / rows;
  if (rows <= 7 && 1 <= bytes && bytes <= 6)
    w = kSmallWidths[rows - 1][bytes - 1];
  return (w & (w - 1)) == 0 ? int(w) : -1;
}

bool c4_IntColumn::SetRowCount(int n) {
  assert(n >= 0);
  rows_ = n;
  if (n == 0) return true;
  int w = FitWidth(n, ColSize());
  bool valid = w >= 0 && w <= 64 && (itemSize_ == 4 || w == 0 || w == 64) &&
               (int64_t(n) * w + 7) / 8 <= ColSize();
  SelectAccessors(valid ? w : 0);
  return valid;
}

bool c4_IntColumn::FitByteSize(bool distinct) {
  int64_t n = (int64_t(rows_) * width_ + 7) >> 3;
  if (distinct && 1 <= rows_ && rows_ <= 4 &&
      (width_ == 1 || width_ == 2 || width_ == 4))
    n = kDistinctSizes[width_ == 4 ? 0 : width_ == 2 ? 1 : 2][rows_ - 1];
  if (n >= kMaxBlockLength) return false;
  int size = ColSize();
  if (n < size) RemoveBytes(int(n), size - int(n));
  if (n > size) return InsertBytes(size, int(n) - size, true);
  return true;
}

int c4_IntColumn::WidthNeeded(int32_t v) {
  static const int kSmall[16] = {0, 1, 2, 2, 4, 4, 4, 4,
                                 4, 4, 4, 4, 4, 4, 4, 4};
  if ((v & ~15) == 0) return kSmall[v];
  uint32_t u = uint32_t(v < 0 ? ~v : v);
  return u < 128 ? 8 : u < 32768 ? 16 : 32;
}

void c4_IntColumn::SelectAccessors(int width) {
  static const Getter kGetters[11] = {
      &c4_IntColumn::Get_0,   &c4_IntColumn::Get_1,   &c4_IntColumn::Get_2,
      &c4_IntColumn::Get_4,   &c4_IntColumn::Get_8i,  &c4_IntColumn::Get_16i,
      &c4_IntColumn::Get_32i, &c4_IntColumn::Get_64i, &c4_IntColumn::Get_16r,
      &c4_IntColumn::Get_32r, &c4_IntColumn::Get_64r};
  static const Setter kSetters[11] = {
      &c4_IntColumn::Set_0,   &c4_IntColumn::Set_1,   &c4_IntColumn::Set_2,
      &c4_IntColumn::Set_4,   &c4_IntColumn::Set_8i,  &c4_IntColumn::Set_16i,
      &c4_IntColumn::Set_32i, &c4_IntColumn::Set_64i, &c4_IntColumn::Set_16r,
      &c4_IntColumn::Set_32r, &c4_IntColumn::Set_64r};
  assert(width >= 0 && width <= 64 && (width & (width - 1)) == 0);
  int k = WidthIndex(width);
  width_ = width;
  wholeBytes_ = width >> 3;
  if (width >= 16 &&
      (forceSwap_ || (Manager() != nullptr && Strategy().SwapsBytes()))) {
    k += 3;
    wholeBytes_ = 0;
  }
  getter_ = kGetters[k];
  setter_ = kSetters[k];
}

int c4_IntColumn::EntryLength() const {
  return width_ < 8 ? -width_ : width_ >> 3;
}

// ---------------------------------------------------------------------------
// Reading and writing entries

const t4_byte* c4_IntColumn::Get(int row, int& size) {
  (this->*getter_)(row);
  size = itemSize_;
  return item_;
}

int c4_IntColumn::GetIntAt(int row) {
  (this->*getter_)(row);
  return Int32Of(item_);
}

int32_t c4_IntColumn::IntAt(int row) {
  assert(itemSize_ == 4);
  const int bytes = wholeBytes_;
  if (bytes == 1 || bytes == 2 || bytes == 4) {
    const int offset = row * bytes;
    const t4_byte* p = LoadedRange(offset, bytes);
    if (p == nullptr) {
      p = LoadNow(offset);
      if (p != nullptr && ContiguousFrom(offset) < bytes) p = nullptr;
    }
    if (p != nullptr) {
      if (bytes == 1) return static_cast<int8_t>(*p);
      if (bytes == 2) {
        int16_t h;
        memcpy(&h, p, sizeof h);
        return h;
      }
      int32_t v;
      memcpy(&v, p, sizeof v);
      return v;
    }
  }
  return GetIntAt(row);
}

void c4_IntColumn::GetInts(int first, int count, int32_t* out) {
  assert(itemSize_ == 4 && first >= 0 && count >= 0 && first + count <= rows_);
  // An empty run may come without a buffer (an empty vector's data).
  if (count == 0) return;
  const bool wholeBytes = getter_ == &c4_IntColumn::Get_8i ||
                          getter_ == &c4_IntColumn::Get_16i ||
                          getter_ == &c4_IntColumn::Get_32i;
  if (width_ == 0) {
    memset(out, 0, size_t(count) * sizeof *out);
    return;
  }
  if (getter_ == &c4_IntColumn::Get_32i || getter_ == &c4_IntColumn::Get_32r) {
    // Entries in the host's order are the column's bytes as they stand;
    // reversed ones are turned around in place.
    CopyRange(first * 4, count * 4, reinterpret_cast<t4_byte*>(out));
    if (getter_ == &c4_IntColumn::Get_32r)
      for (int i = 0; i < count; ++i)
        out[i] = int32_t(__builtin_bswap32(uint32_t(out[i])));
    return;
  }
  // The whole run is read at once, so its pages are mapped in together.
  const int64_t firstBit = int64_t(first) * width_;
  PopulateRange(
      int(firstBit >> 3),
      int(((firstBit + int64_t(count) * width_ + 7) >> 3) - (firstBit >> 3)));
  const int bytes = width_ >> 3;
  const int end = first + count;
  for (int row = first; row < end;) {
    const int offset = row * bytes;
    const t4_byte* p = wholeBytes ? LoadNow(offset) : nullptr;
    int n = p != nullptr ? ContiguousFrom(offset) / bytes : 0;
    if (n > end - row) n = end - row;
    int32_t* to = out + (row - first);
    if (n <= 0) {
      // Packed bits, swapped bytes, or an entry a damaged layout split.
      *to = GetIntAt(row++);
      continue;
    }
    if (bytes == 4) {
      memcpy(to, p, size_t(n) * 4);
    } else if (bytes == 2) {
      for (int i = 0; i < n; ++i) {
        int16_t h;
        memcpy(&h, p + 2 * i, sizeof h);
        to[i] = h;
      }
    } else {
      for (int i = 0; i < n; ++i) to[i] = static_cast<int8_t>(p[i]);
    }
    row += n;
  }
}

bool c4_IntColumn::SetIntAt(int row, int value) {
  return Set(row, c4_Bytes(&value, int(sizeof value)));
}

bool c4_IntColumn::SetInts(int first, int count, const int32_t* values) {
  assert(itemSize_ == 4 && first >= 0 && count >= 0 && first + count <= rows_);
  if (count <= 0) return true;
  // Widening once, for the value that needs the most bits, leaves every
  // other value fitting the write routine.
  int widest = 0, need = WidthNeeded(values[0]);
  for (int i = 1; i < count; ++i) {
    const int w = WidthNeeded(values[i]);
    if (w > need) {
      need = w;
      widest = i;
    }
  }
  if (!SetIntAt(first + widest, values[widest])) return false;
  const bool wholeBytes = setter_ == &c4_IntColumn::Set_8i ||
                          setter_ == &c4_IntColumn::Set_16i ||
                          setter_ == &c4_IntColumn::Set_32i;
  const int bytes = width_ >> 3;
  const int end = first + count;
  for (int row = first; row < end;) {
    const int32_t* from = values + (row - first);
    int n = 0;
    t4_byte* p = nullptr;
    if (wholeBytes) {
      const int offset = row * bytes;
      p = WritableAt(offset);
      n = ContiguousFrom(offset) / bytes;
      if (n > end - row) n = end - row;
    }
    if (n <= 0) {
      // Packed bits, swapped bytes, width 0, or an entry a damaged layout
      // split: the write routine, which reports no widening here.
      (this->*setter_)(row++, reinterpret_cast<const t4_byte*>(from));
      continue;
    }
    if (bytes == 4) {
      memcpy(p, from, size_t(n) * 4);
    } else if (bytes == 2) {
      for (int i = 0; i < n; ++i) {
        const int16_t h = static_cast<int16_t>(from[i]);
        memcpy(p + 2 * i, &h, sizeof h);
      }
    } else {
      for (int i = 0; i < n; ++i) p[i] = t4_byte(from[i]);
    }
    row += n;
  }
  return true;
}

bool c4_IntColumn::Set(int row, const c4_Bytes& value) {
  t4_byte item[8] = {0};
  if (value.Size() > 0)
    memcpy(item, value.Contents(),
           size_t(value.Size() < itemSize_ ? value.Size() : itemSize_));

  // 8-byte items only ever have width 0 or 64.
  int need = itemSize_ == 8 ? 64 : WidthNeeded(Int32Of(item));
  if (need <= width_ && wholeBytes_ > 0 && PutWholeEntry(row, item))
    return true;
  int64_t bytes = (int64_t(rows_) * need + 7) >> 3;
  // A widening that cannot be done must leave the entry as it was, so on
  // columns large enough for that to happen, check before the write.
  if (bytes >= kMaxBlockLength && need > width_) return false;
  if ((this->*setter_)(row, item)) return true;
  if (need <= width_) need = width_ * 2;  // only on a damaged column

  if (bytes > ColSize()) {
    // Cleared even when every byte is re-stored, so that bits past the last
    // entry never hold stale memory in a committed file.
    if (!InsertBytes(ColSize(), int(bytes) - ColSize(), true)) return false;
  }
  // Entries above 8 bits must be aligned in raw space: the gap length may
  // not be a multiple of the new entry size.
  if (need > 8) CloseGap();

  if (width_ > 0) {
    Getter oldGetter = getter_;
    SelectAccessors(need);
    // From the last entry down: each entry's new place starts at or after
    // its old one, so nothing is overwritten before it has been read.
    for (int i = rows_ - 1; i >= 0; --i) {
      (this->*oldGetter)(i);
      (this->*setter_)(i, item_);
    }
  } else {
    SelectAccessors(need);
  }
  (this->*setter_)(row, item);
  return true;
}

bool c4_IntColumn::Insert(int row, const c4_Bytes& value, int count) {
  if (count <= 0) return true;
  t4_byte item[8] = {0};
  const int given = value.Size() < itemSize_ ? value.Size() : itemSize_;
  // Zero is told from the value itself: reading eight bytes of item back
  // right after writing four of them would wait for the stores to drain.
  bool allZero = true;
  if (given == 4) {
    uint32_t v;
    memcpy(&v, value.Contents(), 4);
    memcpy(item, &v, 4);
    allZero = v == 0;
  } else if (given == 8) {
    uint64_t v;
    memcpy(&v, value.Contents(), 8);
    memcpy(item, &v, 8);
    allZero = v == 0;
  } else if (given > 0) {
    memcpy(item, value.Contents(), size_t(given));
    for (int i = 0; i < given; ++i) allZero = allZero && item[i] == 0;
  }
  // One value that fits the width, as appends of a row at a time bring
  // (zero too: a row grown empty and then set): open the entry and write it
  // in place.
  if (count == 1 && wholeBytes_ > 0 &&
      (itemSize_ == 8 || WidthNeeded(Int32Of(item)) <= width_)) {
    t4_byte* end = row == rows_ ? GrowInPlace(wholeBytes_) : nullptr;
    if (end != nullptr) {
      ++rows_;
      PutWhole(end, item);
      return true;
    }
    if (!ResizeEntries(row, 1, false)) return false;
    if (PutWholeEntry(row, item)) return true;
    (this->*setter_)(row, item);
    return true;
  }
  // Whole-byte entries of a value that is not zero are all written below;
  // packed ones share bytes whose other bits must stay defined.
  if (!ResizeEntries(row, count, allZero || width_ < 8)) return false;
  if (!allZero) {
    c4_Bytes copy(item, itemSize_);
    for (int i = 0; i < count; ++i) {
      if (Set(row + i, copy)) continue;
      // A refused widening changed nothing: the entries not written yet
      // must still read as zero, as if they had been cleared.
      const t4_byte zero[8] = {0};
      for (int k = i; k < count; ++k) (this->*setter_)(row + k, zero);
      return false;
    }
  }
  return true;
}

void c4_IntColumn::Remove(int row, int count) {
  if (count > 0) ResizeEntries(row, -count, false);
}

bool c4_IntColumn::ResizeEntries(int row, int delta, bool clear) {
  assert(0 <= row && row <= rows_ && rows_ + int64_t(delta) >= 0);
  int64_t rows = int64_t(rows_) + delta;
  if (rows >= kMaxBlockLength || !CanHold((rows * width_ + 7) >> 3))
    return false;
  if (width_ == 0 || width_ >= 8) {
    int b = width_ >> 3;
    if (delta > 0 && !InsertBytes(row * b, delta * b, clear)) return false;
    if (delta < 0) RemoveBytes(row * b, -delta * b);
    rows_ = int(rows);
    return true;
  }

  int shift = width_ == 1   ? 3
              : width_ == 2 ? 2
                            : 1;  // log2 of entries per byte
  int mask = (1 << shift) - 1;
  if (delta > 0) {
    // Counted in 64 bits: a delta near 2^31 rounded up to whole bytes, and
    // their entry places, lie past an int.
    const int64_t places = (int64_t(delta) + mask) >> shift << shift;
    int bytesInserted = int(places >> shift);
    int at = row >> shift;
    if (!InsertBytes(at, bytesInserted, clear)) return false;
    int sharedBits = (row & mask) * width_;
    if (sharedBits > 0) {
      // The entries before row that shared its byte stay where they were:
      // their bits go into the first inserted byte.
      t4_byte low = t4_byte((1 << sharedBits) - 1);
      t4_byte* following = WritableAt(at + bytesInserted);
      t4_byte keep = *following & low;
      *following &= t4_byte(~low);
      *WritableAt(at) = keep;
    }
    row += delta;
    delta = int(delta - places);  // surplus entry places, 0 or negative
  }
  rows_ = int(rows);
  if (delta < 0) {
    for (int i = row; i < rows_; ++i) {
      (this->*getter_)(i - delta);
      (this->*setter_)(i, item_);
    }
  }
  return FitByteSize(false);
}

void c4_IntColumn::SwapAllEntries() {
  if (width_ < 16) return;
  int b = width_ >> 3;
  int size = ColSize() / b * b;
  for (int offset = 0; offset < size; offset += b) {
    FetchBytes(offset, b, true);
    StoreBytes(offset, item_, b, false);
  }
}

// ---------------------------------------------------------------------------
// The routines

void c4_IntColumn::FetchBytes(int offset, int n, bool reversed) {
  const t4_byte* p = LoadNow(offset);
  if (p != nullptr && ContiguousFrom(offset) >= n) {
    memcpy(item_, p, size_t(n));
  } else {
    for (int i = 0; i < n; ++i) {
      const t4_byte* q = LoadNow(offset + i);
      item_[i] = q != nullptr ? *q : 0;
    }
  }
  if (reversed) Reverse(item_, n);
}

void c4_IntColumn::StoreBytes(int offset, const t4_byte* value, int n,
                              bool reversed) {
  t4_byte bytes[8];
  memcpy(bytes, value, size_t(n));
  if (reversed) Reverse(bytes, n);
  t4_byte* p = WritableAt(offset);
  if (ContiguousFrom(offset) >= n) {
    memcpy(p, bytes, size_t(n));
  } else {
    for (int i = 0; i < n; ++i) *WritableAt(offset + i) = bytes[i];
  }
}

bool c4_IntColumn::PutWholeEntry(int row, const t4_byte* item) {
  const int n = wholeBytes_;
  const int offset = int(int64_t(row) * n);
  t4_byte* p = WritableAt(offset);
  if (ContiguousFrom(offset) < n) return false;
  PutWhole(p, item);
  return true;
}

void c4_IntColumn::PutWhole(t4_byte* p, const t4_byte* item) const {
  const int32_t v = Int32Of(item);
  switch (wholeBytes_) {
    case 1:
      *p = t4_byte(v);
      break;
    case 2: {
      const int16_t h = static_cast<int16_t>(v);
      memcpy(p, &h, 2);
      break;
    }
    case 4:
      memcpy(p, item, 4);
      break;
    default:
      memcpy(p, item, 8);
      break;
  }
}

void c4_IntColumn::GetBits(int row, int bits) {
  int64_t bit = int64_t(row) * bits;
  const t4_byte* p = LoadNow(int(bit >> 3));
  SetItem(p != nullptr ? (*p >> (bit & 7)) & ((1 << bits) - 1) : 0);
}

bool c4_IntColumn::SetBits(int row, const t4_byte* value, int bits) {
  int32_t v = Int32Of(value);
  int64_t bit = int64_t(row) * bits;
  int mask = (1 << bits) - 1;
  int at = int(bit & 7);
  t4_byte* p = WritableAt(int(bit >> 3));
  *p = t4_byte((*p & ~(mask << at)) | ((v & mask) << at));
  return v >= 0 && v <= mask;
}

void c4_IntColumn::Get_0(int) { memset(item_, 0, sizeof item_); }
void c4_IntColumn::Get_1(int row) { GetBits(row, 1); }
void c4_IntColumn::Get_2(int row) { GetBits(row, 2); }
void c4_IntColumn::Get_4(int row) { GetBits(row, 4); }

void c4_IntColumn::SetItem(int32_t v) {
  memset(item_, 0, sizeof item_);
  memcpy(item_, &v, sizeof v);
}

void c4_IntColumn::GetInt16(int row, bool reversed) {
  FetchBytes(row * 2, 2, reversed);
  int16_t h;
  memcpy(&h, item_, sizeof h);
  SetItem(h);
}

void c4_IntColumn::Get_8i(int row) {
  const t4_byte* p = LoadNow(row);
  SetItem(p != nullptr ? static_cast<int8_t>(*p) : 0);
}

void c4_IntColumn::Get_16i(int row) { GetInt16(row, false); }
void c4_IntColumn::Get_16r(int row) { GetInt16(row, true); }

void c4_IntColumn::Get_32i(int row) {
  memset(item_ + 4, 0, 4);
  FetchBytes(row * 4, 4, false);
}

void c4_IntColumn::Get_32r(int row) {
  memset(item_ + 4, 0, 4);
  FetchBytes(row * 4, 4, true);
}

void c4_IntColumn::Get_64i(int row) {
  FetchBytes(int(int64_t(row) * 8), 8, false);
}
void c4_IntColumn::Get_64r(int row) {
  FetchBytes(int(int64_t(row) * 8), 8, true);
}

bool c4_IntColumn::Set_0(int, const t4_byte* value) {
  // Width 0 holds only zeros; every item byte counts, not just the first 4.
  for (int i = 0; i < itemSize_; ++i)
    if (value[i] != 0) return false;
  return true;
}

bool c4_IntColumn::Set_1(int row, const t4_byte* value) {
  return SetBits(row, value, 1);
}
bool c4_IntColumn::Set_2(int row, const t4_byte* value) {
  return SetBits(row, value, 2);
}
bool c4_IntColumn::Set_4(int row, const t4_byte* value) {
  return SetBits(row, value, 4);
}

bool c4_IntColumn::Set_8i(int row, const t4_byte* value) {
  int32_t v = Int32Of(value);
  *WritableAt(row) = t4_byte(v);
  return v == static_cast<int8_t>(v);
}

bool c4_IntColumn::SetInt16(int row, const t4_byte* value, bool reversed) {
  int32_t v = Int32Of(value);
  int16_t h = static_cast<int16_t>(v);
  StoreBytes(row * 2, reinterpret_cast<const t4_byte*>(&h), 2, reversed);
  return v == h;
}

bool c4_IntColumn::Set_16i(int row, const t4_byte* value) {
  return SetInt16(row, value, false);
}
bool c4_IntColumn::Set_16r(int row, const t4_byte* value) {
  return SetInt16(row, value, true);
}

bool c4_IntColumn::Set_32i(int row, const t4_byte* value) {
  StoreBytes(row * 4, value, 4, false);
  return true;
}

bool c4_IntColumn::Set_32r(int row, const t4_byte* value) {
  StoreBytes(row * 4, value, 4, true);
  return true;
}

bool c4_IntColumn::Set_64i(int row, const t4_byte* value) {
  StoreBytes(int(int64_t(row) * 8), value, 8, false);
  return true;
}

bool c4_IntColumn::Set_64r(int row, const t4_byte* value) {
  StoreBytes(int(int64_t(row) * 8), value, 8, true);
  return true;
}
