# Packages of lib/vfs, found once auto_path points into the mount; each
# sources its file from this directory.
package ifneeded tomefile 1.0 [list source [file join $dir tomefile.tcl]]
package ifneeded carton 1.0 [list source [file join $dir carton.tcl]]
package ifneeded vb4vfs 1.6 [list source [file join $dir vb4vfs.tcl]]
package ifneeded vfslib 1.3 [list source [file join $dir vfslib.tcl]]
