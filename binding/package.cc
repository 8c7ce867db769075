// Package init: the per-interpreter registry under its associated-data key,
// the object types, the nine vb:: commands, and the registry's teardown at
// interpreter deletion or process exit, whichever comes first.
#include "vb4tcl.h"

#include "command.h"
#include "path.h"
#include "registry.h"

namespace {

void RegistryExitHandler(ClientData clientData);

// Interpreter deletion: the exit handler must not find the registry again.
void RegistryDeleteProc(ClientData clientData, Tcl_Interp*) {
  Tcl_DeleteExitHandler(RegistryExitHandler, clientData);
  delete static_cast<StorageRegistry*>(clientData);
}

// Process exit: runs before scripts and channel close procedures, which
// then find no registry (the commands answer with an error) while storages
// that a channel still holds stay alive until that channel closes.
void RegistryExitHandler(ClientData clientData) {
  if (clientData != nullptr) delete static_cast<StorageRegistry*>(clientData);
}

const char* const kCommandNames[NamespaceCommand::kCommandCount] = {
    "get", "set", "cursor", "row", "view", "file", "loop", "select", "channel",
};

}  // namespace

extern "C" int Vb4tcl_Init(Tcl_Interp* interp) {
  StorageRegistry* registry = StorageRegistry::Of(interp);
  if (registry == nullptr) {
    Tcl_RegisterObjType(&kPropertyType);
    Tcl_RegisterObjType(&kCursorType);
    registry = new StorageRegistry(interp);
    Tcl_SetAssocData(interp, kRegistryKey, RegistryDeleteProc, registry);
    Tcl_CreateExitHandler(RegistryExitHandler, registry);
  }
  for (int id = 0; id < NamespaceCommand::kCommandCount; ++id) {
    const c4_String name = c4_String("vb::") + c4_String(kCommandNames[id]);
    registry->RegisterCommand(new NamespaceCommand(registry, interp, id, name));
  }
  return Tcl_PkgProvide(interp, "Vb4tcl", "2.4.8");
}

extern "C" int Vb4tcl_SafeInit(Tcl_Interp* interp) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(
      "Vb4tcl cannot be used in a safe interpreter", -1));
  return TCL_ERROR;
}
