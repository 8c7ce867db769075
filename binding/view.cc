// vb::view: the subcommands that define and read the structure of a
// storage's top-level views (layout, delete), read and set row counts
// (size), list properties (info), look rows up by key (locate, restrict) and
// make view-object commands (open, new).
#include <cstring>

#include "command.h"
#include "context.h"
#include "fieldvalue.h"
#include "layout.h"
#include "path.h"
#include "registry.h"
#include "viewobj.h"

namespace {

// One call of vb::view.
class ViewCall final : public CallContext {
 public:
  using CallContext::CallContext;

  int HandleView();
  int ViewLayout();
  int ViewDelete();
  int ViewSize();
  int ViewInfo();
  int ViewLocate();
  int ViewRestrict();
  int ViewOpen();
  int ViewNew();
};

const char* const kViewOptions[] = {
    "layout",   "delete", "size", "info",  "locate",
    "restrict", "open",   "new",  nullptr,
};

int (ViewCall::*const kViewHandlers[])() = {
    &ViewCall::ViewLayout, &ViewCall::ViewDelete, &ViewCall::ViewSize,
    &ViewCall::ViewInfo,   &ViewCall::ViewLocate, &ViewCall::ViewRestrict,
    &ViewCall::ViewOpen,   &ViewCall::ViewNew,
};

enum { kNew = 7 };

// The view name of a path word (its second segment); ends is set when
// nothing follows it.
c4_String ViewNameOf(Tcl_Obj* word, bool& ends) {
  const char* cursor = Tcl_GetString(word);
  NextPathSegment(cursor);
  const c4_String name = NextPathSegment(cursor);
  ends = *cursor == 0;
  return name;
}

}  // namespace

int ViewCall::HandleView() {
  const int index = AsTableIndex(objv_[1], kViewOptions, "option");
  if (index < 0) return status_;
  // Every subcommand but new names a view.
  if (objc_ < 3 && index != kNew) return WrongArgs();
  return (this->*kViewHandlers[index])();
}

int ViewCall::ViewLayout() {
  StorageEntry* entry = EntryOfWord(objv_[2]);
  if (entry == nullptr) return status_;
  bool ends = false;
  const c4_String name = ViewNameOf(objv_[2], ends);
  c4_Storage& storage = entry->Storage();

  if (objc_ == 3) {
    // Asking adds a missing view with no properties, as resolving a path
    // does; never under a name that a structure cannot hold.
    if (!name.IsEmpty() && storage.ColumnByName(name) < 0 &&
        !IsValidPropertyName(name))
      return RecordError("bad property name");
    const char* text = storage.LayoutText(name);
    if (text == nullptr) return RecordError("no view with this name");
    return SetResult(NewString(DescriptionToLayout(text)));
  }

  if (name.IsEmpty() || !ends) return RecordError("unrecognized view name");
  if (!IsValidPropertyName(name)) return RecordError("bad property name");
  // Checked whole before the engine sees it: the engine's answer to a
  // description it refuses is an empty view, as for a deletion.
  c4_String description;
  if (!LayoutToDescription(interp_, objv_[3], description)) {
    Tcl_ResetResult(interp_);
    return RecordError("bad layout");
  }
  if (description != "[]") {
    // A structure whose new columns could not hold the rows they would be
    // added beside is refused, with nothing changed.
    bool applied = true;
    storage.ViewByLayout(name + description, &applied);
    if (!applied) return RecordError("view refused the change");
  }
  entry->ResetPaths();
  return SetResult(objv_[2]);
}

int ViewCall::ViewDelete() {
  StorageEntry* entry = EntryOfWord(objv_[2]);
  if (entry == nullptr) return status_;
  bool ends = false;
  const c4_String name = ViewNameOf(objv_[2], ends);
  if (name.IsEmpty() || !ends) return RecordError("unrecognized view name");
  c4_Storage& storage = entry->Storage();
  if (storage.ColumnByName(name) < 0)
    return RecordError("no view with this name");
  storage.ViewByLayout(name);
  entry->ResetPaths();
  return SetResult(objv_[2]);
}

namespace {

// Fills key with words as values of view's first properties in column
// order; false (recorded in command) when there are more words than
// properties or a value does not convert.
bool FillKeyRow(TclCommandBase& command, const c4_View& view, int count,
                Tcl_Obj* const* words, c4_Row& key) {
  if (count > view.HandlerCount()) {
    command.RecordError("more keys than properties");
    return false;
  }
  for (int k = 0; k < count; ++k) {
    const int code =
        SetFieldValue(command.Interp(), key, view.PropertyAt(k), words[k]);
    if (code != TCL_OK) {
      command.RecordError(nullptr, code);
      return false;
    }
  }
  return true;
}

}  // namespace

int ViewCall::ViewSize() {
  const c4_View view = CursorView(objv_[2]);
  if (status_ != TCL_OK) return status_;
  if (objc_ > 3) {
    const int rows = AsInt(objv_[3]);
    if (status_ != TCL_OK) return status_;
    if (rows < 0) return RecordError("view size is negative");
    if (rows != view.RowCount()) {
      if (!view.ResizeTo(rows)) return RecordError("view refused the change");
      AdvancePathGeneration();
    }
  }
  return SetResult(Tcl_NewIntObj(view.RowCount()));
}

int ViewCall::ViewInfo() {
  const c4_View view = CursorView(objv_[2]);
  if (status_ != TCL_OK) return status_;
  return SetResult(PropertyListOf(view));
}

int ViewCall::ViewLocate() {
  const c4_View view = CursorView(objv_[2]);
  if (status_ != TCL_OK) return status_;
  int first = 3;
  const bool force =
      objc_ > 3 && strcmp(Tcl_GetString(objv_[3]), "-force") == 0;
  if (force) ++first;
  if (objc_ <= first) return RecordError("no key specified");
  c4_Row key;
  if (!FillKeyRow(*this, view, objc_ - first, objv_ + first, key))
    return status_;
  int position = 0;
  if (view.Locate(key, &position) == 0) {
    if (!force) return RecordError("key not found");
    if (!view.InsertRows(position, key, 1))
      return RecordError("view refused the change");
    AdvancePathGeneration();
  }
  return SetResult(Tcl_NewIntObj(position));
}

int ViewCall::ViewRestrict() {
  if (objc_ < 6) return RecordError("too few args");
  const c4_View view = CursorView(objv_[2]);
  const c4_View map = CursorView(objv_[3]);
  const int keyCount = AsInt(objv_[4]);
  if (status_ != TCL_OK) return status_;
  // The hash viewer writes its index into the map: never into the rows it
  // indexes. It reads key k from column k, so every key is a column.
  if (map.Sequence() == view.Sequence()) {
    return RecordError("bad map: must not be the view itself");
  }
  if (keyCount < 1 || keyCount > view.HandlerCount()) {
    return RecordError("key count is out of range");
  }
  const c4_View hash = view.Hash(map, keyCount);
  c4_Row key;
  if (!FillKeyRow(*this, hash, objc_ - 5, objv_ + 5, key)) return status_;
  int position = 0;
  int count = hash.RowCount();
  const int answer = hash.NarrowSearch(key, position, count);
  Tcl_Obj* list = Tcl_NewObj();
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(answer));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(position));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(count));
  return SetResult(list);
}

int ViewCall::ViewOpen() {
  if (objc_ > 4) return RecordError("wrong number of args");
  const c4_View view = CursorView(objv_[2]);
  if (status_ != TCL_OK) return status_;
  return ViewObjectCommand::NewCommand(
      interp_, view, objc_ > 3 ? Tcl_GetString(objv_[3]) : "");
}

int ViewCall::ViewNew() {
  if (objc_ > 3) return RecordError("wrong number of args");
  return ViewObjectCommand::NewCommand(
      interp_, c4_View(), objc_ > 2 ? Tcl_GetString(objv_[2]) : "");
}

// ViewCommand --
//   vb::view: structures, row counts, key lookups and view-object
//   commands.
// Results:
//   TCL_OK with a layout, the view word, a row count, a property list, a
//   row position, a search window, or the name of a new view-object
//   command; TCL_ERROR with the message of the failure.
// Side effects:
//   layout and delete restructure a storage and reset its paths; size and
//   locate -force change row counts; open and new create a Tcl command.
int ViewCommand(const CommandCall& call) { return ViewCall(call).HandleView(); }
