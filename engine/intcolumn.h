// Adaptive-width integer columns: one 4- or 8-byte item per row, every entry
// packed in the same width of 0, 1, 2, 4, 8, 16, 32 or 64 bits, the smallest
// that has held every value stored so far. The width is never stored: it is
// derived from the byte size and the row count, and commits pick a byte size
// that gives it back. Entries of 16 bits and more may be byte-reversed.
#ifndef ENGINE_INTCOLUMN_H_
#define ENGINE_INTCOLUMN_H_

#include <cstdint>

#include "column.h"

class c4_IntColumn : public c4_Column {
 public:
  // An empty column of width 0 and 0 rows; item size is 4 or 8.
  c4_IntColumn(c4_ColumnOwner* manager, int itemSize);

  // Uses the byte-swapping routines whatever the store's swap flag says.
  void ForceSwap();

  int RowCount() const { return rows_; }
  // Sets the row count; for n > 0 derives the width from the byte size.
  // False (width 0, every entry reads 0) when the byte size decodes to no
  // width this column can have.
  bool SetRowCount(int n);
  int Width() const { return width_; }
  int ItemSize() const { return itemSize_; }

  // Bits per entry for a stored size of bytes over rows, or -1.
  // REQUIRES: rows > 0.
  static int FitWidth(int64_t rows, int64_t bytes);
  // Brings the byte size to what the width needs; with distinct, picks the
  // sizes that decode back to the width for 1 to 4 rows.
  bool FitByteSize(bool distinct);
  // Bits needed to hold v (a negative value needs at least 8).
  static int WidthNeeded(int32_t v);
  // Selects the read and write routines for width.
  void SelectAccessors(int width);
  // Negated width below 8 bits (0, -1, -2, -4), else bytes per entry.
  int EntryLength() const;

  // Reads entry row into the item buffer and returns it; size = item size.
  // Valid until the next Get or change.
  const t4_byte* Get(int row, int& size);
  // The entry's first 4 item bytes as a signed integer.
  int GetIntAt(int row);
  // The same, read straight from the entry where it lies whole in host
  // order, without the item buffer. REQUIRES: item size 4.
  int32_t IntAt(int row);
  // Entries [first, first + count) as signed integers into out: whole runs
  // of entries at a time, without a routine call per entry, for the widths
  // that lie in whole bytes in the host's order.
  // REQUIRES: item size 4; 0 <= first, first + count <= RowCount().
  void GetInts(int first, int count, int32_t* out);
  // Stores value (item-size bytes; a shorter value is zero-extended),
  // widening the column when it does not fit. False, with nothing changed,
  // when the widened column would reach kMaxBlockLength bytes.
  bool Set(int row, const c4_Bytes& value);
  bool SetIntAt(int row, int value);
  // Stores values into entries [first, first + count), widening the column
  // once for the widest of them: whole runs of entries at a time for the
  // widths that lie in whole bytes in the host's order. False, as Set.
  // REQUIRES: item size 4; 0 <= first, first + count <= RowCount().
  bool SetInts(int first, int count, const int32_t* values);
  // Inserts count copies of value at row.
  bool Insert(int row, const c4_Bytes& value, int count);
  // Removes count entries at row.
  void Remove(int row, int count);
  // Makes room for delta entries at row (delta > 0, zeroed when clear) or
  // removes -delta entries there. False when the result is too large.
  bool ResizeEntries(int row, int delta, bool clear);
  // Reverses the bytes of every entry of 16 bits and more.
  void SwapAllEntries();

 private:
  typedef void (c4_IntColumn::*Getter)(int row);
  typedef bool (c4_IntColumn::*Setter)(int row, const t4_byte* value);

  // Sets width and byte size to the all-zero state for need (widening from 0).
  bool WidenTo(int need);

  void Get_0(int row);
  void Get_1(int row);
  void Get_2(int row);
  void Get_4(int row);
  void Get_8i(int row);
  void Get_16i(int row);
  void Get_32i(int row);
  void Get_64i(int row);
  void Get_16r(int row);
  void Get_32r(int row);
  void Get_64r(int row);

  bool Set_0(int row, const t4_byte* value);
  bool Set_1(int row, const t4_byte* value);
  bool Set_2(int row, const t4_byte* value);
  bool Set_4(int row, const t4_byte* value);
  bool Set_8i(int row, const t4_byte* value);
  bool Set_16i(int row, const t4_byte* value);
  bool Set_32i(int row, const t4_byte* value);
  bool Set_64i(int row, const t4_byte* value);
  bool Set_16r(int row, const t4_byte* value);
  bool Set_32r(int row, const t4_byte* value);
  bool Set_64r(int row, const t4_byte* value);

  // Reads the n-byte entry at offset into the item buffer, reversed or not.
  void FetchBytes(int offset, int n, bool reversed);
  // Writes n bytes of value at offset, reversed or not.
  void StoreBytes(int offset, const t4_byte* value, int n, bool reversed);
  // Puts v, sign-extended as 32 bits, in the item buffer (upper bytes 0).
  void SetItem(int32_t v);
  // Stores the item's value into entry row when the width keeps entries in
  // whole bytes in the host's order and the entry lies in one piece; false
  // (nothing written) otherwise. REQUIRES: the value fits the width.
  bool PutWholeEntry(int row, const t4_byte* item);
  // Writes the item's value at p as a whole-byte entry of this width.
  // REQUIRES: the width keeps whole-byte entries in the host's order.
  void PutWhole(t4_byte* p, const t4_byte* item) const;
  // Signed 16-bit entries.
  void GetInt16(int row, bool reversed);
  bool SetInt16(int row, const t4_byte* value, bool reversed);
  // Packed entries of 1, 2 or 4 bits.
  void GetBits(int row, int bits);
  bool SetBits(int row, const t4_byte* value, int bits);

  Getter getter_;
  Setter setter_;
  t4_byte item_[8];
  int width_;
  // Bytes per entry while entries lie in whole bytes in the host's order
  // (widths 8 to 64, not reversed), else 0: the direct write path.
  int wholeBytes_;
  int itemSize_;
  int rows_;
  bool forceSwap_;
};

#endif  // ENGINE_INTCOLUMN_H_
