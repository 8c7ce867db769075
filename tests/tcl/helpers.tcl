# Helpers that the script suites share, sourced by each suite that uses them
# after it has imported tcltest: database files in the temporary directory,
# plain string words, whole files as bytes, and child processes.

# A path in the temporary directory, with no file there yet (a file left by
# an earlier run is removed). The caller removes what it makes there.
proc dbfile {name} {
    set path [file join [temporaryDirectory] $name]
    file delete -force $path
    return $path
}

# A fresh string: a literal would keep the object type it got earlier.
proc word {text} { string trim " $text " }

proc readBytes {path} {
    set f [open $path rb]
    set bytes [read $f]
    close $f
    return $bytes
}

proc writeBytes {path bytes} {
    set f [open $path wb]
    puts -nonewline $f $bytes
    close $f
}

# Runs script in a child process of this program with the further command
# words args; returns its output. The script file goes when the child ends.
proc child {script args} {
    set path [file join [temporaryDirectory] child.tcl]
    writeBytes $path $script
    try {
        exec [info nameofexecutable] $path {*}$args
    } finally {
        file delete $path
    }
}
