# Lays out the tree the archive writer stores, in TREE (made afresh):
#   archive/                    as it stands in the source tree
#   lib/tcl8.6, lib/tk8.6       the installed Tcl and Tk script libraries
#   lib/itcl3.4                 the installed incr Tcl script library
#   lib/vfs/vfsUtils.tcl        tcl-vfs's script utilities
# The C sources Debian puts beside the scripts stay out. Tk and incr Tcl
# get index files of their own that load the linked-in packages, since the
# installed ones load the shared libraries (and with them a second Tcl).
# Run as: cmake -DARCHIVE_DIR=... -DTREE=... -DTCL_SCRIPT_DIR=...
#   -DTK_SCRIPT_DIR=... -DITCL_SCRIPT_DIR=... -DVFS_DIR=...
#   -DTK_PATCH_LEVEL=... -DITCL_VERSION=... -P stage_tree.cmake
file(REMOVE_RECURSE ${TREE})
file(MAKE_DIRECTORY ${TREE})
file(COPY ${ARCHIVE_DIR}/ DESTINATION ${TREE})
file(COPY ${TCL_SCRIPT_DIR}/ DESTINATION ${TREE}/lib/tcl8.6 PATTERN "*.c" EXCLUDE)
file(COPY ${TK_SCRIPT_DIR}/ DESTINATION ${TREE}/lib/tk8.6 PATTERN "*.c" EXCLUDE)
file(COPY ${ITCL_SCRIPT_DIR}/ DESTINATION ${TREE}/lib/itcl3.4 PATTERN "*.c" EXCLUDE)
file(COPY ${VFS_DIR}/vfsUtils.tcl DESTINATION ${TREE}/lib/vfs)

# Every start compiles boot.tcl's tclInit, and the comments inside it are
# scanned at each level of nesting: some 3% of an empty script's start-up.
# The stored copy leaves out the indented whole-line comments (those inside
# the procedure); the header stays. A comment continued by a backslash
# would leave its next line behind as code, so it is refused.
file(READ ${TREE}/boot.tcl boot)
if(boot MATCHES "\n[ \t]+#[^\n]*\\\\\n")
  message(FATAL_ERROR "stage_tree: boot.tcl has a comment continued by a backslash")
endif()
string(REGEX REPLACE "\n[ \t]+#[^\n]*" "" boot "${boot}")
file(WRITE ${TREE}/boot.tcl "${boot}")

file(WRITE ${TREE}/lib/tk8.6/pkgIndex.tcl
  "if {![package vsatisfies [package provide Tcl] 8.6]} return\n"
  "package ifneeded Tk ${TK_PATCH_LEVEL} [list load {} Tk]\n")
file(WRITE ${TREE}/lib/itcl3.4/pkgIndex.tcl
  "if {![package vsatisfies [package provide Tcl] 8.6]} return\n"
  "package ifneeded Itcl ${ITCL_VERSION} [list load {} Itcl]\n")

# Debian's tm.tcl names Debian's own folders as module roots; the copy
# looks for modules only in the "tcl8" folder of the library it belongs to.
set(tm ${TREE}/lib/tcl8.6/tm.tcl)
file(READ ${tm} text)
set(debian_paths "variable paths {${TCL_SCRIPT_DIR}/tcl8}")
set(debian_roots "::tcl::tm::roots {/usr/lib/tcltk /usr/share/tcltk}")
foreach(line debian_paths debian_roots)
  string(FIND "${text}" "${${line}}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "stage_tree: ${tm} no longer holds \"${${line}}\"")
  endif()
endforeach()
string(REPLACE "${debian_paths}" "variable paths {}" text "${text}")
string(REPLACE "${debian_roots}" "::tcl::tm::path add [file join [info library] tcl8]"
       text "${text}")
file(WRITE ${tm} "${text}")
