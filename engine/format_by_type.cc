// The format factory: the column format for each type letter.
#include "format_by_type.h"

#include <new>

#include "format_bytes.h"
#include "format_number.h"
#include "format_subview.h"
#include "stored_sequence.h"

// Every handler is made with nothrow new, so running out of memory returns null just as an unknown
// letter does, and the caller sees no difference.
c4_Handler* NewFormatHandler(const c4_Property& property,
                             c4_HandlerSeq& owner) {
  switch (property.Type()) {
    case 'B':
      return new (std::nothrow) c4_FormatB(property, owner);
    case 'D':
      return new (std::nothrow) c4_FormatD(property, owner);
    case 'F':
      return new (std::nothrow) c4_FormatF(property, owner);
    case 'I':
      // Type 'I' has no class of its own: it shares c4_FormatX, with 4 as the extra argument.
      return new (std::nothrow) c4_FormatX(property, owner, 4);
    case 'L':
      return new (std::nothrow) c4_FormatL(property, owner);
    case 'S':
      return new (std::nothrow) c4_FormatS(property, owner);
    case 'V':
      return new (std::nothrow) c4_FormatV(property, owner);
    // The match is case-sensitive, so a lowercase letter also gets no handler.
    default:
      return nullptr;
  }
}
