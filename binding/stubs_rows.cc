// Placeholders for the row, cursor, loop, selection and channel commands
// until their own files define them.
#include "command.h"

int NamespaceCommand::HandleCursor() { return RecordError("vb::cursor: not built yet"); }
int NamespaceCommand::HandleRow() { return RecordError("vb::row: not built yet"); }
int NamespaceCommand::HandleLoop() { return RecordError("vb::loop: not built yet"); }
int NamespaceCommand::HandleSelect() { return RecordError("vb::select: not built yet"); }
int NamespaceCommand::HandleChannel() { return RecordError("vb::channel: not built yet"); }
