# A concatenation (and the set operations, which sort one) over an argument
# whose column of the same name has another type, from the start or added
# after the concatenation was made: the argument's rows read the zero value
# and refuse writes; no text is ever read as a subview.
load {} Vb4tcl
proc check {got want} {
    if {$got ne $want} {error "got \"$got\", want \"$want\""}
}
vb::file open db
vb::view layout db.v {kids:V n:I}
vb::view size db.v 1
set v [vb::view open db.v]
set b [vb::view new]
$b insert end kids:S aaaaaaaaaaaaaaaa n:D 2.5
set c [$v view concat $b]
check [$c get 1 kids] 0
check [$c get 1 n] 0
check [catch {$c set 1 n 4}] 1
check [$b get 0 n:D] 2.5
foreach op {different union intersect minus} {
    $v view $op $b
}
set later [vb::view new]
$later insert end other:I 1
set c2 [$v view concat $later]
set u [$v view union $later]
$later set 0 kids:S aaaaaaaaaaaaaaaa
check [$c2 get 1 kids] 0
check [$u size] 1
check [$u get 0 kids] 0
puts done
