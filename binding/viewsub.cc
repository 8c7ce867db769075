// vb::view subcommands that read and set row counts, look rows up by key
// and make view-object commands: size, info, locate, restrict, open, new.
// (layout and delete, which change structures, are in view.cc.)
#include <cstring>

#include "command.h"
#include "fieldvalue.h"
#include "registry.h"
#include "viewobj.h"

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
    const int code = SetFieldValue(command.Interp(), key, view.PropertyAt(k), words[k]);
    if (code != TCL_OK) {
      command.RecordError(nullptr, code);
      return false;
    }
  }
  return true;
}

}  // namespace

int NamespaceCommand::ViewSize() {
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

int NamespaceCommand::ViewInfo() {
  const c4_View view = CursorView(objv_[2]);
  if (status_ != TCL_OK) return status_;
  return SetResult(PropertyListOf(view));
}

int NamespaceCommand::ViewLocate() {
  const c4_View view = CursorView(objv_[2]);
  if (status_ != TCL_OK) return status_;
  int first = 3;
  const bool force = objc_ > 3 && strcmp(Tcl_GetString(objv_[3]), "-force") == 0;
  if (force) ++first;
  if (objc_ <= first) return RecordError("no key specified");
  c4_Row key;
  if (!FillKeyRow(*this, view, objc_ - first, objv_ + first, key)) return status_;
  int position = 0;
  if (view.Locate(key, &position) == 0) {
    if (!force) return RecordError("key not found");
    if (!view.InsertRows(position, key, 1)) return RecordError("view refused the change");
    AdvancePathGeneration();
  }
  return SetResult(Tcl_NewIntObj(position));
}

int NamespaceCommand::ViewRestrict() {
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

int NamespaceCommand::ViewOpen() {
  if (objc_ > 4) return RecordError("wrong number of args");
  const c4_View view = CursorView(objv_[2]);
  if (status_ != TCL_OK) return status_;
  return ViewObjectCommand::NewCommand(interp_, view,
                                       objc_ > 3 ? Tcl_GetString(objv_[3]) : "");
}

int NamespaceCommand::ViewNew() {
  if (objc_ > 3) return RecordError("wrong number of args");
  return ViewObjectCommand::NewCommand(interp_, c4_View(),
                                       objc_ > 2 ? Tcl_GetString(objv_[2]) : "");
}
