// vb::view: the subcommand dispatch, and the subcommands that define and
// read the structure of a storage's top-level views (layout, delete).
#include <cstring>

#include "command.h"
#include "layout.h"
#include "path.h"
#include "registry.h"

namespace {

const char* const kViewOptions[] = {
    "layout", "delete", "size", "info", "locate", "restrict", "open", "new", nullptr,
};

int (NamespaceCommand::*const kViewHandlers[])() = {
    &NamespaceCommand::ViewLayout, &NamespaceCommand::ViewDelete,
    &NamespaceCommand::ViewSize,   &NamespaceCommand::ViewInfo,
    &NamespaceCommand::ViewLocate, &NamespaceCommand::ViewRestrict,
    &NamespaceCommand::ViewOpen,   &NamespaceCommand::ViewNew,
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

int NamespaceCommand::HandleView() {
  const int index = AsTableIndex(objv_[1], kViewOptions, "option");
  if (index < 0) return status_;
  // Every subcommand but new names a view.
  if (objc_ < 3 && index != kNew) return WrongArgs();
  return (this->*kViewHandlers[index])();
}

int NamespaceCommand::ViewLayout() {
  StorageEntry* entry = EntryOfWord(objv_[2]);
  if (entry == nullptr) return status_;
  bool ends = false;
  const c4_String name = ViewNameOf(objv_[2], ends);
  c4_Storage& storage = entry->Storage();

  if (objc_ == 3) {
    // Asking adds a missing view with no properties, as resolving a path
    // does; never under a name that a structure cannot hold.
    if (!name.IsEmpty() && storage.ColumnByName(name) < 0 && !IsValidPropertyName(name))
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
  if (description != "[]") storage.ViewByLayout(name + description);
  entry->ResetPaths();
  return SetResult(objv_[2]);
}

int NamespaceCommand::ViewDelete() {
  StorageEntry* entry = EntryOfWord(objv_[2]);
  if (entry == nullptr) return status_;
  bool ends = false;
  const c4_String name = ViewNameOf(objv_[2], ends);
  if (name.IsEmpty() || !ends) return RecordError("unrecognized view name");
  c4_Storage& storage = entry->Storage();
  if (storage.ColumnByName(name) < 0) return RecordError("no view with this name");
  storage.ViewByLayout(name);
  entry->ResetPaths();
  return SetResult(objv_[2]);
}
