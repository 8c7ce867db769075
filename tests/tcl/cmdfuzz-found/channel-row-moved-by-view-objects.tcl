# A bytes channel open on row 1 while rows are inserted and removed in
# front of it through view objects, an ordered view and locate -force:
# each write must land behind row b's own bytes, and no other row's bytes
# may change.
load {} Vb4tcl
vb::file open db
vb::view layout db.v {name:S data:B}
foreach n {a b c} {vb::row append db.v name $n data $n$n$n}
set v [vb::view open db.v]
set ch [vb::channel db.v!1 data append]
fconfigure $ch -buffering none
$v insert 0 name 0
puts -nonewline $ch 1
$v delete 0
puts -nonewline $ch 2
vb::view locate db.v -force ab
puts -nonewline $ch 3
[$v view ordered] insert end name aa
puts -nonewline $ch 4
[$v view range 0 2] delete 0
puts -nonewline $ch 5
close $ch
set rows {}
for {set i 0} {$i < [vb::view size db.v]} {incr i} {
    lappend rows [vb::get db.v!$i name]=[vb::get db.v!$i data]
}
if {$rows ne {aa= ab= b=bbb12345 c=ccc}} {
    error "rows moved under the channel: $rows"
}
puts done
