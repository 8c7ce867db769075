// Row selection: the numbers of the rows of a view that meet a list of
// conditions, optionally limited to a window of rows and sorted. One
// evaluator serves `vb::select` and the view-object subcommand `select`.
//
// Words, read left to right while two or more remain (a lone last word is
// ignored): "-first n" and "-count n" set the window, "-sort props" and
// "-rsort props" add sort properties, a test option ("-min", "-max",
// "-exact", "-glob", "-regexp", "-keyword", "-globnc") takes a property list
// and a value, and any other word starts a plain pair of a property list and
// a value (equal by type, text without regard to case). A condition holds
// when its test holds for one of its properties; a row is a hit when every
// condition holds.
#ifndef BINDING_SELECT_H_
#define BINDING_SELECT_H_

#include <tcl.h>

#include "context.h"

// Selects rows of view by the count words. On success the interpreter result
// is a new list of the hit row numbers (scan order, or sorted) and the
// answer is TCL_OK; a word that fails (an unknown option, a test option
// without its two words, a window that is no integer) is recorded in
// command and its status returned. Values that do not convert and patterns
// that do not compile make rows fail, never the call.
int SelectRows(TclCommandBase& command, const c4_View& view, int count,
               Tcl_Obj* const* words);

// Whether word occurs in text at its start, or at a later position whose
// byte before is no letter or digit, comparing bytes without regard to
// letter case (the C library's classes and mappings, bytes taken as
// unsigned). An empty word matches every text.
bool KeywordMatch(const char* text, const char* word);

#endif  // BINDING_SELECT_H_
