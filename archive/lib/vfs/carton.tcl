# carton.tcl --
#
#	Support for single-file script applications: an application either
#	lives in the executable's own database or in a file of its own that
#	carries a database behind a script header.  Its start-up script finds
#	where it runs from with carton::startup; a file of its own mounts
#	itself with carton::header.  Fatal errors end the process through
#	carton::panic, which reaches the user in whatever way is there.

package provide carton 1.0

namespace eval carton {
    # The root directory of the running application: the directory of its
    # start-up script, set by carton::startup.
    variable topdir ""
}

# carton::header --
#
#	Called from the script header of an application file that carries its
#	own database: mounts the file on its own path with the named driver
#	("vb4" for the package vb4vfs) and sources its main.tcl in the
#	caller's scope.  Any failure is fatal: the file cannot run without it.

proc carton::header {driver args} {
    if {[catch {
	set self [file normalize [info script]]
	package require ${driver}vfs
	::vfs::${driver}::Mount $self $self {*}$args
	uplevel 1 [list source [file join $self main.tcl]]
    }]} {
	panic $::errorInfo
    }
}

# carton::startup --
#
#	Sets carton::topdir to the directory of the calling start-up script
#	and returns how the application was started: "cartonexe" (from the
#	executable's own database), "carton" (a mounted application file run
#	by name), "unwrapped" (the start-up script run from an ordinary
#	directory) or "sourced".  Outside the executable, the application's
#	lib directory joins auto_path.  Paths are compared normalised on both
#	sides: neither the executable's name nor argv0 need be.

proc carton::startup {} {
    variable topdir
    set script [file normalize [info script]]
    set topdir [file dirname $script]
    if {$topdir eq [file normalize [info nameofexecutable]]} {
	# The boot script already put the executable's lib on auto_path.
	return cartonexe
    }
    if {[file isdirectory [file join $topdir lib]]} {
	autoextend [file join $topdir lib]
    }
    set argv0 [file normalize $::argv0]
    if {$topdir eq $argv0} {
	return carton
    }
    if {$script eq $argv0} {
	return unwrapped
    }
    return sourced
}

# carton::autoextend --
#
#	Appends the normalised dir to auto_path unless an entry names the same
#	directory once normalised too.

proc carton::autoextend {dir} {
    global auto_path
    set dir [file normalize $dir]
    set listed {}
    foreach entry $auto_path {
	lappend listed [file normalize $entry]
    }
    if {[lsearch -exact $listed $dir] < 0} {
	lappend auto_path $dir
    }
    return
}

# carton::remount --
#
#	Mounts carton::topdir again with other options, through the driver
#	that mounted it: its Mount procedure sits beside its handler.  Only a
#	mount registered with tclvfs can be unmounted this way.

proc carton::remount {args} {
    variable topdir
    set handler [lindex [::vfs::filesystem info $topdir] 0]
    ::vfs::unmount $topdir
    [regsub {handler$} $handler Mount] $topdir $topdir {*}$args
}

# carton::panic --
#
#	Reports a fatal error and ends the process with status 1: in a message
#	box when Tk is loaded, else through the event log when there is one,
#	else on standard error.

proc carton::panic {message} {
    if {[info commands wm] ne "" && [winfo exists .]} {
	wm withdraw .
	# A display that went away must not hide the message.
	if {[catch {
	    tk_messageBox -icon error -message $message -title "Fatal error"
	}]} {
	    puts stderr $message
	}
    } elseif {[info commands eventlog] ne ""} {
	eventlog error $message
    } else {
	puts stderr $message
    }
    exit 1
}
