# Random calls of every vb:: command, subcommand and option and of the
# view-object commands and their operators, each inside catch: sometimes
# valid words, sometimes malformed ones (bad paths and separators, huge,
# negative and 2^31/2^32-neighbour indexes, empty words, wrong type letters),
# over deleted rows, closed storages, view objects renamed or deleted inside
# their own loops and channels whose row is gone. Errors are expected.
# Findings: a crash or a sanitizer report, which ends the process; and a
# wrong result, which the run reports ("FINDING: ..." on stderr, exit 3):
# a channel write that changed another row's bytes, or rows of a small view
# that differ from a plain-Tcl model of the inserts, deletes and sets made
# through every path that moves rows while a channel is open on one.
#
# Besides single calls the run makes short scenarios that the faults of
# derived views need: two views whose same-named columns have other types
# fed to every two-view operator, columns added to an argument after the
# derived view exists, a view paired, joined and concatenated with itself,
# changes made directly on the base beneath a computed view, resizes near
# 2^31 on views with subview columns, layouts changed again over nested
# rows, and loop bounds that call the same command again.
#
#   selfrun cmdfuzz.tcl -seed N ?-calls N? ?-log file?
#       one run; with -log every call is written (and flushed) to file
#       before it runs, so the file replays a crash in a fresh process:
#       selfrun file
#   selfrun cmdfuzz.tcl -seeds FIRST LAST ?-calls N? ?-maxtime S? ?-maxrss MB?
#       each seed in a child process of this program; prints each seed's
#       time and peak memory and the figures, and keeps the log of every
#       seed that failed as cmdfuzz-SEED.log. A seed that runs past S
#       seconds (by default 0.03 s a call, at least 60) or grows past MB
#       megabytes resident (4096) is killed and is a finding too (a
#       runaway): a seed of 10000 calls takes 3-40 s under the sanitizers.
#   -skip {FAMILY ...} (with either form) leaves those scenario families
#       out (move twoview later self base huge nested), for runs over a
#       fault that is known and not mended yet.

set options [dict create -seed 1 -calls 2000 -log {} -seeds {} -skip {} \
                 -maxtime {} -maxrss 4096]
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

# Runs one seed in a child process, watched every half second: a child that
# runs longer than -maxtime seconds or whose resident memory grows past
# -maxrss megabytes (the sanitizers need their address space, so no ulimit)
# is killed and counted a runaway. The result: a dict of the child's output
# (out), its exit (ok, failed or runaway with why), seconds and peak
# resident megabytes.
proc RunSeed {seed calls log} {
    global options
    set command [list [info nameofexecutable] [info script] -seed $seed \
                     -calls $calls -log $log -skip [dict get $options -skip]]
    set chan [open |[concat $command [list 2>@1]] r]
    fconfigure $chan -blocking 0
    set child [pid $chan]
    set began [clock milliseconds]
    set out {}
    set peak 0
    set why {}
    while {1} {
        append out [read $chan]
        if {[eof $chan]} {
            break
        }
        if {$why eq {} && ![catch {open /proc/$child/status} status]} {
            set text [read $status]
            close $status
            if {[regexp {VmHWM:\s+(\d+)} $text - kb]} {
                set peak [expr {max($peak, $kb / 1024)}]
            }
            set seconds [expr {([clock milliseconds] - $began) / 1000}]
            if {$peak > [dict get $options -maxrss]} {
                set why "resident memory past [dict get $options -maxrss] MB"
            } elseif {$seconds > [dict get $options -maxtime]} {
                set why "running past [dict get $options -maxtime] s"
            }
            if {$why ne {}} {
                catch {exec kill -KILL $child}
            }
        }
        after 500
    }
    fconfigure $chan -blocking 1
    set failed [catch {close $chan}]
    set result [dict create out $out peak $peak \
                    seconds [expr {([clock milliseconds] - $began) / 1000.0}]]
    if {$why ne {}} {
        # Its scratch folder outlives it.
        file delete -force [file join [pwd] cmdfuzz-$child]
        dict set result exit "runaway: $why"
    } elseif {$failed || ![string match "done *" [lindex [split [string trim $out] \n] end]]} {
        dict set result exit failed
    } else {
        dict set result exit ok
    }
    return $result
}

# The least, middle and greatest of a list of numbers.
proc Spread {numbers} {
    set sorted [lsort -real $numbers]
    list [lindex $sorted 0] [lindex $sorted [expr {[llength $sorted] / 2}]] [lindex $sorted end]
}

if {[dict get $options -seeds] ne {}} {
    lassign [dict get $options -seeds] first last
    set calls [dict get $options -calls]
    if {[dict get $options -maxtime] eq {}} {
        dict set options -maxtime [expr {max(60, int($calls * 0.03))}]
    }
    set findings {}
    set times {}
    set peaks {}
    set start [clock seconds]
    for {set seed $first} {$seed <= $last} {incr seed} {
        set log [file join [pwd] cmdfuzz-$seed.log]
        set run [RunSeed $seed $calls $log]
        lappend times [dict get $run seconds]
        lappend peaks [dict get $run peak]
        set line "seed $seed: [dict get $run exit], [format %.1f [dict get $run seconds]] s,\
                  peak [dict get $run peak] MB"
        if {[dict get $run exit] ne "ok"} {
            lappend findings $seed
            puts "$line: FINDING, log kept in $log\n[string range [dict get $run out] 0 4000]"
        } else {
            puts $line
            file delete $log
        }
        flush stdout
    }
    set seeds [expr {$last - $first + 1}]
    puts "seeds $seeds calls [expr {$seeds * $calls}] findings [llength $findings]\
          ([expr {[clock seconds] - $start}] s) $findings"
    puts "seconds per seed (least, middle, most): [Spread $times];\
          peak MB: [Spread $peaks]"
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

# A row index that grows a view makes it at most 1000 rows: loops nest two
# deep, and over a larger view they would run for hours.
proc Index {} {
    if {[chance 0.6]} {
        return [small 8]
    }
    pick {end end -1 x {} 2147483647 2147483648 -2147483648 -2147483649
        4294967295 4294967296 4294967297 18446744073709551615 -4294967296
        1.5 0x7 " 2" end-1 999 1e3}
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
        {name age:I {kids {x:S}}} {name age:I kids:^} {name:I age {kids {x:I}}}
        {name age:I {kids {x:I name}} contents:S} {{kids {kids:^}}}
        {name age:I {kids {x:I}} contents:I} {name:B {kids {x:B}}}
    }
}
# Row counts a storage cannot hold, for views with subview columns.
proc HugeCount {} {
    pick {2147483647 2147483646 2147483645 2147483600 1073741824 1073741823
        536870912 2147483000}
}
proc File {} {
    global scratch
    pick [list [file join $scratch f1.db] [file join $scratch f2.db] \
              [file join $scratch junk] /nonexistent/dir/x.db {} $scratch \
              [info nameofexecutable]]
}

# ---- scenarios ----

# A channel open on a row of a small view while rows move through one of
# the paths that move rows; checked against a model (see movecheck).
proc MoveCheck {} {
    set n [expr {1 + [small 6]}]
    set r [small $n]
    set route [pick {base base dup project range ordered readonly hash}]
    set i [small [expr {$n + 1}]]
    set existing [small $n]
    set fresh [expr {[small 80] * 10 + 5}]
    set ops {insert insert delete set}
    if {$route in {base dup project}} {
        lappend ops size rowinsert rowdelete vbset vbsize locate
    }
    switch -- [pick $ops] {
        insert {set move [list insert [pick [list $i end]] id $fresh data [Value]]}
        delete {
            set move [list delete $existing]
            if {[chance 0.4]} {
                lappend move [expr {$existing + [small 3]}]
            }
        }
        set {set move [list set $existing data [pick [list [Value] {} xyzxyzxyz]]]}
        size {set move [list size [small 8]]}
        rowinsert {set move [list rowinsert $i [expr {1 + [small 3]}]]}
        rowdelete {set move [list rowdelete $existing [expr {1 + [small 3]}]]}
        vbset {set move [list vbset [small [expr {$n + 3}]] [Value]]}
        vbsize {set move [list vbsize [small 8]]}
        locate {set move [list locate [pick [list $fresh [expr {($existing + 1) * 10}]]]]}
    }
    list movecheck $n $r [pick {append append write}] $route $move [pick {XYZ 1 {} abcdefghijklmnop}]
}

# A layout of the names name, age and kids (and sometimes contents), each
# of a type picked anew, so that two such views share names of other types.
proc TypedLayout {} {
    set out {}
    foreach name {name age kids contents} {
        if {$name eq "contents" && [chance 0.5]} {
            continue
        }
        switch -- [pick {S I B D F V V ^ L}] {
            V {lappend out [list $name [pick {{x:I} {x:S y:I} {name:I}}]]}
            ^ {lappend out $name:^}
            default {lappend out $name:[pick {S I B D F L}]}
        }
    }
    return $out
}
# Script: view db.$name laid out by TypedLayout, with a few rows, and a view
# object on it in the variable of that name.
proc TypedView {name} {
    set script "vb::view layout db.$name [list [TypedLayout]]\n"
    append script "vb::view size db.$name [small 5]\n"
    for {set k [small 4]} {$k > 0} {incr k -1} {
        append script "catch {vb::set db.$name![small 5] [pick {name age kids contents}] [list [Value]]}\n"
    }
    append script "set $name \[vb::view open db.$name\]\n"
}
# Script: a few uses of the view object in variable var.
proc Uses {var} {
    set script {}
    for {set k [expr {1 + [small 4]}]} {$k > 0} {incr k -1} {
        set i [pick {0 0 1 2 end}]
        append script "catch {" [pick [list \
            "\$$var size" "\$$var get $i" "\$$var get $i [Prop]" \
            "\$$var set $i [Prop] [list [Value]]" "\$$var insert [pick {0 end 1}] {*}[list [Pairs]]" \
            "\$$var delete $i" "\$$var size [pick {0 1 2 5}]" \
            "\$$var select [Prop] [list [Value]]" "\$$var find [Prop] [list [Value]]" \
            "\[\$$var view [pick {different union intersect minus unique}] \$$var\] size" \
            "\[\$$var view [pick {concat pair}] \$$var\] get 0" \
            "\[\$$var view dup\] size [pick {0 1 3}]" \
            "\[\$$var view [pick {ordered unique copy blocked}]\] size" \
            "vb::loop c db.[pick {s1 s2 m}] {catch {vb::get \$c}}"]] "}\n"
    }
    return $script
}
# Script: the base db.s1 changed directly, beneath views derived from it.
proc BaseChange {} {
    pick [list "vb::view size db.s1 [small 4]" "vb::row delete db.s1!0" \
              "vb::row insert db.s1!0 [expr {1 + [small 3]}]" \
              "vb::view layout db.s1 [list [TypedLayout]]" \
              "vb::row append db.s1 [Prop] [list [Value]]" \
              "vb::set db.s1![small 6] [Prop] [list [Value]]" \
              "\$s1 delete 0" "\$s1 insert 0" "\$s1 size [small 4]"]
}

proc Scenario {} {
    set families {}
    foreach family {move move move twoview later self base base huge nested} {
        if {$family ni [dict get $::options -skip]} {
            lappend families $family
        }
    }
    if {$families eq {}} {
        return [list vb::get [Cursor]]
    }
    switch -- [pick $families] {
        move {
            return [MoveCheck]
        }
        twoview {
            # Two views of the same names and other types under every
            # two-view operator, then used.
            set script "[TypedView s1][TypedView s2]"
            set op [pick {concat different union intersect minus pair join map}]
            set arg [expr {$op eq "join" ? " [pick {name age kids}]" : ""}]
            append script "set d \[\$s1 view $op \$s2$arg\]\n" [Uses d]
        }
        later {
            # Columns added to (or retyped in) the argument after the
            # derived view exists.
            set script "[TypedView s1]vb::view layout db.s2 {other:I}\nvb::view size db.s2 2\n"
            append script "set s2 \[vb::view open db.s2\]\n"
            set op [pick {concat different union intersect minus pair}]
            append script "set d \[\$s1 view $op \$s2\]\n"
            append script [pick [list \
                "vb::view layout db.s2 [list [TypedLayout]]\n" \
                "catch {\$s2 set 0 [pick {name age kids contents}]:[pick {S I B D F V}] [list [Value]]}\n" \
                "catch {\$s2 insert 0 [pick {name age kids}]:[pick {S I B D F}] [list [Value]]}\n"]]
            append script [Uses d]
        }
        self {
            # A view paired, joined and concatenated with itself.
            set script [TypedView s1]
            set op [pick {pair pair concat join union different minus intersect}]
            set arg [expr {$op eq "join" ? " [pick {name age kids}]" : ""}]
            append script "set d \[\$s1 view $op \$s1$arg\]\n" [Uses d]
            append script "catch {\$s1 size [pick {0 1 3 5}]}\n" [Uses d]
        }
        base {
            # Changes made directly on the base beneath a computed view.
            set script [TypedView s1]
            set make [pick [list {$s1 view ordered} {$s1 view blocked} {$s1 view readonly} \
                {$s1 view unique} {$s1 view project name age} {$s1 view range 0 end} \
                {$s1 view hash [vb::view new]} {$s1 view groupby rows:V name} \
                {$s1 view flatten kids} "\$s1 view indexed \[vb::view new\] [small 2] name" \
                {$s1 view pair $s1} {$s1 view concat $s1} {$s1 view map [vb::view new]}]]
            if {[chance 0.3]} {
                # A blocked view needs its blocks.
                set script "vb::view layout db.s1 {{_B {name age:I}}}\nvb::view size db.s1 [small 3]\n"
                append script "catch {vb::view size db.s1!0._B [small 40]}\nset s1 \[vb::view open db.s1\]\n"
                set make {$s1 view blocked}
            }
            append script "set d \[$make\]\n" [Uses d] "catch {[BaseChange]}\n" [Uses d]
            if {[chance 0.5]} {
                append script "catch {[BaseChange]}\nset dd \[\$d view dup\]\n" [Uses dd]
            }
        }
        huge {
            # A resize near 2^31 on a view of its own (no other call names
            # it, so no derived view follows it), mostly with subview
            # columns, which the storage cannot hold that many of. A
            # refused resize changes nothing; one that is taken (a view of
            # narrow columns only may hold that many rows) is read once and
            # sized back at once, so later calls never walk or follow
            # billions of rows.
            set p [pick {db.h db.h f1.h}]
            set fixed [chance 0.6]
            if {$fixed} {
                set layout [pick {{name {kids {x:I}}} {name age:I kids:^}
                    {age:I {kids {x:I {kids {y}}}} contents:B} {{kids {x:S}}}}]
            } else {
                set layout [TypedLayout]
            }
            # Laid out anew each time, so no column keeps values of earlier
            # rows: a view that may take the resize holds only empty rows,
            # whose columns grow without taking memory (values would widen
            # an int column to a byte a row, 2 GB). Values go only into
            # views with subview columns, which must refuse.
            set script "unset -nocomplain h o ob\ncatch {vb::view delete $p}\n"
            append script "vb::view layout $p [list $layout]\nvb::view size $p [small 5]\n"
            if {$fixed} {
                for {set k [small 4]} {$k > 0} {incr k -1} {
                    append script "catch {vb::set $p![small 5].kids![small 3] x [list [Value]]}\n"
                }
                for {set k [small 3]} {$k > 0} {incr k -1} {
                    append script "catch {vb::set $p![small 5] [pick {name age contents}] [list [Value]]}\n"
                }
            }
            append script "set before \[vb::view size $p\]\n"
            if {$fixed && [chance 0.5]} {
                # A derived view follows the base; it must hear of nothing.
                append script "set ob \[vb::view open $p\]\nset o \[\$ob view [pick {ordered {hash [vb::view new]} readonly {project kids}}]\]\nset obefore \[\$o size\]\n"
            }
            set resize "vb::view size $p [HugeCount]"
            if {[chance 0.5]} {
                append script "set h \[vb::view open $p\]\n"
                set resize "\$h size [HugeCount]"
            }
            append script "if {\[catch {$resize}\]} {\n"
            append script "    hugerefused $p \$before {vb::view size $p}\n"
            append script "    if {\[info exists o\]} {hugerefused {a view derived from $p} \$obefore {\$o size}}\n"
            append script "} else {\n"
            append script "    catch {vb::get $p!end kids}\n    catch {vb::get $p!end}\n"
            append script "    hugeback $p \$before\n}\n"
            append script "catch {vb::get $p!0.kids!0}\ncatch {\$h close}\ncatch {\$o close}\ncatch {\$ob close}\nunset -nocomplain h o ob\n"
        }
        nested {
            # Layouts changed again over nested rows: subviews turned
            # recursive, columns retyped.
            set script "vb::view layout db.n [list [pick {{name {people {name:S}}} {name {people {name:S {kids {x:I}}}}} {name people:^}}]]\n"
            for {set k [small 4]} {$k > 0} {incr k -1} {
                append script "catch {vb::set db.n![small 3].people![small 3] name [list [Value]]}\n"
            }
            for {set k [expr {1 + [small 2]}]} {$k > 0} {incr k -1} {
                append script "catch {vb::view layout db.n [list [pick {{name people:^} {name {people {name:I}}} {name {people {name:^}}} {name:I {people {x}}} {people:^} {name {people {name {kids:^}}}}}]]}\n"
                append script "catch {vb::get db.n!0.people!0}\ncatch {vb::view layout db.n}\n"
            }
        }
    }
    # Scenarios work on storage db; it may have been closed by a call.
    return [list eval "catch {vb::file open db}\n$script"]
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
        {-5 5 2} {1+1 2*3 1} {0 end} {0 3 1 extra words} {[set i 2] 4}
        {{[vb::loop c db.v 0 2 {}]} 3} {0 {[vb::loop c db.v {vb::set db.v!0 age 1}] + 2}}
        {0 {[llength [vb::select db.v]]} {[vb::loop d db.w 0 1 1 {}] + 1}}
        {{[vb::view size db.v 2]} {[vb::view size db.v]}}}
}
# Bounds of a view object's loop that call the same object again.
proc ObjLoopBounds {self} {
    if {[chance 0.7]} {
        return [LoopBounds]
    }
    pick [list [list 0 "\[$self size\]"] [list "\[$self loop j 0 2 {}\]" 3] \
              [list 0 "\[$self loop j {catch {$self delete 0}}\] + 3"] \
              [list "\[llength \[$self select\]\]" 0 -1] \
              [list 0 "\[$self insert end\] + 1" "\[$self size 1\]"]]
}

# ---- calls ----

proc Call {{depth 0}} {
    global views channels scratch
    set kind [pick {get get set set cursor row row view view file file loop
        select select channel obj obj obj obj obj op op op op misc scenario}]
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
                    dict set ::chanpaths $chan [lindex $words 1]
                }
                return $chan
            }} [list vb::channel [Cursor] [pick {contents b name age kids b:B x:S l:L}] \
                    {*}[pick {{} read write append r w a frob {read x}}]]]
            if {[chance 0.5] && [llength $channels] > 0} {
                set chan [Channel]
                set words [pick [list \
                    [list read $chan] [list read $chan [Index]] \
                    [list checkedwrite $chan [Value]] [list seek $chan [Index]] \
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
                    lappend words [pick {i i j arr(x) {}}] {*}[ObjLoopBounds $self] [Body $self $depth]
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
        scenario {
            set words [Scenario]
            if {$depth > 0} {
                set words [list vb::get [Cursor]]
            }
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
            lappend words [expr {[chance 0.2] ? $self : [ViewObj]}]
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
            lappend words [expr {[chance 0.2] ? $self : [ViewObj]}] [Prop]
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

# Helpers the scenarios call; written at the head of a log too, so that
# the log replays them.
set helpers {
    set chanpaths {}
    proc finding {text} {
        puts stderr "FINDING: $text"
        exit 3
    }
    # The row count and every row's values of the view at path (at most 60
    # rows), {} when they cannot be read.
    proc rowvalues {path} {
        if {$path eq "" || [catch {vb::view size $path} n] || $n > 60} {
            return {}
        }
        set rows {}
        for {set i 0} {$i < $n} {incr i} {
            if {[catch {vb::get $path!$i} values]} {
                return {}
            }
            lappend rows $values
        }
        return [list $n $rows]
    }
    # The view a cursor names, for cursors written plainly (names and row
    # numbers between . and !): its text less the row index, and less every
    # step from the first row number followed by a name that is not a
    # subview column there (such a path ends before that row number); {}
    # for other cursors, whose view is not worked out here.
    proc cursorview {cursor} {
        set word {[0-9A-Za-z_]+}
        set plain "^(${word}\[.!\]${word}(\[.!\]\[0-9\]+\[.!\]${word})*)\[.!\]\[0-9\]+\$"
        if {![regexp $plain $cursor - path]} {
            return {}
        }
        set parts [regexp -all -inline $word $path]
        set view [lindex $parts 0].[lindex $parts 1]
        foreach {row name} [lrange $parts 2 end] {
            if {[catch {vb::view info $view} props] || "$name:V" ni $props} {
                break
            }
            append view !$row.$name
        }
        return $view
    }
    # A channel write changes the bytes of its own row and of no other.
    proc checkedwrite {chan value} {
        # Resolved now: a layout changed since may end the path earlier.
        set path [expr {[dict exists $::chanpaths $chan] ? [cursorview [dict get $::chanpaths $chan]] : ""}]
        set before [rowvalues $path]
        set code [catch {
            puts -nonewline $chan $value
            flush $chan
        } msg]
        set after [rowvalues $path]
        if {$before ne {} && $after ne {}} {
            lassign $before n1 rows1
            lassign $after n2 rows2
            set changed 0
            foreach a $rows1 b $rows2 {
                incr changed [expr {$a ne $b}]
            }
            if {$n1 != $n2 || $changed > 1} {
                finding "a write on $chan ($path) changed $changed rows: $rows1 -> $rows2"
            }
        }
        return -code $code $msg
    }
    # A refused resize changes nothing: script (run at the global level)
    # still answers the row count before.
    proc hugerefused {what before script} {
        if {[catch {uplevel #0 $script} n] == 0 && $n != $before} {
            finding "a refused resize changed the rows of $what: $before -> $n"
        }
    }
    # A huge resize that was taken is undone at once; rows that stayed
    # would make later calls walk billions of them.
    proc hugeback {path before} {
        if {[catch {vb::view size $path $before} n] || $n != $before} {
            finding "a huge resize of $path could not be undone: $n"
        }
    }
    # The rows of db.m, each {id data}.
    proc mrows {} {
        set out {}
        for {set i 0} {$i < [vb::view size db.m]} {incr i} {
            lappend out [list [vb::get db.m!$i id] [vb::get db.m!$i data]]
        }
        return $out
    }
    # A word as a bytes field stores it: each character's low byte.
    proc asbytes {word} {
        binary format a* $word
    }
    # data with value written at pos, zero bytes filling any gap.
    proc overwrite {data pos value} {
        set value [asbytes $value]
        while {[string length $data] < $pos} {
            append data \x00
        }
        set end [expr {$pos + [string length $value]}]
        return [string range $data 0 $pos-1]$value[string range $data $end end]
    }
    # Whether actual is model changed at most as a keyed insert of row may
    # change it: unchanged, row inserted anywhere, or the row of row's key
    # given row's values.
    proc keyedchange {model actual row} {
        if {$actual eq $model} {
            return 1
        }
        for {set p 0} {$p <= [llength $model]} {incr p} {
            if {[linsert $model $p $row] eq $actual} {
                return 1
            }
        }
        set k [lsearch -index 0 -exact $model [lindex $row 0]]
        return [expr {$k >= 0 && [lreplace $model $k $k $row] eq $actual}]
    }
    # A view db.m of n rows {id data} (ids 10, 20, ...), a channel appending
    # to row r, one move of rows through route, one write of value through
    # the channel; the rows must then be those of a plain-Tcl model.
    proc movecheck {n r mode route move value} {
        if {[catch {
            vb::file open db
            vb::view layout db.m {id:I data:B}
            vb::view size db.m 0
        }]} {
            return
        }
        set model {}
        for {set i 0} {$i < $n} {incr i} {
            set id [expr {($i + 1) * 10}]
            vb::row append db.m id $id data d$id
            lappend model [list $id d$id]
        }
        set ch [vb::channel db.m!$r data $mode]
        fconfigure $ch -buffering none -translation binary
        set chid [lindex $model $r 0]
        if {$mode eq "write"} {
            lset model $r 1 {}
        }
        set pos [string length [lindex $model $r 1]]
        set m [vb::view open db.m]
        switch -- $route {
            base {set t $m}
            dup {set t [$m view dup]}
            project {set t [$m view project id data]}
            range {set t [$m view range 0 end]}
            ordered {set t [$m view ordered]}
            readonly {set t [$m view readonly]}
            hash {set t [$m view hash [vb::view new]]}
        }
        set args [lassign $move op]
        set keyed [expr {$route in {ordered hash}}]
        set failed [catch {
            switch -- $op {
                insert {$t insert {*}$args}
                delete {$t delete {*}$args}
                set {$t set {*}$args}
                size {$t size {*}$args}
                rowinsert {vb::row insert db.m![lindex $args 0] [lindex $args 1]}
                rowdelete {vb::row delete db.m![lindex $args 0] [lindex $args 1]}
                vbset {vb::set db.m![lindex $args 0] data [lindex $args 1]}
                vbsize {vb::view size db.m [lindex $args 0]}
                locate {vb::view locate db.m -force [lindex $args 0]}
            }
        } msg]
        set actual [mrows]
        # The model of the move.
        set ok 1
        if {$failed} {
            set ok [expr {$actual eq $model}]
        } else {
            switch -- $op {
                insert {
                    lassign $args at - id - data
                    set data [asbytes $data]
                    if {$at eq "end"} {
                        set at [llength $model]
                    }
                    if {$keyed} {
                        set ok [keyedchange $model $actual [list $id $data]]
                        set model $actual
                    } else {
                        set model [linsert $model $at [list $id $data]]
                    }
                }
                delete {
                    lassign $args first last
                    if {$last eq ""} {
                        set last $first
                    }
                    set model [lreplace $model $first $last]
                }
                set {
                    lassign $args at - data
                    lset model $at 1 [asbytes $data]
                }
                size - vbsize {
                    set k [lindex $args 0]
                    set model [lrange $model 0 $k-1]
                    while {[llength $model] < $k} {
                        lappend model {0 {}}
                    }
                }
                rowinsert {
                    lassign $args at count
                    for {set c 0} {$c < $count} {incr c} {
                        set model [linsert $model $at {0 {}}]
                    }
                }
                rowdelete {
                    lassign $args at count
                    set model [lreplace $model $at $at+$count-1]
                }
                vbset {
                    lassign $args at data
                    while {[llength $model] <= $at} {
                        lappend model {0 {}}
                    }
                    lset model $at 1 [asbytes $data]
                }
                locate {
                    set ok [keyedchange $model $actual [list [lindex $args 0] {}]]
                    set model $actual
                }
            }
        }
        if {!$ok || $actual ne $model} {
            finding "rows after $route $move (failed $failed: $msg): $actual, not $model"
        }
        # The channel writes behind its own row's bytes, or nowhere when
        # its row is gone. An empty write never reaches the channel's
        # driver, so it cannot lengthen a field its position lies beyond.
        catch {puts -nonewline $ch $value}
        set k [lsearch -index 0 -exact $model $chid]
        if {$k >= 0 && $value ne ""} {
            lset model $k 1 [overwrite [lindex $model $k 1] $pos $value]
        }
        set actual [mrows]
        if {$actual ne $model} {
            finding "channel on row $r (id $chid) after $route $move wrote $value: $actual, not $model"
        }
        catch {close $ch}
        catch {$t close}
        catch {$m close}
    }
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
            # A view of many rows (a join of joins, a pair of large views)
            # would make later operators over it sort and walk them for
            # minutes, and a join of two such views holds their product:
            # it is closed at once (logged, so a log replays it).
            if {[catch {$result size} rows] || $rows <= 1000} {
                lappend views $result
            } else {
                if {$logChannel ne {}} {
                    puts $logChannel [list catch [list $result close]]
                    flush $logChannel
                }
                catch {$result close}
            }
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
    puts $logChannel $helpers
    puts $logChannel $setup
}
eval $helpers
eval $setup
Run [dict get $options -calls]
if {$logChannel ne {}} {
    close $logChannel
}
file delete -force $scratch
puts "done [dict get $options -calls] calls"
# Leaves storages, view objects and channels open: exit tears them down.
exit 0
