// The column formats' common base.
#include "format.h"

#include "column.h"

// ---- c4_FormatHandler ----

c4_FormatHandler::c4_FormatHandler(const c4_Property& property,
                                   c4_FormatOwner& owner)
    : c4_Handler(property), owner_(owner) {}

c4_FormatHandler::~c4_FormatHandler() {}

bool c4_FormatHandler::HasStorage() { return owner_.Persister() != nullptr; }

void c4_FormatHandler::ReleaseColumn(c4_Column& column) {
  // Freeing a dirty column's segments would drop changes not yet committed, so only a clean column
  // lets them go and reloads them at the next access.
  if (column.IsDirty())
    column.DetachFromMapping();
  else
    column.FreeAllSegments();
}
