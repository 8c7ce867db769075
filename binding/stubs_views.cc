// Placeholders for the vb::view subcommands that come with the view-object
// commands, until their own file defines them.
#include "command.h"

int NamespaceCommand::ViewSize() { return RecordError("vb::view size: not built yet"); }
int NamespaceCommand::ViewInfo() { return RecordError("vb::view info: not built yet"); }
int NamespaceCommand::ViewLocate() { return RecordError("vb::view locate: not built yet"); }
int NamespaceCommand::ViewRestrict() { return RecordError("vb::view restrict: not built yet"); }
int NamespaceCommand::ViewOpen() { return RecordError("vb::view open: not built yet"); }
int NamespaceCommand::ViewNew() { return RecordError("vb::view new: not built yet"); }
