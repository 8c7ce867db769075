// The `librarypath` command of package "lpm": reads or replaces Tcl's
// library path, and makes encodings load from the new place.
#include "executable.h"
#include "packages.h"

// Tcl 8.6 internals that have no public form; linkable from libtcl8.6.a.
extern "C" {
Tcl_Obj* TclGetLibraryPath(void);
void TclSetLibraryPath(Tcl_Obj* pathPtr);
}

namespace {

// librarypath ?dir? ?ignored ...?
// Without a directory, the result is the library path list. With one, the
// library path becomes the list of that one directory and the encoding
// search path its "encoding" subdirectory; the executable is then found
// again from the path kept at start (never from argv0, which may name a
// script), which redoes the initial encoding set-up from the new place and
// converts the executable's name in the encoding now in force. The result
// is then empty. Always TCL_OK.
int LibraryPathObjCmd(ClientData, Tcl_Interp* interp, int objc,
                      Tcl_Obj* const objv[]) {
  if (objc < 2) {
    Tcl_Obj* path = TclGetLibraryPath();
    Tcl_SetObjResult(interp, path != nullptr ? path : Tcl_NewObj());
    return TCL_OK;
  }
  Tcl_Obj* directory = Tcl_DuplicateObj(objv[1]);
  TclSetLibraryPath(Tcl_NewListObj(1, &directory));

  Tcl_Obj* encodingWord = Tcl_NewStringObj("encoding", -1);
  Tcl_IncrRefCount(encodingWord);
  Tcl_Obj* encodingDirectory = Tcl_FSJoinToPath(objv[1], 1, &encodingWord);
  Tcl_DecrRefCount(encodingWord);
  Tcl_Obj* searchPath = Tcl_NewListObj(1, &encodingDirectory);
  Tcl_IncrRefCount(searchPath);
  Tcl_SetEncodingSearchPath(searchPath);
  Tcl_DecrRefCount(searchPath);

  Tcl_FindExecutable(OwnExecutable());
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // namespace

extern "C" int Lpm_Init(Tcl_Interp* interp) {
  Tcl_CreateObjCommand(interp, "librarypath", LibraryPathObjCmd, nullptr,
                       nullptr);
  return Tcl_PkgProvide(interp, "lpm", "1.1");
}
