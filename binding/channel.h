// Field channels: Tcl channels of type "vb" (named vb1, vb2, ... across the
// process) over one bytes or text field of one row, made by `vb::channel`.
// Each channel holds its storage's root, so the storage outlives its tag
// while the channel is open, and is committed at the channel's close when
// auto-commit is on (also at exit).
#ifndef BINDING_CHANNEL_H_
#define BINDING_CHANNEL_H_

#include "vb/description.h"
#include "vb/property.h"
#include "vb/storage.h"
#include "vb/strategy.h"
#include "vb/values.h"
#include "vb/view.h"

// Tells the open channels on rows of sequence that rows moved: delta > 0
// rows were inserted at row, delta < 0 rows were removed from row on. A
// channel whose row was removed reads end of file and refuses writes from
// then on; one whose row moved follows it. Called by whatever inserts or
// removes rows of a view for a script.
void NoteRowsMoved(c4_Sequence* sequence, int row, int delta);

#endif  // BINDING_CHANNEL_H_
