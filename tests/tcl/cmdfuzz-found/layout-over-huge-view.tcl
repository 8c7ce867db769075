# A subview column added to a view of 2^30 rows, more than its table of
# subviews can hold: the layout was answered as if it worked and the
# column was left short of the rows, so reading a row's subview after the
# view was sized back read past the column's end.
load {} Vb4tcl
proc check {got want} {
    if {$got ne $want} {error "got \"$got\", want \"$want\""}
}
vb::file open db
vb::view layout db.h {a:I}
vb::view size db.h 1073741823
check [catch {vb::view layout db.h {a:I {kids {x:I}}}} msg] 1
check $msg "view refused the change"
check [vb::view layout db.h] a:I
check [vb::view size db.h 3] 3
vb::view layout db.h {a:I {kids {x:I}}}
check [vb::get db.h!2 kids] 0
puts done
