// Program entry of the runtime: a Tcl interpreter with Tk, incr Tcl, the
// vfs extension and the storage binding linked in, whose scripts come from
// the database attached behind this executable's own image. Every non-safe
// interpreter opens that database read-only as the storage `exe` and
// evaluates its boot.tcl; when the database holds main.tcl, the program
// always runs it, and a script named on the command line is only its first
// argument.
#include <tk.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "executable.h"
#include "packages.h"
#include "vb4tcl.h"

extern "C" {
// Provided by the incr Tcl and vfs shared libraries, which have no usable
// headers of their own for a program that links Tcl statically.
int Itcl_Init(Tcl_Interp* interp);
int Vfs_Init(Tcl_Interp* interp);
// A Tcl 8.6 internal without a public form: the script Tcl_Init evaluates
// first in every interpreter it initialises. The pointer is kept.
const char* TclSetPreInitScript(const char* string);
}

namespace {

// Evaluated by Tcl_Init before its own library set-up, in the first
// interpreter and in every one made by a non-safe `interp create`. The boot
// script comes only from the executable's database: a file of the current
// directory would let whoever chose the directory choose the code. Tcl_Init
// evaluates this text command by command, compiling only the bodies of the
// two checks; the row found is kept in ::boot::row until boot.tcl runs.
// Tk is linked in, so its package is declared here as its index in the
// database (lib/tk8.6/pkgIndex.tcl) declares it: a script that requires Tk
// first, as a Tk application does, then loads it without Tcl's search
// through every package index and module folder of the library path.
const char kPreInitScript[] =
    "package ifneeded Tk " TK_PATCH_LEVEL R"tcl( {load {} Tk}
load {} Vb4tcl
load {} boot
vb::file open exe [info nameofexecutable] -readonly
if {[vb::view size exe.dirs] == 0
        || [set ::boot::row [vb::select exe.dirs!0.files -count 1 name boot.tcl]] eq ""} {
    error "no boot.tcl in the database of [info nameofexecutable]"
}
if {[vb::get exe.dirs!0.files!$::boot::row -size contents] == 0} {
    error "empty boot.tcl"
}
catch {load {} zlib}
boot::source exe.dirs!0.files![set ::boot::row][unset ::boot::row]
)tcl";

// Ends with TCL_CONTINUE when the database holds no main.tcl. Otherwise it
// makes main.tcl the script of the command line: the word that named a
// script (or the program) goes in front of argv, and the result is the path
// of main.tcl. A regular file main.tcl at the executable's path is a row of
// the mounted database's root; the row is asked directly, so that a script
// that reads no file of the mount never starts the driver.
const char kStartupTest[] = R"tcl(
if {[vb::select exe.dirs!0.files -count 1 -exact name main.tcl] eq ""} {
    continue
}
if {[info commands console] ne ""} {
    console hide
}
set ::tcl_interactive 0
incr ::argc
set ::argv [linsert $::argv 0 $::argv0]
set ::argv0 [file join [info nameofexecutable] main.tcl]
)tcl";

// Takes back the word the start-up test put in front of argv when the
// command line named no script.
const char kArgumentFix[] = "incr argc -1; set argv [lrange $argv 1 end]";

// Start-up failed: the message goes to standard error and the process ends,
// since a shell without its runtime library (or one reading commands from
// standard input in place of the application) is not this program.
void ExitForFailedStartup(Tcl_Interp* interp) {
  Tcl_Channel error = Tcl_GetStdChannel(TCL_STDERR);
  if (error != nullptr) {
    Tcl_WriteChars(error, "application-specific initialization failed: ", -1);
    Tcl_WriteObj(error, Tcl_GetObjResult(interp));
    Tcl_WriteChars(error, "\n", 1);
    Tcl_Flush(error);
  }
  Tcl_Exit(1);
}

// Tcl_Main took "-encoding name script" as the script read in that
// encoding. main.tcl sees the command line as typed, so the two words go
// back in front of the script's name in argv.
int RestoreEncodingOption(Tcl_Interp* interp, Tcl_Obj* encoding) {
  Tcl_Obj* argv = Tcl_GetVar2Ex(interp, "argv", nullptr, TCL_GLOBAL_ONLY);
  if (argv == nullptr) return TCL_ERROR;
  Tcl_Obj* words[] = {Tcl_NewStringObj("-encoding", -1),
                      Tcl_DuplicateObj(encoding)};
  argv = Tcl_DuplicateObj(argv);
  Tcl_IncrRefCount(argv);
  int code = Tcl_ListObjReplace(interp, argv, 0, 0, 2, words);
  if (code == TCL_OK &&
      Tcl_SetVar2Ex(interp, "argv", nullptr, argv,
                    TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr)
    code = TCL_ERROR;
  Tcl_DecrRefCount(argv);
  if (code == TCL_OK)
    code = Tcl_EvalEx(interp, "incr argc 2", -1, TCL_EVAL_GLOBAL);
  return code;
}

// Makes main.tcl the start-up script when the database holds it. Returns
// TCL_ERROR with the message in the result when that fails.
int ChooseStartupScript(Tcl_Interp* interp) {
  Tcl_AllowExceptions(interp);
  const int test = Tcl_EvalEx(interp, kStartupTest, -1, TCL_EVAL_GLOBAL);
  if (test == TCL_CONTINUE) return TCL_OK;
  if (test != TCL_OK) return TCL_ERROR;

  const char* encodingName = nullptr;
  const bool scriptNamed = Tcl_GetStartupScript(&encodingName) != nullptr;
  // Copied: the name lives only as long as the start-up script set now.
  Tcl_Obj* encoding =
      encodingName != nullptr ? Tcl_NewStringObj(encodingName, -1) : nullptr;
  if (encoding != nullptr) Tcl_IncrRefCount(encoding);
  Tcl_SetStartupScript(Tcl_GetObjResult(interp), nullptr);
  int code = TCL_OK;
  if (!scriptNamed)
    code = Tcl_EvalEx(interp, kArgumentFix, -1, TCL_EVAL_GLOBAL);
  else if (encoding != nullptr)
    code = RestoreEncodingOption(interp, encoding);
  if (encoding != nullptr) Tcl_DecrRefCount(encoding);
  return code;
}

// Called by Tcl_Main for the program's main interpreter. Returns TCL_OK;
// a failure ends the process (see ExitForFailedStartup).
int Selfrun_AppInit(Tcl_Interp* interp) {
  // Overrides the finds Tcl_Main made from argv[0], which the caller
  // chooses (exec -a, a bare name on no PATH, a script name).
  Tcl_FindExecutable(OwnExecutable());

  Tcl_StaticPackage(nullptr, "Itcl", Itcl_Init, nullptr);
  Tcl_StaticPackage(nullptr, "Vb4tcl", Vb4tcl_Init, nullptr);
  Tcl_StaticPackage(nullptr, "boot", Boot_Init, nullptr);
  Tcl_StaticPackage(nullptr, "lpm", Lpm_Init, nullptr);
  Tcl_StaticPackage(nullptr, "rechan", Rechan_Init, nullptr);
  Tcl_StaticPackage(nullptr, "vfs", Vfs_Init, nullptr);
  Tcl_StaticPackage(nullptr, "zlib", Zlib_Init, nullptr);
  Tcl_StaticPackage(nullptr, "Tk", Tk_Init, Tk_SafeInit);

  Tcl_SetVar(interp, "tcl_rcFileName", "~/.selfrunrc", TCL_GLOBAL_ONLY);
  TclSetPreInitScript(kPreInitScript);

  if (Tcl_Init(interp) != TCL_OK || ChooseStartupScript(interp) != TCL_OK)
    ExitForFailedStartup(interp);

  Tcl_SetVar(interp, "errorInfo", "", TCL_GLOBAL_ONLY);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // namespace

int main(int argc, char** argv) {
  if (!FindOwnExecutable()) {
    fprintf(stderr, "%s: cannot find its own executable: /proc/self/exe: %s\n",
            argc > 0 ? argv[0] : "abacus", strerror(errno));
    return 1;
  }
  Tcl_Main(argc, argv, Selfrun_AppInit);
  return 0;
}
