// Conversions between layout lists and structure descriptions.
#include "layout.h"

#include <cstring>
#include <string>
#include <vector>

#include "path.h"

namespace {

bool IsNameChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z') || c == '_';
}

// The c != 0 test matters: strchr also matches the terminating NUL, so a name ending exactly at
// ':' would otherwise pass.
bool IsLayoutType(char c) {
  return c != 0 && strchr("ILFDSBVMilfdsbvm", c) != nullptr;
}

// Appends the items of list to out, joined by ",". False when an element is
// malformed, a name repeats, or the nesting is deeper than the engine reads.
bool AppendItems(Tcl_Interp* interp, Tcl_Obj* list, std::string& out,
                 int depth) {
  // Refuses the list once it nests kMaxNesting levels deep, before reading any of it.
  if (depth >= c4_FieldDesc::kMaxNesting) return false;
  int count = 0;
  Tcl_Obj** elements = nullptr;
  if (Tcl_ListObjGetElements(interp, list, &count, &elements) != TCL_OK)
    return false;
  // Names seen at this level only; each new name is compared against all of them without regard to
  // case.
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    int parts = 0;
    Tcl_Obj** part = nullptr;
    if (Tcl_ListObjGetElements(interp, elements[i], &parts, &part) != TCL_OK)
      return false;
    if (parts < 1 || parts > 2) return false;
    int length = 0;
    const char* word = Tcl_GetStringFromObj(part[0], &length);
    int nameLength = 0;
    while (nameLength < length && IsNameChar(word[nameLength])) ++nameLength;
    if (nameLength == 0) return false;
    const std::string name(word, nameLength);
    for (const std::string& seen : names) {
      if (StrCompareNoCase(seen.c_str(), name.c_str()) == 0) return false;
    }
    names.push_back(name);
    if (i > 0) out += ',';
    out += name;
    if (parts == 2) {
      // {name {items}}: a subview with its own items.
      if (nameLength != length) return false;
      out += '[';
      if (!AppendItems(interp, part[1], out, depth + 1)) return false;
      out += ']';
    } else if (nameLength == length) {
      // A bare word is a text property: "name" gives "name:S".
      out += ":S";
    } else if (length == nameLength + 2 && word[nameLength] == ':' &&
               word[nameLength + 1] == '^') {
      out += "[^]";
    } else if (length == nameLength + 2 && word[nameLength] == ':' &&
               IsLayoutType(word[nameLength + 1])) {
      // Copies ":I" (or the lower-case letter) exactly as written.
      out += word + nameLength;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

bool LayoutToDescription(Tcl_Interp* interp, Tcl_Obj* layout,
                         c4_String& description) {
  std::string out = "[";
  // On failure only the local string holds partial output, so description stays untouched.
  if (!AppendItems(interp, layout, out, 0)) return false;
  out += ']';
  description = c4_String(out.c_str());
  return true;
}

c4_String DescriptionToLayout(const char* description) {
  std::string out;
  const char* p = description;
  for (;;) {
    const size_t nameStart = out.size();
    while (IsNameChar(*p) || *p == ':') out += *p++;
    // Drops a trailing ":S", so "name:S" comes back as plain "name".
    if (out.size() - nameStart >= 2 &&
        out.compare(out.size() - 2, 2, ":S") == 0)
      out.resize(out.size() - 2);
    if (*p == 0) break;
    const char c = *p++;
    if (c == ',') {
      out += ' ';
    } else if (c == '[') {
      if (p[0] == '^' && p[1] == ']') {
        // Written back as name:^, which describes the same recursion.
        out += ":^";
        p += 2;
      } else {
        // Moves the just-copied name inside braces: "kids[" becomes "{kids {".
        const std::string name = out.substr(nameStart);
        out.resize(nameStart);
        out += '{';
        out += name;
        out += " {";
      }
    } else if (c == ']') {
      // One ']' closes both the inner list's brace and the pair's brace opened at '['.
      out += "}}";
    }
  }
  return c4_String(out.c_str());
}
