# A resize to 2^31 - 1 rows of a view with a subview column: no column can
# hold that many entries, so the resize fails and nothing changes (it was
# answered, and the next subview access crashed).
load {} Vb4tcl
proc check {got want} {
    if {$got ne $want} {error "got \"$got\", want \"$want\""}
}
vb::file open db
vb::view layout db.v {name {kids {x:I}}}
vb::view size db.v 3
check [catch {vb::view size db.v 2147483647} msg] 1
check $msg "view refused the change"
check [vb::view size db.v] 3
check [vb::view size db.v!2.kids] 0
set v [vb::view open db.v]
check [catch {$v size 2147483647}] 1
check [$v size] 3
puts done
