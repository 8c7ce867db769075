// Column handlers: the interface through which a sequence reads and
// changes the values of one property for all its rows. The column formats
// implement it over stored columns, the custom viewers over computed
// values, a free-standing row over plain byte blocks.
#ifndef ENGINE_HANDLER_H_
#define ENGINE_HANDLER_H_

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <vector>

#include "property.h"
#include "values.h"

class c4_Column;
class c4_ColumnWriter;
class c4_OldReader;
class c4_Sequence;

// Below this many rows every column takes any values: its widest entries
// (8 bytes) stay far below a column block's 2^31 bytes. Changes that leave
// a sequence below it skip asking its columns (c4_Handler::CanInsert).
constexpr int64_t kRowsEveryColumnHolds = int64_t(1) << 24;

// The column interface of a sequence. The column formats implement it over
// stored columns, the custom viewers over computed values.
class c4_Handler {
 public:
  explicit c4_Handler(const c4_Property& property);
  c4_Handler(const c4_Handler&) = delete;
  c4_Handler& operator=(const c4_Handler&) = delete;

  // ---- virtual operations, in table order ----

  virtual ~c4_Handler();
  // Takes the row count and, with a walk, reads this handler's column
  // placements from *walk (advancing it, never beyond limit); without a walk
  // sets up empty columns for rows rows. False when the walk bytes are
  // damaged. Base: true, nothing read.
  virtual bool ReadLayout(int rows, const t4_byte** walk, const t4_byte* limit);
  // Reverses the byte order of the loaded values. Base: nothing.
  virtual void SwapByteOrder();
  // Hands each column to the writer in the format's fixed order.
  virtual void WriteColumns(c4_ColumnWriter& writer);
  // Reads the placement in the old file format. Base: nothing.
  virtual void ReadOldLayout(char type, c4_OldReader& reader);
  // Byte length of the row's value.
  virtual int ValueSize(int row) = 0;
  // The row's value and its length; the pointer is valid until the next
  // change or fetch on this handler.
  virtual const t4_byte* FetchValue(int row, int& length) = 0;
  // Replaces the row's value. REQUIRES: value does not lie in this handler's
  // memory unless the format copies it first.
  virtual void StoreValue(int row, const c4_Bytes& value) = 0;
  // Inserts count copies of value at row.
  virtual void InsertValues(int row, const c4_Bytes& value, int count) = 0;
  virtual void RemoveValues(int row, int count) = 0;
  // The column holding the row's value by itself (made when create is set),
  // or null. Base: null.
  virtual c4_Column* MemoColumnFor(int row, bool create);
  // Whether the owning sequence has a persistence manager. Base: false.
  virtual bool HasStorage();
  // Drops loaded column data so the next access reloads. Base: nothing.
  virtual void ReleaseColumns();
  // Whether a nested sequence exists for the row. Base: false.
  virtual bool SubviewLoaded(int row);
  // A hint that the row's value is fetched soon, for readers that jump
  // between rows: brings toward the cache what finding the value takes,
  // and with bytes set the value's bytes as well (which reads what finding
  // them takes, best hinted a while before). Changes nothing and reads no
  // more than a fetch would. Base: nothing.
  virtual void PrefetchValue(int row, bool bytes);
  // The owning sequence is cut loose: nested rows not parsed yet are never
  // parsed (they read as rows without subviews). Base: nothing.
  virtual void LeaveUnparsed();
  // Whether the column can take count more copies of value beside the
  // owner's rows: a column's entries live in one block below 2^31 bytes,
  // and a sequence asks every column before it grows, so that a row count
  // no column could follow is refused with nothing changed. Base: true.
  virtual bool CanInsert(const c4_Bytes& value, int count);

  // ---- non-virtual operations ----

  const c4_Property& Property() const { return property_; }
  int PropId() const { return property_.Id(); }
  char Type() const { return property_.Type(); }
  // The type's default value: DefaultWidth zero bytes in a shared static
  // zero area (nothing allocated); no bytes for B, M and unknown letters.
  void ZeroValue(c4_Bytes& out) const;
  // out := the row's value; a private copy only when copySmall is set and
  // the value is at most 8 bytes, else out refers to the handler's memory.
  void CopyValue(int row, c4_Bytes& out, bool copySmall = false);

 protected:
  c4_Property property_;
};

#endif  // ENGINE_HANDLER_H_
