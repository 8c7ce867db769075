# Rows added through a projection that shows none of the view's columns
# (nosuch is no property of db.v), then a concatenation of the view read by
# a difference, which sorts it and so reads the subviews of the rows added.
load {} Vb4tcl
vb::file open db
vb::view layout db.v {name {kids {x:I}}}
vb::set db.v!1 name a
set v [vb::view open db.v]
set p [$v view project nosuch]
$p size 4
set c [$v view concat $v]
catch {$c view different $v}
puts done
