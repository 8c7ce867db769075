// vb::loop compiled into the bytecode of the procedure that calls it, so
// that a pass costs a few instructions of the procedure's own instead of a
// variable lookup by name and a fresh evaluation of the body. The one file
// of the binding that uses Tcl's internal compiler interface.
#ifndef BINDING_LOOPCOMPILE_H_
#define BINDING_LOOPCOMPILE_H_

#include <tcl.h>

// Gives the vb::loop command behind token its compile procedure.
void InstallLoopCompiler(Tcl_Command token);

// The names of the commands the compiled loop calls (loop.cc).
extern const char kLoopStartCommand[];
extern const char kLoopCursorsCommand[];
extern const char kLoopFailedCommand[];

// Lets the caller's bytecode record the command it is running in the error
// information, after the error's own record was restored from its options.
void ClearErrorLogged(Tcl_Interp* interp);

#endif  // BINDING_LOOPCOMPILE_H_
