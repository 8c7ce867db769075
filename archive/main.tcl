# The application's start-up script: the runtime makes it the start-up
# script whenever the executable's database holds it.
package require carton
carton::startup
# The trainer is a window and nothing else: without a display to show it
# on, one line saying so serves the user better than a stack trace of the
# load. Every other failure keeps its full error information.
if {[catch {package require Tk} message options]} {
    # Tk's codes for DISPLAY unset and for a display that does not answer.
    set code [dict get $options -errorcode]
    if {[lrange $code 0 1] eq {TK NO_DISPLAY} || [lrange $code 0 2] eq {TK DISPLAY CONNECT}} {
	puts stderr "abacus: no display ($message): set DISPLAY, or start it\
		with ./scripts/run, which starts a virtual display"
	exit 1
    }
    return -options $options $message
}
package require app-beadframe
