// vb::loop: runs a script once per row index, from first up to (or down
// to) a limit by a step, with a cursor in a variable. The body runs in the
// caller's frame; break ends the loop with an empty result, continue goes
// on, an error names the body line.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <utility>
#include <vector>

#include "command.h"
#include "context.h"
#include "loopcompile.h"
#include "path.h"

namespace {

// One call of vb::loop.
class LoopCall final : public CallContext {
 public:
  using CallContext::CallContext;

  int HandleLoop();
  int HandleStart();
  int HandleCursors();
  int HandleFailed();

 private:
  void AddBodyLine(int line);
};

const char kTooLarge[] = "integer value too large to represent";

// The cursors a compiled loop asks for at once: few enough to cost little
// memory, enough that the call is a small part of a pass.
const int kCursorsPerCall = 128;

// The words of one call, each held by one reference for the life of the
// loop: what a bound expression, the body or a variable trace does to the
// variable or to the words cannot free them.
class HeldWords {
 public:
  HeldWords(int count, Tcl_Obj* const* words) : count_(count) {
    assert(count <= kMost);
    for (int i = 0; i < count_; ++i) {
      words_[i] = words[i];
      Tcl_IncrRefCount(words_[i]);
    }
  }
  ~HeldWords() {
    for (int i = 0; i < count_; ++i) Tcl_DecrRefCount(words_[i]);
  }
  HeldWords(const HeldWords&) = delete;
  HeldWords& operator=(const HeldWords&) = delete;
  int Count() const { return count_; }
  Tcl_Obj* operator[](int i) const { return words_[i]; }

 private:
  static const int kMost = 7;  // the dispatch table's most words
  Tcl_Obj* words_[kMost] = {};
  int count_;
};

// The loop's two cursor objects, each held by one reference: the one the
// variable was set to on the last pass, and the one for the next. An object
// whose only reference is the loop's is the loop's alone and may change in
// place; any other holder (the variable, a list the body appended it to)
// makes the pass take a copy, so every kept cursor keeps its row and no
// pass has to look the variable up to know whether it still holds it.
class CursorPair {
 public:
  explicit CursorPair(Tcl_Obj* start) : next_(start), last_(start) {
    Tcl_IncrRefCount(start);
    Tcl_IncrRefCount(start);
  }
  ~CursorPair() {
    Tcl_DecrRefCount(next_);
    Tcl_DecrRefCount(last_);
  }
  CursorPair(const CursorPair&) = delete;
  CursorPair& operator=(const CursorPair&) = delete;

  // The object for this pass, the loop's alone.
  Tcl_Obj* Next() {
    if (next_->refCount > 1) {
      Tcl_Obj* copy = Tcl_DuplicateObj(next_);
      Tcl_IncrRefCount(copy);
      Tcl_DecrRefCount(next_);
      next_ = copy;
    }
    return next_;
  }
  // The variable was set to Next(): the other object serves the next pass.
  void Passed() { std::swap(next_, last_); }

 private:
  Tcl_Obj* next_;
  Tcl_Obj* last_;
};

}  // namespace

int LoopCall::HandleLoop() {
  const HeldWords words(objc_, objv_);
  Tcl_Obj* const variable = words[1];
  Tcl_Obj* const body = words[words.Count() - 1];
  Tcl_Obj* start =
      words.Count() == 3
          ? Tcl_ObjGetVar2(interp_, variable, nullptr, TCL_LEAVE_ERR_MSG)
          : Tcl_ObjSetVar2(interp_, variable, nullptr, words[2],
                           TCL_LEAVE_ERR_MSG);
  if (start == nullptr) return RecordError(nullptr);
  CursorPair cursor(start);

  // Bounds: expressions whose values must be ints.
  long bounds[3] = {0, 0, 1};
  const int given = words.Count() - 4;  // 0 to 3 of first, limit, step
  for (int k = 0; k < given && status_ == TCL_OK; ++k) {
    bounds[k] = AsExprLong(words[3 + k]);
    if (status_ == TCL_OK && (bounds[k] < INT_MIN || bounds[k] > INT_MAX))
      RecordError(kTooLarge);
  }
  if (status_ != TCL_OK) return status_;
  if (given < 2) bounds[1] = CursorView(start).RowCount();
  const int64_t limit = bounds[1];
  const int64_t step = bounds[2];
  if (step == 0) return RecordError("increment must be nonzero");

  int code = TCL_OK;
  for (int64_t i = bounds[0];;) {
    Tcl_Obj* value = cursor.Next();
    // Still a cursor unless the body made it something else (its path may
    // be stale: the text it gives is the same either way).
    if (value->typePtr != &kCursorType) CursorSetFromAny(interp_, value);
    Tcl_InvalidateStringRep(value);
    CursorIndexSlot(value) = int(i);
    if (Tcl_ObjSetVar2(interp_, variable, nullptr, value, TCL_LEAVE_ERR_MSG) ==
        nullptr) {
      code = TCL_ERROR;
      break;
    }
    cursor.Passed();
    if (step > 0 ? i >= limit : i <= limit) break;
    code = Tcl_EvalObjEx(interp_, body, 0);
    if (code == TCL_OK || code == TCL_CONTINUE) {
      code = TCL_OK;
      i += step;
      // The next index would leave the int range: none is left to run.
      if (i < INT_MIN || i > INT_MAX) break;
      continue;
    }
    if (code == TCL_BREAK) {
      code = TCL_OK;
    } else if (code == TCL_ERROR) {
      AddBodyLine(Tcl_GetErrorLine(interp_));
    }
    break;
  }
  if (code == TCL_OK) Tcl_ResetResult(interp_);
  status_ = code;
  return code;
}

void LoopCall::AddBodyLine(int line) {
  char text[64];
  snprintf(text, sizeof text, "\n  (\"vb::loop\" body line %d)", line);
  Tcl_AddObjErrorInfo(interp_, text, -1);
}

int LoopCall::HandleStart() {
  // A bad name is recorded by the view and ignored, as the command does.
  const int rows = CursorView(objv_[1]).RowCount();
  ClearError();
  return SetResult(Tcl_NewIntObj(rows));
}

int LoopCall::HandleCursors() {
  Tcl_Obj* const start = objv_[1];
  Tcl_WideInt base = 0;
  Tcl_WideInt limit = 0;
  if (Tcl_GetWideIntFromObj(interp_, objv_[2], &base) != TCL_OK ||
      Tcl_GetWideIntFromObj(interp_, objv_[3], &limit) != TCL_OK)
    return RecordError(nullptr);
  if (base < 0 || limit > INT_MAX || base > limit)
    return RecordError("row index out of the loop's range");
  const int runs = int(std::min<Tcl_WideInt>(kCursorsPerCall, limit - base));
  const bool last = base + runs == limit;
  if (start->typePtr != &kCursorType) CursorSetFromAny(interp_, start);
  // The cursors of the call before that nobody else holds (the body kept
  // none, the variable holds another) serve again, as the command reuses
  // its own between passes; the others stay as they are.
  Tcl_Obj** before = nullptr;
  int beforeCount = 0;
  if (Tcl_ListObjGetElements(nullptr, objv_[4], &beforeCount, &before) !=
      TCL_OK)
    beforeCount = 0;
  auto cursorAt = [&](int position, int index) {
    Tcl_Obj* cursor = position < beforeCount ? before[position] : nullptr;
    if (cursor == nullptr || cursor->refCount != 1 ||
        cursor->typePtr != &kCursorType ||
        CursorPath(cursor) != CursorPath(start)) {
      // A copy of the start's representation with no text yet.
      cursor = Tcl_NewObj();
      kCursorType.dupIntRepProc(start, cursor);
    }
    Tcl_InvalidateStringRep(cursor);
    CursorIndexSlot(cursor) = index;
    return cursor;
  };
  // Position 0 holds the first index not run when these rows reach it;
  // the rows follow from the last down, so the loop counts down to 1.
  std::vector<Tcl_Obj*> made(size_t(runs) + 1, nullptr);
  made[0] = last ? cursorAt(0, int(limit)) : Tcl_NewObj();
  for (int k = 0; k < runs; ++k)
    made[size_t(runs - k)] = cursorAt(runs - k, int(base) + k);
  return SetResult(Tcl_NewListObj(runs + 1, made.data()));
}

int LoopCall::HandleFailed() {
  const int offset = AsInt(objv_[3]);
  if (status_ != TCL_OK) return status_;
  const int code = Tcl_SetReturnOptions(interp_, objv_[2]);
  Tcl_SetObjResult(interp_, objv_[1]);
  if (code == TCL_ERROR) {
    AddBodyLine(Tcl_GetErrorLine(interp_) - offset);
    ClearErrorLogged(interp_);
  }
  status_ = code;
  return code;
}

// LoopCommand --
//   vb::loop: runs a body once per row index with a cursor in a
//   variable.
// Results:
//   TCL_OK with an empty result when the indexes run out or the body
//   breaks; otherwise the body's code and result (an error names the body
//   line in the error information), or TCL_ERROR for a bad bound.
// Side effects:
//   Sets the variable on every pass and evaluates the body in the
//   caller's frame.
int LoopCommand(const CommandCall& call) { return LoopCall(call).HandleLoop(); }

// LoopStartCommand --
//   vb::internal::loopstart cursor: the row count of the cursor's view,
//   which a loop compiled into a procedure takes once as its limit.
int LoopStartCommand(const CommandCall& call) {
  return LoopCall(call).HandleStart();
}

// LoopCursorsCommand --
//   vb::internal::loopcursors cursor base limit before: the cursors of the
//   next rows of a compiled loop, copies of cursor with the indexes from
//   base on, up to the limit; those of before, the list of the call before,
//   that nobody else holds are used again.
// Results:
//   TCL_OK with a list: first the cursor of the limit, the first index not
//   run, when these rows reach it (else an empty element), then the
//   cursors of the rows from the last to base.
int LoopCursorsCommand(const CommandCall& call) {
  return LoopCall(call).HandleCursors();
}

// LoopFailedCommand --
//   vb::internal::loopfailed result options offset: the error a compiled
//   loop's body raised, raised again with the body line named.
// Results:
//   The code of the options (TCL_ERROR) with the result and the error
//   information and code they hold, the body line (the error line less
//   offset, the lines of the procedure before the body) added.
int LoopFailedCommand(const CommandCall& call) {
  return LoopCall(call).HandleFailed();
}
