# trees.tcl --
#
#	Fixtures of the suites on application files and tree synchronisation:
#	small file trees in plain folders or in databases of the attached
#	layout, read back whole for comparison, and child processes of the
#	runtime whose exit status and both outputs are kept.

namespace eval trees {
    namespace export makeTree readTree makeDatabase readDatabase \
	damagedDatabase child runtimeFile
}

# trees::makeTree --
#
#	Makes the files and directories of spec below dir: pairs of a relative
#	path and its contents; a path ending in "/" is a directory.

proc trees::makeTree {dir spec} {
    file mkdir $dir
    foreach {path contents} $spec {
	set full [file join $dir $path]
	if {[string index $path end] eq "/"} {
	    file mkdir $full
	    continue
	}
	file mkdir [file dirname $full]
	set f [open $full wb]
	puts -nonewline $f $contents
	close $f
    }
}

# trees::readTree --
#
#	Returns the tree below dir as a sorted list of pairs: relative path
#	and contents, or "/" after the path of a directory.

proc trees::readTree {dir {prefix ""}} {
    set result {}
    foreach name [lsort [glob -nocomplain -tails -directory $dir * .*]] {
	if {$name in {. ..}} {
	    continue
	}
	set path [file join $dir $name]
	set rel [string trimleft $prefix/$name /]
	if {[file isdirectory $path]} {
	    lappend result $rel/ {}
	    lappend result {*}[readTree $path $rel]
	} else {
	    set f [open $path rb]
	    lappend result $rel [read $f]
	    close $f
	}
    }
    return $result
}

# trees::makeDatabase --
#
#	Makes the database file db holding the tree of spec (see makeTree),
#	through a read-write mount that is committed and unmounted.

proc trees::makeDatabase {db spec} {
    package require vb4vfs
    set tag [::vfs::vb4::Mount $db $db]
    makeTree $db $spec
    vb::file commit $tag
    ::vfs::unmount $db
}

# trees::readDatabase --
#
#	Returns the tree held in the database file db, as readTree does.

proc trees::readDatabase {db} {
    package require vb4vfs
    ::vfs::vb4::Mount $db $db -readonly
    try {
	readTree $db
    } finally {
	::vfs::unmount $db
    }
}

# trees::damagedDatabase --
#
#	Makes the database file db holding the tree of spec and a member
#	bad.txt that cannot be read: its stored bytes are not the compressed
#	form its size says they are.

proc trees::damagedDatabase {db spec} {
    makeDatabase $db [concat [list bad.txt [string repeat "new " 100]] $spec]
    vb::file open damaged $db
    set row [vb::select damaged.dirs!0.files name bad.txt]
    vb::set damaged.dirs!0.files!$row contents "not compressed bytes"
    vb::file commit damaged
    vb::file close damaged
}

# trees::child --
#
#	Runs the runtime (or the program named by -program) with the words as
#	its arguments, in the directory given by -dir, and returns the exit
#	status, the standard output and the standard error, each output
#	without its last newline.

proc trees::child {args} {
    set program [info nameofexecutable]
    set dir [pwd]
    while {[lindex $args 0] in {-program -dir}} {
	set args [lassign $args option value]
	switch -- $option {
	    -program { set program $value }
	    -dir { set dir $value }
	}
    }
    set errors [file join [::tcltest::temporaryDirectory] child-[pid].err]
    set here [pwd]
    cd $dir
    set status 0
    try {
	if {[catch {exec $program {*}$args 2> $errors} out options]} {
	    lassign [dict get $options -errorcode] kind - code
	    if {$kind ne "CHILDSTATUS"} {
		return -options $options $out
	    }
	    set status $code
	    # exec adds its own line after the output of a failed child.
	    regsub {\n?child process exited abnormally$} $out {} out
	}
    } finally {
	cd $here
    }
    set f [open $errors]
    set err [read $f]
    close $f
    file delete $errors
    list $status $out [string trimright $err \n]
}

# trees::runtimeFile --
#
#	Returns the path of a file of the runtime's own database.

proc trees::runtimeFile {args} {
    file join [info nameofexecutable] {*}$args
}

namespace import trees::*
