# A blocked view over an ordered view, made once the rows beneath had
# changed, then resized through a dup: a split inserted its new block
# through the ordered view, which overwrote another block with it, and the
# split that followed asserted. Over a base that places rows itself the
# blocks are read and every change is refused.
load {} Vb4tcl
proc check {got want} {
    if {$got ne $want} {error "got \"$got\", want \"$want\""}
}
vb::file open db
vb::view layout db.b {{_B {x:I}}}
set base [[vb::view open db.b] view ordered]
vb::view size db.b 2
set d [[$base view blocked] view dup]
check [catch {$d size 2023} msg] 1
check $msg "view refused the change"
check [vb::view size db.b] 2
check [vb::view size db.b!0._B] 0
puts done
