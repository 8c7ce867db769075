# beadframe.tcl --
#
#	The abacus trainer's main window: a bead frame of ten-valued rods,
#	each with one upper bead worth five and four lower beads worth one,
#	drawn on a canvas that fills the window, and above it the number the
#	frame holds.  A click on a bead moves it to or from the beam, with
#	the beads it pushes.  The drawing is made from the state at every
#	change and whenever the canvas changes size, so it fits any window.

package require Tk 8.6
package provide app-beadframe 1.0

namespace eval beadframe {
    # Rods on the frame; the rightmost holds the units.
    variable rods 9

    # For each rod from the left: is the upper bead at the beam, and how
    # many lower beads are at the beam.
    variable upper {}
    variable lower {}

    # The number shown above the frame.
    variable value 0
}

# beadframe::build --
#
#	Makes the main window's widgets and bindings and shows an empty frame.

proc beadframe::build {} {
    variable rods
    variable upper [lrepeat $rods 0]
    variable lower [lrepeat $rods 0]

    wm title . "Abacus trainer"
    wm minsize . 160 120
    wm protocol . WM_DELETE_WINDOW [namespace code quit]

    . configure -background #e8dcc0
    label .number -textvariable [namespace current]::value -background #e8dcc0 \
	-font {Helvetica 20 bold} -anchor e -padx 12 -pady 4
    canvas .frame -width 600 -height 300 -background #e8dcc0 \
	-highlightthickness 0
    pack .number -side top -fill x
    pack .frame -side top -fill both -expand 1

    bind .frame <Configure> [namespace code draw]
    .frame bind bead <Button-1> [namespace code {click [.frame find withtag current]}]
    # Caps Lock must not disable the way out.
    bind . <Control-q> [namespace code quit]
    bind . <Control-Q> [namespace code quit]
    bind . <Escape> [namespace code quit]
    focus .
    show
}

# beadframe::quit --
#
#	Ends the program.  Every way out (window close, Ctrl-Q, Escape) comes
#	here, so the process always ends through the same clean exit.

proc beadframe::quit {} {
    exit 0
}

# beadframe::click --
#
#	Moves the clicked bead.  An upper bead changes sides.  A lower bead
#	away from the beam goes to it and pushes the beads between; one at
#	the beam leaves it with the beads below it.

proc beadframe::click {item} {
    variable upper
    variable lower
    set tags [.frame gettags $item]
    set rod [lindex $tags [lsearch -glob $tags rod*]]
    set rod [string range $rod 3 end]
    set kind [lindex $tags [lsearch -regexp $tags {^(upper|lower\d)$}]]
    if {$kind eq "upper"} {
	lset upper $rod [expr {![lindex $upper $rod]}]
    } else {
	# Lower beads are counted from the beam: 1 is the nearest.
	set k [string index $kind end]
	if {[lindex $lower $rod] >= $k} {
	    lset lower $rod [expr {$k - 1}]
	} else {
	    lset lower $rod $k
	}
    }
    show
}

# beadframe::number --
#
#	Returns the number the beads at the beam stand for.

proc beadframe::number {} {
    variable upper
    variable lower
    set n 0
    foreach u $upper l $lower {
	set n [expr {$n * 10 + 5 * $u + $l}]
    }
    return $n
}

# beadframe::show --
#
#	Brings the number and the drawing up to date with the beads.

proc beadframe::show {} {
    variable value [number]
    draw
}

# beadframe::draw --
#
#	Draws the frame, rods, beam and beads to fit the canvas as it is now.
#	The height is shared out in bead heights: two above the beam (one
#	bead and its room to move), five below it, half a one for the beam
#	and one for the frame's bars.

proc beadframe::draw {} {
    variable rods
    variable upper
    variable lower

    set c .frame
    $c delete all
    set w [winfo width $c]
    set h [winfo height $c]
    if {$w < 20 || $h < 20} {
	return
    }
    # The frame keeps its proportions and is centred: its bars are half a
    # bead high and as wide at the sides, and each rod is 2.2 beads wide.
    set margin [expr {max(4, min($w, $h) / 20)}]
    set bh [expr {min(($h - 2.0 * $margin) / 8.5,
		      ($w - 2.0 * $margin) / (2.2 * $rods + 1))}]
    set bar [expr {$bh / 2.0}]
    set pitch [expr {2.2 * $bh}]
    set bw [expr {$pitch * 0.86}]
    set top [expr {($h - 8.5 * $bh) / 2.0}]
    set left [expr {($w - $rods * $pitch - 2 * $bar) / 2.0}]
    set right [expr {$w - $left}]

    # Inner edges of the frame and the beam's upper and lower sides.
    set inTop [expr {$top + $bar}]
    set beamTop [expr {$inTop + 2 * $bh}]
    set beamBottom [expr {$beamTop + $bh / 2.0}]
    set inBottom [expr {$beamBottom + 5 * $bh}]

    $c create rectangle $left $top $right [expr {$inBottom + $bar}] \
	-fill #6b3e1f -outline #3d220f -tags frame
    $c create rectangle [expr {$left + $bar}] $inTop \
	[expr {$right - $bar}] $inBottom -fill #f3ead6 -outline #3d220f \
	-tags frame
    for {set r 0} {$r < $rods} {incr r} {
	set x [expr {$left + $bar + ($r + 0.5) * $pitch}]
	$c create line $x $inTop $x $inBottom -width [expr {max(1, $bh / 8)}] \
	    -fill #8a6a45 -tags rod
    }
    $c create rectangle [expr {$left + $bar}] $beamTop [expr {$right - $bar}] \
	$beamBottom -fill #3d220f -outline #3d220f -tags beam

    for {set r 0} {$r < $rods} {incr r} {
	set x0 [expr {$left + $bar + ($r + 0.5) * $pitch - $bw / 2.0}]
	set x1 [expr {$x0 + $bw}]
	# The upper bead rests against the beam when it counts, else at the top.
	set y [expr {[lindex $upper $r] ? $beamTop - $bh : $inTop}]
	Bead $c $x0 $y $x1 $bh $r upper [lindex $upper $r]
	# Lower beads at the beam stack down from it; the others rest on the
	# bottom bar, one bead height of room between the two groups.
	set at [lindex $lower $r]
	for {set k 1} {$k <= 4} {incr k} {
	    if {$k <= $at} {
		set y [expr {$beamBottom + ($k - 1) * $bh}]
	    } else {
		set y [expr {$beamBottom + $k * $bh}]
	    }
	    Bead $c $x0 $y $x1 $bh $r lower$k [expr {$k <= $at}]
	}
    }
}

# beadframe::Bead --
#
#	Draws one bead with its top edge at y; a counting bead is darker.

proc beadframe::Bead {c x0 y x1 bh rod kind counts} {
    set fill [expr {$counts ? "#b5461f" : "#d9904a"}]
    $c create oval $x0 [expr {$y + 1}] $x1 [expr {$y + $bh - 1}] \
	-fill $fill -outline #5a2a10 -tags [list bead rod$rod $kind]
}

beadframe::build
