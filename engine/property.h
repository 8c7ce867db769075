// Properties name one column of a view: a type letter and a name, the name
// kept once in a process-wide registry that hands out small integer ids.
// Property references pair one row of one sequence with one property and give
// typed access to that row's value, including partial reads and writes.
#ifndef ENGINE_PROPERTY_H_
#define ENGINE_PROPERTY_H_

#include <cstdint>

#include "values.h"

class c4_Sequence;
class c4_Cursor;
class c4_View;

// The registry refuses a new name once this many ids are live: ids are 16-bit
// and index the column cache of every sequence, so they must stay positive.
enum { kMaxPropertyIds = 32767 };

// A type letter plus an id into the name registry. Copies are cheap: each
// value holds one reference on its id, so the id keeps its name while any
// property with it lives. Names compare without regard to letter case; the
// type letter plays no part in finding a column.
class c4_Property {
 public:
  // Finds or registers name and takes a reference on its id. When the
  // registry is full and name is new, the property is invalid (Id() < 0):
  // sequences have no column for it and refuse to add one.
  // REQUIRES: name is not null.
  c4_Property(char type, const char* name);
  c4_Property(const c4_Property& other);
  ~c4_Property();
  // Takes a reference on other's id before dropping its own.
  c4_Property& operator=(const c4_Property& other);

  // The name in the letter case of the registration that created the id.
  // Valid while any property holds the id. "" for an invalid property.
  const char* Name() const;
  char Type() const { return type_; }
  short Id() const { return id_; }
  bool IsValid() const { return id_ >= 0; }

  // Adds delta to the id's reference count (nothing once the registry has
  // been released, or for an invalid property).
  void AdjustRefs(int delta) const;

 private:
  short id_;
  char type_;
};

// Frees the registry and every stored name. A later property construction
// starts an empty registry; reference changes in between are ignored.
// REQUIRES: no property made before is used for lookups afterwards.
void CleanupPropertyRegistry();

// Number of ids whose reference count is above 0 (for tests and checks).
int LivePropertyIds();

// A transient pairing of one row of one sequence with one property: made on
// the fly, used at once, dropped. It holds no reference on the sequence and
// never outlives the row it names. Numbers are in the machine's byte order.
class c4_PropRef {
 public:
  c4_PropRef(c4_Sequence* sequence, int row, const c4_Property& property);
  c4_PropRef(c4_Cursor cursor, const c4_Property& property);

  c4_Sequence* Sequence() const { return sequence_; }
  int Row() const { return row_; }
  const c4_Property& Property() const { return property_; }

  // Typed getters read the first 4 or 8 bytes of the value; a missing column
  // reads as 0, and a shorter value is zero-extended, never read past.
  int32_t GetInt() const;
  int64_t GetLong() const;
  float GetFloat() const;
  double GetDouble() const;
  // The text where it lies (column, mapping or the sequence's scratch
  // buffer): valid until that column changes or the next fetch through the
  // same sequence. "" for a missing column or an empty value.
  const char* GetString() const;
  // Refers to the value's bytes without copying; same lifetime as GetString.
  c4_Bytes GetBytes() const;
  // A view on the stored subview (a reference taken), or a view on a new
  // empty sequence when the column is missing or is not a subview column.
  c4_View GetView() const;

  // Setters add the column when missing. SetFloat narrows to single
  // precision; SetString stores strlen + 1 bytes; SetView stores a pointer to
  // the view's sequence, which the subview column copies. They return false
  // only when the sequence refuses (a property it cannot hold).
  bool SetInt(int32_t value) const;
  bool SetLong(int64_t value) const;
  bool SetFloat(double value) const;
  bool SetDouble(double value) const;
  bool SetString(const char* text) const;
  bool SetBytes(const c4_Bytes& value) const;
  bool SetView(const c4_View& view) const;

  // Stores the other reference's value here (a missing one arrives empty, so
  // this field gets its type's zero value).
  c4_PropRef& operator=(const c4_PropRef& other);
  // Byte equality of both values, a missing value taken as zero bytes as
  // many as the other value has.
  bool operator==(const c4_PropRef& other) const;
  bool operator!=(const c4_PropRef& other) const { return !(*this == other); }

  // A private copy of length bytes from offset (length 0, or one reaching
  // past the end: up to the end). Empty for a missing column or a range that
  // starts at or beyond the end. Leaves bytes and text values in a column of
  // their own.
  c4_Bytes ReadPart(int offset, int length) const;
  // Overwrites the bytes at offset with data and changes the size by diff,
  // growing at least far enough to hold the written range; bytes opened but
  // not written are zero. False when the sequence lacks the column or
  // refuses the write. On a sequence with dependents, or one showing
  // another's column, the whole value is stored so the change is announced.
  bool WritePart(const c4_Bytes& data, int offset, int diff) const;

 private:
  bool Store(const void* data, int size) const;
  // The first sizeof(Number) bytes of the value, 0 for a missing column.
  template <class Number>
  Number GetNumber() const;

  c4_Sequence* sequence_;
  int row_;
  // Held by value (one reference on the id), so a reference returned from a
  // function never points at a destroyed property.
  c4_Property property_;
};

#endif  // ENGINE_PROPERTY_H_
