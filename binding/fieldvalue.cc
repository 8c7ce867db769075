// Field values by type letter; see fieldvalue.h.
#include "fieldvalue.h"

#include <cstring>

#include "path.h"

namespace {

const char kUnsupported[] = "unsupported property type";

// The letter that decides the conversion of property in sequence, and the
// property to store through: the column's own when the sequence has one of
// that name (B and S read and write through each other as asked), else
// property itself. column is set to the column, -1 when there is none.
// storeAs points at property or at the column's own, which lives as long as
// the column: nothing is copied on the read every loop pass makes.
char ConversionOf(c4_Sequence* sequence, const c4_Property& property,
                  const c4_Property*& storeAs, int& column) {
  storeAs = &property;
  column = sequence->ColumnOfProp(property.Id());
  // A word's own letter must be one that converts: name:L, name:M or a
  // lower-case letter reads and writes nothing, whatever the column holds.
  const char want = property.Type();
  switch (want) {
    case 'B':
    case 'D':
    case 'F':
    case 'I':
    case 'S':
    case 'V':
      break;
    default:
      return 0;
  }
  if (column < 0) return want;
  storeAs = &sequence->PropertyAt(column);
  const char have = storeAs->Type();
  const bool haveText = have == 'S' || have == 'B';
  const bool wantText = want == 'S' || want == 'B';
  return haveText && wantText ? want : have;
}

}  // namespace

char FieldConversionType(c4_Sequence* sequence, const c4_Property& property) {
  const c4_Property* storeAs = nullptr;
  int column = -1;
  return ConversionOf(sequence, property, storeAs, column);
}

Tcl_Obj* GetFieldValue(c4_Cursor row, const c4_Property& property,
                       Tcl_Obj* target) {
  const c4_Property* storeAs = nullptr;
  int column = -1;
  const char type = ConversionOf(row.sequence, property, storeAs, column);
  Tcl_Obj* object = target;
  if (type == 'I') {
    // The column, when there is one, is an I column: read by its number,
    // no property reference made.
    const int32_t value =
        column >= 0 ? c4_PropRef::IntOfColumn(row.sequence, row.index, column)
                    : c4_PropRef(row, *storeAs).GetInt();
    if (object == nullptr) return Tcl_NewLongObj(long(value));
    Tcl_SetLongObj(object, long(value));
    return object;
  }
  const c4_PropRef ref(row, *storeAs);
  switch (type) {
    case 'B': {
      c4_Bytes bytes;
      row.sequence->GetValue(row.index, property.Id(), bytes);
      // The empty text is stored as no bytes; the engine fetches it as a
      // lone zero byte.
      int size = bytes.Size();
      if (column >= 0 && storeAs->Type() == 'S' && size == 1 &&
          bytes.Contents()[0] == 0)
        size = 0;
      if (object == nullptr) object = Tcl_NewObj();
      Tcl_SetByteArrayObj(object, bytes.Contents(), size);
      return object;
    }
    case 'D':
      if (object == nullptr) object = Tcl_NewObj();
      Tcl_SetDoubleObj(object, ref.GetDouble());
      return object;
    case 'F':
      if (object == nullptr) object = Tcl_NewObj();
      Tcl_SetDoubleObj(object, double(ref.GetFloat()));
      return object;
    case 'S': {
      if (object == nullptr) object = Tcl_NewObj();
      const char* text = ref.GetString();
      Tcl_SetStringObj(object, text, int(strlen(text)));
      return object;
    }
    case 'V': {
      // Missing column: GetView gives an empty view, so 0 rows.
      const int rows = ref.GetView().RowCount();
      if (object == nullptr) object = Tcl_NewObj();
      Tcl_SetIntObj(object, rows);
      return object;
    }
    default:
      return nullptr;
  }
}

int SetFieldValue(Tcl_Interp* interp, c4_Cursor row,
                  const c4_Property& property, Tcl_Obj* value) {
  const c4_Property* columnProperty = nullptr;
  int column = -1;
  const char type =
      ConversionOf(row.sequence, property, columnProperty, column);
  // A copy: a write may change the columns the pointer lies in.
  const c4_Property storeAs = *columnProperty;
  if (strchr("BDFIS", type) == nullptr || type == 0) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(kUnsupported, -1));
    return TCL_ERROR;
  }
  // A name outside [A-Za-z0-9_] would end up in the structure description,
  // where "," "[" "]" and ":" give it another meaning.
  if (column < 0 && !IsValidPropertyName(property.Name())) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("bad property name", -1));
    return TCL_ERROR;
  }
  bool stored = false;
  switch (type) {
    case 'B': {
      int length = 0;
      const unsigned char* bytes = Tcl_GetByteArrayFromObj(value, &length);
      stored =
          row.sequence->SetValue(row.index, storeAs, c4_Bytes(bytes, length));
      break;
    }
    case 'S': {
      int length = 0;
      const char* text = Tcl_GetStringFromObj(value, &length);
      // The text and its terminating zero byte.
      stored = row.sequence->SetValue(row.index, storeAs,
                                      c4_Bytes(text, length + 1));
      break;
    }
    case 'D':
    case 'F': {
      double number = 0;
      if (Tcl_GetDoubleFromObj(interp, value, &number) != TCL_OK)
        return TCL_ERROR;
      const c4_PropRef ref(row, storeAs);
      stored = type == 'D' ? ref.SetDouble(number) : ref.SetFloat(number);
      break;
    }
    case 'I': {
      // Tcl_GetIntFromObj takes -4294967295..4294967295 (the upper half of
      // the unsigned range wraps to negative) and refuses anything beyond
      // rather than cutting it to its low bits.
      int number = 0;
      if (Tcl_GetIntFromObj(interp, value, &number) != TCL_OK) return TCL_ERROR;
      stored = c4_PropRef(row, storeAs).SetInt(number);
      break;
    }
  }
  if (!stored) {
    Tcl_SetObjResult(
        interp, Tcl_NewStringObj("value cannot be stored in this view", -1));
    return TCL_ERROR;
  }
  return TCL_OK;
}
