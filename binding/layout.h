// The two forms of a view's structure: the layout list that scripts write
// ({name:S age:I {kids {x:I}}}) and the engine's structure description
// ([name:S,age:I,kids[x:I]]).
#ifndef BINDING_LAYOUT_H_
#define BINDING_LAYOUT_H_

#include <tcl.h>

#include "vb/description.h"
#include "vb/property.h"
#include "vb/storage.h"
#include "vb/strategy.h"
#include "vb/values.h"
#include "vb/view.h"

// The description of the layout list, in brackets: {name age:I {kids {x:I}}
// sub:^} becomes "[name:S,age:I,kids[x:I],sub[^]]". Checks the whole list
// first: every name one or more of [A-Za-z0-9_], every type one of I L F D
// S B V M (either case), a ":" always followed by one letter, no name twice
// at one level (ignoring case), every element a word or a {name {...}}
// pair. False, with description untouched, when the list fails the check or
// is not a list.
bool LayoutToDescription(Tcl_Interp* interp, Tcl_Obj* layout,
                         c4_String& description);

// The layout text of a description without outer brackets, as the engine
// gives it for a view: "name:S,age:I,kids[x:I],sub[^]" becomes
// "name age:I {kids {x:I}} sub:^" (text properties lose their ":S").
c4_String DescriptionToLayout(const char* description);

#endif  // BINDING_LAYOUT_H_
