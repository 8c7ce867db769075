// The command base and the call context with its cursor operations.
#include "context.h"

#include <climits>

#include "fieldvalue.h"
#include "path.h"
#include "registry.h"

// ---- TclCommandBase ----

int TclCommandBase::RecordError(const char* message, int code) {
  if (status_ == TCL_OK) {
    if (message != nullptr)
      Tcl_SetObjResult(interp_, Tcl_NewStringObj(message, -1));
    status_ = code;
  }
  return status_;
}

int TclCommandBase::SetResult(Tcl_Obj* object) {
  Tcl_SetObjResult(interp_, object);
  return status_;
}

void TclCommandBase::ListAppend(Tcl_Obj* list, Tcl_Obj* element) {
  if (status_ != TCL_OK) return;
  if (element == nullptr) {
    // The status is still TCL_OK here, so nothing was recorded for the null element; a null
    // message keeps the result that its producer left.
    RecordError(nullptr);
    return;
  }
  status_ = Tcl_ListObjAppendElement(interp_, list, element);
}

namespace {

// One conversion of a word by a Tcl_Get...FromObj-like routine, run only
// while status is TCL_OK; status takes its code, and failed is the answer
// when it is not TCL_OK afterwards.
template <class Value>
Value Convert(Tcl_Interp* interp, int& status,
              int (*convert)(Tcl_Interp*, Tcl_Obj*, Value*), Tcl_Obj* object,
              Value failed) {
  if (status != TCL_OK) return failed;
  // Starting from failed means that a routine which fails without writing still leaves the neutral
  // value, and a failed status discards anything it did write.
  Value value = failed;
  status = convert(interp, object, &value);
  return status == TCL_OK ? value : failed;
}

}  // namespace

int TclCommandBase::AsInt(Tcl_Obj* object) {
  return Convert<int>(interp_, status_, Tcl_GetIntFromObj, object, 0);
}

long TclCommandBase::AsExprLong(Tcl_Obj* object) {
  return Convert<long>(interp_, status_, Tcl_ExprLongObj, object, 0);
}

long TclCommandBase::AsLong(Tcl_Obj* object) {
  return Convert<long>(interp_, status_, Tcl_GetLongFromObj, object, 0);
}

double TclCommandBase::AsDouble(Tcl_Obj* object) {
  return Convert<double>(interp_, status_, Tcl_GetDoubleFromObj, object, 0);
}

bool TclCommandBase::AsBool(Tcl_Obj* object) {
  return Convert<int>(interp_, status_, Tcl_GetBooleanFromObj, object, 0) != 0;
}

int TclCommandBase::ListLength(Tcl_Obj* list) {
  // Gives -1 rather than 0 on failure, which keeps a failed length apart from an empty list.
  return Convert<int>(interp_, status_, Tcl_ListObjLength, list, -1);
}

int TclCommandBase::AsTableIndex(Tcl_Obj* object, const char* const* table,
                                 const char* noun) {
  int index = -1;
  if (status_ != TCL_OK) return -1;
  // Flags 0 lets any unique prefix of a table entry match.
  status_ = Tcl_GetIndexFromObj(interp_, object, table, noun, 0, &index);
  return status_ == TCL_OK ? index : -1;
}

Tcl_Obj* TclCommandBase::GetValueChecked(c4_Cursor row,
                                         const c4_Property& property,
                                         Tcl_Obj* target) {
  if (status_ != TCL_OK) return nullptr;
  Tcl_Obj* value = GetFieldValue(row, property, target);
  if (value == nullptr) RecordError("unsupported property type");
  return value;
}

// ---- CallContext ----

CallContext::CallContext(const CommandCall& call)
    : TclCommandBase(call.interp),
      objc_(call.objc),
      objv_(call.objv),
      registry_(call.registry),
      usage_(call.usage),
      held_(*call.held),
      heldBefore_(call.held->size()) {}

// Shrinks back to the count seen when this call began, dropping only the views pushed since then.
CallContext::~CallContext() { held_.resize(heldBefore_); }

int CallContext::WrongArgs() {
  // RecordError copies the message into a new Tcl string, so the local c4_String may go away when
  // this returns.
  const c4_String message = c4_String("wrong # args: should be \"vb::") +
                            c4_String(usage_) + c4_String("\"");
  return RecordError(message);
}

void CallContext::HoldView(const c4_View& view) { held_.push_back(view); }

StorageEntry* CallContext::EntryOfWord(Tcl_Obj* word) {
  if (status_ != TCL_OK) return nullptr;
  StorageEntry* entry = registry_->FindEntryOfWord(Tcl_GetString(word));
  if (entry == nullptr) RecordError("no storage with this name");
  return entry;
}

c4_View CallContext::CursorView(Tcl_Obj* cursor) {
  CursorSetFromAny(interp_, cursor);
  ViewPath* path = CursorPath(cursor);
  if (path->HasBadName()) RecordError("bad property name");
  const c4_View view = path->View();
  HoldView(view);
  return view;
}

int& CallContext::CursorIndexRef(Tcl_Obj* cursor) {
  CursorSetFromAny(interp_, cursor);
  // Dropping the string form makes Tcl rebuild it from whatever index is written through the
  // returned reference.
  Tcl_InvalidateStringRep(cursor);
  return CursorIndexSlot(cursor);
}

c4_Cursor CallContext::CursorRow(Tcl_Obj* cursor, int mode) {
  const c4_View view = CursorView(cursor);
  const int index = CursorIndexSlot(cursor);
  const int rows = view.RowCount();
  switch (mode) {
    case kRowExisting:
      if (index < 0 || index >= rows) RecordError("view index is out of range");
      break;
    case kRowOrEnd:
      // With 3 rows, index 3 passes as one past the end, while index 4 records that it is too
      // large.
      if (index > rows)
        RecordError("view index is too large");
      else if (index < 0)
        RecordError("view index is negative");
      break;
    case kRowGrow:
      if (index < 0) {
        RecordError("view index is negative");
      } else if (index >= rows && status_ == TCL_OK) {
        if (index == INT_MAX || !view.ResizeTo(index + 1)) {
          RecordError("view index is too large");
        } else {
          registry_->MarkRowsAdded(CursorPath(cursor));
        }
      }
      break;
    default:
      break;
  }
  // The row is returned even after a failed check, and it is meaningful only while the status is
  // TCL_OK.
  return view[index];
}

int CallContext::SetValuePairs(c4_Cursor row, int count,
                               Tcl_Obj* const* words) {
  // Names are resolved against the row's own view. With count 5, words 0 and 1 and then words 2
  // and 3 are stored, and word 4 is ignored.
  const c4_View view(row.sequence);
  for (int i = 0; i + 1 < count && status_ == TCL_OK; i += 2) {
    // A converted word's own property serves while the value converts,
    // unless the value is that very word (its conversion would free it).
    if (words[i]->typePtr == &kPropertyType && words[i] != words[i + 1]) {
      status_ =
          SetFieldValue(interp_, row, PropertyOfWord(words[i]), words[i + 1]);
      continue;
    }
    // A word that is not yet a property, or that is also its own value, is converted here against
    // the row's view.
    const c4_Property property = PropertyFromObj(words[i], view);
    status_ = SetFieldValue(interp_, row, property, words[i + 1]);
  }
  return status_;
}
