// Path resolution, the path cache's ViewPath objects, and the vbCursor and
// vbProperty object types.
#include "path.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "registry.h"

namespace {

// The leading decimal digits at text as a number, INT_MAX for one that
// does not fit an int (so it lies past the end of every view).
int ReadRowNumber(const char* text) {
  int64_t value = 0;
  for (; IsDigit(*text); ++text) {
    value = value * 10 + (*text - '0');
    if (value > INT_MAX) return INT_MAX;
  }
  return int(value);
}

// The cursor's internal representation, held in the object's own
// internalRep (no allocation per conversion): the path (one reference held)
// and the row index.
struct CursorRep {
  ViewPath* path;
  int index;
};

using InternalRep = decltype(Tcl_Obj::internalRep);
static_assert(sizeof(CursorRep) <= sizeof(InternalRep) &&
                  alignof(CursorRep) <= alignof(InternalRep),
              "a cursor's representation fits a Tcl_Obj's internalRep");

CursorRep* RepOf(Tcl_Obj* object) {
  return reinterpret_cast<CursorRep*>(&object->internalRep);
}

// Makes object a vbCursor on path (whose reference it takes over).
// REQUIRES: object has no internal representation.
void SetCursorRep(Tcl_Obj* object, ViewPath* path, int index) {
  new (&object->internalRep) CursorRep{path, index};
  object->typePtr = &kCursorType;
}

void FreeIntRepOf(Tcl_Obj* object) {
  if (object->typePtr != nullptr && object->typePtr->freeIntRepProc != nullptr)
    object->typePtr->freeIntRepProc(object);
  object->typePtr = nullptr;
}

void CursorFreeIntRep(Tcl_Obj* object) {
  RepOf(object)->path->AdjustRefs(-1);
  object->typePtr = nullptr;
}

void CursorDupIntRep(Tcl_Obj* source, Tcl_Obj* copy) {
  const CursorRep* rep = RepOf(source);
  rep->path->AdjustRefs(1);
  SetCursorRep(copy, rep->path, rep->index);
}

void CursorUpdateString(Tcl_Obj* object) {
  const CursorRep* rep = RepOf(object);
  const c4_String& text = rep->path->Text();
  char suffix[16] = "";
  if (rep->index >= 0)
    snprintf(suffix, sizeof suffix, "%s%d", text.IsEmpty() ? "" : "!",
             rep->index);
  const int length = text.Length() + int(strlen(suffix));
  object->bytes = static_cast<char*>(ckalloc(length + 1));
  memcpy(object->bytes, text.Text(), text.Length());
  memcpy(object->bytes + text.Length(), suffix, strlen(suffix) + 1);
  object->length = length;
}

int CursorSetFromAnyProc(Tcl_Interp* interp, Tcl_Obj* object) {
  CursorSetFromAny(interp, object);
  return TCL_OK;
}

c4_Property* PropertyOf(Tcl_Obj* object) {
  return static_cast<c4_Property*>(object->internalRep.otherValuePtr);
}

void PropertyFreeIntRep(Tcl_Obj* object) {
  delete PropertyOf(object);
  object->typePtr = nullptr;
}

// A copy is a plain string: the copy's type stays unset.
void PropertyDupIntRep(Tcl_Obj*, Tcl_Obj*) {}

// The string form of a property word is never dropped.
void PropertyUpdateString(Tcl_Obj*) {}

// Conversion happens only in PropertyFromObj, which knows the view.
int PropertySetFromAny(Tcl_Interp*, Tcl_Obj*) { return TCL_OK; }

}  // namespace

const Tcl_ObjType kCursorType = {
    "vbCursor",         CursorFreeIntRep,     CursorDupIntRep,
    CursorUpdateString, CursorSetFromAnyProc,
};

const Tcl_ObjType kPropertyType = {
    "vbProperty",         PropertyFreeIntRep, PropertyDupIntRep,
    PropertyUpdateString, PropertySetFromAny,
};

c4_String NextPathSegment(const char*& text) {
  const char* start = text;
  while (*text != 0 && !IsPathSeparator(*text)) ++text;
  c4_String segment(start, int(text - start));
  if (*text != 0) ++text;
  return segment;
}

bool IsValidPropertyName(const char* name, int length) {
  if (length < 0) length = int(strlen(name));
  if (length == 0) return false;
  for (int i = 0; i < length; ++i) {
    const char c = name[i];
    if (!(IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
          c == '_'))
      return false;
  }
  return true;
}

// ---- ViewPath ----

ViewPath::ViewPath(StorageRegistry* registry, const char*& text,
                   bool consumeAll)
    : refs_(1),
      registry_(registry),
      entry_(nullptr),
      textLength_(0),
      generation_(PathGeneration()),
      throughMissingRow_(false),
      growthGeneration_(RowGrowthGeneration()),
      tempSlot_(0),
      tempRow_(false),
      badName_(false),
      takesRowIndex_(false) {
  if (registry_ == nullptr) {
    text_ = c4_String(text);
    textLength_ = text_.Length();
    text += strlen(text);
    return;
  }
  if (*text == 0) {
    const c4_String temp = registry_->Temporary().ClaimTempRowSlot();
    ResolveView(temp);
    // The path now holds the slot itself; the claim is no longer needed.
    registry_->Temporary().ReleaseTempSlot(tempSlot_);
    text_ = temp;
  } else {
    int consumed = consumeAll ? int(strlen(text)) : ResolveView(text);
    int length = consumed;
    while (length > 0 && IsPathSeparator(text[length - 1])) --length;
    // Two separators before the rest: an empty name lay between them, which
    // the text followed by a row number would not have. A temporary row's
    // slot goes with the path that holds it: a cursor text through the slot
    // gets a path of its own.
    if (consumed - length > 1 || tempSlot_ > 0) takesRowIndex_ = false;
    text_ = c4_String(text, length);
    text += consumed;
  }
  textLength_ = text_.Length();
  if (entry_ == nullptr) entry_ = registry_->MemoryEntry();
  entry_->AddPath(this);
}

ViewPath::~ViewPath() {}

int ViewPath::AdjustRefs(int delta) {
  refs_ += delta;
  if (refs_ > 0) return refs_;
  if (registry_ != nullptr) registry_->UnlinkPath(this);
  delete this;
  return 0;
}

bool ViewPath::IsCurrentFor(const StorageRegistry* registry) const {
  if (registry_ == nullptr || registry_ != registry) return false;
  if (tempRow_) return true;
  return generation_ == PathGeneration() &&
         (!throughMissingRow_ || growthGeneration_ == RowGrowthGeneration());
}

void ViewPath::Detach() {
  if (entry_ != nullptr) entry_->RemovePath(this);
  if (registry_ != nullptr) {
    if (tempSlot_ > 0) registry_->Temporary().ReleaseTempSlot(tempSlot_);
    registry_->ForgetPath(this);
  }
  // A cursor's text may be made after its storage went (the loop and
  // vb::cursor leave it to be made at its first use): the text of a named
  // view stays what it was, a temporary row's slot names nothing any more.
  if (tempSlot_ > 0 || tempRow_) {
    text_ = c4_String("?");
    textLength_ = text_.Length();
  }
  entry_ = nullptr;
  registry_ = nullptr;
  view_ = c4_View();
  generation_ = -1;
  tempSlot_ = 0;
  tempRow_ = false;
}

void ViewPath::Reset() {
  view_ = c4_View();
  generation_ = -1;
}

int ViewPath::ResolveView(const char* text) {
  const char* p = text;
  const c4_String tag = NextPathSegment(p);
  c4_View view;

  if (tag == kTempTag) {
    // "_._!N._" names temporary row slot N's private view; nothing else
    // under the reserved tag names anything.
    const c4_String name = NextPathSegment(p);
    const char* digits = p;
    const c4_String number = NextPathSegment(p);
    const c4_String sub = NextPathSegment(p);
    const int slot = IsDigit(*digits) ? ReadRowNumber(digits) : 0;
    const c4_View* temp = registry_->Temporary().TempView(slot);
    if (name != kTempTag || sub != kTempTag || number.IsEmpty() ||
        temp == nullptr || !IsDigit(*digits)) {
      view_ = c4_View();
      return int(strlen(text));
    }
    view = *temp;
    tempSlot_ = slot;
    registry_->Temporary().HoldTempSlot(slot);
    tempRow_ = *p == 0;
  } else {
    StorageEntry* entry = registry_->FindEntry(tag);
    entry_ = entry;
    if (entry == nullptr || *p == 0) {
      view_ = c4_View();
      return int(p - text);
    }
    const c4_String name = NextPathSegment(p);
    c4_Storage& storage = entry->Storage();
    if (storage.ColumnByName(name) >= 0 || IsValidPropertyName(name)) {
      view = storage.ViewRef(name).GetView();
    } else {
      // No view is added under a name that a structure cannot hold.
      badName_ = !name.IsEmpty();
      takesRowIndex_ = true;
      view_ = c4_View();
      return int(p - text);
    }
  }

  while (*p != 0) {
    if (!IsDigit(*p)) {
      // The whole text is this path's: cut short, it would be the text of
      // the view so far, and the cache would hand this empty view out for
      // that view's path.
      view_ = c4_View();
      return int(strlen(text));
    }
    const char* rowStart = p;
    NextPathSegment(p);
    if (*p == 0) {
      takesRowIndex_ = true;
      view_ = view;
      return int(rowStart - text);
    }
    const c4_String name = NextPathSegment(p);
    const int column = view.ColumnByName(name);
    if (column < 0 || view.PropertyAt(column).Type() != 'V') {
      takesRowIndex_ = true;
      view_ = view;
      return int(rowStart - text);
    }
    const int row = ReadRowNumber(rowStart);
    // The engine does not range-check: a row past the end has no subview.
    if (row >= view.RowCount()) {
      throughMissingRow_ = true;
      view = c4_View();
    } else {
      const c4_Property property = view.PropertyAt(column);
      view = c4_PropRef(view[row], property).GetView();
    }
  }
  // The text ended after a name.
  takesRowIndex_ = true;
  view_ = view;
  return int(p - text);
}

// ---- vbCursor ----

void CursorSetFromAny(Tcl_Interp* interp, Tcl_Obj* object) {
  // The common case without looking the registry up: a current path made by
  // this interpreter's registry (a path drops its registry when that goes).
  if (object->typePtr == &kCursorType) {
    const ViewPath* path = RepOf(object)->path;
    if (path->Registry() != nullptr && path->Registry()->Interp() == interp &&
        path->IsCurrentFor(path->Registry()))
      return;
  }
  StorageRegistry* registry = StorageRegistry::Of(interp);
  if (object->typePtr == &kCursorType) {
    if (RepOf(object)->path->IsCurrentFor(registry)) return;
    // The text is all that is kept of a stale cursor.
    Tcl_GetString(object);
    FreeIntRepOf(object);
  }
  const char* text = Tcl_GetString(object);
  FreeIntRepOf(object);
  const char* rest = text;
  ViewPath* path = registry != nullptr ? registry->AcquirePath(rest)
                                       : new ViewPath(nullptr, rest, true);
  const int index = IsDigit(*rest) ? ReadRowNumber(rest) : -1;
  SetCursorRep(object, path, index);
}

ViewPath* CursorPath(Tcl_Obj* object) {
  assert(object->typePtr == &kCursorType);
  return RepOf(object)->path;
}

int& CursorIndexSlot(Tcl_Obj* object) {
  assert(object->typePtr == &kCursorType);
  return RepOf(object)->index;
}

Tcl_Obj* NewTempCursor(StorageRegistry* registry) {
  const char* empty = "";
  ViewPath* path = new ViewPath(registry, empty, false);
  Tcl_Obj* object = Tcl_NewObj();
  Tcl_InvalidateStringRep(object);
  SetCursorRep(object, path, 0);
  return object;
}

// ---- vbProperty ----

const c4_Property& PropertyOfWord(Tcl_Obj* word) {
  assert(word->typePtr == &kPropertyType);
  return *PropertyOf(word);
}

c4_Property PropertyFromObj(Tcl_Obj* word, const c4_View& view) {
  if (word->typePtr == &kPropertyType) return *PropertyOf(word);
  int length = 0;
  const char* text = Tcl_GetStringFromObj(word, &length);
  char type = 'S';
  c4_String name;
  if (length > 2 && text[length - 2] == ':') {
    type = text[length - 1];
    name = c4_String(text, length - 2);
  } else {
    name = c4_String(text, length);
    const int column = view.ColumnByName(name);
    if (column >= 0) type = view.PropertyAt(column).Type();
  }
  c4_Property* property = new c4_Property(type, name);
  FreeIntRepOf(word);
  word->internalRep.otherValuePtr = property;
  word->typePtr = &kPropertyType;
  return *property;
}
