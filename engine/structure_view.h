// A stored sequence's structure described as rows of a view, for scripts and
// tests that look at a structure without parsing its text.
#ifndef ENGINE_STRUCTURE_VIEW_H_
#define ENGINE_STRUCTURE_VIEW_H_

#include "view.h"

class c4_FieldDesc;

// Appends a row describing node to view ("P" parentRow, "C" childIndex, "F"
// the node's items with "N" name and "T" type letter), then one row for each
// nested subview item below it (not for a recursive "^" item).
void FillStructureView(int parentRow, int childIndex, c4_View& view,
                       c4_FieldDesc* node);

#endif  // ENGINE_STRUCTURE_VIEW_H_
