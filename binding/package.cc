// Package init: per interpreter, the storage registry and the vb:: command
// objects over it under the package's associated-data key, the object types,
// and their teardown at interpreter deletion or process exit, whichever comes
// first.
#include "vb4tcl.h"

#include <vector>

#include "dispatch.h"
#include "path.h"
#include "registry.h"

namespace {

const char kPackageKey[] = "vb4tcl package";

// What the package keeps per interpreter. The command objects go before the
// registry they point at; their Tcl commands, where they still exist, then
// answer "Initialization error in dispatcher". Gone, the package leaves no
// associated data behind, so a later interpreter deletion finds none.
struct Package {
  explicit Package(Tcl_Interp* interp) : registry(interp) {}
  ~Package() {
    for (NamespaceCommand* command : commands) delete command;
    Tcl_Interp* interp = registry.Interp();
    if (Tcl_GetAssocData(interp, kPackageKey, nullptr) == this) {
      Tcl_SetAssocData(interp, kPackageKey, nullptr, nullptr);
      Tcl_DeleteAssocData(interp, kPackageKey);
    }
  }
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  StorageRegistry registry;
  // Every command object made, those replaced by a later init included.
  std::vector<NamespaceCommand*> commands;
};

void PackageExitHandler(ClientData clientData);

// Interpreter deletion: the exit handler must not find the package again.
void PackageDeleteProc(ClientData clientData, Tcl_Interp*) {
  Tcl_DeleteExitHandler(PackageExitHandler, clientData);
  delete static_cast<Package*>(clientData);
}

// Process exit: runs before scripts and channel close procedures, which
// then find no registry (the commands answer with an error) while storages
// that a channel still holds stay alive until that channel closes.
void PackageExitHandler(ClientData clientData) {
  if (clientData != nullptr) delete static_cast<Package*>(clientData);
}

}  // namespace

extern "C" int Vb4tcl_Init(Tcl_Interp* interp) {
  Package* package =
      static_cast<Package*>(Tcl_GetAssocData(interp, kPackageKey, nullptr));
  if (package == nullptr) {
    Tcl_RegisterObjType(&kPropertyType);
    Tcl_RegisterObjType(&kCursorType);
    package = new Package(interp);
    Tcl_SetAssocData(interp, kPackageKey, PackageDeleteProc, package);
    Tcl_CreateExitHandler(PackageExitHandler, package);
  }
  for (int id = 0; id < NamespaceCommand::kCommandCount; ++id)
    package->commands.push_back(
        new NamespaceCommand(&package->registry, interp, id));
  return Tcl_PkgProvide(interp, "Vb4tcl", "2.4.8");
}

extern "C" int Vb4tcl_SafeInit(Tcl_Interp* interp) {
  Tcl_SetObjResult(
      interp,
      Tcl_NewStringObj("Vb4tcl cannot be used in a safe interpreter", -1));
  return TCL_ERROR;
}
