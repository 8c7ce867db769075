// The call context: the base every script command of the binding builds on
// (TclCommandBase: the call's completion status and its first failure), the
// dispatch records that check word counts and name handlers, and
// CallContext, one call of a vb:: command (its interpreter, words, registry
// and held views), with the operations that turn a cursor word into a view,
// a row index or a row.
//
// Handlers follow one pattern: convert and check words with the base
// operations, stop at the first failure and return the status. Every base
// operation that calls Tcl does so only while the status is TCL_OK, and
// otherwise returns its neutral value, so a handler may chain several and
// look at the status once.
#ifndef BINDING_CONTEXT_H_
#define BINDING_CONTEXT_H_

#include <tcl.h>

#include <vector>

#include "vb/description.h"
#include "vb/property.h"
#include "vb/storage.h"
#include "vb/strategy.h"
#include "vb/values.h"
#include "vb/view.h"

class StorageRegistry;
class ViewPath;

class TclCommandBase {
 public:
  explicit TclCommandBase(Tcl_Interp* interp)
      : interp_(interp), status_(TCL_OK) {}
  virtual ~TclCommandBase() {}
  TclCommandBase(const TclCommandBase&) = delete;
  TclCommandBase& operator=(const TclCommandBase&) = delete;

  Tcl_Interp* Interp() const { return interp_; }
  int Status() const { return status_; }

  // Only while the status is TCL_OK: message (copied) becomes the
  // interpreter result, null keeps what Tcl left there, and code becomes
  // the status. Returns the status; a later failure never overwrites the
  // first.
  int RecordError(const char* message, int code = TCL_ERROR);
  // Forgets a failure: the status returns to TCL_OK (the result stays).
  void ClearError() { status_ = TCL_OK; }

  Tcl_Obj* Result() const { return Tcl_GetObjResult(interp_); }
  // Sets the interpreter result; returns the status.
  int SetResult(Tcl_Obj* object);

  // Appends element to list; a null element records TCL_ERROR keeping the
  // interpreter's message.
  void ListAppend(Tcl_Obj* list, Tcl_Obj* element);
  // Conversions of a word; each returns the neutral value (0, or -1 for
  // ListLength and AsTableIndex) when it fails or a failure is pending, the
  // failure recorded with Tcl's own message.
  int AsInt(Tcl_Obj* object);
  long AsExprLong(Tcl_Obj* object);
  long AsLong(Tcl_Obj* object);
  double AsDouble(Tcl_Obj* object);
  bool AsBool(Tcl_Obj* object);
  int ListLength(Tcl_Obj* list);
  // The index of object in table (any unique prefix), noun naming the word
  // in Tcl's message. REQUIRES: table is static (Tcl caches its address).
  int AsTableIndex(Tcl_Obj* object, const char* const* table, const char* noun);
  // GetFieldValue, recording "unsupported property type" for a type without
  // a conversion (null then).
  Tcl_Obj* GetValueChecked(c4_Cursor row, const c4_Property& property,
                           Tcl_Obj* target = nullptr);
  Tcl_Obj* NewString(const char* text, int length = -1) {
    return Tcl_NewStringObj(text, length);
  }

 protected:
  Tcl_Interp* interp_;
  int status_;
};

// One row of a dispatch table: a handler (a member of Command that reads
// the words from the object), the word counts it admits (command word, and
// for subcommands the words up to the subcommand word, included; a maximum
// of 0 or less admits any number) and the usage text of its message
// "wrong # args: should be \"<prefix><usage>\"".
template <class Command>
struct SubcommandDef {
  int (Command::*handler)();
  int minWords;
  int maxWords;
  const char* usage;
};

// Range modes of CallContext::CursorRow.
enum RowMode {
  kRowUnchecked = 0,
  // The row must exist: "view index is out of range".
  kRowExisting = 1,
  // The row may be one past the end: "view index is too large", "view index
  // is negative".
  kRowOrEnd = 2,
  // The view grows to include the row: "view index is negative", "view
  // index is too large" when the row count would overflow or the engine
  // refuses to grow.
  kRowGrow = 3,
};

// One call of a vb:: command, as the dispatch table hands it to the
// command's procedure.
struct CommandCall {
  Tcl_Interp* interp;
  StorageRegistry* registry;
  int objc;
  Tcl_Obj* const* objv;
  // The usage text of the command's message "wrong # args: should be
  // \"vb::<usage>\"".
  const char* usage;
  // Views held for the calls of the command running now (nested calls
  // append and pop); owned by the command object.
  std::vector<c4_View>* held;
};

// The context of one call: its words and registry beside the status. Each
// command family derives its own call class from it, so that a handler
// reads the words as objv_ and records failures as the base does.
class CallContext : public TclCommandBase {
 public:
  explicit CallContext(const CommandCall& call);
  // Lets go of the views this call held; a nested call of a script the
  // handler evaluates pops only its own.
  ~CallContext() override;

  StorageRegistry* Registry() const { return registry_; }
  int Objc() const { return objc_; }
  Tcl_Obj* const* Objv() const { return objv_; }

  // Records the usage message of this command with TCL_ERROR.
  int WrongArgs();

  // ---- cursor words ----

  // The view that cursor names. The view is held until the command returns,
  // so converting a later word cannot free it. Records "bad property name"
  // for a path that would have added a view under an invalid name.
  c4_View CursorView(Tcl_Obj* cursor);
  // The row index of cursor, writable; its string form is dropped so that
  // it is made again from the changed index.
  int& CursorIndexRef(Tcl_Obj* cursor);
  // The row cursor names, after the range check of mode (see RowMode).
  // The view is held until the command returns. Growing a view marks the
  // paths that went through its missing rows stale (see MarkRowsAdded).
  c4_Cursor CursorRow(Tcl_Obj* cursor, int mode);
  // Keeps view alive until the command returns.
  void HoldView(const c4_View& view);
  // The storage entry named by the first segment of word, recording "no
  // storage with this name" when there is none (null then).
  class StorageEntry* EntryOfWord(Tcl_Obj* word);

  // Stores the property and value pairs of words into row, while at least
  // two words remain and the status is TCL_OK; a lone last word is ignored.
  // Returns the status.
  int SetValuePairs(c4_Cursor row, int count, Tcl_Obj* const* words);

 protected:
  int objc_;
  Tcl_Obj* const* objv_;
  StorageRegistry* registry_;

 private:
  const char* usage_;
  std::vector<c4_View>& held_;
  const size_t heldBefore_;
};

#endif  // BINDING_CONTEXT_H_
