# Random calls of every vb:: command, subcommand and option and of the
# view-object commands and their operators, each inside catch: sometimes
# valid words, sometimes malformed ones (bad paths and separators, huge,
# negative and 2^31/2^32-neighbour indexes, empty words, wrong type letters),
# over deleted rows, closed storages, view objects renamed or deleted inside
# their own loops and channels whose row is gone. Errors are expected; the
# only finding is a crash or a sanitizer report, which ends the process.
#
#   selfrun cmdfuzz.tcl -seed N ?-calls N? ?-log file?
#       one run; with -log every call is written (and flushed) to file
#       before it runs, so the file replays a crash in a fresh process:
#       selfrun file
#   selfrun cmdfuzz.tcl -seeds FIRST LAST ?-calls N?
#       each seed in a child process of this program; prints the figures
#       and keeps the log of every seed that failed as cmdfuzz-SEED.log.

set options [dict create -seed 1 -calls 2000 -log {} -seeds {}]
for {set k 0} {$k < [llength $argv]} {incr k} {
    set word [lindex $argv $k]
    if {$word eq "-seeds"} {
        dict set options -seeds [lrange $argv $k+1 $k+2]
        incr k 2
    } else {
        dict set options $word [lindex $argv [incr k]]
    }
}

# ---- many seeds, each in a child process ----

if {[dict get $options -seeds] ne {}} {
    lassign [dict get $options -seeds] first last
    set calls [dict get $options -calls]
    set findings {}
    set start [clock seconds]
    for {set seed $first} {$seed <= $last} {incr seed} {
        set log [file join [pwd] cmdfuzz-$seed.log]
        set failed [catch {
            exec [info nameofexecutable] [info script] -seed $seed \
                -calls $calls -log $log 2>@1
        } out]
        if {$failed || ![string match "done *" [lindex [split [string trim $out] \n] end]]} {
            lappend findings $seed
            puts "seed $seed: FINDING, log kept in $log\n[string range $out 0 4000]"
        } else {
            file delete $log
        }
    }
    set seeds [expr {$last - $first + 1}]
    puts "seeds $seeds calls [expr {$seeds * $calls}] findings [llength $findings]\
          ([expr {[clock seconds] - $start}] s) $findings"
    exit [expr {[llength $findings] > 0}]
}

# ---- one run ----

load {} Vb4tcl
expr {srand([dict get $options -seed])}
set logChannel {}
if {[dict get $options -log] ne {}} {
    set logChannel [open [dict get $options -log] w]
    puts $logChannel "load {} Vb4tcl"
    puts $logChannel "set channels {}"
}
set scratch [file join [pwd] cmdfuzz-[pid]]

proc pick {list} {
    lindex $list [expr {int(rand() * [llength $list])}]
}
proc chance {p} {
    expr {rand() < $p}
}
proc small {n} {
    expr {int(rand() * $n)}
}

# ---- words ----

proc Index {} {
    if {[chance 0.6]} {
        return [small 8]
    }
    pick {end end -1 x {} 2147483647 2147483648 -2147483648 -2147483649
        4294967295 4294967296 4294967297 18446744073709551615 -4294967296
        1.5 0x7 " 2" end-1 99999 1e3}
}
# Row counts for resizes: never a count that would make billions of rows.
proc Count {} {
    pick {0 1 2 3 5 12 -1 x {} 2147483648 4294967295 4294967296 -2147483648 1.0}
}
proc Sep {} {
    if {[chance 0.8]} {
        return [pick {. !}]
    }
    pick {/ : # - , " " "\x01" "\xff" "\u00e9" "" ..}
}
proc Tag {} {
    pick {db db db f1 f1 f2 mem exe nosuch {} _ ? DB}
}
proc ViewName {} {
    pick {v v v w kids files {} 1 _B _H {bad name} V _}
}
proc Path {} {
    set path [Tag][Sep][ViewName]
    set steps [pick {0 0 1 1 2}]
    for {set k 0} {$k < $steps} {incr k} {
        append path [Sep] [Index] [Sep] [pick {kids kids sub files _B name x}]
    }
    return $path
}
proc Cursor {} {
    if {[chance 0.2]} {
        return [Path]
    }
    return [Path][Sep][Index]
}
proc Prop {} {
    pick {name name age age age:I name:S kids kids:V x x:I x:D f:F b:B l:L
        m:M {} : a: {bad name} _B _H:I _R:I {#N#} NAME c:I:I rows:V city
        name:V age:S sub:V}
}
proc Value {} {
    pick {{} 0 1 -1 7 abc ABC 3.5 -0.0 1e308 inf nan 2147483648 4294967296
        {a b} "\{" xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx
        "\x00" "\u20ac" 0x10 end}
}
proc Pairs {} {
    set out {}
    set n [pick {0 1 2 2 3 4}]
    for {set k 0} {$k < $n} {incr k} {
        lappend out [Prop] [Value]
    }
    if {[chance 0.1]} {
        lappend out [Prop]
    }
    return $out
}
proc Layout {} {
    pick {
        {name age:I {kids {x:I}}} {name age:I {kids {x:I}}} name
        {{kids {x:I}}} a:^ {{sub {b:^}}} _B:V {{_B {k:I v}}}
        {name age:I kids:V} x:Q : a: {a a} {a A} {{a}} {{{a}}} {} "\{"
        {name:S contents:M date:I} {{files {name size:I}}} {_H:I _R:I}
        {l:L f:F d:D b:B} {{kids {x:I {kids {y}}}}}
    }
}
proc File {} {
    global scratch
    pick [list [file join $scratch f1.db] [file join $scratch f2.db] \
              [file join $scratch junk] /nonexistent/dir/x.db {} $scratch \
              [info nameofexecutable]]
}

# ---- live objects ----

set views {}      ;# view-object commands made so far (some gone since)
set channels {}   ;# channels made so far (some closed since)

proc ViewObj {} {
    global views
    if {[llength $views] == 0 || [chance 0.05]} {
        return [pick {nosuch view0 renamed0 renamed1 {}}]
    }
    return [pick $views]
}
proc Channel {} {
    global channels
    if {[llength $channels] == 0 || [chance 0.05]} {
        return [pick {stdin vb0 nosuch}]
    }
    return [pick $channels]
}

# A short loop body: a call or two, sometimes one that deletes the object
# running the loop or changes its rows, sometimes a control word.
proc Body {self depth} {
    set lines {}
    set n [pick {0 1 1 2}]
    for {set k 0} {$k < $n} {incr k} {
        lappend lines "catch {[Call [expr {$depth + 1}]]}"
    }
    if {[chance 0.3]} {
        lappend lines [pick [list "rename $self {}" "catch {$self close}" \
                                 "catch {$self size 0}" "catch {$self delete 0}" \
                                 "proc $self args {}" "catch {$self insert 0}" \
                                 "catch {vb::file close db}" "catch {vb::view size db.v 0}"]]
    }
    if {[chance 0.3]} {
        lappend lines [pick {break continue {error boom} {return -code 5 x}
            {set i 1000} {unset -nocomplain i}}]
    }
    join $lines \n
}
proc LoopBounds {} {
    pick {{} {} 0 {0 5} {5 0 -1} {0 10 0} {0 2147483647 2147483647}
        {2147483647 -2147483648 -2147483648} x {0 4294967296} {0 3 x}
        {-5 5 2} {1+1 2*3 1} {0 end} {0 3 1 extra words} {[set i 2] 4}}
}

# ---- calls ----

proc Call {{depth 0}} {
    global views channels scratch
    set kind [pick {get get set set cursor row row view view file file loop
        select select channel obj obj obj obj obj op op op op misc}]
    switch -- $kind {
        get {
            set words [list vb::get [Cursor]]
            for {set n [pick {0 1 1 2}]} {$n > 0} {incr n -1} {
                lappend words [Prop]
            }
            if {[chance 0.2]} {
                lappend words -size
            }
        }
        set {
            set words [list vb::set [Cursor] {*}[Pairs]]
        }
        cursor {
            set words [list vb::cursor [pick {create position incr frob c p i {}}]]
            lappend words [pick {c c d {} ::c}]
            for {set n [pick {0 1 2 3}]} {$n > 0} {incr n -1} {
                lappend words [pick [list [Cursor] [Index] [Index]]]
            }
        }
        row {
            set words [list vb::row [pick {create append delete insert replace frob r {}}]]
            lappend words [Cursor]
            if {[chance 0.4]} {
                lappend words [Cursor]
            }
            lappend words {*}[Pairs]
        }
        view {
            set sub [pick {layout layout delete size size info locate restrict
                open new frob l {}}]
            set words [list vb::view $sub]
            switch -- $sub {
                layout {
                    lappend words [Path]
                    if {[chance 0.8]} {
                        lappend words [Layout]
                    }
                }
                size {
                    lappend words [Path]
                    if {[chance 0.6]} {
                        lappend words [Count]
                    }
                }
                locate {
                    lappend words [Path]
                    if {[chance 0.3]} {
                        lappend words -force
                    }
                    for {set n [pick {0 1 1 2 3 5}]} {$n > 0} {incr n -1} {
                        lappend words [Value]
                    }
                }
                restrict {
                    lappend words [Path] [Path] [pick {1 1 0 2 -1 5 x 2147483647}]
                    for {set n [pick {0 1 1 2 4}]} {$n > 0} {incr n -1} {
                        lappend words [Value]
                    }
                }
                open - new {
                    if {$sub eq "open" || [chance 0.3]} {
                        lappend words [Path]
                    }
                    if {[chance 0.3]} {
                        lappend words [pick {mine view0 {} ::vb::get extra}]
                    }
                }
                default {
                    if {[chance 0.8]} {
                        lappend words [Path]
                    }
                }
            }
        }
        file {
            set sub [pick {open open open end close close commit rollback load
                save views aside autocommit space frob c {}}]
            set words [list vb::file $sub]
            switch -- $sub {
                open {
                    if {[chance 0.9]} {
                        lappend words [Tag]
                        if {[chance 0.7]} {
                            lappend words [File]
                        }
                        for {set n [pick {0 0 1 2}]} {$n > 0} {incr n -1} {
                            lappend words [pick {-readonly -extend -nocommit -shared -r -bogus}]
                        }
                    }
                }
                end {
                    lappend words [File]
                }
                commit - rollback {
                    lappend words [Tag]
                    if {[chance 0.3]} {
                        lappend words [pick {-full -f x}]
                    }
                }
                load - save {
                    # The stream files hold a saved storage, a cut copy of
                    # one and random bytes (see Setup), until saves replace
                    # them.
                    set name [file join $scratch stream[small 3]]
                    set words [list apply {{sub tag name} {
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
                    }} $sub [Tag] $name]
                }
                aside {
                    lappend words [Tag] [Tag]
                }
                default {
                    lappend words [Tag]
                }
            }
        }
        loop {
            set words [list vb::loop [pick {c c d}]]
            if {[chance 0.5]} {
                lappend words [Path] {*}[LoopBounds]
            }
            lappend words [Body {} $depth]
            if {$depth > 1} {
                set words [list vb::get [Cursor]]
            }
        }
        select {
            set words [list vb::select [Path]]
            for {set n [pick {0 1 2 3 4}]} {$n > 0} {incr n -1} {
                switch -- [pick {pair opt opt count sort}] {
                    pair {lappend words [pick [list [Prop] "[Prop] [Prop]" "\{"]] [Value]}
                    opt {
                        lappend words [pick {-min -max -exact -glob -regexp -keyword -globnc -g -x}] \
                            [Prop] [pick [list [Value] a* (( \[ *A* ""]]
                    }
                    count {lappend words [pick {-first -count}] [Index]}
                    sort {lappend words [pick {-sort -rsort}] [pick [list [Prop] "[Prop] [Prop]"]]}
                }
            }
            if {[chance 0.1]} {
                lappend words [pick {-glob -count}]
            }
        }
        channel {
            set words [list apply {{words} {
                if {[catch {{*}$words} chan] == 0} {
                    lappend ::channels $chan
                }
                return $chan
            }} [list vb::channel [Cursor] [pick {contents b name age kids b:B x:S l:L}] \
                    {*}[pick {{} read write append r w a frob {read x}}]]]
            if {[chance 0.5] && [llength $channels] > 0} {
                set chan [Channel]
                set words [pick [list \
                    [list read $chan] [list read $chan [Index]] \
                    [list puts -nonewline $chan [Value]] [list seek $chan [Index]] \
                    [list seek $chan [Index] [pick {start current end}]] \
                    [list tell $chan] [list eof $chan] [list close $chan] \
                    [list flush $chan] [list fconfigure $chan -translation binary] \
                    [list gets $chan] [list fconfigure $chan -buffering none] \
                    [list chan truncate $chan]]]
            }
        }
        obj {
            set self [ViewObj]
            set sub [pick {close delete exists find get info insert open search
                select set size loop view frob s {}}]
            set words [list $self $sub]
            switch -- $sub {
                delete {
                    lappend words [Index]
                    if {[chance 0.5]} {
                        lappend words [Index]
                    }
                }
                exists - get {
                    lappend words [Index]
                    for {set n [pick {0 1 2}]} {$n > 0} {incr n -1} {
                        lappend words [Prop]
                    }
                }
                find {
                    lappend words {*}[Pairs]
                }
                insert - set {
                    lappend words [Index] {*}[Pairs]
                }
                open {
                    lappend words [Index] [Prop]
                }
                search {
                    lappend words [Prop] [Value]
                }
                select {
                    if {[chance 0.5]} {
                        lappend words [Prop] [Value]
                    }
                    if {[chance 0.3]} {
                        lappend words -sort [Prop]
                    }
                }
                size {
                    if {[chance 0.6]} {
                        lappend words [Count]
                    }
                }
                loop {
                    lappend words [pick {i i j arr(x) {}}] {*}[LoopBounds] [Body $self $depth]
                    if {$depth > 1} {
                        set words [list $self info]
                    }
                }
                view {
                    set words [Operator $self]
                }
                close {
                    if {[chance 0.1]} {
                        lappend words extra
                    }
                }
            }
            if {$self eq "" && [chance 0.5]} {
                set words [list [ViewObj]]
            }
        }
        op {
            set words [Operator [ViewObj]]
        }
        misc {
            set words [pick [list \
                [list rename [ViewObj] {}] \
                [list rename [ViewObj] renamed[small 3]] \
                [list proc [ViewObj] args {}] \
                [list vb::view new] \
                [list vb::view open [Path]] \
                [list interp create child[small 2]] \
                [list interp delete child[small 2]] \
                [list load {} Vb4tcl child[small 2]] \
                [list child[small 2] eval [Call [expr {$depth + 2}]]] \
                [list vb::file open db] [list vb::file open mem {} -shared] \
                [list vb::view layout db.v {name age:I {kids {x:I}} contents:B}] \
                [list vb::view size db.v [small 12]] \
                [list load {} Vb4tcl]]]
        }
    }
    return $words
}

proc Operator {self} {
    set op [pick {blocked clone concat copy different dup flatten groupby hash
        indexed intersect join map minus ordered pair project range readonly
        restrict union unique frob c {}}]
    set words [list $self view $op]
    switch -- $op {
        concat - different - intersect - minus - pair - union - map {
            lappend words [ViewObj]
        }
        copy {
            if {[chance 0.3]} {
                lappend words x
            }
        }
        flatten {
            lappend words [Prop]
        }
        groupby {
            lappend words [pick {rows:V kids rows name:V sub:V}] [Prop]
            if {[chance 0.3]} {
                lappend words [Prop]
            }
        }
        hash {
            lappend words [ViewObj]
            if {[chance 0.7]} {
                lappend words [pick {1 1 2 0 -1 3 x 2147483647}]
            }
        }
        indexed {
            lappend words [ViewObj] [pick {0 1 x}] [Prop]
            if {[chance 0.3]} {
                lappend words [Prop]
            }
        }
        join {
            lappend words [ViewObj] [Prop]
        }
        ordered {
            if {[chance 0.7]} {
                lappend words [pick {1 1 2 0 -1 3 x}]
            }
        }
        project {
            for {set n [pick {1 1 2 3}]} {$n > 0} {incr n -1} {
                lappend words [Prop]
            }
        }
        range {
            lappend words [Index] [Index]
            if {[chance 0.6]} {
                lappend words [pick {1 2 -1 -3 0 x 2147483647 -2147483648 4294967296}]
            }
        }
        restrict {
            lappend words [Index] [Index] [pick {0 1 10 -1 2147483647 x}]
        }
    }
    return $words
}

# A starting state: storages with rows, subviews and bytes, view objects on
# them, so most calls reach real rows. A script, so that a log replays it.
set setup {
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
}

proc Run {calls} {
    global views logChannel
    for {set n 0} {$n < $calls} {incr n} {
        set words [Call]
        if {$logChannel ne {}} {
            puts $logChannel [list catch $words]
            flush $logChannel
        }
        if {[catch {uplevel #0 $words} result] == 0 &&
                [regexp {^view[0-9]+$|^mine$} $result]} {
            lappend views $result
        }
        # Keep the lists short, so names that still live come up often.
        if {[llength $views] > 40} {
            set views [lrange $views end-20 end]
        }
        if {[llength $::channels] > 20} {
            set ::channels [lrange $::channels end-10 end]
        }
    }
}

if {$logChannel ne {}} {
    puts $logChannel [list set scratch $scratch]
    puts $logChannel $setup
}
eval $setup
Run [dict get $options -calls]
if {$logChannel ne {}} {
    close $logChannel
}
file delete -force $scratch
puts "done [dict get $options -calls] calls"
# Leaves storages, view objects and channels open: exit tears them down.
exit 0
