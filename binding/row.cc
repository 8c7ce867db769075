// vb::row: temporary rows, and rows appended to, removed from, inserted into
// or replaced in a view. Every change that moves or replaces rows makes the
// cached paths through the view's rows stale (field channels follow their
// rows by themselves).
#include "command.h"
#include "context.h"
#include "path.h"
#include "registry.h"

namespace {

// One call of vb::row.
class RowCall final : public CallContext {
 public:
  using CallContext::CallContext;

  int HandleRow();
  int RowCreate();
  int RowAppend();
  int RowDelete();
  int RowInsert();
  int RowReplace();
};

// Positions are the subcommand numbers of HandleRow.
const char* const kRowWords[] = {"create", "append",  "delete",
                                 "insert", "replace", nullptr};

}  // namespace

int RowCall::HandleRow() {
  const int option = AsTableIndex(objv_[1], kRowWords, "option");
  if (option < 0) return status_;
  // All but create need their cursor word.
  if (option > 0 && objc_ < 3) return WrongArgs();
  switch (option) {
    case 0:
      return RowCreate();
    case 1:
      return RowAppend();
    case 2:
      return RowDelete();
    case 3:
      return RowInsert();
    default:
      return RowReplace();
  }
}

int RowCall::RowCreate() {
  Tcl_Obj* cursor = NewTempCursor(registry_);
  Tcl_IncrRefCount(cursor);
  const c4_Cursor row = CursorRow(cursor, kRowGrow);
  if (SetValuePairs(row, objc_ - 2, objv_ + 2) == TCL_OK) SetResult(cursor);
  Tcl_DecrRefCount(cursor);
  return status_;
}

int RowCall::RowAppend() {
  // The word itself keeps the resolved path (the copy shares it), so the
  // next append of the same word resolves nothing.
  CursorSetFromAny(interp_, objv_[2]);
  Tcl_Obj* cursor = Tcl_DuplicateObj(objv_[2]);
  Tcl_IncrRefCount(cursor);
  const c4_View view = CursorView(cursor);
  const int rows = view.RowCount();
  CursorIndexRef(cursor) = rows;
  const c4_Cursor row = CursorRow(cursor, kRowGrow);
  if (SetValuePairs(row, objc_ - 3, objv_ + 3) == TCL_OK) {
    SetResult(cursor);
  } else if (view.RowCount() > rows) {
    // Takes back the row this call added; the failure's message stays.
    view.ResizeTo(rows);
    registry_->MarkSubpathsStale(CursorPath(cursor));
  }
  Tcl_DecrRefCount(cursor);
  return status_;
}

int RowCall::RowDelete() {
  const c4_Cursor row = CursorRow(objv_[2], kRowExisting);
  int count = objc_ > 3 ? AsInt(objv_[3]) : 1;
  if (status_ != TCL_OK) return status_;
  const c4_View view(row.sequence);
  const int rest = view.RowCount() - row.index;
  if (count > rest) count = rest;
  if (count > 0) {
    if (!view.RemoveRows(row.index, count))
      return RecordError("view refused the change");
    registry_->MarkSubpathsStale(CursorPath(objv_[2]));
  }
  return SetResult(objv_[2]);
}

int RowCall::RowInsert() {
  const c4_Cursor row = CursorRow(objv_[2], kRowOrEnd);
  const int count = objc_ > 3 ? AsInt(objv_[3]) : 1;
  if (status_ != TCL_OK || count <= 0)
    return status_ == TCL_OK ? SetResult(objv_[2]) : status_;
  const c4_View view(row.sequence);
  if (int64_t(view.RowCount()) + count > INT32_MAX)
    return RecordError("view index is too large");
  const c4_Row empty;
  if (!view.InsertRows(row.index, empty, count))
    return RecordError("view refused the change");
  registry_->MarkSubpathsStale(CursorPath(objv_[2]));
  if (objc_ > 4) {
    // Taken after the insertion, so its index counts the new rows.
    const c4_Cursor source = CursorRow(objv_[4], kRowExisting);
    if (status_ != TCL_OK) return status_;
    // A copy: the source may lie in a subview that the stores below touch.
    const c4_Row values(source);
    for (int k = 0; k < count; ++k) {
      if (view[row.index + k] == source) continue;
      if (!view.SetRow(row.index + k, values))
        return RecordError("view refused the change");
    }
  }
  return SetResult(objv_[2]);
}

int RowCall::RowReplace() {
  const c4_Cursor row = CursorRow(objv_[2], kRowExisting);
  if (objc_ > 3) {
    const c4_Cursor source = CursorRow(objv_[3], kRowExisting);
    if (status_ != TCL_OK) return status_;
    if (source != row) {
      // Copied first: the source may lie inside this row's own subviews,
      // which the store replaces.
      const c4_Row values(source);
      if (!row.sequence->SetRowValues(row.index, values))
        return RecordError("view refused the change");
    }
  } else {
    if (status_ != TCL_OK) return status_;
    const c4_Row empty;
    if (!row.sequence->SetRowValues(row.index, empty))
      return RecordError("view refused the change");
  }
  // The row's subviews may be new sequences now.
  registry_->MarkSubpathsStale(CursorPath(objv_[2]));
  return SetResult(objv_[2]);
}

// RowCommand --
//   vb::row: temporary rows, and rows appended, removed, inserted or
//   replaced.
// Results:
//   TCL_OK with the cursor of the new row (create, append) or the
//   cursor word; TCL_ERROR with the range or refusal message.
// Side effects:
//   Changes the view's rows; a change that moves or replaces rows makes
//   the cached paths through them stale.
int RowCommand(const CommandCall& call) { return RowCall(call).HandleRow(); }
