// The script package Vb4tcl: the vb:: commands over the storage engine. The
// program registers Vb4tcl_Init as a static package; scripts bring it in
// with `load {} Vb4tcl`.
#ifndef BINDING_VB4TCL_H_
#define BINDING_VB4TCL_H_

#include <tcl.h>

extern "C" {

// Creates the per-interpreter storage registry on the first call (with slot
// 0, the unnamed in-memory storage), creates the nine vb:: commands and the
// compiled loop's three helpers in vb::internal (a second call replaces them)
// and provides package "Vb4tcl" "2.4.8".
// Returns the code of Tcl_PkgProvide.
int Vb4tcl_Init(Tcl_Interp* interp);

// Refuses with TCL_ERROR: storages reach files, which safe interpreters
// must not. Nothing registers it, so `load {} Vb4tcl $safe` fails too.
int Vb4tcl_SafeInit(Tcl_Interp* interp);

}  // extern "C"

#endif  // BINDING_VB4TCL_H_
