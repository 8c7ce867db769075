# boot.tcl -- the first script of every interpreter, evaluated from the
# executable's database by the program's pre-init script.
#
# This first form defines no tclInit, so Tcl's standard initialisation
# runs as it does in tclsh, from the installed library. Mounting the
# database and pointing the library paths into it comes later.
