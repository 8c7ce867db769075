// View-object commands: creation and naming, dispatch, row indexes and the
// fourteen subcommands. The view operators of the subcommand `view` are in
// operators.cc.
#include "viewobj.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "fieldvalue.h"
#include "path.h"
#include "registry.h"
#include "select.h"

namespace {

// Process-wide, only growing: generated names are never reused.
int64_t viewCommandCounter = 0;

}  // namespace

// Kept in the same order as kSubcommands: the position AsTableIndex finds here selects the handler
// entry, so a subcommand must be added at the same index in both tables.
const char* const ViewObjectCommand::kSubcommandNames[] = {
    "close",  "delete", "exists", "find", "get",  "info", "insert", "open",
    "search", "select", "set",    "size", "loop", "view", nullptr};

// Word counts include the command and subcommand words, and a maximum of 0 means no upper bound;
// e.g. "delete" takes 3 or 4 words, "find" 2 or more.
const SubcommandDef<ViewObjectCommand> ViewObjectCommand::kSubcommands[] = {
    {&ViewObjectCommand::Close, 2, 2, "close"},
    {&ViewObjectCommand::Delete, 3, 4, "delete cursor ?cursor2?"},
    {&ViewObjectCommand::Exists, 3, 0, "exists cursor ?prop ...?"},
    {&ViewObjectCommand::Find, 2, 0, "find ?prop value ...?"},
    {&ViewObjectCommand::Get, 3, 0, "get cursor ?prop ...?"},
    {&ViewObjectCommand::Info, 2, 2, "info"},
    {&ViewObjectCommand::Insert, 3, 0, "insert cursor ?prop ...?"},
    {&ViewObjectCommand::Open, 4, 4, "open cursor prop"},
    {&ViewObjectCommand::Search, 4, 4, "search prop value"},
    {&ViewObjectCommand::Select, 2, 0, "select ?..?"},
    {&ViewObjectCommand::Set, 3, 0, "set cursor prop ?value prop value ...?"},
    {&ViewObjectCommand::Size, 2, 3, "size ?newsize?"},
    {&ViewObjectCommand::Loop, 4, 0, "loop cursor ?first? ?limit? ?step? body"},
    {&ViewObjectCommand::HandleView, 3, 0, "view option ?args?"},
};

ViewObjectCommand::ViewObjectCommand(Tcl_Interp* interp, const c4_View& view,
                                     const char* name)
    : TclCommandBase(interp),
      objc_(0),
      objv_(nullptr),
      token_(nullptr),
      view_(view),
      deleted_(false) {
  if (name != nullptr && *name != 0) {
    name_ = name;
  } else {
    // A generated name must not replace a command that exists: that could
    // be the very command whose operator is making this one.
    char buffer[32];
    // Each attempt consumes a counter value and skips any name already taken globally; e.g. with
    // "view0" in use, the next try is "view1".
    do {
      snprintf(buffer, sizeof buffer, "view%lld",
               static_cast<long long>(viewCommandCounter++));
    } while (Tcl_FindCommand(interp_, buffer, nullptr, TCL_GLOBAL_ONLY) !=
             nullptr);
    name_ = buffer;
  }
  // The Tcl command carries this object as its client data, and the object is freed only through
  // DeleteProc and FreeProc.
  token_ = Tcl_CreateObjCommand(interp_, name_, CommandProc, this, DeleteProc);
}

ViewObjectCommand::~ViewObjectCommand() {}

int ViewObjectCommand::NewCommand(Tcl_Interp* interp, const c4_View& view,
                                  const char* name) {
  // The object is not freed here; it lives until its command is deleted, and the result is the
  // command's name.
  ViewObjectCommand* command = new ViewObjectCommand(interp, view, name);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(command->Name(), -1));
  return TCL_OK;
}

// Only a command whose procedure is CommandProc counts as a view object; any other command or an
// unknown name yields an empty view.
c4_View ViewObjectCommand::ViewOfCommand(Tcl_Interp* interp, Tcl_Obj* word) {
  Tcl_CmdInfo info;
  if (Tcl_GetCommandInfo(interp, Tcl_GetString(word), &info) &&
      info.objProc == CommandProc && info.objClientData != nullptr) {
    return static_cast<ViewObjectCommand*>(info.objClientData)->view_;
  }
  return c4_View();
}

int ViewObjectCommand::CommandProc(ClientData data, Tcl_Interp* interp,
                                   int objc, Tcl_Obj* const objv[]) {
  ViewObjectCommand* command = static_cast<ViewObjectCommand*>(data);
  // Client data registered for another interpreter, or none, is refused before any member is
  // touched.
  if (command == nullptr || command->interp_ != interp) {
    Tcl_SetResult(interp,
                  const_cast<char*>("Initialization error in dispatcher"),
                  TCL_STATIC);
    return TCL_ERROR;
  }
  // Preserve keeps the object alive while a handler runs; if that handler deletes this command
  // (close), Tcl_EventuallyFree in DeleteProc waits for this Release.
  Tcl_Preserve(command);
  const int code = command->Dispatch(objc, objv);
  Tcl_Release(command);
  return code;
}

void ViewObjectCommand::DeleteProc(ClientData data) {
  ViewObjectCommand* command = static_cast<ViewObjectCommand*>(data);
  // Close reads this flag so it never deletes a command that is already gone.
  command->deleted_ = true;
  Tcl_EventuallyFree(command, FreeProc);
}

void ViewObjectCommand::FreeProc(char* data) {
  delete reinterpret_cast<ViewObjectCommand*>(data);
}

int ViewObjectCommand::Usage(const char* prefix, const char* usage) {
  // e.g. prefix "$obj " and usage "delete cursor ?cursor2?" give: wrong # args: should be "$obj
  // delete cursor ?cursor2?".
  message_ = c4_String("wrong # args: should be \"") + prefix + usage + "\"";
  return RecordError(message_, TCL_ERROR);
}

int ViewObjectCommand::Dispatch(int objc, Tcl_Obj* const objv[]) {
  // Reset on each call: handlers test status_ after helpers, and an error left by an earlier call
  // would otherwise stop this one.
  status_ = TCL_OK;
  objc_ = objc;
  objv_ = objv;
  // The table demands the subcommand word but not its presence: without one
  // there is nothing to look up.
  if (objc < 2) return Usage("$obj ", "option ?args?");
  return RunHandler(kSubcommands, kSubcommandNames, "$obj ");
}

int ViewObjectCommand::RunHandler(const SubcommandDef<ViewObjectCommand>* table,
                                  const char* const* names,
                                  const char* prefix) {
  const int index = AsTableIndex(objv_[1], names, "option");
  if (index < 0) return status_;
  const SubcommandDef<ViewObjectCommand>& def = table[index];
  // The word count is checked against the entry before its handler runs, so handlers may index
  // objv_ up to minWords - 1 without checking.
  if (objc_ < def.minWords || (def.maxWords > 0 && objc_ > def.maxWords)) {
    return Usage(prefix, def.usage);
  }
  return (this->*def.handler)();
}

// With onePastAllowed the range is 0 to n and "end" means n; otherwise it is 0 to n-1 and "end"
// means n-1. E.g. with 5 rows, insert at "end" is 5 and get "end" is 4. Any other non-integer word
// becomes -1. On failure the error is recorded and -1 returned.
int ViewObjectCommand::RowIndex(Tcl_Obj* word, bool onePastAllowed) {
  const int n = view_.RowCount();
  int index;
  if (Tcl_GetIntFromObj(nullptr, word, &index) != TCL_OK) {
    index = strcmp(Tcl_GetString(word), "end") == 0
                ? (onePastAllowed ? n : n - 1)
                : -1;
  }
  if (onePastAllowed) {
    if (index > n) {
      RecordError("view index is too large", TCL_ERROR);
      return -1;
    }
    if (index < 0) {
      RecordError("view index is negative", TCL_ERROR);
      return -1;
    }
  } else if (index < 0 || index >= n) {
    RecordError("view index is out of range", TCL_ERROR);
    return -1;
  }
  return index;
}

int ViewObjectCommand::SetValuePairs(c4_Cursor row, int count,
                                     Tcl_Obj* const words[]) {
  // An odd count is refused before any value is written.
  if (count % 2 != 0) {
    return RecordError("bad args: must be prop value pairs", TCL_ERROR);
  }
  // The loop stops at the first failing pair; pairs before it stay written into row.
  for (int k = 0; k < count && status_ == TCL_OK; k += 2) {
    const c4_Property property = PropertyFromObj(words[k], view_);
    const int code = SetFieldValue(interp_, row, property, words[k + 1]);
    if (code != TCL_OK) RecordError(nullptr, code);
  }
  return status_;
}

int ViewObjectCommand::Refused() {
  return RecordError("view refused the change", TCL_ERROR);
}

void ViewObjectCommand::RowsMoved() { AdvancePathGeneration(); }

// ---- subcommands ----

int ViewObjectCommand::Close() {
  // Deleting the command runs DeleteProc, but the dispatcher's Preserve keeps this object valid
  // until Close returns.
  if (!deleted_) Tcl_DeleteCommandFromToken(interp_, token_);
  Tcl_ResetResult(interp_);
  return status_;
}

int ViewObjectCommand::Delete() {
  const int n = view_.RowCount();
  // "end" of a delete is its last row, so `delete end` removes it and
  // `delete i end` removes rows i to the last.
  const bool lastIsEnd = n > 0 && strcmp(Tcl_GetString(objv_[2]), "end") == 0;
  const int first = lastIsEnd ? n - 1 : RowIndex(objv_[2], true);
  if (status_ != TCL_OK) return status_;
  int64_t count = 1;
  if (objc_ > 3) {
    const bool endLast = n > 0 && strcmp(Tcl_GetString(objv_[3]), "end") == 0;
    const int last = endLast ? n - 1 : RowIndex(objv_[3], true);
    if (status_ != TCL_OK) return status_;
    // Computed in 64 bits; a last before first gives a count of 0 or less, so nothing is removed.
    count = int64_t(last) - first + 1;
  }
  // Clamped to the rows from first on; e.g. 5 rows, first 2 and last 5 (one past) give 4, cut to
  // 3. A first equal to the row count gives 0.
  if (count > n - first) count = n - first;
  if (count > 0) {
    if (!view_.RemoveRows(first, int(count))) return Refused();
    RowsMoved();
  }
  Tcl_ResetResult(interp_);
  return status_;
}

int ViewObjectCommand::Exists() {
  const int n = view_.RowCount();
  int index;
  // Exists never records an error: a word that is neither an integer nor "end" gives -1 and so
  // false.
  if (Tcl_GetIntFromObj(nullptr, objv_[2], &index) != TCL_OK) {
    index = strcmp(Tcl_GetString(objv_[2]), "end") == 0 ? n - 1 : -1;
  }
  Tcl_SetObjResult(interp_, Tcl_NewBooleanObj(index >= 0 && index < n));
  return status_;
}

int ViewObjectCommand::Find() {
  c4_Row key;
  if (SetValuePairs(key, objc_ - 2, objv_ + 2) != TCL_OK) return status_;
  const int row = view_.Find(key, 0);
  // A negative answer from the view's Find is taken as no matching row.
  if (row < 0) return RecordError("not found", TCL_ERROR);
  Tcl_SetObjResult(interp_, Tcl_NewIntObj(row));
  return status_;
}

int ViewObjectCommand::Get() {
  const int row = RowIndex(objv_[2], false);
  if (status_ != TCL_OK) return status_;
  const c4_Cursor cursor = view_[row];
  if (objc_ == 3) {
    Tcl_Obj* list = Tcl_NewObj();
    for (int c = 0; c < view_.HandlerCount() && status_ == TCL_OK; ++c) {
      const c4_Property& property = view_.PropertyAt(c);
      // Subview properties are skipped; each other property adds its name and then its value.
      if (property.Type() == 'V') continue;
      ListAppend(list, Tcl_NewStringObj(property.Name(), -1));
      ListAppend(list, GetValueChecked(cursor, property, nullptr));
    }
    if (status_ != TCL_OK) {
      // The list never reached the result, so taking and dropping one reference frees it.
      Tcl_IncrRefCount(list);
      Tcl_DecrRefCount(list);
      return status_;
    }
    return SetResult(list);
  }
  if (objc_ == 4) {
    Tcl_Obj* value =
        GetValueChecked(cursor, PropertyFromObj(objv_[3], view_), nullptr);
    return value != nullptr ? SetResult(value) : status_;
  }
  Tcl_Obj* list = Tcl_NewObj();
  for (int k = 3; k < objc_ && status_ == TCL_OK; ++k) {
    ListAppend(list, GetValueChecked(cursor, PropertyFromObj(objv_[k], view_),
                                     nullptr));
  }
  if (status_ != TCL_OK) {
    Tcl_IncrRefCount(list);
    Tcl_DecrRefCount(list);
    return status_;
  }
  return SetResult(list);
}

// Each property becomes its name, with ":" and its type letter appended unless it is 'S'; e.g.
// "name" and "age:I".
Tcl_Obj* PropertyListOf(const c4_View& view) {
  Tcl_Obj* list = Tcl_NewObj();
  for (int c = 0; c < view.HandlerCount(); ++c) {
    const c4_Property& property = view.PropertyAt(c);
    Tcl_Obj* word = Tcl_NewStringObj(property.Name(), -1);
    if (property.Type() != 'S') {
      const char suffix[3] = {':', property.Type(), 0};
      Tcl_AppendToObj(word, suffix, 2);
    }
    Tcl_ListObjAppendElement(nullptr, list, word);
  }
  return list;
}

int ViewObjectCommand::Info() { return SetResult(PropertyListOf(view_)); }

int ViewObjectCommand::Insert() {
  const int row = RowIndex(objv_[2], true);
  if (status_ != TCL_OK) return status_;
  // The values go into a row of their own first: a failing pair must leave
  // the view without the row and without the columns the row would add.
  c4_Row values;
  if (SetValuePairs(values, objc_ - 3, objv_ + 3) != TCL_OK) return status_;
  // The row index was checked against the count before the values were built, so a failing pair
  // leaves the view unchanged.
  if (!view_.InsertRows(row, values, 1)) return Refused();
  RowsMoved();
  Tcl_SetObjResult(interp_, Tcl_NewIntObj(row));
  return status_;
}

int ViewObjectCommand::Open() {
  const int row = RowIndex(objv_[2], false);
  if (status_ != TCL_OK) return status_;
  const c4_Property property = PropertyFromObj(objv_[3], view_);
  // The conversion type must be 'V'; the new command then gets a generated name and the subview of
  // that row.
  if (FieldConversionType(view_.Sequence(), property) != 'V') {
    return RecordError("bad property: must be a view", TCL_ERROR);
  }
  return NewCommand(interp_, view_[row](property).GetView());
}

int ViewObjectCommand::Search() {
  const c4_Property property = PropertyFromObj(objv_[2], view_);
  // Only float, double, integer and text properties can be searched; the key is converted once,
  // before any row is read.
  const char type = FieldConversionType(view_.Sequence(), property);
  double keyDouble = 0;
  int keyInt = 0;
  const char* keyText = nullptr;
  switch (type) {
    case 'F':
    case 'D':
      if (Tcl_GetDoubleFromObj(interp_, objv_[3], &keyDouble) != TCL_OK) {
        return RecordError(nullptr, TCL_ERROR);
      }
      break;
    case 'I':
      // The field is a 32-bit integer; a key beyond that range matches
      // nothing and is refused as the field's own conversion refuses it.
      if (Tcl_GetIntFromObj(interp_, objv_[3], &keyInt) != TCL_OK) {
        return RecordError(nullptr, TCL_ERROR);
      }
      break;
    case 'S':
      keyText = Tcl_GetString(objv_[3]);
      break;
    default:
      return RecordError("unsupported property type", TCL_ERROR);
  }
  // The key against row m's field: negative, zero or positive.
  auto compare = [&](int m) -> int {
    const c4_PropRef field = view_[m](property);
    switch (type) {
      case 'S':
        // Text keys compare without regard to case.
        return StrCompareNoCase(keyText, field.GetString());
      case 'F': {
        const double value = field.GetFloat();
        return keyDouble < value ? -1 : keyDouble > value ? 1 : 0;
      }
      case 'D': {
        const double value = field.GetDouble();
        return keyDouble < value ? -1 : keyDouble > value ? 1 : 0;
      }
      default: {
        const int32_t value = field.GetInt();
        return keyInt < value ? -1 : keyInt > value ? 1 : 0;
      }
    }
  };
  // Halving search over the whole view: the result is a row whose field equals the key, or -1. It
  // can find the row only when rows are ordered ascending by the property. E.g. 4 rows and a key
  // above all: m goes 2, 3, then 4, ending the loop with -1.
  const int n = view_.RowCount();
  int lo = 0;
  int hi = n;
  int m = n / 2;
  int found = -1;
  while (m < n) {
    const int c = compare(m);
    if (c == 0) {
      found = m;
      break;
    }
    if (c < 0) {
      hi = m - 1;
    } else {
      lo = m + 1;
    }
    if (lo > hi) break;
    m = lo + (hi - lo) / 2;
  }
  Tcl_SetObjResult(interp_, Tcl_NewIntObj(found));
  return status_;
}

int ViewObjectCommand::Select() {
  // Everything after the subcommand word is handed to the shared row selector.
  return SelectRows(*this, view_, objc_ - 2, objv_ + 2);
}

int ViewObjectCommand::Set() {
  // With at most three words it is get; beyond that the words after the
  // index are pairs, so an odd one fails rather than reading.
  if (objc_ <= 3) return Get();
  const int row = RowIndex(objv_[2], false);
  if (status_ != TCL_OK) return status_;
  // Values are written straight into the row, so unlike insert, pairs before a failing one stay
  // changed.
  if (SetValuePairs(view_[row], objc_ - 3, objv_ + 3) != TCL_OK) return status_;
  Tcl_ResetResult(interp_);
  return status_;
}

int ViewObjectCommand::Size() {
  if (objc_ > 2) {
    const int rows = AsInt(objv_[2]);
    if (status_ != TCL_OK) return status_;
    if (rows < 0) return RecordError("view size is negative", TCL_ERROR);
    if (rows != view_.RowCount()) {
      // Every change of row count advances the path generation through RowsMoved.
      if (!view_.ResizeTo(rows)) return Refused();
      RowsMoved();
    }
  }
  Tcl_SetObjResult(interp_, Tcl_NewIntObj(view_.RowCount()));
  return status_;
}

int ViewObjectCommand::Loop() {
  // A body, a bound expression or a variable trace may call this command
  // again, which overwrites objc_, objv_ and status_: every word is taken
  // (with a reference) before anything is evaluated, and the outcome is
  // kept here.
  const int objc = objc_;
  Tcl_Obj* const* objv = objv_;
  Tcl_Obj* varName = objv[2];
  // The body is always the last word; first, limit and step are optional and present only when
  // enough words precede it.
  Tcl_Obj* body = objv[objc - 1];
  Tcl_Obj* bounds[3] = {objc > 4 ? objv[3] : nullptr,
                        objc > 5 ? objv[4] : nullptr,
                        objc > 6 ? objv[5] : nullptr};
  Tcl_IncrRefCount(varName);
  Tcl_IncrRefCount(body);
  for (Tcl_Obj* word : bounds) {
    if (word != nullptr) Tcl_IncrRefCount(word);
  }
  // Taken once, before the bounds are evaluated.
  int64_t values[3] = {0, view_.RowCount(), 1};
  int code = TCL_OK;
  for (int k = 0; k < 3 && code == TCL_OK; ++k) {
    if (bounds[k] == nullptr) continue;
    // Indexes are 32-bit: a bound beyond that is refused, as Tcl refused
    // it where long had 32 bits, so the 64-bit index below never wraps.
    long value = 0;
    code = Tcl_ExprLongObj(interp_, bounds[k], &value);
    if (code == TCL_OK && (value < INT_MIN || value > INT_MAX)) {
      Tcl_SetResult(interp_,
                    const_cast<char*>("integer value too large to represent"),
                    TCL_STATIC);
      code = TCL_ERROR;
    }
    // A value that fails its check is still stored, but code is an error by then, so the loop
    // never runs.
    values[k] = value;
  }
  const int64_t limit = values[1];
  const int64_t step = values[2];
  if (code == TCL_OK && step == 0) {
    Tcl_SetResult(interp_, const_cast<char*>("increment has to be nonzero"),
                  TCL_STATIC);
    code = TCL_ERROR;
  }
  // A positive step runs while i is below limit, a negative one while above it; e.g. first 9,
  // limit -1, step -1 visits 9 down to 0.
  for (int64_t i = values[0];
       code == TCL_OK && ((step > 0 && i < limit) || (step < 0 && i > limit));
       i += step) {
    // The variable is set freshly on each pass, so a body that changes it does not alter the next
    // index.
    if (Tcl_ObjSetVar2(interp_, varName, nullptr, Tcl_NewWideIntObj(i),
                       TCL_LEAVE_ERR_MSG) == nullptr) {
      code = TCL_ERROR;
      break;
    }
    code = Tcl_EvalObjEx(interp_, body, 0);
    if (code == TCL_CONTINUE) {
      code = TCL_OK;
    } else if (code == TCL_BREAK) {
      code = TCL_OK;
      break;
    } else if (code == TCL_ERROR) {
      char text[64];
      snprintf(text, sizeof text, "\n  (\"vb::loop\" body line %d)",
               Tcl_GetErrorLine(interp_));
      Tcl_AddErrorInfo(interp_, text);
    }
  }
  if (code == TCL_OK) Tcl_ResetResult(interp_);
  for (Tcl_Obj* word : bounds) {
    if (word != nullptr) Tcl_DecrRefCount(word);
  }
  Tcl_DecrRefCount(body);
  Tcl_DecrRefCount(varName);
  // Set only after the loop, because a nested call of this command during the body may have
  // overwritten status_.
  status_ = code;
  return code;
}
