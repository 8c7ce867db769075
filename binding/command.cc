// The command base, the vb:: dispatch table and the cursor operations of
// NamespaceCommand.
#include "command.h"

#include <climits>

#include "fieldvalue.h"
#include "path.h"
#include "registry.h"

// ---- TclCommandBase ----

int TclCommandBase::RecordError(const char* message, int code) {
  // Only the first failure counts: once the status is not TCL_OK, later calls keep both the
  // interpreter result and the code, so a script sees the message of the earliest failed step.
  if (status_ == TCL_OK) {
    if (message != nullptr) Tcl_SetObjResult(interp_, Tcl_NewStringObj(message, -1));
    status_ = code;
  }
  return status_;
}

// Sets the result even while a failure is pending, and hands back the status so that a handler can
// end with return SetResult(...).
int TclCommandBase::SetResult(Tcl_Obj* object) {
  Tcl_SetObjResult(interp_, object);
  return status_;
}

void TclCommandBase::ListAppend(Tcl_Obj* list, Tcl_Obj* element) {
  if (status_ != TCL_OK) return;
  // The status is still TCL_OK here, so whatever produced the null element recorded nothing; a
  // null message keeps whatever result it left in the interpreter.
  if (element == nullptr) {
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
  // Tcl_GetBooleanFromObj writes an int, so the conversion runs as int, and a failure reads as
  // false.
  return Convert<int>(interp_, status_, Tcl_GetBooleanFromObj, object, 0) != 0;
}

int TclCommandBase::ListLength(Tcl_Obj* list) {
  // Gives -1 rather than 0 on failure, so a failed length is not confused with an empty list.
  return Convert<int>(interp_, status_, Tcl_ListObjLength, list, -1);
}

int TclCommandBase::AsTableIndex(Tcl_Obj* object, const char* const* table,
                                 const char* noun) {
  int index = -1;
  if (status_ != TCL_OK) return -1;
  // Tcl_GetIndexFromObj takes the table, noun and flags besides the word, so it cannot go through
  // Convert; flags 0 lets any unique prefix of a table entry match.
  status_ = Tcl_GetIndexFromObj(interp_, object, table, noun, 0, &index);
  return status_ == TCL_OK ? index : -1;
}

Tcl_Obj* TclCommandBase::GetValueChecked(c4_Cursor row, const c4_Property& property,
                                         Tcl_Obj* target) {
  if (status_ != TCL_OK) return nullptr;
  Tcl_Obj* value = GetFieldValue(row, property, target);
  if (value == nullptr) RecordError("unsupported property type");
  return value;
}

// ---- NamespaceCommand ----

namespace {

typedef SubcommandDef<NamespaceCommand> CommandDef;

// Rows in command id order (NamespaceCommand::Id).
const CommandDef kCommands[NamespaceCommand::kCommandCount] = {
    {&NamespaceCommand::HandleGet, 2, 0, "get cursor ?prop ...?"},
    {&NamespaceCommand::HandleSet, 3, 0, "set cursor prop ?value prop value ...?"},
    {&NamespaceCommand::HandleCursor, 3, 5, "cursor option cursorname ?...?"},
    {&NamespaceCommand::HandleRow, 2, 0, "row option ?cursor ...?"},
    {&NamespaceCommand::HandleView, 2, 0, "view option view ?arg?"},
    {&NamespaceCommand::HandleFile, 2, 6, "file option ?tag ...?"},
    {&NamespaceCommand::HandleLoop, 3, 7, "loop cursor ?path first limit incr? {cmds}"},
    {&NamespaceCommand::HandleSelect, 2, 0, "select path ?...?"},
    {&NamespaceCommand::HandleChannel, 3, 4, "channel path prop ?mode?"},
};

}  // namespace

NamespaceCommand::NamespaceCommand(StorageRegistry* registry, Tcl_Interp* interp,
                                   int id, const char* name)
    : TclCommandBase(interp),
      id_(id),
      objc_(0),
      objv_(nullptr),
      registry_(registry),
      token_(nullptr) {
  // The command gets this object as its client data; if Tcl deletes the command first it calls
  // CommandDeleted, so token_ is null whenever the command is gone.
  token_ = Tcl_CreateObjCommand(interp, name, CommandProc, this, CommandDeleted);
}

NamespaceCommand::~NamespaceCommand() {
  if (token_ == nullptr) return;
  // The Tcl command may outlive this object (the registry goes at exit,
  // before Tk's last scripts run): it keeps answering, with an error.
  Tcl_CmdInfo info;
  if (Tcl_GetCommandInfoFromToken(token_, &info)) {
    // With no client data, CommandProc answers with its initialization error; with no delete
    // procedure, Tcl never calls CommandDeleted on this object once it is destroyed.
    info.objClientData = nullptr;
    info.deleteProc = nullptr;
    info.deleteData = nullptr;
    Tcl_SetCommandInfoFromToken(token_, &info);
  }
}

void NamespaceCommand::CommandDeleted(ClientData clientData) {
  static_cast<NamespaceCommand*>(clientData)->token_ = nullptr;
}

int NamespaceCommand::CommandProc(ClientData clientData, Tcl_Interp* interp,
                                  int objc, Tcl_Obj* const* objv) {
  NamespaceCommand* command = static_cast<NamespaceCommand*>(clientData);
  // The client data is null after the destructor has run, and the interpreter check turns away a
  // call from any interpreter other than the one this object was made for.
  if (command == nullptr || command->interp_ != interp) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("Initialization error in dispatcher", -1));
    return TCL_ERROR;
  }
  return command->Dispatch(objc, objv);
}

int NamespaceCommand::Dispatch(int objc, Tcl_Obj* const* objv) {
  // One object serves every call of its command, so the status left by the previous call is reset
  // before this one runs.
  status_ = TCL_OK;
  objc_ = objc;
  objv_ = objv;
  const CommandDef& def = kCommands[id_];
  // Counts include the command word: vb::get cursor is 2 words and meets get's minimum of 2, and
  // vb::channel path prop mode is 4, channel's maximum.
  if (objc < def.minWords || (def.maxWords > 0 && objc > def.maxWords))
    return WrongArgs();
  // Views held by this call are let go when it returns; a nested call of a
  // script the handler evaluates pops only its own.
  const size_t held = held_.size();
  const int code = (this->*def.handler)();
  held_.resize(held);
  return code;
}

int NamespaceCommand::WrongArgs() {
  // Kept in message_ and copied by RecordError; for loop it reads wrong # args: should be
  // "vb::loop cursor ?path first limit incr? {cmds}".
  message_ = c4_String("wrong # args: should be \"vb::") +
             c4_String(kCommands[id_].usage) + c4_String("\"");
  return RecordError(message_);
}

void NamespaceCommand::HoldView(const c4_View& view) { held_.push_back(view); }

StorageEntry* NamespaceCommand::EntryOfWord(Tcl_Obj* word) {
  if (status_ != TCL_OK) return nullptr;
  StorageEntry* entry = registry_->FindEntryOfWord(Tcl_GetString(word));
  if (entry == nullptr) RecordError("no storage with this name");
  return entry;
}

c4_View NamespaceCommand::CursorView(Tcl_Obj* cursor) {
  // After CursorSetFromAny the word's path yields the view, which is held before returning, so a
  // later conversion of the same word cannot free it.
  CursorSetFromAny(interp_, cursor);
  ViewPath* path = CursorPath(cursor);
  if (path->HasBadName()) RecordError("bad property name");
  const c4_View view = path->View();
  HoldView(view);
  return view;
}

int& NamespaceCommand::CursorIndexRef(Tcl_Obj* cursor) {
  CursorSetFromAny(interp_, cursor);
  // Dropping the string form makes Tcl rebuild it from the index the caller writes through the
  // returned reference.
  Tcl_InvalidateStringRep(cursor);
  return CursorIndexSlot(cursor);
}

c4_Cursor NamespaceCommand::CursorRow(Tcl_Obj* cursor, int mode) {
  const c4_View view = CursorView(cursor);
  const int index = CursorIndexSlot(cursor);
  const int rows = view.RowCount();
  switch (mode) {
    case kRowExisting:
      if (index < 0 || index >= rows) RecordError("view index is out of range");
      break;
    case kRowOrEnd:
      // One past the end is accepted: with 3 rows, index 3 passes and index 4 is too large.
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
          // Paths that went through the rows just added are marked stale.
          registry_->MarkRowsAdded(CursorPath(cursor));
        }
      }
      break;
    default:
      break;
  }
  // Indexing happens even after a failed check, so the returned row is meaningful only while the
  // status is TCL_OK.
  return view[index];
}

int NamespaceCommand::SetValuePairs(c4_Cursor row, int count, Tcl_Obj* const* words) {
  // Property names are looked up in the row's own view. With count 5, words 0 and 1 and then words
  // 2 and 3 are stored, and word 4 is ignored.
  const c4_View view(row.sequence);
  for (int i = 0; i + 1 < count && status_ == TCL_OK; i += 2) {
    const c4_Property property = PropertyFromObj(words[i], view);
    status_ = SetFieldValue(interp_, row, property, words[i + 1]);
  }
  return status_;
}
