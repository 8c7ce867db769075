# vfslib.tcl -- in-memory channels, whole-string compression and CRC-32,
# on the shell's `rechan` and `zlib` commands.
#
# The boot evaluates this after tcl-vfs's vfsUtils.tcl, so these
# definitions take the place of that package's own ::vfs::zip, ::vfs::crc
# and ::vfs::memchan, which need packages the runtime does not carry. The
# storage file-system driver serves compressed members and collects written
# files through them.

package require Tcl 8.4
package provide vfslib 1.3

namespace eval ::vfs {
    # Contents (a string of byte values) and position of each in-memory
    # channel, by channel name.
    variable _memchan_buf
    variable _memchan_pos
}

# Kept for older callers.
proc ::vfs::normalize {path} {
    file normalize $path
}

# The shell's zlib is loaded first when it is at hand: Tcl's built-in
# command of that name answers checksums unsigned, where the runtime's
# stored data and scripts expect the signed form.
if {![catch {load {} zlib}] || [llength [info commands ::zlib]]} {

    # vfs::zip -mode compress|decompress ?-nowrap 1? data
    # Compresses or decompresses data whole, in the zlib format or, with
    # "-nowrap 1", as raw deflate data.
    proc ::vfs::zip {flag value args} {
        switch -glob -- "$flag $value" {
            {-mode d*} {
                set mode decompress
                set raw inflate
            }
            {-mode c*} {
                set mode compress
                set raw deflate
            }
            default {
                return -code error "usage: zip -mode {compress|decompress} data"
            }
        }
        if {[llength $args] == 0} {
            return -code error "usage: zip -mode {compress|decompress} data"
        }
        if {[llength $args] > 2 && [lindex $args 0] eq "-nowrap"
                && [lindex $args 1] eq "1"} {
            set mode $raw
        }
        zlib $mode [lindex $args end]
    }

    proc ::vfs::crc {data} {
        zlib crc32 $data
    }
}

if {![catch {load {} rechan}] || [llength [info commands ::rechan]]} {

    # A new readable and writable channel over an empty buffer in memory.
    proc ::vfs::memchan {} {
        set chan [rechan ::vfs::memchan_handler 6]
        set ::vfs::_memchan_buf($chan) ""
        set ::vfs::_memchan_pos($chan) 0
        return $chan
    }

    # The channel callback of ::vfs::memchan (see rechan for the protocol).
    proc ::vfs::memchan_handler {cmd chan args} {
        upvar #0 ::vfs::_memchan_buf($chan) buf ::vfs::_memchan_pos($chan) pos
        set arg [lindex $args 0]
        switch -- $cmd {
            seek {
                switch -- [lindex $args 1] {
                    1 - current {incr arg $pos}
                    2 - end {incr arg [string length $buf]}
                }
                # A negative answer makes rechan refuse the seek, so the
                # position stays where it was.
                if {$arg < 0} {
                    return $arg
                }
                return [set pos $arg]
            }
            read {
                set bytes [string range $buf $pos [expr {$pos + $arg - 1}]]
                incr pos [string length $bytes]
                return $bytes
            }
            write {
                set length [string length $buf]
                if {$pos < $length} {
                    return -code error "vfs memchan: sorry no inline write yet"
                }
                # A seek past the end leaves a hole that reads as NULs.
                append buf [string repeat \0 [expr {$pos - $length}]] $arg
                set count [string length $arg]
                incr pos $count
                return $count
            }
            close {
                unset buf pos
            }
            default {
                return -code error "bad cmd in memchan_handler: $cmd"
            }
        }
    }
}
