// The storage registry: per-interpreter entries under their tags, the
// process-wide path generation and shared-storage list.
#include "registry.h"

#include <cassert>
#include <cstring>

#include "path.h"

const char kRegistryKey[] = "vb4tcl";
const char kTempTag[] = "_";

namespace {

// Plain process-wide data on the one thread; no static constructors, so
// the shared list is made on first use and freed when it empties.
int pathGeneration = 0;
int rowGrowthGeneration = 0;
std::vector<StorageEntry*>* sharedEntries = nullptr;

const std::vector<StorageEntry*> kNoEntries;

}  // namespace

int PathGeneration() { return pathGeneration; }

void AdvancePathGeneration() {
  // Wraps from the largest value to 0, never to -1, which marks paths that
  // must not be used again.
  pathGeneration = pathGeneration == 0x7FFFFFFF ? 0 : pathGeneration + 1;
}

int RowGrowthGeneration() { return rowGrowthGeneration; }

void AdvanceRowGrowthGeneration() {
  rowGrowthGeneration =
      rowGrowthGeneration == 0x7FFFFFFF ? 0 : rowGrowthGeneration + 1;
}

const std::vector<StorageEntry*>& SharedEntries() {
  return sharedEntries != nullptr ? *sharedEntries : kNoEntries;
}

// ---- StorageEntry ----

StorageEntry::StorageEntry(StorageRegistry* registry, const char* tag,
                           const char* scriptFile, int mode, bool shared,
                           int slot)
    : tag_(tag),
      scriptFile_(scriptFile),
      registry_(registry),
      slot_(slot),
      mode_(mode),
      shared_(shared) {}

bool StorageEntry::Open(const char* nativeFile, int mode) {
  c4_Storage onFile(nativeFile, mode);
  if (!onFile.Strategy().IsOpen() || onFile.IsDamaged()) return false;
  storage_ = onFile;
  return true;
}

StorageEntry::~StorageEntry() {
  // Detaching removes each path from the list.
  while (!paths_.empty()) paths_.back()->Detach();
  AdvancePathGeneration();
  if (registry_ != nullptr) {
    std::vector<StorageEntry*>& entries = registry_->entries_;
    if (slot_ >= 0 && slot_ < int(entries.size()) && entries[slot_] == this)
      entries[slot_] = nullptr;
  }
  if (shared_ && sharedEntries != nullptr) {
    for (size_t i = 0; i < sharedEntries->size(); ++i) {
      if ((*sharedEntries)[i] == this) {
        sharedEntries->erase(sharedEntries->begin() + i);
        break;
      }
    }
    if (sharedEntries->empty()) {
      delete sharedEntries;
      sharedEntries = nullptr;
    }
  }
  // storage_ goes with the members: the engine commits an auto-commit
  // storage once the last view on its root lets go.
}

bool StorageEntry::IsPersistent() { return storage_.Strategy().IsOpen(); }

void StorageEntry::ResetPaths() {
  for (ViewPath* path : paths_) {
    if (!path->IsTempRowPath()) path->Reset();
  }
  AdvancePathGeneration();
}

void StorageEntry::AddPath(ViewPath* path) { paths_.push_back(path); }

void StorageEntry::RemovePath(ViewPath* path) {
  for (size_t i = paths_.size(); i-- > 0;) {
    if (paths_[i] == path) {
      paths_.erase(paths_.begin() + i);
      return;
    }
  }
}

void StorageEntry::DetachPathsOf(StorageRegistry* registry) {
  for (size_t i = paths_.size(); i-- > 0;) {
    if (i < paths_.size() && paths_[i]->Registry() == registry)
      paths_[i]->Detach();
  }
}

// ---- StorageRegistry ----

StorageRegistry::StorageRegistry(Tcl_Interp* interp) : interp_(interp) {
  entries_.push_back(new StorageEntry(this, "", "", 1, false, 0));
  Tcl_SetAssocData(interp, kRegistryKey, nullptr, this);
}

StorageRegistry::~StorageRegistry() {
  // Paths this registry made into other interpreters' shared storages
  // would otherwise reach back into freed memory when they are released.
  for (StorageEntry* shared : SharedEntries()) {
    if (shared->Registry() != this) shared->DetachPathsOf(this);
  }
  for (int slot = int(entries_.size()); slot-- > 0;) {
    StorageEntry* entry = entries_[slot];
    if (entry != nullptr) delete entry;
  }
  entries_.clear();
  if (Tcl_GetAssocData(interp_, kRegistryKey, nullptr) == this) {
    Tcl_SetAssocData(interp_, kRegistryKey, nullptr, nullptr);
    Tcl_DeleteAssocData(interp_, kRegistryKey);
  }
}

StorageRegistry* StorageRegistry::Of(Tcl_Interp* interp) {
  if (interp == nullptr) return nullptr;
  return static_cast<StorageRegistry*>(
      Tcl_GetAssocData(interp, kRegistryKey, nullptr));
}

StorageEntry* StorageRegistry::AddEntry(const char* tag, const char* nativeFile,
                                        const char* scriptFile, int mode,
                                        bool shared) {
  StorageEntry* existing = FindEntry(tag);
  if (existing != nullptr) return existing;
  int slot = 1;
  while (slot < int(entries_.size()) && entries_[slot] != nullptr) ++slot;
  StorageEntry* entry =
      new StorageEntry(this, tag, scriptFile, mode, shared, slot);
  if (*nativeFile != 0 && !entry->Open(nativeFile, mode)) {
    // Not in the vector yet: its destruction frees no slot.
    entry->registry_ = nullptr;
    entry->shared_ = false;
    delete entry;
    return nullptr;
  }
  if (slot == int(entries_.size())) entries_.push_back(nullptr);
  entries_[slot] = entry;
  if (shared) {
    if (sharedEntries == nullptr)
      sharedEntries = new std::vector<StorageEntry*>;
    sharedEntries->push_back(entry);
  }
  AdvancePathGeneration();
  return entry;
}

void StorageRegistry::CloseEntry(StorageEntry* entry) {
  assert(entry != nullptr && entry->Slot() != 0);
  delete entry;
}

StorageEntry* StorageRegistry::FindEntry(const char* tag) const {
  if (strcmp(tag, kTempTag) == 0) return nullptr;
  for (StorageEntry* entry : entries_) {
    if (entry != nullptr && strcmp(entry->Tag(), tag) == 0) return entry;
  }
  for (StorageEntry* entry : SharedEntries()) {
    if (strcmp(entry->Tag(), tag) == 0) return entry;
  }
  return nullptr;
}

StorageEntry* StorageRegistry::FindEntryOfWord(const char* word) const {
  const char* cursor = word;
  const c4_String tag = NextPathSegment(cursor);
  return FindEntry(tag);
}

StorageEntry* StorageRegistry::EntryAt(int slot) const {
  if (slot < 0 || slot >= int(entries_.size())) return nullptr;
  return entries_[slot];
}

ViewPath* StorageRegistry::AcquirePath(const char*& text) {
  const char* cursor = text;
  const c4_String tag = NextPathSegment(cursor);
  StorageEntry* entry = FindEntry(tag);
  if (entry == nullptr && tag != kTempTag) {
    // Resolved again from its text once a storage is opened under the tag.
    return new ViewPath(this, text, true);
  }
  StorageEntry* list = entry != nullptr ? entry : MemoryEntry();
  for (int i = 0; i < list->PathCount(); ++i) {
    ViewPath* path = list->PathAt(i);
    if (path->IsCurrentFor(this) &&
        path->Text().CompareIgnoringCase(text) == 0) {
      path->AdjustRefs(1);
      text += strlen(text);
      return path;
    }
  }
  return new ViewPath(this, text, false);
}

void StorageRegistry::UnlinkPath(ViewPath* path) {
  if (path->Entry() != nullptr) path->Entry()->RemovePath(path);
  if (path->TempSlot() > 0) tempRows_.ReleaseTempSlot(path->TempSlot());
}

void StorageRegistry::MarkSubpathsStale(ViewPath* path) {
  // Texts name the same row in many spellings (letter case, separators,
  // leading zeros), so no comparison of texts finds every path through the
  // changed rows; one step of the generation does.
  (void)path;
  AdvancePathGeneration();
}

void StorageRegistry::MarkRowsAdded(ViewPath* path) {
  (void)path;
  AdvanceRowGrowthGeneration();
}
