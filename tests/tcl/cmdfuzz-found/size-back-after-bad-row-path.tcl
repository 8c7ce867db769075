# A cursor whose row segment is no number ("db.h!end") was cached under
# the text of its view's path with an empty view, so later calls naming
# db.h got that empty view: sizing back a view of 2^30 rows was answered
# as done while the rows stayed, and a layout change over them followed.
load {} Vb4tcl
proc check {got want} {
    if {$got ne $want} {error "got \"$got\", want \"$want\""}
}
vb::file open db
vb::view layout db.h {name:F age:I}
vb::view size db.h 1073741823
catch {vb::get db.h!end age}
check [vb::view size db.h] 1073741823
check [vb::view size db.h 1] 1
check [vb::view size db.h] 1
vb::view layout db.h {name:F age:I {kids {x:I}}}
check [vb::view size db.h] 1
check [vb::get db.h!0 kids] 0
puts done
