# The runtime executable `abacus` and its twin `abacus-test`.
#
# The program is linked mostly static (Tcl, Tk and the X libraries from
# their .a files; incr Tcl and vfs exist only as shared libraries), then
# stripped into `abacus.image`. The archive writer copies that image and
# attaches a database behind it holding the tree staged in `archive-tree/`:
# archive/ from the source tree, plus the installed Tcl, Tk and incr Tcl
# script libraries as lib/tcl8.6, lib/tk8.6 and lib/itcl3.4 and tcl-vfs's
# vfsUtils.tcl in lib/vfs. `abacus-test` carries the same tree without
# main.tcl, so that it runs scripts given to it.
find_library(TK_STATIC_LIBRARY NAMES libtk8.6.a REQUIRED)
find_library(ITCL_LIBRARY NAMES libitcl3.4.so.1 REQUIRED)
find_path(TCL_SCRIPT_DIR init.tcl PATHS /usr/share/tcltk/tcl8.6 NO_DEFAULT_PATH REQUIRED)
find_path(TK_SCRIPT_DIR tk.tcl PATHS /usr/share/tcltk/tk8.6 NO_DEFAULT_PATH REQUIRED)
find_path(ITCL_SCRIPT_DIR itcl.tcl PATHS /usr/share/tcltk/itcl3.4 NO_DEFAULT_PATH REQUIRED)
find_path(VFS_DIR vfsUtils.tcl libvfs1.4.2.so
          PATHS /usr/lib/tcltk/${CMAKE_LIBRARY_ARCHITECTURE}/vfs1.4.2
          NO_DEFAULT_PATH REQUIRED)
find_path(ITCL_INCLUDE_DIR itcl.h PATH_SUFFIXES itcl3 REQUIRED)

# Package versions for the archive's own pkgIndex.tcl files, from the
# headers of the libraries that are linked in.
file(STRINGS ${TCL_INCLUDE_DIR}/tk.h TK_PATCH_LINE REGEX "^#define TK_PATCH_LEVEL")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" TK_PATCH_LEVEL "${TK_PATCH_LINE}")
file(STRINGS ${ITCL_INCLUDE_DIR}/itcl.h ITCL_VERSION_LINE REGEX "^#define ITCL_VERSION")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" ITCL_VERSION "${ITCL_VERSION_LINE}")

add_executable(archive_writer archive_writer.cc)
target_link_libraries(archive_writer PRIVATE engine ${ZLIB_STATIC_LIBRARY})
# It writes the database through the storage and the file store's inner
# headers.
target_include_directories(archive_writer PRIVATE ${PROJECT_SOURCE_DIR}/engine)

if(NOT TARGET binding)
  message(STATUS "abacus: the binding is not built yet; abacus is left out")
  return()
endif()

add_executable(abacus_linked abacus.cc boot.cc executable.cc lpm.cc)
# Position-dependent: as a PIE, the static Tcl, Tk and X libraries carry
# some 15000 relative relocations, whose pages every start writes.
set_target_properties(abacus_linked PROPERTIES POSITION_INDEPENDENT_CODE OFF)
target_link_options(abacus_linked PRIVATE -no-pie)
# boot.cc reads and sets the script path and evaluation flags of the
# interpreter as Tcl's own `source` does.
use_tcl_private_headers(boot.cc)
# libvfs has no SONAME, so linked by its full path it is needed by that
# path: the loader opens it there, where a run path would also be searched
# first (with its hardware-capability subfolders) for every other library.
# Handed to the linker as it stands, since CMake would turn a full path of a
# library without SONAME back into -L, -l and a run path.
target_link_libraries(abacus_linked PRIVATE
  binding shell_packages ${TK_STATIC_LIBRARY} ${TCL_STATIC_LIBRARY}
  ${ITCL_LIBRARY} -Wl,${VFS_DIR}/libvfs1.4.2.so
  -static-libstdc++ -static-libgcc
  -Wl,-Bstatic -lXft -lfontconfig -lfreetype -lpng16 -lbrotlidec -lbrotlicommon
  -lexpat -lXrender -lXss -lXext -lX11 -lxcb -lXau -lXdmcp -lbsd -lmd -lz
  -Wl,-Bdynamic -lpthread -ldl -lm)

# Stripped before the database is attached (stripping afterwards would drop
# it). Sanitizer builds keep their symbols so that reports name functions.
set(ABACUS_IMAGE ${CMAKE_CURRENT_BINARY_DIR}/abacus.image)
if(VB_SANITIZE)
  set(strip_command ${CMAKE_COMMAND} -E copy $<TARGET_FILE:abacus_linked> ${ABACUS_IMAGE})
else()
  set(strip_command ${CMAKE_STRIP} -o ${ABACUS_IMAGE} $<TARGET_FILE:abacus_linked>)
endif()
add_custom_command(OUTPUT ${ABACUS_IMAGE}
  COMMAND ${strip_command}
  DEPENDS abacus_linked
  COMMENT "Stripping the runtime image")

# The tree: every file of archive/, found again whenever the build runs, so
# a new member needs no change here.
file(GLOB_RECURSE ARCHIVE_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/archive/*)
file(GLOB_RECURSE LIBRARY_FILES CONFIGURE_DEPENDS
     ${TCL_SCRIPT_DIR}/* ${TK_SCRIPT_DIR}/* ${ITCL_SCRIPT_DIR}/*)
set(ARCHIVE_TREE ${CMAKE_CURRENT_BINARY_DIR}/archive-tree)
set(ARCHIVE_STAMP ${CMAKE_CURRENT_BINARY_DIR}/archive-tree.stamp)
add_custom_command(OUTPUT ${ARCHIVE_STAMP}
  COMMAND ${CMAKE_COMMAND}
    -DARCHIVE_DIR=${PROJECT_SOURCE_DIR}/archive -DTREE=${ARCHIVE_TREE}
    -DTCL_SCRIPT_DIR=${TCL_SCRIPT_DIR} -DTK_SCRIPT_DIR=${TK_SCRIPT_DIR}
    -DITCL_SCRIPT_DIR=${ITCL_SCRIPT_DIR} -DVFS_DIR=${VFS_DIR}
    -DTK_PATCH_LEVEL=${TK_PATCH_LEVEL} -DITCL_VERSION=${ITCL_VERSION}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/stage_tree.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${ARCHIVE_STAMP}
  DEPENDS ${ARCHIVE_FILES} ${LIBRARY_FILES} ${VFS_DIR}/vfsUtils.tcl
          ${CMAKE_CURRENT_SOURCE_DIR}/stage_tree.cmake
  COMMENT "Staging the archive tree")

add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/abacus
  COMMAND archive_writer ${ABACUS_IMAGE} ${ARCHIVE_TREE} ${CMAKE_CURRENT_BINARY_DIR}/abacus
  DEPENDS archive_writer ${ABACUS_IMAGE} ${ARCHIVE_STAMP}
  COMMENT "Attaching the database to abacus")
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/abacus-test
  COMMAND archive_writer ${ABACUS_IMAGE} ${ARCHIVE_TREE} ${CMAKE_CURRENT_BINARY_DIR}/abacus-test
          --without main.tcl
  DEPENDS archive_writer ${ABACUS_IMAGE} ${ARCHIVE_STAMP}
  COMMENT "Attaching the database to abacus-test")
add_custom_target(abacus_executables ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/abacus
                                                 ${CMAKE_CURRENT_BINARY_DIR}/abacus-test)
