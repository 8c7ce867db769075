# A view paired with itself (or with a view derived from it) changes its
# rows once through the pair: shrinking removed them twice and left a
# negative row count, and the next resize crashed.
load {} Vb4tcl
proc check {got want} {
    if {$got ne $want} {error "got \"$got\", want \"$want\""}
}
set v [vb::view new]
$v insert end idx:I 1
$v size 10
set p [$v view pair $v]
check [$p size 2] 2
check [$v size] 2
check [$v size 3] 3
$p insert 0 idx 7
check [$v size] 4
set q [$v view pair [$v view project idx]]
check [$q size 1] 1
check [$v get 0 idx] 7
puts done
