# config.tcl -- the runtime configuration: its version.
set ::vfs::selfrun_version 200211.001
