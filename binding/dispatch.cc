// The vb:: dispatch table and the command objects that run it.
#include "dispatch.h"

#include "command.h"
#include "context.h"
#include "loopcompile.h"

namespace {

// One row of the table: the command's name under vb::, its procedure, the
// word counts it admits (command word included; a maximum of 0 admits any
// number) and the usage text of its message "wrong # args: should be
// \"vb::<usage>\"".
struct CommandRow {
  const char* name;
  int (*procedure)(const CommandCall& call);
  int minWords;
  int maxWords;
  const char* usage;
};

// Rows in command id order (NamespaceCommand::Id).
const CommandRow kCommands[NamespaceCommand::kCommandCount] = {
    {"get", GetCommand, 2, 0, "get cursor ?prop ...?"},
    {"set", SetCommand, 3, 0, "set cursor prop ?value prop value ...?"},
    {"cursor", CursorCommand, 3, 5, "cursor option cursorname ?...?"},
    {"row", RowCommand, 2, 0, "row option ?cursor ...?"},
    {"view", ViewCommand, 2, 0, "view option view ?arg?"},
    {"file", FileCommand, 2, 6, "file option ?tag ...?"},
    {"loop", LoopCommand, 3, 7, "loop cursor ?path first limit incr? {cmds}"},
    {"select", SelectCommand, 2, 0, "select path ?...?"},
    {"channel", ChannelCommand, 3, 4, "channel path prop ?mode?"},
    // What a vb::loop compiled into a procedure calls.
    {"internal::loopstart", LoopStartCommand, 2, 2,
     "internal::loopstart cursor"},
    {"internal::loopcursors", LoopCursorsCommand, 5, 5,
     "internal::loopcursors cursor base limit last"},
    {"internal::loopfailed", LoopFailedCommand, 4, 4,
     "internal::loopfailed result options offset"},
};

}  // namespace

NamespaceCommand::NamespaceCommand(StorageRegistry* registry,
                                   Tcl_Interp* interp, int id)
    : interp_(interp), id_(id), registry_(registry), token_(nullptr) {
  const c4_String name = c4_String("vb::") + c4_String(kCommands[id].name);
  token_ =
      Tcl_CreateObjCommand(interp, name, CommandProc, this, CommandDeleted);
  if (id == kLoop) InstallLoopCompiler(token_);
}

NamespaceCommand::~NamespaceCommand() {
  if (token_ == nullptr) return;
  // The Tcl command may outlive this object (the package goes at exit,
  // before Tk's last scripts run): it keeps answering, with an error.
  Tcl_CmdInfo info;
  if (Tcl_GetCommandInfoFromToken(token_, &info)) {
    info.objClientData = nullptr;
    info.deleteProc = nullptr;
    info.deleteData = nullptr;
    Tcl_SetCommandInfoFromToken(token_, &info);
  }
}

void NamespaceCommand::CommandDeleted(ClientData clientData) {
  static_cast<NamespaceCommand*>(clientData)->token_ = nullptr;
}

// NamespaceCommand::CommandProc --
//   The Tcl command procedure of every vb:: command: checks the word count
//   against the command's row of the table and runs its procedure.
// Results:
//   The procedure's completion code; TCL_ERROR with "wrong # args: ..."
//   for a word count outside the row's, or with "Initialization error in
//   dispatcher" when the command object is gone or belongs to another
//   interpreter.
// Side effects:
//   Those of the command's procedure; the views the call held are let go
//   when it returns.
int NamespaceCommand::CommandProc(ClientData clientData, Tcl_Interp* interp,
                                  int objc, Tcl_Obj* const* objv) {
  NamespaceCommand* command = static_cast<NamespaceCommand*>(clientData);
  if (command == nullptr || command->interp_ != interp) {
    Tcl_SetObjResult(
        interp, Tcl_NewStringObj("Initialization error in dispatcher", -1));
    return TCL_ERROR;
  }
  const CommandRow& row = kCommands[command->id_];
  const CommandCall call = {interp, command->registry_, objc,
                            objv,   row.usage,          &command->held_};
  if (objc < row.minWords || (row.maxWords > 0 && objc > row.maxWords))
    return CallContext(call).WrongArgs();
  return row.procedure(call);
}
