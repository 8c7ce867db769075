# A row inserted beneath a sorted view (a set operation sorts its argument,
# unique sorts its groups) or through an ordered or hashed view, holding a
# column's name under another type: the sort and the keyed search compare
# it as the column's zero value; a text or a double is never followed as a
# subview.
load {} Vb4tcl
proc check {got want} {
    if {$got ne $want} {error "got \"$got\", want \"$want\""}
}
vb::file open db
vb::view layout db.a {kids:V n:I}
vb::view size db.a 1
vb::view layout db.b {other:I}
vb::view size db.b 2
set a [vb::view open db.a]
set b [vb::view open db.b]
set d [$a view different $b]
$d size
$b insert 0 kids:D 1 other 4
$b insert 0 kids:S ABCDEFG
check [$b size] 4
$d size
set u [$a view unique]
$u size
$a insert 0 kids:S ABCDEFG n 3
$a insert 0 kids:D 1 n 2
check [$a size] 3
$u size
check [[$a view unique] size] 3
foreach how {ordered hash} {
    vb::view layout db.k {kids:V n:I}
    vb::view size db.k 1
    set k [vb::view open db.k]
    if {$how eq "ordered"} {
        set t [$k view ordered]
    } else {
        set t [$k view hash [vb::view new]]
    }
    $t insert 0 kids:S ABCDEFG n 1
    $t insert 0 kids:D 1 n 2
    check [catch {$t find kids:S ABCDEFG}] 1
    if {$how eq "ordered"} {
        check [$t size] 1
    }
    $k close
}
puts done
