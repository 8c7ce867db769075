# Runs the runtime suites of this directory in this process, under
# abacus-test, for example
#   abacus-test all.tcl                     every file
#   abacus-test all.tcl -file startup.test  one file
# Other tcltest options pass through; exits 1 when a test or a file failed.
# When the test command started a virtual display, its name (in the file
# RUNTIME_DISPLAY names) becomes DISPLAY here and in every child process.
package require tcltest 2.5
namespace import ::tcltest::*

if {[info exists env(RUNTIME_DISPLAY)] && [file readable $env(RUNTIME_DISPLAY)]} {
    set chan [open $env(RUNTIME_DISPLAY)]
    set env(DISPLAY) [string trim [read $chan]]
    close $chan
}

source [file join [file dirname [file normalize [info script]]] helpers.tcl]
configure -testdir [file dirname [file normalize [info script]]] -singleproc 1
configure {*}$argv
exit [runAllTests]
