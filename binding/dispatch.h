// The vb:: dispatch table: the command object behind each of the nine vb::
// commands (and the compiled loop's three helpers), which checks a call's word
// count against its row of the table and hands the call to the command's
// procedure (command.h).
#ifndef BINDING_DISPATCH_H_
#define BINDING_DISPATCH_H_

#include <tcl.h>

#include <vector>

#include "vb/description.h"
#include "vb/property.h"
#include "vb/storage.h"
#include "vb/strategy.h"
#include "vb/values.h"
#include "vb/view.h"

class StorageRegistry;

// The command object of one vb:: command. Owned by the package; the Tcl
// command's client data points at it until either goes away.
class NamespaceCommand {
 public:
  // The command ids, rows of the dispatch table, in the order the package
  // creates them.
  enum Id {
    kGet,
    kSet,
    kCursor,
    kRow,
    kView,
    kFile,
    kLoop,
    kSelect,
    kChannel,
    kLoopStart,
    kLoopCursors,
    kLoopFailed,
    kCommandCount
  };

  // Creates the Tcl command "vb::<name of row id>" (replacing any command
  // of that name).
  NamespaceCommand(StorageRegistry* registry, Tcl_Interp* interp, int id);
  // Detaches the Tcl command when it still exists: it then answers
  // "Initialization error in dispatcher".
  ~NamespaceCommand();
  NamespaceCommand(const NamespaceCommand&) = delete;
  NamespaceCommand& operator=(const NamespaceCommand&) = delete;

 private:
  static int CommandProc(ClientData clientData, Tcl_Interp* interp, int objc,
                         Tcl_Obj* const* objv);
  static void CommandDeleted(ClientData clientData);

  Tcl_Interp* interp_;
  int id_;
  StorageRegistry* registry_;
  // Null once the Tcl command was deleted.
  Tcl_Command token_;
  // Views held for the calls running now (nested calls append and pop).
  std::vector<c4_View> held_;
};

#endif  // BINDING_DISPATCH_H_
