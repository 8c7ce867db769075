# A layout that turns a subview column into "self:^" while a nested row's
# sequence holds a text column of that name: the reshape freed the node it
# was still reshaping, and the view's own subview was then described as
# text. The view reads back as laid out, and commits and reopens whole.
load {} Vb4tcl
proc check {got want} {
    if {$got ne $want} {error "got \"$got\", want \"$want\""}
}
set file [file join [pwd] relayout.db]
file delete $file
vb::file open m1 $file
vb::view layout m1.people {{self {self:S}}}
vb::view size m1.people 1
vb::view size m1.people!0.self 1
vb::set m1.people!0.self!0 self hello
vb::view layout m1.people {self:^}
check [vb::view layout m1.people] self:^
vb::file commit m1
vb::file close m1
vb::file open m1 $file
check [vb::view layout m1.people] self:^
check [vb::view size m1.people!0.self] 1
check [vb::view size m1.people!0.self!0.self] 0
vb::file close m1
file delete $file
puts done
