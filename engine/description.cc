// Parsing and printing structure descriptions. No white space is skipped:
// spaces belong to names. The parser takes an end pointer and never reads
// past it, whatever the text holds.
#include "description.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

bool IsItemEnd(char c) { return c == ',' || c == '[' || c == ']'; }

bool IsKnownType(char type) {
  return strchr("ILFDSBMV", type) != nullptr && type != 0;
}

}  // namespace

c4_FieldDesc::c4_FieldDesc(const char*& cursor, const char* end,
                           c4_FieldDesc* enclosing)
    : c4_FieldDesc(cursor, end, enclosing, 0) {}

c4_FieldDesc::c4_FieldDesc(const char*& cursor, const char* end,
                           c4_FieldDesc* enclosing, int depth)
    : type_('S'), listOwner_(this), refused_(false) {
  const char* stop = cursor;
  while (stop < end && !IsItemEnd(*stop)) ++stop;
  const char* colon =
      static_cast<const char*>(memchr(cursor, ':', size_t(stop - cursor)));
  if (colon != nullptr) {
    name_ = c4_String(cursor, int(colon - cursor));
    // Clearing bit 0x20 makes lower-case letters upper case.
    type_ = static_cast<char>((colon + 1 < end ? colon[1] : 0) & ~0x20);
  } else {
    name_ = c4_String(cursor, int(stop - cursor));
  }
  cursor = stop;
  if (cursor >= end || *cursor != '[') return;

  ++cursor;
  type_ = 'V';
  if (depth >= kMaxNesting) {
    refused_ = true;
    cursor = end;
    return;
  }
  if (cursor < end && *cursor == '^') {
    ++cursor;
    if (enclosing != nullptr)
      listOwner_ = enclosing;
    else
      refused_ = true;
  }
  if (cursor < end && *cursor == ']') {
    ++cursor;
    return;
  }
  while (cursor < end) {
    c4_FieldDesc* child =
        new (std::nothrow) c4_FieldDesc(cursor, end, this, depth + 1);
    // Without memory for an item the description cannot be taken whole.
    if (child == nullptr || children_.Append(child) < 0) {
      delete child;
      refused_ = true;
      cursor = end;
      return;
    }
    if (cursor >= end || *cursor++ != ',') break;
  }
}

c4_FieldDesc::~c4_FieldDesc() {
  // A "^" node may hold items parsed after the "^" that are never used;
  // they are still its own.
  for (int i = 0; i < children_.GetSize(); ++i)
    delete static_cast<c4_FieldDesc*>(children_.GetAt(i));
}

c4_FieldDesc* c4_FieldDesc::Parse(const char* text, int length) {
  // Names are C strings everywhere else: a zero byte would cut one short
  // wherever it is used, renaming the field.
  if (text != nullptr && length > 0 &&
      memchr(text, 0, size_t(length)) != nullptr)
    return nullptr;
  std::string bracketed;
  try {
    bracketed = "[";
    if (text != nullptr && length > 0) bracketed.append(text, size_t(length));
    bracketed += ']';
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  const char* cursor = bracketed.data();
  const char* end = cursor + bracketed.size();
  c4_FieldDesc* top = new (std::nothrow) c4_FieldDesc(cursor, end, nullptr, 0);
  if (top == nullptr) return nullptr;
  // Text left behind the closing bracket means a stray ']' in the middle.
  if (cursor != end || !top->Check()) {
    delete top;
    return nullptr;
  }
  return top;
}

bool c4_FieldDesc::Check() const {
  if (refused_) return false;
  if (IsRecursive()) return true;
  int n = children_.GetSize();
  std::vector<const char*> names;
  // Without memory for the check the description is not taken.
  try {
    names.reserve(size_t(n));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int i = 0; i < n; ++i) {
    const c4_FieldDesc& child = SubField(i);
    if (!IsKnownType(child.type_) || !child.Check()) return false;
    names.push_back(child.name_.Text());
  }
  std::sort(names.begin(), names.end(), [](const char* a, const char* b) {
    return StrCompareNoCase(a, b) < 0;
  });
  for (size_t i = 1; i < names.size(); ++i)
    if (StrCompareNoCase(names[i - 1], names[i]) == 0) return false;
  return true;
}

int c4_FieldDesc::NumFields() const { return listOwner_->children_.GetSize(); }

c4_FieldDesc& c4_FieldDesc::SubField(int index) const {
  return *static_cast<c4_FieldDesc*>(listOwner_->children_.GetAt(index));
}

void c4_FieldDesc::ReshapeItem(int index, const c4_FieldDesc& shape) {
  c4_FieldDesc& item = SubField(index);
  std::string text(item.name_.Text(), size_t(item.name_.Length()));
  if (shape.type_ == 'V') {
    const c4_String items = shape.DescribeChildren();
    text += '[';
    text.append(items.Text(), size_t(items.Length()));
    text += ']';
  } else {
    // The letter as stored: M stays M, as parsing it again keeps it.
    text += ':';
    text += shape.type_;
  }
  const char* cursor = text.data();
  // A "^" in the shape stands for the list that holds the item here, as it
  // did where the shape came from.
  c4_FieldDesc* fresh =
      new c4_FieldDesc(cursor, cursor + text.size(), listOwner_, 1);
  listOwner_->children_.SetAt(index, fresh);
  delete &item;
}

c4_String c4_FieldDesc::Describe(bool anonymous) const {
  c4_String text = anonymous ? c4_String("?") : name_;
  if (type_ == 'V') return text + "[" + DescribeChildren() + "]";
  char letter[3] = {':', type_ == 'M' ? 'B' : type_, 0};
  return text + letter;
}

c4_String c4_FieldDesc::DescribeChildren() const {
  if (IsRecursive()) return "^";
  std::string text;
  for (int i = 0; i < children_.GetSize(); ++i) {
    if (i > 0) text += ',';
    c4_String item = SubField(i).Describe(false);
    text.append(item.Text(), size_t(item.Length()));
  }
  return c4_String(text.data(), int(text.size()));
}
