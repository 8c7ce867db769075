// The procedures of the vb:: commands, one per command family file, and
// of the three helpers a compiled vb::loop calls.
// The dispatch table lists them; each runs one call whose word count the
// table has checked, and returns the Tcl completion code with the
// interpreter result set.
#ifndef BINDING_COMMAND_H_
#define BINDING_COMMAND_H_

// The call as the dispatch table hands it over (context.h).
struct CommandCall;

int GetCommand(const CommandCall& call);          // getset.cc
int SetCommand(const CommandCall& call);          // getset.cc
int CursorCommand(const CommandCall& call);       // cursor.cc
int RowCommand(const CommandCall& call);          // row.cc
int ViewCommand(const CommandCall& call);         // view.cc
int FileCommand(const CommandCall& call);         // file.cc
int LoopCommand(const CommandCall& call);         // loop.cc
int LoopStartCommand(const CommandCall& call);    // loop.cc
int LoopCursorsCommand(const CommandCall& call);  // loop.cc
int LoopFailedCommand(const CommandCall& call);   // loop.cc
int SelectCommand(const CommandCall& call);       // select.cc
int ChannelCommand(const CommandCall& call);      // channel.cc

#endif  // BINDING_COMMAND_H_
