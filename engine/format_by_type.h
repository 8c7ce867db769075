// The format factory: the column format for each type letter, as the
// stored sequences ask for it.
#ifndef ENGINE_FORMAT_BY_TYPE_H_
#define ENGINE_FORMAT_BY_TYPE_H_

class c4_Handler;
class c4_HandlerSeq;
class c4_Property;

// The handler for property's type letter in owner, or null for a letter
// without a format (M included).
c4_Handler* NewFormatHandler(const c4_Property& property, c4_HandlerSeq& owner);

#endif  // ENGINE_FORMAT_BY_TYPE_H_
