# A loop whose limit runs vb::loop again: the nested call replaced the words
# the outer loop still had to read its step from.
load {} Vb4tcl
vb::file open db
vb::view size db.v 5
vb::loop c db.v 0 {[string length [vb::loop d db.v {}]] + 3} 1 {}
vb::loop c db.v {[string length [vb::loop d db.v 0 1 1 {}]]} 2 1 {}
puts done
