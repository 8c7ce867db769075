# Runs the script test files of this directory in this process, for example
#   selfrun all.tcl                  every file
#   selfrun all.tcl -file zlib.test  one file
# Other tcltest options pass through; exits 1 when a test or a file failed.
package require tcltest 2.5
namespace import ::tcltest::*

configure -testdir [file dirname [file normalize [info script]]] -singleproc 1
configure {*}$argv
exit [runAllTests]
