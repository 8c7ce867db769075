// The property name registry.
//
// Invariants of the registry: the name, count and first-byte vectors always
// have the same number of entries; an id with count 0 is free but keeps its
// name until another name takes it over; at most kMaxPropertyIds entries exist.
#include "property.h"

#include <cstring>

class c4_Sequence;

namespace {

c4_NameVector* registryNames = nullptr;
c4_IntVector* registryCounts = nullptr;
// Entry id: the first byte of that name with bit 0x20 set, so the search
// tests one byte per entry before comparing whole names.
c4_GrowBlock* registryFirstBytes = nullptr;
// Every id below this one has a count above 0.
int lowestFreeId = 0;

t4_byte FoldedFirstByte(const char* name) { return t4_byte(name[0] | 0x20); }

// Finds name (searching from the highest id down, so a released name that
// no other name took over gets its old id back) or registers it in the
// lowest free id; -1 when the registry is full.
int FindOrRegister(const char* name) {
  if (registryNames == nullptr) {
    registryNames = new c4_NameVector;
    registryCounts = new c4_IntVector;
    registryFirstBytes = new c4_GrowBlock;
    lowestFreeId = 0;
  }
  const int entries = registryNames->GetSize();
  const t4_byte first = FoldedFirstByte(name);
  const t4_byte* firstBytes = registryFirstBytes->Contents();
  size_t below = size_t(entries);
  while (below > 0) {
    const void* hit = memrchr(firstBytes, first, below);
    if (hit == nullptr) break;
    const int id = int(static_cast<const t4_byte*>(hit) - firstBytes);
    if (StrCompareNoCase(registryNames->GetAt(id), name) == 0) return id;
    below = size_t(id);
  }
  const int32_t* counts = registryCounts->Contents();
  int id = lowestFreeId;
  while (id < entries && counts[id] != 0) ++id;
  lowestFreeId = id;
  if (id == entries) {
    if (entries >= kMaxPropertyIds) return -1;
    if (!registryFirstBytes->Resize(entries + 1)) return -1;
    if (registryCounts->Append(0) < 0) return -1;
    if (registryNames->Append("") < 0) {
      registryCounts->RemoveAt(entries);
      return -1;
    }
  }
  registryCounts->SetAt(id, 0);
  registryNames->Store(id, name);
  registryFirstBytes->Contents()[id] = first;
  return id;
}

}  // namespace

c4_Property::c4_Property(char type, const char* name) : id_(-1), type_(type) {
  const int id = FindOrRegister(name);
  if (id >= 0) {
    id_ = short(id);
    AdjustRefs(1);
  }
}

c4_Property::c4_Property(const c4_Property& other)
    : id_(other.id_), type_(other.type_) {
  AdjustRefs(1);
}

c4_Property::~c4_Property() { AdjustRefs(-1); }

c4_Property& c4_Property::operator=(const c4_Property& other) {
  other.AdjustRefs(1);
  AdjustRefs(-1);
  id_ = other.id_;
  type_ = other.type_;
  return *this;
}

const char* c4_Property::Name() const {
  if (id_ < 0 || registryNames == nullptr || id_ >= registryNames->GetSize())
    return "";
  const char* name = registryNames->GetAt(id_);
  return name != nullptr ? name : "";
}

void c4_Property::AdjustRefs(int delta) const {
  if (id_ < 0 || registryCounts == nullptr || id_ >= registryCounts->GetSize())
    return;
  const int count = registryCounts->GetAt(id_) + delta;
  registryCounts->SetAt(id_, count);
  if (count == 0 && id_ < lowestFreeId) lowestFreeId = id_;
}

void CleanupPropertyRegistry() {
  delete registryNames;
  delete registryCounts;
  delete registryFirstBytes;
  registryNames = nullptr;
  registryCounts = nullptr;
  registryFirstBytes = nullptr;
  lowestFreeId = 0;
}

int LivePropertyIds() {
  if (registryCounts == nullptr) return 0;
  int live = 0;
  for (int id = 0; id < registryCounts->GetSize(); ++id)
    if (registryCounts->GetAt(id) > 0) ++live;
  return live;
}

int DefaultWidth(char type) {
  switch (type) {
    case 'D':
    case 'L':
      return 8;
    case 'V':
      return int(sizeof(c4_Sequence*));
    case 'F':
    case 'I':
      return 4;
    case 'S':
      return 1;
    default:
      return 0;
  }
}
