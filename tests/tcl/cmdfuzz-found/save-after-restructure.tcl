load {} Vb4tcl
set channels {}
set scratch [file join [pwd] scratch]
    file mkdir $scratch
    vb::file open db
    vb::view layout db.v {name age:I {kids {x:I}} contents:B}
    vb::view layout db.w {_H:I _R:I}
    vb::file open f1 [file join $scratch f1.db]
    vb::view layout f1.v {name age:I {kids {x:I}} contents:B}
    for {set k 0} {$k < 6} {incr k} {
        vb::set db.v!$k name n$k age [expr {$k * 7 % 5}] contents bytes$k
        vb::set db.v!$k.kids!$k x $k
        vb::set f1.v!$k name N$k age $k
    }
    vb::file commit f1
    # Streams for load: a saved storage, a cut copy of it, random bytes.
    set chan [open [file join $scratch stream0] w]
    vb::file save db $chan
    close $chan
    set chan [open [file join $scratch stream0] r]
    fconfigure $chan -translation binary
    set saved [read $chan]
    close $chan
    set chan [open [file join $scratch stream1] w]
    fconfigure $chan -translation binary
    puts -nonewline $chan [string range $saved 0 [expr {[string length $saved] / 2}]]
    close $chan
    set chan [open [file join $scratch stream2] w]
    fconfigure $chan -translation binary
    for {set k 0} {$k < 300} {incr k} {
        puts -nonewline $chan [binary format c [expr {$k * 77 % 256}]]
    }
    close $chan
    set views {}
    set channels {}
    foreach path {db.v db.w f1.v db.v!3.kids} {
        lappend views [vb::view open $path]
    }
catch {view0 view project x:I sub:V}
catch {view0 view copy}
catch {vb::view open f1!}
catch {vb::view open _-_B!6.files!4.x}
catch {view2 view concat view0}
catch {view4 view concat view5}
catch {view5 view hash view6}
catch {view5 view join view2 _B}
catch {view11 view hash view4}
catch {vb::view layout db._ {{kids {x:I {kids {y}}}}}}
catch {apply {{sub tag name} {
                        if {[catch {open $name [expr {$sub eq "save" ? "w" : "r"}]} chan]} {
                            set chan stdin
                        }
                        try {
                            vb::file $sub $tag $chan
                        } finally {
                            if {$chan ne "stdin"} {
                                close $chan
                            }
                        }
                    }} save db [file join [pwd] scratch]/stream0}
puts done
