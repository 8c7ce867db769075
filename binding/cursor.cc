// vb::cursor: a cursor held in a variable, made on a path (or a new
// temporary row), set to a position, or moved by a step. Positions and steps
// are ints or "end" (the view's last row); the new index is checked against
// the int range, never wrapped. No check against the view's rows is made.
#include <climits>
#include <cstring>

#include "command.h"
#include "context.h"
#include "path.h"

namespace {

// One call of vb::cursor.
class CursorCall final : public CallContext {
 public:
  using CallContext::CallContext;

  int HandleCursor();
  int CursorCreate();
  int CursorPosition();
  int CursorIncr();
};

// Positions are the subcommand numbers of HandleCursor.
const char* const kCursorWords[] = {"create", "position", "incr", nullptr};

const char kTooLarge[] = "integer value too large to represent";

}  // namespace

// Reads a position or step word into *number: an integer, or "end" for the
// index of the last row of cursor's view. Returns the status.
static int ReadIndexWord(CallContext& command, Tcl_Obj* cursor, Tcl_Obj* word,
                         int64_t* number) {
  if (strcmp(Tcl_GetString(word), "end") == 0) {
    *number = int64_t(command.CursorView(cursor).RowCount()) - 1;
    return command.Status();
  }
  Tcl_WideInt value = 0;
  if (Tcl_GetWideIntFromObj(command.Interp(), word, &value) != TCL_OK)
    return command.RecordError(nullptr);
  if (value < INT_MIN || value > INT_MAX) return command.RecordError(kTooLarge);
  *number = value;
  return TCL_OK;
}

// Gives cursor the row index (checked against the int range) and stores it
// in the variable named by word 3; the result is the variable's new value.
// A value that others hold too is copied first, so theirs keep their index.
static int StoreCursor(CallContext& command, Tcl_Obj* cursor, int64_t index) {
  if (command.Status() != TCL_OK) return command.Status();
  if (index < INT_MIN || index > INT_MAX) return command.RecordError(kTooLarge);
  if (Tcl_IsShared(cursor)) cursor = Tcl_DuplicateObj(cursor);
  Tcl_IncrRefCount(cursor);
  command.CursorIndexRef(cursor) = int(index);
  Tcl_Obj* stored = Tcl_ObjSetVar2(command.Interp(), command.Objv()[2], nullptr,
                                   cursor, TCL_LEAVE_ERR_MSG);
  Tcl_DecrRefCount(cursor);
  if (stored == nullptr) return command.RecordError(nullptr);
  return command.SetResult(stored);
}

// The variable's current value, null (the failure recorded) when it has none.
static Tcl_Obj* CursorOfVariable(CallContext& command) {
  Tcl_Obj* value = Tcl_ObjGetVar2(command.Interp(), command.Objv()[2], nullptr,
                                  TCL_LEAVE_ERR_MSG);
  if (value == nullptr) command.RecordError(nullptr);
  return value;
}

int CursorCall::HandleCursor() {
  switch (AsTableIndex(objv_[1], kCursorWords, "option")) {
    case 0:
      return CursorCreate();
    case 1:
      return CursorPosition();
    case 2:
      return CursorIncr();
    default:
      return status_;
  }
}

int CursorCall::CursorCreate() {
  Tcl_Obj* cursor = objc_ > 3 ? objv_[3] : NewTempCursor(registry_);
  Tcl_IncrRefCount(cursor);
  int64_t position = 0;
  if (objc_ > 4) ReadIndexWord(*this, cursor, objv_[4], &position);
  StoreCursor(*this, cursor, position);
  Tcl_DecrRefCount(cursor);
  return status_;
}

int CursorCall::CursorPosition() {
  Tcl_Obj* cursor = CursorOfVariable(*this);
  if (cursor == nullptr) return status_;
  if (objc_ < 4) {
    CursorSetFromAny(interp_, cursor);
    return SetResult(Tcl_NewIntObj(CursorIndexSlot(cursor)));
  }
  int64_t position = 0;
  if (ReadIndexWord(*this, cursor, objv_[3], &position) != TCL_OK)
    return status_;
  return StoreCursor(*this, cursor, position);
}

int CursorCall::CursorIncr() {
  Tcl_Obj* cursor = CursorOfVariable(*this);
  if (cursor == nullptr) return status_;
  int64_t step = 1;
  if (objc_ > 3 && ReadIndexWord(*this, cursor, objv_[3], &step) != TCL_OK)
    return status_;
  CursorSetFromAny(interp_, cursor);
  return StoreCursor(*this, cursor, int64_t(CursorIndexSlot(cursor)) + step);
}

// CursorCommand --
//   vb::cursor: makes, positions and moves a cursor held in a variable.
// Results:
//   TCL_OK with the variable's new value, or with the row index
//   (position without one); TCL_ERROR with Tcl's message or "integer
//   value too large to represent".
// Side effects:
//   Sets the variable named by the word after the subcommand.
int CursorCommand(const CommandCall& call) {
  return CursorCall(call).HandleCursor();
}
