// The number formats (I, L, F, D: one adaptive-width integer column each).
#ifndef ENGINE_FORMAT_NUMBER_H_
#define ENGINE_FORMAT_NUMBER_H_

#include <cstdint>

#include "format.h"
#include "intcolumn.h"

// Type I: signed 32-bit integers packed in the fewest bits that hold every
// value stored so far. Also the base of L, F and D, which differ only in item
// size and in how a column without stored data is set up.
class c4_FormatX : public c4_FormatHandler {
 public:
  // itemSize is 4 (I, F) or 8 (L, D).
  c4_FormatX(const c4_Property& property, c4_FormatOwner& owner,
             int itemSize = 4);
  ~c4_FormatX() override;

  // With a walk reads the column's placement; then derives the width from
  // the byte size and rows. False when the placement is damaged or its size
  // decodes to no width.
  bool ReadLayout(int rows, const t4_byte** walk,
                  const t4_byte* limit) override;
  void SwapByteOrder() override;
  // Fits the byte size so a reload derives the same width, then hands the
  // column to the writer.
  void WriteColumns(c4_ColumnWriter& writer) override;
  void ReadOldLayout(char type, c4_OldReader& reader) override;
  // 1, 2, 4 or 8 bytes per entry, or the negated bit count -1, -2, -4 for
  // narrower entries, 0 at width 0; the same for every row.
  int ValueSize(int row) override;
  // Points into the column's item buffer, valid until the next fetch.
  const t4_byte* FetchValue(int row, int& length) override;
  void StoreValue(int row, const c4_Bytes& value) override;
  void InsertValues(int row, const c4_Bytes& value, int count) override;
  void RemoveValues(int row, int count) override;
  void ReleaseColumns() override;
  // The entries at the width the column would need for value.
  bool CanInsert(const c4_Bytes& value, int count) override;

  // The packed column, for inspection.
  const c4_IntColumn& Column() const { return data_; }
  // Rows [first, first + count) as 32-bit integers, read in runs.
  // REQUIRES: item size 4 (I or F); the range lies within the rows.
  void GetInts(int first, int count, int32_t* out) {
    data_.GetInts(first, count, out);
  }
  // Row's entry as a 32-bit integer, read straight from the packed column.
  // REQUIRES: 0 <= row < the column's rows.
  int32_t IntAt(int row) { return data_.IntAt(row); }
  // The I column that sequence keeps itself at column, numbering its entries
  // like the sequence's rows; null for any other column (derived, custom,
  // another type, or none).
  static c4_FormatX* OwnIntColumn(c4_Sequence* sequence, int column);

 protected:
  // The L and D layout: without a walk, rows zero entries of 8 bytes are
  // laid out at once; then as ReadLayout. False when rows x 8 would not fit.
  bool ReadWideLayout(int rows, const t4_byte** walk, const t4_byte* limit);

  c4_IntColumn data_;
};

// Type L: signed 64-bit integers, 64 bits per entry from construction.
class c4_FormatL : public c4_FormatX {
 public:
  c4_FormatL(const c4_Property& property, c4_FormatOwner& owner);
  // Without a walk, rows zero entries are laid out at once.
  bool ReadLayout(int rows, const t4_byte** walk,
                  const t4_byte* limit) override;
};

// Type F: 32-bit floats, packed by their bit pattern taken as an integer, so
// a column of +0.0 takes no bytes.
class c4_FormatF : public c4_FormatX {
 public:
  c4_FormatF(const c4_Property& property, c4_FormatOwner& owner);
};

// Type D: 64-bit doubles, 64 bits per entry from construction.
class c4_FormatD : public c4_FormatX {
 public:
  c4_FormatD(const c4_Property& property, c4_FormatOwner& owner);
  // Without a walk, rows zero entries are laid out at once.
  bool ReadLayout(int rows, const t4_byte** walk,
                  const t4_byte* limit) override;
};

#endif  // ENGINE_FORMAT_NUMBER_H_
