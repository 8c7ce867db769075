package ifneeded app-beadframe 1.0 [list source [file join $dir beadframe.tcl]]
