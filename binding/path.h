// Path and cursor texts, resolved paths and the binding's two Tcl object
// types.
//
// A path text names a view: tag, view name, then any number of steps of a
// row number and a subview name, such as "exe.dirs!0.files". Any byte up to
// "/" and any byte above 0x7F separates (so "exe/dirs#0:files" is the same
// path). A cursor text is a path followed by a row index: "exe.dirs!0.files!3".
// Resolving never fails: a text that names nothing gives an empty view.
//
// A ViewPath is a resolved text, cached per storage entry and shared by the
// cursor objects that name it, and by those whose text is its text, one
// separator and a row index; it goes stale when the process-wide path
// generation moves on (see registry.h) and is then resolved anew from its
// text at the next use of a cursor that holds it.
//
// "vbCursor" objects hold a path and a row index; "vbProperty" objects hold
// an engine property made from a property word ("name" or "name:T").
#ifndef BINDING_PATH_H_
#define BINDING_PATH_H_

#include <tcl.h>

#include "vb/description.h"
#include "vb/property.h"
#include "vb/storage.h"
#include "vb/strategy.h"
#include "vb/values.h"
#include "vb/view.h"

class StorageEntry;
class StorageRegistry;

// Whether byte c separates path segments (signed value at most 0x2F).
inline bool IsPathSeparator(char c) {
  return static_cast<signed char>(c) <= 0x2F;
}

// Whether byte c is a decimal digit, of which row numbers are made.
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The segment at text (the longest run of non-separators); advances text
// past it and past one separator that follows it, unless the text ends.
c4_String NextPathSegment(const char*& text);

// Whether name is a name a column may be given: one or more of the bytes
// A-Z, a-z, 0-9 and "_". Every word or path that would add a column is
// checked with it; the message for a refused name is "bad property name".
bool IsValidPropertyName(const char* name, int length = -1);

// A resolved path, reference counted by the cursor objects that share it.
class ViewPath {
 public:
  // Resolves text against registry's storages with one reference for the
  // caller, and joins the path list of the entry it resolved into (entry 0
  // for a tag that names no storage). An empty text claims a temporary row
  // slot and resolves its text, leaving text unmoved; otherwise text
  // advances past the consumed part. consumeAll takes the whole text as
  // consumed (a tag that names no storage).
  ViewPath(StorageRegistry* registry, const char*& text, bool consumeAll);

  // Adds delta to the count; at 0 the path leaves its entry's list (and
  // releases its temporary slot) and is destroyed. Returns the new count.
  int AdjustRefs(int delta);

  // The resolved view; one reference held by the path.
  const c4_View& View() const { return view_; }
  // The part of the text that names the view, less trailing separators;
  // "?" once its storage was closed.
  const c4_String& Text() const { return text_; }
  // Text().Length(), kept so that a search through many paths compares
  // lengths without a call.
  int TextLength() const { return textLength_; }
  // The registry that made the path; null once detached.
  StorageRegistry* Registry() const { return registry_; }
  // The entry whose list holds the path; null once detached.
  StorageEntry* Entry() const { return entry_; }
  // Whether the path may still be used by registry: not detached, made by
  // registry, and resolved at the current generation (a temporary row's own
  // path is always current: nothing but its slot decides its view).
  bool IsCurrentFor(const StorageRegistry* registry) const;
  // Whether the text named a view that does not exist and whose name is not
  // a valid property name, so that no view was added for it.
  bool HasBadName() const { return badName_; }
  // Whether Text() followed by one separator and a row number's digits
  // resolves to this same view, with the digits left over as the cursor's
  // row index. False where the resolution turned on what followed the text
  // (its end, a segment that is no number) or kept the whole text (a tag
  // that names no storage, a temporary row's slot).
  bool TakesRowIndex() const { return takesRowIndex_; }
  // The path generation the path was resolved at (-1 once reset).
  int Generation() const { return generation_; }
  // The temporary slot the path holds, 0 when none.
  int TempSlot() const { return tempSlot_; }
  // Whether the path is the one a temporary row was made with ("_._!N._").
  bool IsTempRowPath() const { return tempRow_; }

  // ---- for StorageEntry ----
  // The storage is going away: the view becomes a new empty view, the path
  // stale for good and in no list; a temporary row's text becomes "?", any
  // other text stays.
  void Detach();
  // The storage changed: a new empty view and a stale generation; the text
  // stays, so the next use resolves it again.
  void Reset();

 private:
  ~ViewPath();
  // Resolves text_'s source; returns the number of bytes consumed. Sets
  // takesRowIndex_ where the consumed part ends before a row segment, or at
  // the end of a name, whatever follows it.
  int ResolveView(const char* text);

  int refs_;
  StorageRegistry* registry_;
  StorageEntry* entry_;
  c4_View view_;
  c4_String text_;
  int textLength_;
  int generation_;
  // Whether a step of the text named a row past the end of its view, and
  // the row growth generation the path was resolved at.
  bool throughMissingRow_;
  int growthGeneration_;
  int tempSlot_;
  bool tempRow_;
  bool badName_;
  bool takesRowIndex_;
};

// ---- vbCursor ----

// The type's record, registered by the package init.
extern const Tcl_ObjType kCursorType;

// Makes object a vbCursor that is current in interp: an object of another
// type, or one whose path is stale or belongs to another interpreter, is
// resolved from its text. Never fails; without a registry in interp the
// path is an empty view that belongs to no storage.
void CursorSetFromAny(Tcl_Interp* interp, Tcl_Obj* object);
// The path and row index of a vbCursor object (-1: no row index).
// REQUIRES: object is a vbCursor.
ViewPath* CursorPath(Tcl_Obj* object);
int& CursorIndexSlot(Tcl_Obj* object);
// A new vbCursor object on a new temporary row path, row index 0, no string
// form yet.
Tcl_Obj* NewTempCursor(StorageRegistry* registry);

// ---- vbProperty ----

extern const Tcl_ObjType kPropertyType;

// The property that word names for use on view: "name:T" has type letter T
// as written; a word without a letter takes the type of view's column of
// that name, else S. The word becomes a vbProperty and keeps that property
// (whatever view it is used with later); copies of it are plain strings.
c4_Property PropertyFromObj(Tcl_Obj* word, const c4_View& view);
// The property a vbProperty word keeps, valid while the word keeps its type.
// REQUIRES: word->typePtr == &kPropertyType.
const c4_Property& PropertyOfWord(Tcl_Obj* word);

#endif  // BINDING_PATH_H_
