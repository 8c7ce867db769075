# An indexed view whose base lost rows directly keeps map entries naming
# rows the base no longer holds. They are never used as a position: not by
# an insert through the view, nor by a hash whose map is the indexed view,
# nor by an insert into a pair holding it.
load {} Vb4tcl
proc check {got want} {
    if {$got ne $want} {error "got \"$got\", want \"$want\""}
}
proc fresh {} {
    catch {vb::file close db}
    vb::file open db
    vb::view layout db.v {name {kids {x:I}}}
    vb::view layout db.map {row:I}
    foreach n {c b a} { vb::row append db.v name $n }
    set x [[vb::view open db.v] view indexed [vb::view open db.map] 0 name]
    vb::view size db.v 1
    return $x
}
set x [fresh]
check [$x size 2] 2
check [vb::get db.v!0 name] c
set x [fresh]
$x insert 0 name a
check [vb::view size db.v] 2
check [vb::get db.v!1 name] a
set x [fresh]
catch {[vb::view open db.v] view hash $x}
check [vb::get db.v!0 name] c
set x [fresh]
set pair [[vb::view new] view pair $x]
$pair insert 0 name a
check [vb::get db.v!0 name] c
puts done
