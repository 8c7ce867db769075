// Parsing and printing structure descriptions. No white space is skipped:
// spaces belong to names. The parser takes an end pointer and never reads
// past it, whatever the text holds.
#include "description.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool IsItemEnd(char c) { return c == ',' || c == '[' || c == ']'; }

bool IsKnownType(char type) { return strchr("ILFDSBMV", type) != nullptr && type != 0; }

}  // namespace

c4_FieldDesc::c4_FieldDesc(const char*& cursor, const char* end, c4_FieldDesc* enclosing)
    : c4_FieldDesc(cursor, end, enclosing, 0) {}

c4_FieldDesc::c4_FieldDesc(const char*& cursor, const char* end, c4_FieldDesc* enclosing,
                           int depth)
    : _type('S'), _listOwner(this), _refused(false) {
  const char* stop = cursor;
  while (stop < end && !IsItemEnd(*stop)) ++stop;
  const char* colon = static_cast<const char*>(memchr(cursor, ':', size_t(stop - cursor)));
  if (colon != nullptr) {
    _name = c4_String(cursor, int(colon - cursor));
    // Clearing bit 0x20 makes lower-case letters upper case.
    _type = static_cast<char>((colon + 1 < end ? colon[1] : 0) & ~0x20);
  } else {
    _name = c4_String(cursor, int(stop - cursor));
  }
  cursor = stop;
  if (cursor >= end || *cursor != '[') return;

  ++cursor;
  _type = 'V';
  if (depth >= kMaxNesting) {
    _refused = true;
    cursor = end;
    return;
  }
  if (cursor < end && *cursor == '^') {
    ++cursor;
    if (enclosing != nullptr)
      _listOwner = enclosing;
    else
      _refused = true;
  }
  if (cursor < end && *cursor == ']') {
    ++cursor;
    return;
  }
  while (cursor < end) {
    _children.Append(new c4_FieldDesc(cursor, end, this, depth + 1));
    if (cursor >= end || *cursor++ != ',') break;
  }
}

c4_FieldDesc::~c4_FieldDesc() {
  // A "^" node may hold items parsed after the "^" that are never used;
  // they are still its own.
  for (int i = 0; i < _children.GetSize(); ++i)
    delete static_cast<c4_FieldDesc*>(_children.GetAt(i));
}

c4_FieldDesc* c4_FieldDesc::Parse(const char* text, int length) {
  // Names are C strings everywhere else: a zero byte would cut one short
  // wherever it is used, renaming the field.
  if (text != nullptr && length > 0 && memchr(text, 0, size_t(length)) != nullptr)
    return nullptr;
  std::string bracketed = "[";
  if (text != nullptr && length > 0) bracketed.append(text, size_t(length));
  bracketed += ']';
  const char* cursor = bracketed.data();
  const char* end = cursor + bracketed.size();
  c4_FieldDesc* top = new c4_FieldDesc(cursor, end, nullptr, 0);
  // Text left behind the closing bracket means a stray ']' in the middle.
  if (cursor != end || !top->Check()) {
    delete top;
    return nullptr;
  }
  return top;
}

bool c4_FieldDesc::Check() const {
  if (_refused) return false;
  if (IsRecursive()) return true;
  int n = _children.GetSize();
  std::vector<const char*> names;
  names.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    const c4_FieldDesc& child = SubField(i);
    if (!IsKnownType(child._type) || !child.Check()) return false;
    names.push_back(child._name.Text());
  }
  std::sort(names.begin(), names.end(), [](const char* a, const char* b) {
    return StrCompareNoCase(a, b) < 0;
  });
  for (size_t i = 1; i < names.size(); ++i)
    if (StrCompareNoCase(names[i - 1], names[i]) == 0) return false;
  return true;
}

int c4_FieldDesc::NumFields() const { return _listOwner->_children.GetSize(); }

c4_FieldDesc& c4_FieldDesc::SubField(int index) const {
  return *static_cast<c4_FieldDesc*>(_listOwner->_children.GetAt(index));
}

void c4_FieldDesc::ReshapeItem(int index, const c4_FieldDesc& shape) {
  c4_FieldDesc& item = SubField(index);
  std::string text(item._name.Text(), size_t(item._name.Length()));
  if (shape._type == 'V') {
    const c4_String items = shape.DescribeChildren();
    text += '[';
    text.append(items.Text(), size_t(items.Length()));
    text += ']';
  } else {
    // The letter as stored: M stays M, as parsing it again keeps it.
    text += ':';
    text += shape._type;
  }
  const char* cursor = text.data();
  // A "^" in the shape stands for the list that holds the item here, as it
  // did where the shape came from.
  c4_FieldDesc* fresh = new c4_FieldDesc(cursor, cursor + text.size(), _listOwner, 1);
  _listOwner->_children.SetAt(index, fresh);
  delete &item;
}

c4_String c4_FieldDesc::Describe(bool anonymous) const {
  c4_String text = anonymous ? c4_String("?") : _name;
  if (_type == 'V') return text + "[" + DescribeChildren() + "]";
  char letter[3] = {':', _type == 'M' ? 'B' : _type, 0};
  return text + letter;
}

c4_String c4_FieldDesc::DescribeChildren() const {
  if (IsRecursive()) return "^";
  std::string text;
  for (int i = 0; i < _children.GetSize(); ++i) {
    if (i > 0) text += ',';
    c4_String item = SubField(i).Describe(false);
    text.append(item.Text(), size_t(item.Length()));
  }
  return c4_String(text.data(), int(text.size()));
}
