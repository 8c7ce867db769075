// Properties name one column of a view: a type letter and a name, the name
// kept once in a process-wide registry that hands out small integer ids.
#ifndef ENGINE_PROPERTY_H_
#define ENGINE_PROPERTY_H_

#include <cstdint>

#include "values.h"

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

// Bytes of the default value of a type: 8 for D, L and V (a pointer), 4 for
// F and I, 1 for S (the zero byte of the empty text), 0 for every other
// letter.
int DefaultWidth(char type);

// Frees the registry and every stored name. A later property construction
// starts an empty registry; reference changes in between are ignored.
// REQUIRES: no property made before is used for lookups afterwards.
void CleanupPropertyRegistry();

// Number of ids whose reference count is above 0 (for tests and checks).
int LivePropertyIds();

#endif  // ENGINE_PROPERTY_H_
