// View-object commands: a Tcl command of its own for one engine view, so a
// script addresses rows by number instead of by path text. `vb::view open`
// and `new`, the subcommand `open` and every view operator make them.
//
// Lifetime: the object lives until its Tcl command is deleted (close, rename
// to "", a redefinition of its name, interpreter deletion). Every call runs
// between Tcl_Preserve and Tcl_Release and the delete procedure frees the
// object through Tcl_EventuallyFree, so a command deleted inside one of its
// own calls (a loop body, a trace, an expression) is freed only when that
// call has returned.
#ifndef BINDING_VIEWOBJ_H_
#define BINDING_VIEWOBJ_H_

#include <tcl.h>

#include "context.h"

// The properties of view in column order, each its name, followed by ":"
// and its type letter unless the type is S.
Tcl_Obj* PropertyListOf(const c4_View& view);

class ViewObjectCommand : public TclCommandBase {
 public:
  // Holds view and creates the Tcl command: named name, or with an empty
  // name "view" plus the next value of the process-wide counter, skipping
  // names of commands that exist. An existing command of a given name is
  // replaced, as Tcl does.
  ViewObjectCommand(Tcl_Interp* interp, const c4_View& view, const char* name);
  ~ViewObjectCommand() override;

  // The command name as created (a later rename does not change it).
  const char* Name() const { return name_; }

  // The view of the view-object command that word names; a new empty view
  // when it names none (no error).
  static c4_View ViewOfCommand(Tcl_Interp* interp, Tcl_Obj* word);

  // Makes a command with a generated name on view in interp and sets the
  // interpreter result to that name; returns TCL_OK.
  static int NewCommand(Tcl_Interp* interp, const c4_View& view,
                        const char* name = "");

 private:
  static int CommandProc(ClientData data, Tcl_Interp* interp, int objc,
                         Tcl_Obj* const objv[]);
  static void DeleteProc(ClientData data);
  static void FreeProc(char* data);

  int Dispatch(int objc, Tcl_Obj* const objv[]);
  // Looks the word objv_[1] up in names and runs table's handler for it
  // when objc_ lies within its word counts, else records the usage message
  // with prefix.
  int RunHandler(const SubcommandDef<ViewObjectCommand>* table,
                 const char* const* names, const char* prefix);
  // Records "wrong # args: should be \"<prefix><usage>\"".
  int Usage(const char* prefix, const char* usage);

  // The row index word names in this command's view (see the .cc); records
  // the range message and answers -1 when it names no row.
  int RowIndex(Tcl_Obj* word, bool onePastAllowed);
  // Stores count words as property and value pairs into row.
  int SetValuePairs(c4_Cursor row, int count, Tcl_Obj* const words[]);
  // A change the engine refused: an error, never a silent success.
  int Refused();
  // After rows of this view were inserted or removed: cached paths that may
  // go through them are resolved again at their next use.
  void RowsMoved();

  // Subcommands.
  int Close();
  int Delete();
  int Exists();
  int Find();
  int Get();
  int Info();
  int Insert();
  int Open();
  int Search();
  int Select();
  int Set();
  int Size();
  int Loop();
  int HandleView();

  // View operators (operators.cc).
  int MakeView(const c4_View& view);
  bool KeyCount(Tcl_Obj* word, int& count);
  bool MapView(Tcl_Obj* word, bool integerFirst, bool propertyless,
               c4_View& map);
  bool Properties(int first, c4_View& properties);
  bool SubviewProperty(Tcl_Obj* word, bool column, c4_Property& property);
  int OpBlocked();
  int OpClone();
  int OpConcat();
  int OpCopy();
  int OpDifferent();
  int OpDup();
  int OpFlatten();
  int OpGroupBy();
  int OpHash();
  int OpIndexed();
  int OpIntersect();
  int OpJoin();
  int OpMap();
  int OpMinus();
  int OpOrdered();
  int OpPair();
  int OpProject();
  int OpRange();
  int OpReadOnly();
  int OpRestrict();
  int OpUnion();
  int OpUnique();

  static const SubcommandDef<ViewObjectCommand> kSubcommands[];
  static const char* const kSubcommandNames[];
  static const SubcommandDef<ViewObjectCommand> kOperators[];
  static const char* const kOperatorNames[];

  int objc_;
  Tcl_Obj* const* objv_;
  Tcl_Command token_;
  c4_String message_;
  c4_View view_;
  c4_String name_;
  // Set by the delete procedure: the token names no command any more.
  bool deleted_;
};

#endif  // BINDING_VIEWOBJ_H_
