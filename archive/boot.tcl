# boot.tcl --
#
#	The first script of every interpreter, evaluated from the executable's
#	database by the program's pre-init script. It defines tclInit, which
#	Tcl's standard initialisation then calls in place of its own, and
#	tkInit, which Tk's calls when Tk is loaded.
#
#	In the program's first interpreter (the one with tcl_rcFileName) it
#	mounts the database read-only at the executable's own path. In every
#	interpreter it then points the library variables, the encodings, the
#	package path and the module path into that mount, so that every script
#	the runtime and the application read comes from the executable's own
#	file, never from the folders the installed Tcl, Tk or incr Tcl were
#	built to look in, nor from what the environment names.

proc tclInit {} {
    rename tclInit {}
    global tcl_library tcl_libPath tcl_version auto_path tk_library auto_index

    set noe [info nameofexecutable]
    set tcl_library [file join $noe lib tcl$tcl_version]
    set tcl_libPath [list $tcl_library [file join $noe lib]]
    unset -nocomplain ::tclDefaultLibrary

    # Branches that a start seldom takes are kept as scripts, evaluated
    # only when taken: a procedure's body is compiled whole, untaken
    # branches included, and compiling these would cost every start more
    # than testing for them.
    #
    # A member stored compressed (which the member convention says of one
    # whose stored length differs from its size) that is not zlib data at
    # all fails the start-up here, with the library's own message, never
    # run as a script; the rest of the check is its decompression, when
    # the script is evaluated.
    set checkPacked {apply {{cursor} {
	set bytes [vb::get $cursor contents]
	if {!([binary scan $bytes Su head] && ($head & 0x0f20) == 0x0800
		&& ($head >> 12) <= 7 && $head % 31 == 0)} {
	    zlib decompress $bytes [vb::get $cursor size]
	}
    }}}
    # A locale whose encoding Tcl could not find leaves "identity".
    set fixEncoding {
	switch -- $::tcl_platform(platform) {
	    windows {encoding system cp1252}
	    macintosh {encoding system macRoman}
	    default {encoding system iso8859-1}
	}
    }
    # The executable's name may read differently in the encoding now in
    # force: it is mounted again under that name.
    set remount {
	vfs::filesystem unmount $noe
	set noe [info nameofexecutable]
	set tcl_library [file join $noe lib tcl$tcl_version]
	set tcl_libPath [list $tcl_library [file join $noe lib]]
	vfs::filesystem mount $noe [list ::vfs::vb4::handler exe]
    }

    # Nothing is mounted yet: the file-system scripts and incr Tcl's folder
    # are found in the database rows of lib directly.
    set lib [vb::select exe.dirs -count 1 parent 0 name lib]

    if {[info exists ::tcl_rcFileName]} {
	load {} lpm
	load {} vfs

	if {$lib ne ""} {
	    set dir [vb::select exe.dirs -count 1 parent $lib name vfs]
	}
	if {$lib eq "" || $dir eq ""} {
	    error "no lib/vfs directory in \"$noe\""
	}
	# A member that is missing fails the start-up here.
	set cursors {}
	foreach script {vfsUtils vfslib vb4vfs} {
	    set row [vb::select exe.dirs!$dir.files -count 1 -exact name $script.tcl]
	    if {$row eq ""} {
		error "no lib/vfs/$script.tcl in \"$noe\""
	    }
	    set cursor exe.dirs!$dir.files!$row
	    # Only a member stored compressed has its bytes read here.
	    if {[vb::get $cursor -size contents] != [vb::get $cursor size]} {
		{*}$checkPacked $cursor
	    }
	    lappend cursors $cursor
	}

	# Compiling these scripts is most of a start-up's own work, and a
	# script that reads no file of the mount and calls none of their
	# commands never needs them. So they are evaluated, in this order, by
	# the first file operation on the mount (through the handler below,
	# which the driver then replaces), by the first call of any command
	# they define (through Tcl's auto-load index) or by a package require
	# of the driver or of vfslib. These are every command they define.
	set driverCommands {
	    ::vfs::RegisterMount ::vfs::accessMode ::vfs::attributeCantConfigure
	    ::vfs::attributes ::vfs::attributesGet ::vfs::attributesSet ::vfs::auto
	    ::vfs::autoMountExtension ::vfs::autoMountUrl ::vfs::crc
	    ::vfs::fileUrlMount ::vfs::haveMount ::vfs::indexToAttribute
	    ::vfs::listAttributes ::vfs::log ::vfs::matchCorrectTypes
	    ::vfs::matchDirectories ::vfs::matchFiles ::vfs::memchan
	    ::vfs::memchan_handler ::vfs::modeToString ::vfs::normalize
	    ::vfs::posixError ::vfs::states ::vfs::tclprocMount ::vfs::unmount
	    ::vfs::urlMount ::vfs::zip
	    ::vb4vfs::CloseWriters ::vb4vfs::CreateFile ::vb4vfs::CurrentRow
	    ::vb4vfs::Elements ::vb4vfs::Entry ::vb4vfs::FileNames
	    ::vb4vfs::FindDir ::vb4vfs::Finish ::vb4vfs::Listing
	    ::vb4vfs::Lookup ::vb4vfs::MemoryChannel ::vb4vfs::NoSuchFile
	    ::vb4vfs::OpenRead ::vb4vfs::OpenWrite ::vb4vfs::ReadChannel
	    ::vb4vfs::StoreWritten ::vb4vfs::Writable ::vb4vfs::_mount
	    ::vb4vfs::_umount ::vb4vfs::delete ::vb4vfs::do_close ::vb4vfs::getdir
	    ::vb4vfs::init ::vb4vfs::mkdir ::vb4vfs::mount ::vb4vfs::mtime
	    ::vb4vfs::periodicCommit ::vb4vfs::setupCommits ::vb4vfs::stat
	    ::vb4vfs::umount
	    ::vfs::vb4::Mount ::vfs::vb4::Unmount ::vfs::vb4::access
	    ::vfs::vb4::createdirectory ::vfs::vb4::deletefile
	    ::vfs::vb4::fileattributes ::vfs::vb4::matchindirectory
	    ::vfs::vb4::open ::vfs::vb4::removedirectory ::vfs::vb4::stat
	    ::vfs::vb4::utime
	}
	namespace eval ::vfs::vb4 {}
	interp alias {} ::vfs::vb4::LoadDriver {} apply {{cursors} {
	    foreach cursor $cursors {
		boot::source $cursor
	    }
	    rename ::vfs::vb4::LoadDriver {}
	}} $cursors
	proc ::vfs::vb4::handler {args} {
	    ::vfs::vb4::LoadDriver
	    tailcall ::vfs::vb4::handler {*}$args
	}
	foreach name $driverCommands {
	    set auto_index($name) ::vfs::vb4::LoadDriver
	}
	package ifneeded vfslib 1.3 ::vfs::vb4::LoadDriver
	package ifneeded vb4vfs 1.6 ::vfs::vb4::LoadDriver
	# The driver's settings, which a script may read or set before the
	# driver is loaded; the driver keeps the values it finds.
	namespace eval ::vb4vfs {
	    variable compress 1
	    variable flush 5000
	    variable direct 0
	}

	vfs::filesystem mount $noe [list ::vfs::vb4::handler exe]
	# The library path and the encoding search path now lie inside the
	# mount; this also sets up the locale's system encoding from there,
	# which start-up could not find when the installed folders are absent.
	librarypath [info library]
	if {[encoding system] eq "identity"} {
	    eval $fixEncoding
	}
	if {[info nameofexecutable] ne $noe} {
	    eval $remount
	}
    }

    # config.tcl and init.tcl are evaluated as `source` would from the
    # mount, but read from their rows: a read through the mount makes a
    # channel, and the first channel of an interpreter makes the standard
    # channels, which would then keep the encoding of start-up rather than
    # the one in force when the script first uses them.
    namespace eval ::vfs {variable selfrun_version 1}
    set row [vb::select exe.dirs!0.files -count 1 -exact name config.tcl]
    if {$row ne ""} {
	catch {boot::source exe.dirs!0.files!$row [file join $noe config.tcl]}
    }

    # Set before init.tcl too, which then never reads TCLLIBPATH.
    set auto_path $tcl_libPath
    set path [file join $tcl_library init.tcl]
    set dir [expr {$lib eq "" ? "" :
	    [vb::select exe.dirs -count 1 parent $lib name tcl$tcl_version]}]
    set row [expr {$dir eq "" ? "" :
	    [vb::select exe.dirs!$dir.files -count 1 -exact name init.tcl]}]
    if {$row eq ""} {
	return -code error "couldn't read file \"$path\": no such file or directory"
    }
    boot::source exe.dirs!$dir.files!$row $path
    set auto_path $tcl_libPath

    # Tcl's module search takes its defaults (the environment, folders
    # beside the executable) when tm.tcl is first read, after which only
    # the folders inside the mount are kept. A script that needs no package
    # should not pay for reading it, so every command tm.tcl defines stands
    # in for it until the first of them is called, whichever that is.
    # Defaults only loads: reading tm.tcl runs Tcl's own defaults, and the
    # load keeps the inside ones of them.
    set standIns {UnknownHandler path add remove list roots Defaults}
    set load {{library noe standIns name args} {
	set inside [file normalize $noe]/
	foreach standIn $standIns {
	    rename ::tcl::tm::$standIn {}
	}
	uplevel #0 [list source [file join $library tm.tcl]]
	foreach path [::tcl::tm::path list] {
	    if {[string first $inside [file normalize $path]] != 0} {
		::tcl::tm::path remove $path
	    }
	}
	if {[llength [::tcl::tm::path list]] == 0} {
	    ::tcl::tm::path add [file join $library tcl8]
	}
	if {$name ne "Defaults"} {
	    tailcall ::tcl::tm::$name {*}$args
	}
    }}
    namespace eval ::tcl::tm {}
    foreach name $standIns {
	interp alias {} ::tcl::tm::$name {} apply $load $tcl_library $noe $standIns $name
    }

    # Tk and incr Tcl look in their library variable alone when it is set,
    # before the environment and the installed folders. incr Tcl's folder
    # is found by a raw selection, which is cheaper than a listing.
    set tk_library [file join $noe lib tk$tcl_version]
    set names {}
    if {$lib ne ""} {
	foreach row [vb::select exe.dirs parent $lib -glob name itcl*] {
	    lappend names [vb::get exe.dirs!$row name]
	}
    }
    if {[llength $names]} {
	namespace eval ::itcl {}
	set ::itcl::library [file join $noe lib [lindex [lsort $names] end]]
    }
}

# Tk's own tkInit, which Tk defines only when there is none, loads the
# whole of Tcl's auto-load index and auto.tcl to run a search that, with
# tk_library set (as tclInit sets it), tries that one folder. This one
# tries it as that search does, with its message when it fails.
proc tkInit {} {
    rename tkInit {}
    global tk_library tk_version tk_patchLevel
    if {![info exists tk_library] || $tk_library eq ""} {
	tailcall tcl_findLibrary tk $tk_version $tk_patchLevel tk.tcl \
		TK_LIBRARY tk_library
    }
    set errors {}
    set file [file join $tk_library tk.tcl]
    if {[file exists $file]} {
	if {![catch {uplevel #0 [list source $file]} msg opts]} {
	    return
	}
	append errors "$file: $msg\n" [dict get $opts -errorinfo]\n
    }
    set dirs [list $tk_library]
    unset tk_library
    set msg "Can't find a usable tk.tcl in the following directories: \n"
    append msg "    $dirs\n\n" "$errors\n\n"
    append msg "This probably means that tk wasn't installed properly.\n"
    error $msg
}
