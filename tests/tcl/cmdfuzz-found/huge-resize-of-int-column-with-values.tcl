# Resizes near 2^31 rows of a view whose int column holds small values, so
# its entries take a bit or a byte each. One bit each: the rounding up to
# whole bytes overflowed an int and row 0 lost its value. A byte each: the
# insert check let 2147483000 rows through while the column refused the
# bytes, so the rows lay past the column's end and reading the last one
# read out of bounds.
load {} Vb4tcl
proc check {got want} {
    if {$got ne $want} {error "got \"$got\", want \"$want\""}
}
vb::file open db
vb::view layout db.h {a:I}
vb::view size db.h 3
vb::set db.h!0 a 1
set h [vb::view open db.h]
check [$h size 2147483646] 2147483646
check [vb::get db.h!0 a] 1
check [vb::get db.h!2147483645 a] 0
check [$h size 3] 3
vb::set db.h!0 a 100
check [catch {$h size 2147483000} msg] 1
check $msg "view refused the change"
check [vb::view size db.h] 3
check [list [vb::get db.h!0 a] [vb::get db.h!2 a]] {100 0}
puts done
