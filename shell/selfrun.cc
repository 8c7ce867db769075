// Program entry: a Tcl shell with the shell's packages linked in. It runs the
// script named on its command line like tclsh, or reads commands from
// standard input.
#include "packages.h"
#include "vb4tcl.h"

namespace {

// Records the statically linked packages for `load {} <name>` and runs
// Tcl's own initialisation. Called by Tcl_Main for the main interpreter;
// returns TCL_ERROR with the message in the result when initialisation fails.
int Selfrun_AppInit(Tcl_Interp* interp) {
  // No safe init for Vb4tcl: storages reach files.
  Tcl_StaticPackage(nullptr, "Vb4tcl", Vb4tcl_Init, nullptr);
  Tcl_StaticPackage(nullptr, "rechan", Rechan_Init, nullptr);
  Tcl_StaticPackage(nullptr, "zlib", Zlib_Init, nullptr);
  return Tcl_Init(interp);
}

}  // namespace

int main(int argc, char** argv) {
  Tcl_Main(argc, argv, Selfrun_AppInit);
  return 0;
}
