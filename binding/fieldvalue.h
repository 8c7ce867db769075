// Field values: one value of one property in one row, as a Tcl object and
// back. A property whose own letter is one of those below converts by the
// type letter of the row's column of that name when the view has one (so
// "x:D" on an integer column still reads an integer), else by its own:
//   B  a byte array of the field's bytes      S  a string, to the first zero
//   byte D  a double                               F  a double (32-bit float)
//   I  an integer (32 bits)                   V  the subview's row count (read
//   only)
// Any other letter of the property (L, M, lower case) has no conversion,
// even over a column that has one. B and S may be read and written through
// each other: an S column read as B gives its bytes with the terminating
// zero byte.
#ifndef BINDING_FIELDVALUE_H_
#define BINDING_FIELDVALUE_H_

#include <tcl.h>

#include "vb/description.h"
#include "vb/property.h"
#include "vb/storage.h"
#include "vb/strategy.h"
#include "vb/values.h"
#include "vb/view.h"

// The type letter that values of property convert by in sequence: 0 when
// property's own letter has no conversion; else the type of sequence's
// column of that name when it has one (B and S read and write through each
// other as the property asks), else property's own letter.
char FieldConversionType(c4_Sequence* sequence, const c4_Property& property);

// The value of property in row as a Tcl object: target (which must be
// unshared) overwritten in place, or a new object when target is null.
// Null when the type has no conversion; target then keeps its content.
Tcl_Obj* GetFieldValue(c4_Cursor row, const c4_Property& property,
                       Tcl_Obj* target);

// Stores value as property's value in row, adding the column (typed by the
// property's letter) when the view has none. TCL_OK when stored; otherwise
// the field is unchanged and the interpreter result holds the message: Tcl's
// own for a value that does not convert ("integer value too large to
// represent" for integers outside -4294967295..4294967295), "unsupported
// property type", or "bad property name" for a column that would be added
// under a name outside [A-Za-z0-9_]+.
int SetFieldValue(Tcl_Interp* interp, c4_Cursor row,
                  const c4_Property& property, Tcl_Obj* value);

#endif  // BINDING_FIELDVALUE_H_
