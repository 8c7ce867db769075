// vb::loop: runs a script once per row index, from first up to (or down
// to) a limit by a step, with a cursor in a variable. The body runs in the
// caller's frame; break ends the loop with an empty result, continue goes
// on, an error names the body's line.
#include <climits>
#include <cstdio>

#include "command.h"
#include "path.h"

namespace {

const char kTooLarge[] = "integer value too large to represent";

// Watches the loop's variable for writes and unsets by anyone but the loop,
// so that a pass whose body left the variable alone needs no variable
// access at all: the variable still holds the loop's own cursor object,
// whose index the pass changes in place.
class VariableWatch {
 public:
  VariableWatch(Tcl_Interp* interp, Tcl_Obj* name)
      : interp_(interp), name_(Tcl_GetString(name)) {}
  ~VariableWatch() { Stop(); }
  VariableWatch(const VariableWatch&) = delete;
  VariableWatch& operator=(const VariableWatch&) = delete;

  // Whether the variable holds what the loop last stored in it.
  bool Unchanged() const { return tracing_ && !changed_; }
  // Stores value in the variable (not seen as a change) and watches it
  // from then on. Returns what Tcl_ObjSetVar2 returns.
  Tcl_Obj* Store(Tcl_Obj* variable, Tcl_Obj* value) {
    storing_ = true;
    Tcl_Obj* stored = Tcl_ObjSetVar2(interp_, variable, nullptr, value, TCL_LEAVE_ERR_MSG);
    storing_ = false;
    changed_ = false;
    if (stored != nullptr && !tracing_)
      tracing_ = Tcl_TraceVar(interp_, name_, kFlags, Traced, this) == TCL_OK;
    return stored;
  }
  void Stop() {
    if (tracing_) Tcl_UntraceVar(interp_, name_, kFlags, Traced, this);
    tracing_ = false;
  }

 private:
  static const int kFlags = TCL_TRACE_WRITES | TCL_TRACE_UNSETS;
  static char* Traced(ClientData data, Tcl_Interp*, const char*, const char*, int flags) {
    VariableWatch* watch = static_cast<VariableWatch*>(data);
    if (!watch->storing_) watch->changed_ = true;
    // An unset removes the variable's traces.
    if (flags & TCL_TRACE_UNSETS) watch->tracing_ = false;
    return nullptr;
  }

  Tcl_Interp* interp_;
  const char* name_;  // the variable word's string, held by the loop
  bool tracing_ = false;
  bool changed_ = false;
  bool storing_ = false;
};

// Holds one reference on an object for the life of the loop, so that what
// the body does to the variable or the command's words cannot free it.
class Held {
 public:
  explicit Held(Tcl_Obj* object) : object_(object) { Tcl_IncrRefCount(object_); }
  ~Held() { Tcl_DecrRefCount(object_); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Tcl_Obj* get() const { return object_; }
  // Takes a reference on object and drops the one held.
  void Reset(Tcl_Obj* object) {
    Tcl_IncrRefCount(object);
    Tcl_DecrRefCount(object_);
    object_ = object;
  }

 private:
  Tcl_Obj* object_;
};

}  // namespace

int NamespaceCommand::HandleLoop() {
  // Taken before the first pass: a nested call of this command replaces
  // objc_ and objv_.
  Held variable(objv_[1]);
  Held body(objv_[objc_ - 1]);
  Tcl_Obj* start = objc_ == 3
      ? Tcl_ObjGetVar2(interp_, variable.get(), nullptr, TCL_LEAVE_ERR_MSG)
      : Tcl_ObjSetVar2(interp_, variable.get(), nullptr, objv_[2], TCL_LEAVE_ERR_MSG);
  if (start == nullptr) return RecordError(nullptr);
  Held cursor(start);

  // Bounds: expressions whose values must be ints.
  long bounds[3] = {0, 0, 1};
  const int given = objc_ - 4;  // 0 to 3 of first, limit, step
  for (int k = 0; k < given && status_ == TCL_OK; ++k) {
    bounds[k] = AsExprLong(objv_[3 + k]);
    if (status_ == TCL_OK && (bounds[k] < INT_MIN || bounds[k] > INT_MAX))
      RecordError(kTooLarge);
  }
  if (status_ != TCL_OK) return status_;
  if (given < 2) bounds[1] = CursorView(cursor.get()).RowCount();
  const int64_t limit = bounds[1];
  const int64_t step = bounds[2];
  if (step == 0) return RecordError("increment must be nonzero");

  int code = TCL_OK;
  VariableWatch watch(interp_, variable.get());
  for (int64_t i = bounds[0];;) {
    // The loop's own reference and the variable's: any other holder (a
    // list the body appended it to, another variable) keeps its row.
    Tcl_Obj* value = cursor.get();
    if (value->refCount == 2 && watch.Unchanged() && value->typePtr == &kCursorType) {
      // Still the cursor the loop made: a stale path is resolved again from
      // its text by whoever uses it next, as for any cursor.
      Tcl_InvalidateStringRep(value);
      CursorIndexSlot(value) = int(i);
    } else {
      if (value->refCount > 2 ||
          (value->refCount == 2 &&
           Tcl_ObjGetVar2(interp_, variable.get(), nullptr, 0) != value))
        cursor.Reset(Tcl_DuplicateObj(value));
      CursorIndexRef(cursor.get()) = int(i);
      if (watch.Store(variable.get(), cursor.get()) == nullptr) {
        code = TCL_ERROR;
        break;
      }
    }
    if (step > 0 ? i >= limit : i <= limit) break;
    code = Tcl_EvalObjEx(interp_, body.get(), 0);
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
      char line[64];
      snprintf(line, sizeof line, "\n  (\"vb::loop\" body line %d)", Tcl_GetErrorLine(interp_));
      Tcl_AddObjErrorInfo(interp_, line, -1);
    }
    break;
  }
  if (code == TCL_OK) Tcl_ResetResult(interp_);
  status_ = code;
  return code;
}
