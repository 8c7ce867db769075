# vb4vfs.tcl --
#
#	The storage file-system driver: a storage of the file-tree layout
#	mounted as a directory, so that source, open, glob and file work on
#	the paths below the mount point.
#
#	Layout of the view `dirs`: one row per directory, linked to its parent
#	by row number; row 0 is the root (parent -1); a deleted directory keeps
#	its row with parent -99, an empty name and no files, so that row
#	numbers held by parent links and caches never change. Each directory
#	row holds its files (name, size, date, contents). Member convention:
#	`contents` holds the bytes zlib-compressed exactly when its stored
#	length differs from `size`, and a file is stored compressed only when
#	that is strictly shorter.
#
#	Mount modes, per storage tag: "rw" commits at once and then every
#	`flush` milliseconds; "nc" (mounted with -nocommit) starts that at its
#	first change; "ro" (-readonly, and the executable's own storage `exe`)
#	refuses every write with EROFS and is never committed.

package require Vb4tcl
package require vfs
package provide vb4vfs 1.6

# An interactive shell whose initialisation failed calls `history`; without
# it the original error information would be replaced by that failure.
if {[info exists ::env(VFS_DEBUG)] && [info commands history] eq ""} {
    proc history {args} {}
}
if {![info exists ::auto_index(lassign)] && [info commands lassign] eq ""} {
    set ::auto_index(lassign) {
	proc lassign {list args} {
	    foreach name $args value $list {
		if {$name ne ""} {
		    upvar 1 $name var
		    set var $value
		}
	    }
	}
    }
}

namespace eval ::vb4vfs {
    namespace export mount umount

    # Settings; tests set `flush` low. The runtime's boot sets them before
    # this file is loaded, maybe changed by a script since: those stay.
    variable compress
    variable flush
    variable direct
    if {![info exists compress]} {set compress 1}
    if {![info exists flush]} {set flush 5000}
    if {![info exists direct]} {set direct 0}

    namespace eval v {
	# The state survives a second evaluation of this file, which must not
	# forget the mounts made before it.
	if {![info exists ::vb4vfs::v::seq]} {
	    variable seq 0
	    variable mode
	    variable timer
	    variable cache
	    variable fcache
	    variable wchan
	    array set mode {exe ro}
	    array set timer {}
	    array set cache {}
	    array set fcache {}
	    # Write channels handed out and not yet closed, channel -> tag.
	    array set wchan {}
	}
    }
}

namespace eval ::vfs::vb4 {}

# ::vfs::vb4::Mount --
#
#	Opens the database file and mounts it at the local path. Returns the
#	storage tag. This is the auto-mount command for files without an
#	extension and for ".bin" files.

proc ::vfs::vb4::Mount {file local args} {
    set tag [::vb4vfs::_mount $local $file {*}$args]
    ::vfs::filesystem mount $local [list ::vfs::vb4::handler $tag]
    ::vfs::RegisterMount $local [list ::vfs::vb4::Unmount $tag]
    return $tag
}

proc ::vfs::vb4::Unmount {tag local} {
    ::vfs::filesystem unmount $local
    ::vb4vfs::_umount $tag
}

# ::vfs::vb4::handler --
#
#	What tclvfs calls for every operation on a mount. A driver error that
#	carries a POSIX error code is handed to tclvfs as that code, so that
#	Tcl reports it like a native file system would.

proc ::vfs::vb4::handler {tag cmd root relative actualpath args} {
    switch -- $cmd {
	matchindirectory {
	    set code [catch {matchindirectory $tag $relative $actualpath {*}$args} \
		    result options]
	}
	fileattributes {
	    set code [catch {fileattributes $tag $root $relative {*}$args} \
		    result options]
	}
	stat - access - open - createdirectory - removedirectory -
	deletefile - utime {
	    set code [catch {$cmd $tag $relative {*}$args} result options]
	}
	default {
	    return -code error "unknown file system operation \"$cmd\""
	}
    }
    if {$code == 0} {
	return $result
    }
    if {$code == 1} {
	set errorCode [dict get $options -errorcode]
	if {[lindex $errorCode 0] eq "POSIX"
		&& [info exists ::vfs::posix([lindex $errorCode 1])]} {
	    ::vfs::filesystem posixerror $::vfs::posix([lindex $errorCode 1])
	}
    }
    return -options $options $result
}

# The operations of the handler, all on paths relative to the mount point.

proc ::vfs::vb4::stat {tag path} {
    set entry [::vb4vfs::Entry $tag {*}[::vb4vfs::Lookup $tag $path]]
    lset entry 5 0
}

proc ::vfs::vb4::access {tag path mode} {
    ::vb4vfs::Lookup $tag $path
    if {$mode & 2} {
	::vb4vfs::Writable $tag $path
    }
    return
}

proc ::vfs::vb4::open {tag path mode permissions} {
    switch -glob -- $mode {
	"" - r {
	    return [::vb4vfs::OpenRead $tag $path]
	}
	a - w* {
	    return [::vb4vfs::OpenWrite $tag $path $mode]
	}
	default {
	    return -code error "illegal access mode \"$mode\""
	}
    }
}

proc ::vfs::vb4::matchindirectory {tag path actualpath pattern types} {
    if {$pattern eq ""} {
	# A test of the one entry, which must exist to be listed.
	if {[catch {::vb4vfs::stat $tag $path sb}]} {
	    return {}
	}
	return [::vfs::matchCorrectTypes $types [list $actualpath]]
    }
    # tclvfs uses the answer as it stands, so the names become full paths.
    # A name is a file's exactly when a file has it, otherwise a
    # directory's, as a lookup of it finds; only a name that would not name
    # an entry of this directory (empty, "." or "..", or holding a "/") has
    # its type tested by a lookup of the full path.
    lassign [::vb4vfs::Listing $tag $path $pattern] dirs files
    set wantFiles [::vfs::matchFiles $types]
    set wantDirs [::vfs::matchDirectories $types]
    set paths {}
    foreach name [lsort -unique [concat $dirs $files]] {
	if {!($wantFiles && $wantDirs)} {
	    if {$name in {"" . ..} || [string first / $name] >= 0} {
		if {![::vfs::matchCorrectTypes $types [list $actualpath/$name]]} {
		    continue
		}
	    } elseif {($name in $files) ? !$wantFiles : !$wantDirs} {
		continue
	    }
	}
	lappend paths $actualpath/$name
    }
    return $paths
}

proc ::vfs::vb4::createdirectory {tag path} {
    ::vb4vfs::mkdir $tag $path
}

proc ::vfs::vb4::removedirectory {tag path recursive} {
    ::vb4vfs::delete $tag $path $recursive
}

proc ::vfs::vb4::deletefile {tag path} {
    ::vb4vfs::delete $tag $path
}

proc ::vfs::vb4::fileattributes {tag root path args} {
    switch -- [llength $args] {
	0 {
	    return [::vfs::listAttributes]
	}
	1 {
	    return [::vfs::attributesGet $root $path [lindex $args 0]]
	}
	default {
	    return [::vfs::attributesSet $root $path {*}[lrange $args 0 1]]
	}
    }
}

proc ::vfs::vb4::utime {tag path atime mtime} {
    ::vb4vfs::Writable $tag $path
    ::vb4vfs::stat $tag $path sb
    if {$sb(type) eq "file"} {
	::vb4vfs::mtime $tag $path $mtime
    }
    return
}

# ::vb4vfs::mount --
#
#	Mounts a database file at a local path; options as for `vb::file open`.

proc ::vb4vfs::mount {local file args} {
    ::vfs::vb4::Mount $file $local {*}$args
}

# ::vb4vfs::umount --
#
#	Unmounts the storage whose database file has the given path, which
#	finds the mounts whose mount point is their own database file. A path
#	that names no open storage's file is only logged: there is nothing to
#	unmount, and the result is empty either way.

proc ::vb4vfs::umount {local} {
    foreach {tag file} [vb::file open] {
	if {$file eq $local} {
	    ::vfs::vb4::Unmount $tag $local
	    return
	}
    }
    tclLog "vb4vfs::umount: \"$local\" is not mounted (open storages:\
	    [vb::file open])"
    return
}

proc ::vb4vfs::_mount {local file args} {
    variable v::seq
    set tag vb4vfs[incr seq]
    vb::file open $tag $file {*}$args
    if {[catch {init $tag} message options]} {
	vb::file close $tag
	return -options $options $message
    }
    # The binding takes any unique prefix of its options; read-only wins
    # over -nocommit whatever their order, since it can never commit.
    set mode rw
    foreach option $args {
	switch -- [tcl::prefix match -error {} \
		{-readonly -extend -nocommit -shared} $option] {
	    -readonly {set readonly 1}
	    -nocommit {set mode nc}
	}
    }
    if {[info exists readonly]} {
	set mode ro
    }
    set v::mode($tag) $mode
    if {$mode eq "rw"} {
	periodicCommit $tag
    }
    return $tag
}

proc ::vb4vfs::_umount {tag} {
    # A write still open would lose its bytes once the storage is gone.
    CloseWriters $tag
    if {[info exists v::timer($tag)]} {
	after cancel $v::timer($tag)
    }
    unset -nocomplain v::mode($tag) v::timer($tag)
    array unset v::cache $tag,*
    array unset v::fcache $tag.*
    vb::file close $tag
}

# ::vb4vfs::init --
#
#	Declares the file-tree layout on the storage and makes sure it has its
#	root row, whose parent is -1 so that no path element ever finds it.

proc ::vb4vfs::init {tag} {
    vb::view layout $tag.dirs \
	    {name:S parent:I {files {name:S size:I date:I contents:M}}}
    if {[vb::view size $tag.dirs] == 0} {
	vb::row append $tag.dirs name <root> parent 0
    }
    vb::set $tag.dirs!0 parent -1
}

# ::vb4vfs::periodicCommit --
#
#	Commits now and again every `flush` milliseconds. The next commit is
#	armed first, so that a failing commit (a background error when it
#	comes from the timer) does not end them.

proc ::vb4vfs::periodicCommit {tag} {
    variable flush
    set v::timer($tag) [after $flush [list ::vb4vfs::periodicCommit $tag]]
    vb::file commit $tag
}

# ::vb4vfs::setupCommits --
#
#	Called after every change: a -nocommit mount starts its periodic
#	commit, and its auto-commit, at its first change.

proc ::vb4vfs::setupCommits {tag} {
    if {$v::mode($tag) ne "ro" && ![info exists v::timer($tag)]} {
	periodicCommit $tag
	vb::file autocommit $tag
    }
}

# ::vb4vfs::Writable --
#
#	Raises EROFS for a write on a read-only mount.

proc ::vb4vfs::Writable {tag path} {
    if {$v::mode($tag) eq "ro"} {
	return -code error -errorcode {POSIX EROFS {read-only file system}} \
		"can't change \"$path\": read-only file system"
    }
}

# ::vb4vfs::Elements --
#
#	The elements of a relative path. Unlike `file split`, a name that
#	begins with "~" stays as it is.

proc ::vb4vfs::Elements {path} {
    lsearch -all -inline -not -exact [split $path /] {}
}

proc ::vb4vfs::NoSuchFile {path} {
    return -level 2 -code error \
	    -errorcode {POSIX ENOENT {no such file or directory}} \
	    "could not read \"$path\": no such file or directory"
}

# ::vb4vfs::FindDir --
#
#	The row of the directory `name` in the directory row `parent`, or -1.
#	A directory of exactly that name comes first; one whose name differs
#	only in letter case is found too, unless a file has exactly that name:
#	that name is the file's. A name cached for a directory of another case
#	never becomes a file's: opening it for writing finds the directory.

proc ::vb4vfs::FindDir {tag parent name} {
    set key $tag,$parent,$name
    if {[info exists v::cache($key)]} {
	return $v::cache($key)
    }
    set row [vb::select $tag.dirs -count 1 parent $parent -exact name $name]
    if {$row eq ""} {
	if {[lsearch -exact [FileNames $tag.dirs!$parent.files] $name] >= 0} {
	    return -1
	}
	set row [vb::select $tag.dirs -count 1 parent $parent name $name]
	if {$row eq ""} {
	    return -1
	}
    }
    set v::cache($key) $row
}

# ::vb4vfs::FileNames --
#
#	The file names of a directory (the path of its files subview), in row
#	order. A list searched in memory is much faster than a selection per
#	lookup; at most ten lists are kept.

proc ::vb4vfs::FileNames {key} {
    if {![info exists v::fcache($key)]} {
	if {[array size v::fcache] >= 10} {
	    array unset v::fcache *
	}
	set names {}
	vb::loop c $key {
	    lappend names [vb::get $c name]
	}
	set v::fcache($key) $names
    }
    return $v::fcache($key)
}

# ::vb4vfs::stat --
#
#	Resolves a path and fills the array `arrayName` with its entry: type,
#	view, ino (the entry's cursor), mode, nlink, size, csize, the times,
#	uid and gid. File names match exactly, directory names without regard
#	to case.

proc ::vb4vfs::stat {tag path arrayName} {
    upvar 1 $arrayName sb
    set entry [Entry $tag {*}[Lookup $tag $path]]
    array unset sb
    array set sb $entry
}

# ::vb4vfs::Lookup --
#
#	Resolves a path as stat does: {directory-row file-row} of a file,
#	{directory-row -1} of a directory; ENOENT for a path that names
#	nothing.

proc ::vb4vfs::Lookup {tag path} {
    set elements [Elements $path]
    set parent 0
    foreach element [lrange $elements 0 end-1] {
	set parent [FindDir $tag $parent $element]
	if {$parent < 0} {
	    NoSuchFile $path
	}
    }
    set name [lindex $elements end]
    set dir $parent
    set row -1
    if {$name ni {"" . :}} {
	# A file of exactly this name is what the name means, whatever
	# directory of another letter case the cache holds for it.
	set row [lsearch -exact [FileNames $tag.dirs!$parent.files] $name]
	if {$row < 0} {
	    set dir [FindDir $tag $parent $name]
	    if {$dir < 0} {
		NoSuchFile $path
	    }
	    return [list $dir -1]
	}
    }
    list $dir $row
}

# ::vb4vfs::Entry --
#
#	The entry stat fills in, as a list of names and values, of what
#	Lookup found (ino the sixth element).

proc ::vb4vfs::Entry {tag dir row} {
    if {$row < 0} {
	return [list type directory view $tag.dirs ino $tag.dirs!$dir \
		mode 0777 nlink [expr {[vb::get $tag.dirs!$dir files] + 1}] \
		size 0 csize 0 atime 0 ctime 0 mtime 0 uid 0 gid 0]
    }
    set cursor $tag.dirs!$dir.files!$row
    lassign [vb::get $cursor date size] date size
    list type file view $tag.dirs!$dir.files ino $cursor \
	    mode 0777 nlink 1 size $size csize [vb::get $cursor -size contents] \
	    atime $date ctime $date mtime $date uid 0 gid 0
}

# ::vb4vfs::ReadChannel --
#
#	A read-only in-memory channel holding the bytes, positioned at 0, with
#	the translation and encoding a file opened for reading starts with.

proc ::vb4vfs::ReadChannel {bytes} {
    set chan [rechan ::vfs::memchan_handler 2]
    set ::vfs::_memchan_buf($chan) $bytes
    set ::vfs::_memchan_pos($chan) 0
    return $chan
}

# ::vb4vfs::MemoryChannel --
#
#	A read-write in-memory channel holding the bytes, positioned at their
#	end, with the translation and encoding a new file channel has.

proc ::vb4vfs::MemoryChannel {bytes} {
    set chan [::vfs::memchan]
    set encoding [fconfigure $chan -encoding]
    fconfigure $chan -translation binary
    puts -nonewline $chan $bytes
    fconfigure $chan -translation auto -encoding $encoding
    return $chan
}

proc ::vb4vfs::OpenRead {tag path} {
    variable direct
    lassign [Lookup $tag $path] dir row
    if {$row < 0} {
	return -code error -errorcode {POSIX EISDIR {is a directory}} \
		"can't read \"$path\": is a directory"
    }
    set cursor $tag.dirs!$dir.files!$row
    if {[vb::get $cursor -size contents] != [vb::get $cursor size]} {
	return [list [ReadChannel \
		[::vfs::zip -mode decompress [vb::get $cursor contents]]]]
    }
    if {$direct} {
	return [list [ReadChannel [vb::get $cursor contents]]]
    }
    return [list [vb::channel $cursor contents r]]
}

# ::vb4vfs::OpenWrite --
#
#	Opens a file for "w", "w+" or "a", creating it when missing. The mode
#	handed to the close step gains "z" when the bytes are collected in
#	memory and stored compressed where that is shorter, "m" when they are
#	collected in memory and stored plain.

proc ::vb4vfs::OpenWrite {tag path mode} {
    variable compress
    Writable $tag $path
    if {[catch {stat $tag $path sb}]} {
	set cursor [CreateFile $tag $path]
    } elseif {$sb(type) eq "directory"} {
	return -code error -errorcode {POSIX EISDIR {is a directory}} \
		"can't write \"$path\": is a directory"
    } else {
	set cursor $sb(ino)
    }
    if {$mode eq "a"} {
	# Appending always rewrites the whole file from memory, so the old
	# bytes are kept whatever way they were stored.
	set bytes [vb::get $cursor contents]
	set stored [string length $bytes]
	if {$stored != [vb::get $cursor size] && $stored > 0} {
	    set bytes [::vfs::zip -mode decompress $bytes]
	    append mode z
	} elseif {$compress} {
	    append mode z
	} else {
	    append mode m
	}
	set chan [MemoryChannel $bytes]
    } elseif {$compress || [string match *z* $mode]} {
	if {![string match *z* $mode]} {
	    append mode z
	}
	set chan [MemoryChannel {}]
    } else {
	set chan [vb::channel $cursor contents w]
    }
    set v::wchan($chan) [list $tag [lindex [Elements $path] end]]
    return [list $chan [list ::vb4vfs::do_close $chan $mode $cursor]]
}

# ::vb4vfs::CreateFile --
#
#	Appends an empty file row for the path to its directory and returns
#	its cursor.

proc ::vb4vfs::CreateFile {tag path} {
    set elements [Elements $path]
    set dir [join [lrange $elements 0 end-1] /]
    set name [lindex $elements end]
    stat $tag $dir sb
    if {$sb(type) ne "directory"} {
	return -code error -errorcode {POSIX ENOTDIR {not a directory}} \
		"can't create \"$path\": not a directory"
    }
    set key $sb(ino).files
    if {[info exists v::fcache($key)]} {
	lappend v::fcache($key) $name
    }
    vb::row append $key name $name size 0 date [clock seconds]
}

# ::vb4vfs::do_close --
#
#	The close step of a write channel, run by tclvfs while the channel is
#	still open: stores the bytes and the size. `size` is -1 while this
#	runs; a failure puts back a size that agrees with the stored bytes.

proc ::vb4vfs::do_close {chan mode cursor} {
    if {![string match {*[aw]*} $mode]} {
	unset -nocomplain v::wchan($chan)
	return -code error "vb4vfs::do_close called with bad mode: $mode"
    }
    set cursor [CurrentRow $chan $cursor]
    unset -nocomplain v::wchan($chan)
    if {$cursor eq ""} {
	# The file was deleted while it was open: its bytes go with it.
	return
    }
    set inMemory [string match {*[zm]*} $mode]
    set size [vb::get $cursor size]
    vb::set $cursor size -1 date [clock seconds]
    if {[catch {StoreWritten $chan $mode $cursor} message options]} {
	if {$inMemory} {
	    # The stored bytes are still the old ones.
	    vb::set $cursor size $size
	} else {
	    vb::set $cursor size [vb::get $cursor -size contents]
	}
	return -options $options $message
    }
    setupCommits [lindex [split $cursor .] 0]
}

# ::vb4vfs::CurrentRow --
#
#	The cursor of the file a write channel was opened on, or empty when
#	that file is gone. Deleting a file of the same directory while the
#	channel was open moves the rows after it up by one.

proc ::vb4vfs::CurrentRow {chan cursor} {
    if {![info exists v::wchan($chan)]} {
	return $cursor
    }
    set name [lindex $v::wchan($chan) 1]
    if {![catch {vb::get $cursor name} found] && $found eq $name} {
	return $cursor
    }
    set key [string range $cursor 0 [expr {[string last ! $cursor] - 1}]]
    set row [lsearch -exact [FileNames $key] $name]
    if {$row < 0} {
	return ""
    }
    return $key!$row
}

proc ::vb4vfs::StoreWritten {chan mode cursor} {
    flush $chan
    if {![string match {*[zm]*} $mode]} {
	# The bytes went straight into the field.
	vb::set $cursor size [vb::get $cursor -size contents]
	return
    }
    fconfigure $chan -translation binary
    seek $chan 0
    set bytes [read $chan]
    if {[string match *z* $mode]} {
	set packed [::vfs::zip -mode compress $bytes]
	if {[string length $packed] < [string length $bytes]} {
	    vb::set $cursor size [string length $bytes] contents $packed
	    return
	}
    }
    vb::set $cursor size [string length $bytes] contents $bytes
}

# ::vb4vfs::CloseWriters --
#
#	Closes the write channels handed out for the tag (all tags for "*"),
#	which runs their close step.

proc ::vb4vfs::CloseWriters {{tag *}} {
    foreach chan [array names v::wchan] {
	if {$tag eq "*" || [lindex $v::wchan($chan) 0] eq $tag} {
	    catch {close $chan}
	    unset -nocomplain v::wchan($chan)
	}
    }
}

# ::vb4vfs::Finish --
#
#	Runs before the process exits. Tcl's exit closes a channel still open
#	without running tclvfs's close step, after the storages are gone, so
#	the bytes of an unclosed write would be lost: close those first, then
#	commit the mounts that take commits.

proc ::vb4vfs::Finish {} {
    CloseWriters
    foreach tag [array names v::timer] {
	catch {vb::file commit $tag}
    }
}

proc ::vb4vfs::mkdir {tag path} {
    Writable $tag $path
    set parent 0
    set done {}
    foreach element [Elements $path] {
	lappend done $element
	set npath [join $done /]
	if {![catch {stat $tag $npath sb}]} {
	    if {$sb(type) ne "directory"} {
		return -code error \
			"can't create directory \"$npath\": file already exists"
	    }
	    set cursor $sb(ino)
	} else {
	    set cursor [vb::row append $tag.dirs name $element parent $parent]
	}
	set row [vb::cursor position cursor]
	set v::cache($tag,$parent,$element) $row
	set parent $row
    }
    setupCommits $tag
}

# ::vb4vfs::getdir --
#
#	The sorted names of the directories and files of a directory that
#	match the pattern (case matters); empty for anything but a directory.

proc ::vb4vfs::getdir {tag path {pattern *}} {
    lsort -unique [concat {*}[Listing $tag $path $pattern]]
}

# ::vb4vfs::Listing --
#
#	The names of a directory's directories and of its files that match the
#	pattern, as two lists; both empty for anything but a directory.

proc ::vb4vfs::Listing {tag path pattern} {
    if {[catch {Lookup $tag $path} found] || [lindex $found 1] >= 0} {
	return {{} {}}
    }
    set dir [lindex $found 0]
    set dirs {}
    foreach row [vb::select $tag.dirs parent $dir -glob name $pattern] {
	lappend dirs [vb::get $tag.dirs!$row name]
    }
    set files {}
    foreach name [FileNames $tag.dirs!$dir.files] {
	if {[string match $pattern $name]} {
	    lappend files $name
	}
    }
    list $dirs $files
}

proc ::vb4vfs::mtime {tag path time} {
    Writable $tag $path
    stat $tag $path sb
    if {$sb(type) eq "file"} {
	vb::set $sb(ino) date $time
	setupCommits $tag
    }
    return $time
}

# ::vb4vfs::delete --
#
#	Removes a file row, or marks a directory row deleted (parent -99, no
#	name, no files: its row number stays taken).

proc ::vb4vfs::delete {tag path {recursive 0}} {
    Writable $tag $path
    if {[llength [Elements $path]] == 0} {
	# Marking the root deleted would lose the whole tree.
	return -code error -errorcode {POSIX EBUSY {device or resource busy}} \
		"can't delete the root of a mount"
    }
    stat $tag $path sb
    set cursor $sb(ino)
    if {$sb(type) eq "file"} {
	vb::row delete $cursor
	set at [string last ! $cursor]
	set key [string range $cursor 0 [expr {$at - 1}]]
	if {[info exists v::fcache($key)]} {
	    set position [string range $cursor [expr {$at + 1}] end]
	    set v::fcache($key) [lreplace $v::fcache($key) $position $position]
	}
    } else {
	set entries [getdir $tag $path *]
	if {[llength $entries] && !$recursive} {
	    return -code error "Non-empty"
	}
	foreach entry $entries {
	    delete $tag [join [concat [Elements $path] [list $entry]] /] 1
	}
	set row [lindex [split $cursor !] end]
	# The row may be cached under every letter case it was typed in.
	foreach key [array names v::cache $tag,*] {
	    if {$v::cache($key) == $row} {
		unset v::cache($key)
	    }
	}
	unset -nocomplain v::fcache($cursor.files)
	vb::set $cursor parent -99 name ""
	vb::view size $cursor.files 0
    }
    setupCommits $tag
    return
}

# An exit hook of our own: Tcl's exit handlers run before open channels are
# closed and without their close steps (see ::vb4vfs::Finish).
if {[info commands ::vb4vfs::_exit] eq ""} {
    rename ::exit ::vb4vfs::_exit
    proc ::exit {{returnCode 0}} {
	::vb4vfs::Finish
	tailcall ::vb4vfs::_exit $returnCode
    }
}

::vfs::autoMountExtension "" ::vfs::vb4::Mount vb4vfs
::vfs::autoMountExtension .bin ::vfs::vb4::Mount vb4vfs
