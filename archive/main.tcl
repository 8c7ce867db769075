# The application's start-up script: the runtime makes it the start-up
# script whenever the executable's database holds it.
package require carton
carton::startup
package require app-beadframe
