// vb::loop: runs a script once per row index, from first up to (or down
// to) a limit by a step, with a cursor in a variable. The body runs in the
// caller's frame; break ends the loop with an empty result, continue goes
// on, an error names the body line.
#include <climits>
#include <cstdio>

#include "command.h"
#include "path.h"

namespace {

const char kTooLarge[] = "integer value too large to represent";

// The words of one call, each held by one reference for the life of the
// loop: a bound expression, the body or a variable trace may call the
// command again, which replaces the command object's words, and what the
// body does to the variable or to the words cannot free them.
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

// Holds one reference on an object for the life of the loop.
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
  const HeldWords words(objc_, objv_);
  Tcl_Obj* const variable = words[1];
  Tcl_Obj* const body = words[words.Count() - 1];
  Tcl_Obj* start = words.Count() == 3
      ? Tcl_ObjGetVar2(interp_, variable, nullptr, TCL_LEAVE_ERR_MSG)
      : Tcl_ObjSetVar2(interp_, variable, nullptr, words[2], TCL_LEAVE_ERR_MSG);
  if (start == nullptr) return RecordError(nullptr);
  Held cursor(start);

  // Bounds: expressions whose values must be ints.
  long bounds[3] = {0, 0, 1};
  const int given = words.Count() - 4;  // 0 to 3 of first, limit, step
  for (int k = 0; k < given && status_ == TCL_OK; ++k) {
    bounds[k] = AsExprLong(words[3 + k]);
    if (status_ == TCL_OK && (bounds[k] < INT_MIN || bounds[k] > INT_MAX))
      RecordError(kTooLarge);
  }
  if (status_ != TCL_OK) return status_;
  if (given < 2) bounds[1] = CursorView(cursor.get()).RowCount();
  const int64_t limit = bounds[1];
  const int64_t step = bounds[2];
  if (step == 0) return RecordError("increment must be nonzero");

  int code = TCL_OK;
  for (int64_t i = bounds[0];;) {
    // The loop's own reference and the variable's: any other holder (a
    // list the body appended it to, another variable) keeps its row.
    Tcl_Obj* value = cursor.get();
    if (value->refCount > 2 ||
        (value->refCount == 2 &&
         Tcl_ObjGetVar2(interp_, variable, nullptr, 0) != value)) {
      cursor.Reset(Tcl_DuplicateObj(value));
      value = cursor.get();
    }
    CursorIndexRef(value) = int(i);
    if (Tcl_ObjSetVar2(interp_, variable, nullptr, value, TCL_LEAVE_ERR_MSG) == nullptr) {
      code = TCL_ERROR;
      break;
    }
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
