// The view operators of the view-object subcommand `view`: each asks the
// engine for a derived view of the command's view (and of the views other
// commands hold) and makes a new view-object command on it; `restrict`
// answers a narrowed row range instead.
//
// Word counts count from the word `view`: the handler drops the command
// word before dispatching, so an operator's words are view, its name and
// its arguments.
#include <cstring>

#include "fieldvalue.h"
#include "path.h"
#include "viewobj.h"

const char* const ViewObjectCommand::kOperatorNames[] = {
    "blocked",  "clone",    "concat",  "copy",    "different", "dup",
    "flatten",  "groupby",  "hash",    "indexed", "intersect", "join",
    "map",      "minus",    "ordered", "pair",    "project",   "range",
    "readonly", "restrict", "union",   "unique",  nullptr};

const SubcommandDef<ViewObjectCommand> ViewObjectCommand::kOperators[] = {
    {&ViewObjectCommand::OpBlocked, 2, 2, "blocked"},
    {&ViewObjectCommand::OpClone, 2, 2, "clone"},
    {&ViewObjectCommand::OpConcat, 3, 3, "concat view"},
    {&ViewObjectCommand::OpCopy, 2, 3, "copy"},
    {&ViewObjectCommand::OpDifferent, 3, 3, "different view"},
    {&ViewObjectCommand::OpDup, 2, 2, "dup"},
    {&ViewObjectCommand::OpFlatten, 3, 3, "flatten prop"},
    {&ViewObjectCommand::OpGroupBy, 4, 0, "groupby subview prop ?prop ...?"},
    {&ViewObjectCommand::OpHash, 3, 4, "hash map ?numkeys?"},
    {&ViewObjectCommand::OpIndexed, 5, 0, "indexed map unique prop ?prop ...?"},
    {&ViewObjectCommand::OpIntersect, 3, 3, "intersect view"},
    {&ViewObjectCommand::OpJoin, 4, 0, "join view prop ?prop ...?"},
    {&ViewObjectCommand::OpMap, 3, 3, "map view"},
    {&ViewObjectCommand::OpMinus, 3, 3, "minus view"},
    {&ViewObjectCommand::OpOrdered, 2, 3, "ordered ?numkeys?"},
    {&ViewObjectCommand::OpPair, 3, 3, "pair view"},
    {&ViewObjectCommand::OpProject, 3, 0, "project prop ?prop ...?"},
    {&ViewObjectCommand::OpRange, 4, 0, "range start finish ?step?"},
    {&ViewObjectCommand::OpReadOnly, 2, 2, "readonly"},
    {&ViewObjectCommand::OpRestrict, 5, 0, "restrict...."},
    {&ViewObjectCommand::OpUnion, 3, 3, "union view"},
    {&ViewObjectCommand::OpUnique, 2, 2, "unique"},
};

int ViewObjectCommand::HandleView() {
  status_ = TCL_OK;
  --objc_;
  ++objv_;
  return RunHandler(kOperators, kOperatorNames, "$obj view ");
}

int ViewObjectCommand::MakeView(const c4_View& view) {
  if (status_ != TCL_OK) return status_;
  return NewCommand(interp_, view);
}

// Key counts of the keyed views name the view's first columns: at least one,
// at most all of them (the viewers read key k from column k).
bool ViewObjectCommand::KeyCount(Tcl_Obj* word, int& count) {
  count = word != nullptr ? AsInt(word) : 1;
  if (status_ != TCL_OK) return false;
  if (count < 1 || count > view_.HandlerCount()) {
    RecordError("key count is out of range", TCL_ERROR);
    return false;
  }
  return true;
}

// The map view that word names. A map that is this very view would have
// the viewer write its index into the rows it indexes. With integerFirst
// the map must hold row numbers in an integer first property; with
// propertyless also a map without properties will do (a remap then maps no
// row to anything).
bool ViewObjectCommand::MapView(Tcl_Obj* word, bool integerFirst,
                                bool propertyless, c4_View& map) {
  map = ViewOfCommand(interp_, word);
  if (map.Sequence() == view_.Sequence()) {
    RecordError("bad map: must not be the view itself", TCL_ERROR);
    return false;
  }
  const bool bare = map.HandlerCount() == 0;
  if (integerFirst && !(bare && propertyless) &&
      (bare || map.PropertyAt(0).Type() != 'I')) {
    RecordError("bad map: must have an integer first property", TCL_ERROR);
    return false;
  }
  return true;
}

// The properties of words first .. objc_-1, in word order, each once.
bool ViewObjectCommand::Properties(int first, c4_View& properties) {
  for (int k = first; k < objc_; ++k) {
    properties.EnsureProperty(PropertyFromObj(objv_[k], view_));
  }
  return status_ == TCL_OK;
}

// A subview property: the word typed V (or naming a subview column), and
// with column set one of the view's own subview columns. A word typed V
// must not name a column of another type, whose values would then be read
// as subviews, nor a word of another type a subview column.
bool ViewObjectCommand::SubviewProperty(Tcl_Obj* word, bool column,
                                        c4_Property& property) {
  property = PropertyFromObj(word, view_);
  const bool ok = property.Type() == 'V' &&
                  FieldConversionType(view_.Sequence(), property) == 'V' &&
                  (!column || view_.ColumnByName(property.Name()) >= 0);
  if (!ok) RecordError("bad property: must be a view", TCL_ERROR);
  return ok;
}

int ViewObjectCommand::OpBlocked() { return MakeView(view_.Blocked()); }

int ViewObjectCommand::OpClone() { return MakeView(view_.Clone()); }

int ViewObjectCommand::OpConcat() {
  return MakeView(view_.Concat(ViewOfCommand(interp_, objv_[2])));
}

int ViewObjectCommand::OpCopy() { return MakeView(view_.DeepCopy()); }

int ViewObjectCommand::OpDifferent() {
  return MakeView(view_.Different(ViewOfCommand(interp_, objv_[2])));
}

int ViewObjectCommand::OpDup() { return MakeView(view_); }

int ViewObjectCommand::OpFlatten() {
  c4_Property subview('V', "_");
  if (!SubviewProperty(objv_[2], true, subview)) return status_;
  return MakeView(view_.JoinProp(subview, false));
}

int ViewObjectCommand::OpGroupBy() {
  c4_Property subview('V', "_");
  if (!SubviewProperty(objv_[2], false, subview)) return status_;
  c4_View keys;
  if (!Properties(3, keys)) return status_;
  return MakeView(view_.GroupBy(keys, subview));
}

int ViewObjectCommand::OpHash() {
  c4_View map;
  int count;
  if (!MapView(objv_[2], false, false, map) ||
      !KeyCount(objc_ > 3 ? objv_[3] : nullptr, count)) {
    return status_;
  }
  return MakeView(view_.Hash(map, count));
}

int ViewObjectCommand::OpIndexed() {
  c4_View map;
  if (!MapView(objv_[2], true, false, map)) return status_;
  const bool unique = AsInt(objv_[3]) != 0;
  c4_View keys;
  if (status_ != TCL_OK || !Properties(4, keys)) return status_;
  return MakeView(view_.Indexed(map, keys, unique));
}

int ViewObjectCommand::OpIntersect() {
  return MakeView(view_.Intersect(ViewOfCommand(interp_, objv_[2])));
}

int ViewObjectCommand::OpJoin() {
  const c4_View other = ViewOfCommand(interp_, objv_[2]);
  c4_View keys;
  if (!Properties(3, keys)) return status_;
  return MakeView(view_.Join(keys, other, false));
}

int ViewObjectCommand::OpMap() {
  c4_View map;
  // A word that names no view command stands for a new empty view.
  if (!MapView(objv_[2], true, true, map)) return status_;
  return MakeView(view_.RemapWith(map));
}

int ViewObjectCommand::OpMinus() {
  return MakeView(view_.Minus(ViewOfCommand(interp_, objv_[2])));
}

int ViewObjectCommand::OpOrdered() {
  int count;
  if (!KeyCount(objc_ > 2 ? objv_[2] : nullptr, count)) return status_;
  return MakeView(view_.Ordered(count));
}

int ViewObjectCommand::OpPair() {
  return MakeView(view_.Pair(ViewOfCommand(interp_, objv_[2])));
}

int ViewObjectCommand::OpProject() {
  c4_View properties;
  if (!Properties(2, properties)) return status_;
  return MakeView(view_.Project(properties));
}

int ViewObjectCommand::OpRange() {
  const int first = RowIndex(objv_[2], false);
  const int last = RowIndex(objv_[3], false);
  const int step = objc_ > 4 ? AsInt(objv_[4]) : 1;
  if (status_ != TCL_OK) return status_;
  // The slice divides by its step.
  if (step == 0) return RecordError("increment has to be nonzero", TCL_ERROR);
  return MakeView(view_.Slice(first, last + 1, step));
}

int ViewObjectCommand::OpReadOnly() { return MakeView(view_.ReadOnly()); }

int ViewObjectCommand::OpRestrict() {
  const int row = RowIndex(objv_[2], false);
  int pos = AsInt(objv_[3]);
  int count = AsInt(objv_[4]);
  if (status_ != TCL_OK) return status_;
  const int answer = view_.NarrowSearch(view_[row], pos, count);
  Tcl_Obj* list = Tcl_NewObj();
  ListAppend(list, Tcl_NewIntObj(answer));
  ListAppend(list, Tcl_NewIntObj(pos));
  ListAppend(list, Tcl_NewIntObj(count));
  return SetResult(list);
}

int ViewObjectCommand::OpUnion() {
  return MakeView(view_.Union(ViewOfCommand(interp_, objv_[2])));
}

int ViewObjectCommand::OpUnique() { return MakeView(view_.Unique()); }
