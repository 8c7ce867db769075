# tomefile.tcl --
#
#	Support for scripted documents of the older format: a script file that
#	carries a database behind its script header, calls tomefile::init, and
#	keeps its start script in bin/ and its packages in lib/ (with
#	platform-specific subdirectories) of the mounted database.  Also a
#	listing of directory trees and a plain tree copy.

package require vfs
package provide tomefile 1.0

namespace eval tomefile {
    namespace export init extendPath listall sync

    # The scripted-document file, and the script started from it.
    variable self ""
    variable script ""
}

# tomefile::init --
#
#	Called by a scripted document: mounts the file on its own path with
#	the named driver (the option "m" gives the mount option, "-nocommit"
#	by default), puts its lib directories on auto_path and sources the
#	first of bin/<root>.tcl, bin/main.tcl and bin/help.tcl in the caller's
#	scope, root being the file's name without directory and extension.
#	Failures after the first check are fatal and end the process.

proc tomefile::init {version driver args} {
    variable self [file normalize [info script]]
    variable script
    set root [file rootname [file tail [info script]]]
    if {$root eq ""} {
	return -code error "tomefile::init can only be called from a script file"
    }
    if {[catch {
	if {$version != 1.0} {
	    error "Unsupported tomefile format (need $version, have 1.0)"
	}
	array set opts {m -nocommit}
	array set opts $args
	package require ${driver}vfs
	::vfs::${driver}::Mount $self $self {*}$opts(m)
	extendPath $self
	set script ""
	foreach name [list $root main help] {
	    set path [file join $self bin $name.tcl]
	    if {[file exists $path]} {
		set script $path
		break
	    }
	}
	if {$script eq ""} {
	    error "don't know how to run $root for $self"
	}
	uplevel 1 [list source $script]
    } message]} {
	Fatal $message
    }
}

# tomefile::Fatal --
#
#	Reports an error that stops a scripted document and ends the process
#	with status 1: a message box under Tk, else the event log, else the
#	error information on standard error.

proc tomefile::Fatal {message} {
    if {[info exists ::tk_library] && [info commands wm] ne ""} {
	wm withdraw .
	if {[catch {
	    tk_messageBox -icon error -message $message -title "Fatal error"
	}]} {
	    puts stderr $::errorInfo
	}
    } elseif {[info commands eventlog] ne ""} {
	eventlog error $::errorInfo
    } else {
	puts stderr $::errorInfo
    }
    exit 1
}

# tomefile::extendPath --
#
#	Adds base/lib to the end of auto_path unless listed, then inserts
#	before it each existing platform directory below it, walking one level
#	per word of the machine, the platform, the os and its version, and the
#	os's words followed by the parts of its version.

proc tomefile::extendPath {base {verbose 0}} {
    global auto_path tcl_platform
    set lib [file join $base lib]
    if {![file isdirectory $lib]} {
	return
    }
    set pos [lsearch -exact $auto_path $lib]
    if {$pos < 0} {
	set pos [llength $auto_path]
	lappend auto_path $lib
    }
    if {$verbose} {
	tclLog "tomeFile::extendPath $base -> auto_path is: "
	foreach dir $auto_path {
	    tclLog "    $dir"
	}
    }
    set os $tcl_platform(os)
    set version $tcl_platform(osVersion)
    foreach arch [list \
	    [list $tcl_platform(machine)] \
	    [list $tcl_platform(platform)] \
	    [list $os $version] \
	    [concat [split $os " "] [split $version .]]] {
	set tmp $lib
	foreach level $arch {
	    set tmp [file join $tmp $level]
	    if {$verbose} {
		tclLog "  checking $tmp"
	    }
	    if {![file isdirectory $tmp]} {
		break
	    }
	    if {[lsearch -exact $auto_path $tmp] < 0} {
		set auto_path [linsert $auto_path $pos $tmp]
		if {$verbose} {
		    tclLog "    inserted in auto_path."
		}
	    }
	}
    }
}

# tomefile::listall --
#
#	Lists the directories breadth first on standard output: per directory
#	its name, then one line per entry with its size and modification time
#	(or "dir"), subdirectories marked with "/" and listed after.

proc tomefile::listall {dirs} {
    set queue $dirs
    while {[llength $queue]} {
	set queue [lassign $queue dir]
	puts ""
	puts "$dir:"
	foreach name [lsort [glob -nocomplain -tails -directory $dir *]] {
	    set path [file join $dir $name]
	    if {[file isdirectory $path]} {
		puts " [string repeat " " 9]  [string repeat " " 11]dir  $name/"
		lappend queue $path
	    } else {
		set when [clock format [file mtime $path] -format "%y/%m/%d %H:%M"]
		puts " [format %9d [file size $path]]  $when  $name"
	    }
	}
    }
    puts ""
}

# tomefile::sync --
#
#	Copies every file of the tree from into the tree to whose copy is
#	missing or has another modification time, making directories as
#	needed.  A target is replaced only once its new bytes are complete.

proc tomefile::sync {from to} {
    foreach entry [glob -nocomplain -directory $from *] {
	set target [file join $to [file tail $entry]]
	if {[file isdirectory $entry]} {
	    file mkdir $target
	    sync $entry $target
	} elseif {![file exists $target]
		  || [file mtime $entry] != [file mtime $target]} {
	    Replace $entry $target
	}
    }
}

# tomefile::Replace --
#
#	Copies the file src over dest and gives it the source's modification
#	time, such that a failed copy leaves dest as it was.  Beside a native
#	target the copy goes to a temporary name that is then renamed; in a
#	mounted database, where a rename copies into the truncated target, the
#	whole source is read before the target is opened, and the driver
#	stores the new bytes when the target is closed.  With text set the
#	line ends become this platform's; every other byte stays.

proc tomefile::Replace {src dest {text 0}} {
    if {[file isdirectory $dest]} {
	return -code error "can't overwrite directory \"$dest\" with a file"
    }
    set translation [expr {$text ? "auto" : "binary"}]
    if {[lindex [file system $dest] 0] eq "native"} {
	set tmp [file join [file dirname $dest] .[file tail $dest].[pid].tmp]
	if {[catch {
	    if {$text} {
		CopyText $src $tmp
	    } else {
		file copy -force $src $tmp
	    }
	    file rename -force $tmp $dest
	} message options]} {
	    file delete -force $tmp
	    return -options $options $message
	}
    } else {
	set in [open $src r]
	try {
	    fconfigure $in -encoding binary -translation $translation
	    set data [read $in]
	} finally {
	    close $in
	}
	set out [open $dest w]
	try {
	    fconfigure $out -encoding binary
	    if {!$text} {
		fconfigure $out -translation binary
	    }
	    puts -nonewline $out $data
	} finally {
	    close $out
	}
    }
    file mtime $dest [file mtime $src]
}

# tomefile::CopyText --
#
#	Copies the file src to the new file dest with the default line-end
#	translation, byte for byte otherwise.

proc tomefile::CopyText {src dest} {
    set in [open $src r]
    try {
	set out [open $dest w]
	try {
	    fconfigure $in -encoding binary
	    fconfigure $out -encoding binary
	    fcopy $in $out
	} finally {
	    close $out
	}
    } finally {
	close $in
    }
}
