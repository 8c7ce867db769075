// Structure descriptions: the text form of a stored sequence's columns, such
// as "dirs[name:S,parent:I,files[name:S,size:I]]", parsed into a tree of
// nodes, one per item. A "^" item stands for the enclosing description (a
// recursive structure) and shares its items.
#ifndef ENGINE_DESCRIPTION_H_
#define ENGINE_DESCRIPTION_H_

#include "values.h"

class c4_FieldDesc {
 public:
  static const int kMaxNesting = 1000;

  // Parses one item at cursor (advanced past it, never beyond end); the
  // enclosing node is the one whose list holds this item, null for the top.
  // Parsing never fails here: a missing ']' is closed at the end; see
  // Parse for a checked tree. Nesting deeper than kMaxNesting is not
  // followed (the rest of the text is skipped and Parse refuses it).
  c4_FieldDesc(const char*& cursor, const char* end, c4_FieldDesc* enclosing);
  ~c4_FieldDesc();
  c4_FieldDesc(const c4_FieldDesc&) = delete;
  c4_FieldDesc& operator=(const c4_FieldDesc&) = delete;

  // The tree of a description given without its outer brackets (the top is
  // a nameless subview node owned by the caller), or null when the text is
  // refused: an unknown type letter, two items of one list whose names are
  // equal without regard to case, a "^" with no enclosing item, or a zero
  // byte anywhere in the text.
  static c4_FieldDesc* Parse(const char* text, int length);

  // The item as text: its name ("?" when anonymous) and ":" letter, or for a
  // subview "[" items "]". M prints as B.
  c4_String Describe(bool anonymous) const;
  // The node's items as text, joined by ","; "^" for a recursive node.
  c4_String DescribeChildren() const;

  // The item's name as written.
  const c4_String& Name() const { return name_; }
  // The type letter (V for a subview).
  char Type() const { return type_; }
  // Number of items of a subview (those of the enclosing node for "^").
  int NumFields() const;
  // Item index of a subview. REQUIRES: 0 <= index < NumFields().
  c4_FieldDesc& SubField(int index) const;
  // Whether this node is a "^" item, sharing the enclosing node's items.
  bool IsRecursive() const { return listOwner_ != this; }

  // Gives item index the type letter of shape, and for a subview shape its
  // items, keeping the item's name: what a column that already exists holds
  // decides its item, whatever a new description asked. Nodes below the
  // item are replaced; pointers to them die. REQUIRES: 0 <= index <
  // NumFields(), and shape lies outside this node's list.
  void ReshapeItem(int index, const c4_FieldDesc& shape);

 private:
  c4_FieldDesc(const char*& cursor, const char* end, c4_FieldDesc* enclosing,
               int depth);
  // True when the tree below is acceptable (see Parse).
  bool Check() const;

  c4_PtrVector children_;
  c4_String name_;
  char type_;
  c4_FieldDesc* listOwner_;
  // Set when the text was malformed in a way the constructor cannot keep:
  // a "^" without an enclosing item, or nesting too deep to follow.
  bool refused_;
};

#endif  // ENGINE_DESCRIPTION_H_
