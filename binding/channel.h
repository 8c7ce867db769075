// Field channels: Tcl channels of type "vb" (named vb1, vb2, ... across the
// process) over one bytes or text field of one row, made by `vb::channel`.
// Each channel holds its storage's root, so the storage outlives its tag
// while the channel is open, and is committed at the channel's close when
// auto-commit is on (also at exit). A channel follows its row when rows
// are inserted, removed or moved in front of it by any means (it hears the
// change notices of the sequences on its way down to the field); one whose
// row was removed reads end of file and refuses writes from then on.
#ifndef BINDING_CHANNEL_H_
#define BINDING_CHANNEL_H_

#include "vb/description.h"
#include "vb/property.h"
#include "vb/storage.h"
#include "vb/strategy.h"
#include "vb/values.h"
#include "vb/view.h"

#endif  // BINDING_CHANNEL_H_
