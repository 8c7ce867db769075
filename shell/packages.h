// Init routines of the shell's statically linked packages. The program
// hands them to Tcl_StaticPackage; scripts bring one into an interpreter
// with `load {} <name>`.
#ifndef SHELL_PACKAGES_H_
#define SHELL_PACKAGES_H_

#include <tcl.h>

extern "C" {

// Creates the command `zlib` (checksums, compression and decompression of
// whole byte strings) in interp, replacing Tcl's built-in command of that
// name there, and provides package "zlib" "1.0" in place of the core's
// entry. Returns TCL_OK, or TCL_ERROR with the message in the result.
int Zlib_Init(Tcl_Interp* interp);

// Creates the command `rechan`, which makes channels whose reads, writes,
// seeks and close run a script command prefix, and provides package
// "rechan" "1.0". Returns TCL_ERROR when the running Tcl is older than 8.4.
int Rechan_Init(Tcl_Interp* interp);

// Creates the command `librarypath`, which reads or replaces Tcl's library
// path, and provides package "lpm" "1.1". Returns TCL_OK.
int Lpm_Init(Tcl_Interp* interp);

// Creates the command `boot::source`, which evaluates a script member of a
// storage's database as `source` evaluates a file, replaces `source` with
// one that reads plain-text files of the executable's own mount from their
// rows, and provides package "boot" "1.0". Returns TCL_OK.
int Boot_Init(Tcl_Interp* interp);

}  // extern "C"

#endif  // SHELL_PACKAGES_H_
