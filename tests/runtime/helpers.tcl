# Helpers of the runtime suites, sourced by all.tcl: child processes, and
# executables made by the archive writer from trees the suites write.

namespace eval runtime {
    variable writer $::env(ARCHIVE_WRITER)
    variable image $::env(ABACUS_IMAGE)
    variable tree $::env(ARCHIVE_TREE)
}

# Runs the command words and returns {status output}: the exit status, and
# standard output and standard error together, trimmed at the end.
proc runtime::run {args} {
    set status 0
    if {[catch {exec {*}$args 2>@1} output options]} {
        lassign [dict get $options -errorcode] kind pid code
        if {$kind ne "CHILDSTATUS"} {
            return -options $options $output
        }
        set status $code
        # exec appends its own line when the process failed.
        regsub {\nchild process exited abnormally$} $output {} output
        if {$output eq "child process exited abnormally"} {
            set output ""
        }
    }
    list $status [string trimright $output]
}

# Writes the file at path (made with its directories) holding text, as
# bytes: the text is converted to UTF-8 and written without translation.
proc runtime::writeFile {path text} {
    file mkdir [file dirname $path]
    set chan [open $path wb]
    puts -nonewline $chan [encoding convertto utf-8 $text]
    close $chan
    return $path
}

proc runtime::readFile {path} {
    set chan [open $path rb]
    set bytes [read $chan]
    close $chan
    return $bytes
}

# Makes directory dir (removed first) holding the given relative paths and
# texts, and returns it.
proc runtime::makeTree {dir files} {
    file delete -force $dir
    file mkdir $dir
    foreach {path text} $files {
        writeFile [file join $dir $path] $text
    }
    return $dir
}

# Copies the executable file at from to the path to. Done outside Tcl:
# inside this process a running runtime's path is its mounted database.
proc runtime::copyExecutable {from to} {
    file delete -force $to
    exec cp $from $to
    return $to
}

# A copy of the tree the build stored in abacus, in dir (removed first).
proc runtime::copyBuildTree {dir} {
    variable tree
    file delete -force $dir
    file copy $tree $dir
    return $dir
}

# Runs the archive writer on the runtime image and tree; returns
# {status output} like runtime::run. Options (--without ...) follow.
proc runtime::attach {tree output args} {
    variable writer
    variable image
    run $writer $image $tree $output {*}$args
}

# Writes a script file (a path relative to the working directory) and
# returns its full path; cleanupTests removes it.
proc runtime::script {name text} {
    makeFile $text [file tail $name] [file join [pwd] [file dirname $name]]
}
