// vb::get and vb::set: reading and writing the values of one row.
#include "command.h"
#include "context.h"
#include "fieldvalue.h"
#include "path.h"
#include "registry.h"

namespace {

// One call of vb::get or vb::set.
class GetSetCall final : public CallContext {
 public:
  using CallContext::CallContext;

  int HandleGet();
  int HandleSet();
};

const char* const kSizeOption[] = {"-size", nullptr};

}  // namespace

int GetSetCall::HandleGet() {
  // One value through a property word converted before (the read a loop
  // body makes on every pass): no word is converted, so nothing can free
  // the cursor's view under the call and it needs no hold of its own.
  if (objc_ == 3 && objv_[2]->typePtr == &kPropertyType) {
    CursorSetFromAny(interp_, objv_[1]);
    const ViewPath* path = CursorPath(objv_[1]);
    const int index = CursorIndexSlot(objv_[1]);
    const c4_View& view = path->View();
    if (!path->HasBadName() && index >= 0 && index < view.RowCount()) {
      // Written into the result object when nobody else holds it (the
      // bytecode that called us left a fresh one there): no reset of the
      // error state and no new object on the pass.
      Tcl_Obj* result = Tcl_GetObjResult(interp_);
      if (Tcl_IsShared(result)) {
        result = Tcl_NewObj();
        Tcl_SetObjResult(interp_, result);
      }
      GetValueChecked(view[index], PropertyOfWord(objv_[2]), result);
      return status_;
    }
  }
  const c4_Cursor row = CursorRow(objv_[1], kRowExisting);
  if (status_ != TCL_OK) return status_;
  const c4_View view(row.sequence);

  int first = 2;
  bool sizes = false;
  // Only a word that starts with "-" can name the option; looking up any
  // other would build a message only to forget it.
  if (objc_ > 2 && Tcl_GetString(objv_[2])[0] == '-') {
    sizes = AsTableIndex(objv_[2], kSizeOption, "option") == 0;
    if (sizes) {
      first = 3;
    } else {
      // Not the option: the word is a property; its failed lookup is not.
      ClearError();
      Tcl_SetObjResult(interp_, Tcl_NewObj());
    }
  }

  auto valueOf = [&](const c4_Property& property) -> Tcl_Obj* {
    if (sizes)
      return Tcl_NewIntObj(row.sequence->ValueSize(row.index, property.Id()));
    return GetValueChecked(row, property);
  };

  if (first + 1 == objc_) {
    const c4_Property property = PropertyFromObj(objv_[first], view);
    if (sizes) return SetResult(valueOf(property));
    // Written straight into an unshared result object.
    Tcl_ResetResult(interp_);
    GetValueChecked(row, property, Tcl_GetObjResult(interp_));
    return status_;
  }

  Tcl_Obj* list = Tcl_NewObj();
  Tcl_IncrRefCount(list);
  if (first == objc_) {
    // Every property but subviews, as name and value pairs.
    for (int column = 0; column < view.HandlerCount() && status_ == TCL_OK;
         ++column) {
      const c4_Property property = view.PropertyAt(column);
      if (property.Type() == 'V') continue;
      ListAppend(list, NewString(property.Name()));
      ListAppend(list, valueOf(property));
    }
  } else {
    for (int i = first; i < objc_ && status_ == TCL_OK; ++i)
      ListAppend(list, valueOf(PropertyFromObj(objv_[i], view)));
  }
  if (status_ == TCL_OK) SetResult(list);
  Tcl_DecrRefCount(list);
  return status_;
}

int GetSetCall::HandleSet() {
  if (objc_ <= 3) return HandleGet();
  const c4_View view = CursorView(objv_[1]);
  if (status_ != TCL_OK) return status_;
  const int rows = view.RowCount();
  // Held apart from the word, which a property word may be the same object
  // as (and so convert to another type under the call).
  ViewPath* path = nullptr;
  const c4_Cursor row = CursorRow(objv_[1], kRowGrow);
  if (status_ != TCL_OK) return status_;
  path = CursorPath(objv_[1]);
  path->AdjustRefs(1);
  if (SetValuePairs(row, objc_ - 2, objv_ + 2) != TCL_OK &&
      view.RowCount() != rows) {
    // The rows this command added go again; values stored into rows that
    // existed before stay.
    view.ResizeTo(rows);
    registry_->MarkSubpathsStale(path);
  }
  path->AdjustRefs(-1);
  if (status_ != TCL_OK) return status_;
  return SetResult(objv_[1]);
}

// GetCommand --
//   vb::get: reads values of one row.
// Results:
//   TCL_OK with one value, a list of values, or every non-subview
//   property as name and value pairs (with -size, the values' sizes);
//   TCL_ERROR with the message of the failed word or row.
// Side effects:
//   None, but the conversion of the words (a path that names a missing
//   view under a valid name adds it empty).
int GetCommand(const CommandCall& call) { return GetSetCall(call).HandleGet(); }

// SetCommand --
//   vb::set: writes values into one row (with one property word, reads
//   it).
// Results:
//   TCL_OK with the cursor word; TCL_ERROR with the message of the first
//   failed pair.
// Side effects:
//   Stores the values, adding missing columns and growing the view to
//   include the row; rows the call added go again when a pair fails.
int SetCommand(const CommandCall& call) { return GetSetCall(call).HandleSet(); }
