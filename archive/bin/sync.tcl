# sync.tcl --
#
#	Synchronises two directory trees, either of which may be a mounted
#	database:
#
#	    sync.tcl ?options? src dest
#
#	Every file of src that dest lacks, or holds with another size or an
#	older modification time, is copied; with -prune, what dest holds and
#	src does not is deleted.  Each change goes through _rsync, so -show
#	can list them without making any.  A target is replaced only once its
#	new bytes are complete, so a copy that fails leaves it as it was.
#	Nothing in the source tree is ever run: a tree is data.

# The copy that replaces a target only once its new bytes are complete.
package require tomefile

# _rsync --
#
#	Makes one change, given as a command: with -show only logs it, with
#	-verbose logs it and makes it.  Returns 1 when the change was made (or
#	would be, under -show), 0 when it failed and -noerror lets the run go
#	on; else the failure is raised again.

proc _rsync {optsName args} {
    upvar 1 $optsName opts
    if {$opts(-show)} {
	puts $args
	return 1
    }
    if {$opts(-verbose)} {
	puts $args
    }
    if {[catch {{*}$args} message options]} {
	incr opts(failed)
	if {$opts(-noerror)} {
	    puts stderr "Warning: $message"
	    return 0
	}
	return -options $options $message
    }
    return 1
}

# rsync --
#
#	Brings dest up to date with src and returns the number of changes.

proc rsync {optsName src dest} {
    upvar 1 $optsName opts
    if {![file exists $src]} {
	return -code error "source \"$src\" does not exist"
    }
    if {[file isfile $src] || ![file isdirectory $dest]} {
	return [rcopy opts $src $dest]
    }
    set n 0
    set names [rentries $src]
    foreach name $names {
	set path [file join $src $name]
	set target [file join $dest $name]
	if {[rignored opts $path]} {
	    if {$opts(-verbose)} {
		puts "skipping $path (ignored)"
	    }
	} elseif {[file isdirectory $path]} {
	    incr n [rsync opts $path $target]
	} elseif {![file isfile $target]
		  || [file size $path] != [file size $target]
		  || [file mtime $path] - [file mtime $target] >= $opts(-mtime)} {
	    incr n [rcopy opts $path $target]
	}
    }
    if {$opts(-prune)} {
	foreach name [rentries $dest] {
	    set target [file join $dest $name]
	    if {$name ni $names && ![rignored opts $target]} {
		incr n [rdelete opts $target]
	    }
	}
    }
    return $n
}

# rcopy --
#
#	Copies the file or tree path to dest and returns the number of
#	changes: one per file and one per directory made.

proc rcopy {optsName path dest} {
    upvar 1 $optsName opts
    if {[rignored opts $path]} {
	return 0
    }
    if {![file isdirectory $path]} {
	if {$opts(-text)} {
	    return [_rsync opts file_copy $path $dest]
	}
	return [_rsync opts file_copy $path $dest 0]
    }
    set n 0
    if {![file isdirectory $dest]} {
	if {![_rsync opts file mkdir $dest]} {
	    return $n
	}
	incr n
    }
    foreach name [rentries $path] {
	incr n [rcopy opts [file join $path $name] [file join $dest $name]]
    }
    return $n
}

# rdelete --
#
#	Deletes the file path, or the directory path after its entries, and
#	returns 1 when the last delete was made.  A symbolic link is deleted
#	as itself, never through it.

proc rdelete {optsName path} {
    upvar 1 $optsName opts
    if {[file type $path] eq "directory"} {
	foreach name [rentries $path] {
	    rdelete opts [file join $path $name]
	}
    }
    _rsync opts file delete $path
}

# rignore --
#
#	Adds the glob patterns to the names that are left alone.

proc rignore {optsName patterns} {
    upvar 1 $optsName opts
    foreach pattern $patterns {
	set opts(ignore,$pattern) 1
    }
}

# rpreserve --
#
#	Takes the patterns off the names that are left alone.

proc rpreserve {optsName patterns} {
    upvar 1 $optsName opts
    foreach pattern $patterns {
	unset -nocomplain opts(ignore,$pattern)
    }
}

# rignored --
#
#	Tells whether a pattern to ignore matches the path or its last name.

proc rignored {optsName path} {
    upvar 1 $optsName opts
    set tail [file tail $path]
    foreach key [array names opts ignore,*] {
	set pattern [string range $key 7 end]
	if {[string match $pattern $path] || [string match $pattern $tail]} {
	    return 1
	}
    }
    return 0
}

# rentries --
#
#	Returns the names in the directory, hidden ones too, sorted.

proc rentries {dir} {
    set names [glob -nocomplain -tails -directory $dir * .*]
    lsearch -all -inline -not -regexp [lsort -unique $names] {^\.\.?$}
}

# file_copy --
#
#	Copies the file src over dest and gives it the source's modification
#	time.  With text set, scripts and texts (.tcl, .txt, .msg, .test, .itk
#	and tclIndex) are copied as text: line ends become this platform's,
#	every other byte stays.  A failed copy leaves dest as it was.

proc file_copy {src dest {text 1}} {
    set text [expr {$text && ([file tail $src] eq "tclIndex"
		|| [file extension $src] in {.tcl .txt .msg .test .itk})}]
    tomefile::Replace $src $dest $text
}

# Usage --
#
#	Writes the usage text, with the options' current values, to standard
#	error and ends the program with status 1.

proc Usage {optsName} {
    upvar 1 $optsName opts
    set lines [list "[file tail [info script]] ?options? src dest" "" \
	"    Where options are:-" ""]
    foreach {option argument description} {
	-auto     0|1  "Auto-mount scripted documents"
	-compress 0|1  "Enable Viewbase compression"
	-mtime    n    "Acceptable difference in mtimes"
	-prune    0|1  "Remove extra files in dest"
	-show     0|1  "Show what would be done, but don't do it"
	-verbose  0|1  "Show each file being processed"
	-noerror  0|1  "Continue processing after errors"
	-ignore   glob "Pattern of files to ignore"
	-text     0|1  "Copy .txt/tcl/msg/test/itk files as text"
    } {
	set value [expr {$option eq "-ignore" ? "CVS RCS core a.out" : $opts($option)}]
	lappend lines "    $option\t$argument\t$description (default: $value)"
    }
    puts stderr [join $lines \n]
    exit 1
}

# Mount --
#
#	With -auto, mounts a database file met on the way to src (read-only)
#	and to dest (read-only too under -show, else committed from its first
#	change on) and returns the mount points it made.

proc Mount {optsName src dest} {
    upvar 1 $optsName opts
    if {!$opts(-auto) || [info commands ::vfs::auto] eq ""} {
	return {}
    }
    set before [::vfs::filesystem info]
    ::vfs::auto $src -readonly
    ::vfs::auto $dest [expr {$opts(-show) ? "-readonly" : "-nocommit"}]
    set made {}
    foreach mount [::vfs::filesystem info] {
	if {$mount ni $before} {
	    lappend made $mount
	}
    }
    return $made
}

# The options and their defaults; "failed" counts the changes that failed,
# which makes the exit status 1 however the run went on.
array set opts {
    -prune 0 -verbose 1 -show 0 -ignore {} -mtime 1 -compress 1 -auto 1
    -noerror 1 -text 1 failed 0
}
rignore opts {CVS RCS core a.out}

while {[string match -* [lindex $argv 0]]} {
    set argv [lassign $argv option]
    if {![info exists opts($option)]} {
	puts stderr "invalid option \"$option\""
	Usage opts
    }
    if {![llength $argv]} {
	Usage opts
    }
    set argv [lassign $argv value]
    if {$option eq "-ignore"} {
	rignore opts $value
    } else {
	set opts($option) $value
    }
}
if {[llength $argv] != 2} {
    Usage opts
}
lassign $argv src dest

catch {
    package require vb4vfs
    set vb4vfs::compress $opts(-compress)
}

if {[catch {
    set mounts [Mount opts $src $dest]
    set n [rsync opts $src $dest]
    # Unmounting closes each storage, which stores what the sync changed.
    foreach mount [lreverse $mounts] {
	::vfs::unmount $mount
    }
} message]} {
    puts stderr $message
    exit 1
}
puts "$n updates applied"
exit [expr {$opts(failed) > 0}]
