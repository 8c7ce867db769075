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

// The registry StorageRegistry::Of found last and its interpreter: the words
// of a script are converted one after another in one interpreter, and the
// associated data is a hash table searched by name.
Tcl_Interp* lastInterp = nullptr;
StorageRegistry* lastRegistry = nullptr;

const std::vector<StorageEntry*> kNoEntries;

bool IsTempTag(const char* tag, int length) {
  return length == int(sizeof kTempTag - 1) &&
         memcmp(tag, kTempTag, length) == 0;
}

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

ViewPath* StorageEntry::FindCurrentPath(const StorageRegistry* registry,
                                        const char* text, int length,
                                        int pathLength) const {
  const int generation = PathGeneration();
  for (size_t i = paths_.size(); i-- > 0;) {
    ViewPath* path = paths_[i];
    // Resolved before the generation moved on, and so were all before it
    // (the temporary rows' own paths, current at any generation, aside).
    if (path->Generation() != generation && !path->IsTempRowPath()) break;
    const int pathTextLength = path->TextLength();
    const bool whole = pathTextLength == length;
    if (!whole && (pathTextLength != pathLength || !path->TakesRowIndex()))
      continue;
    if (!path->IsCurrentFor(registry)) continue;
    if (StrCompareNoCase(path->Text(), text, size_t(pathTextLength)) == 0)
      return path;
  }
  return nullptr;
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

StorageRegistry::StorageRegistry(Tcl_Interp* interp)
    : interp_(interp), lastCursorPath_(nullptr) {
  entries_.push_back(new StorageEntry(this, "", "", 1, false, 0));
  Tcl_SetAssocData(interp, kRegistryKey, nullptr, this);
  lastInterp = interp;
  lastRegistry = this;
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
  if (lastRegistry == this) {
    lastInterp = nullptr;
    lastRegistry = nullptr;
  }
  if (Tcl_GetAssocData(interp_, kRegistryKey, nullptr) == this) {
    Tcl_SetAssocData(interp_, kRegistryKey, nullptr, nullptr);
    Tcl_DeleteAssocData(interp_, kRegistryKey);
  }
}

StorageRegistry* StorageRegistry::Of(Tcl_Interp* interp) {
  if (interp == nullptr) return nullptr;
  // An interpreter being deleted has let go of its associated data before
  // the package goes: it finds no registry, as the lookup would answer.
  if (interp == lastInterp && !Tcl_InterpDeleted(interp)) return lastRegistry;
  StorageRegistry* registry = static_cast<StorageRegistry*>(
      Tcl_GetAssocData(interp, kRegistryKey, nullptr));
  if (registry != nullptr) {
    lastInterp = interp;
    lastRegistry = registry;
  }
  return registry;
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
  return FindEntry(tag, int(strlen(tag)));
}

StorageEntry* StorageRegistry::FindEntry(const char* tag, int length) const {
  // Tags are short: a byte loop answers before a call to memcmp would.
  auto isTag = [tag, length](const StorageEntry* entry) {
    const char* name = entry->Tag().Text();
    int i = 0;
    while (i < length && name[i] == tag[i]) ++i;
    return i == length && name[i] == 0;
  };
  if (IsTempTag(tag, length)) return nullptr;
  for (StorageEntry* entry : entries_) {
    if (entry != nullptr && isTag(entry)) return entry;
  }
  for (StorageEntry* entry : SharedEntries()) {
    if (isTag(entry)) return entry;
  }
  return nullptr;
}

StorageEntry* StorageRegistry::FindEntryOfWord(const char* word) const {
  const char* end = word;
  while (*end != 0 && !IsPathSeparator(*end)) ++end;
  return FindEntry(word, int(end - word));
}

StorageEntry* StorageRegistry::EntryAt(int slot) const {
  if (slot < 0 || slot >= int(entries_.size())) return nullptr;
  return entries_[slot];
}

ViewPath* StorageRegistry::AcquirePath(const char*& text) {
  // A cursor text ends in the row index: digits after one separator.
  const int length = int(strlen(text));
  int digits = length;
  while (digits > 0 && IsDigit(text[digits - 1])) --digits;
  const int pathLength =
      digits < length && digits > 0 && IsPathSeparator(text[digits - 1])
          ? digits - 1
          : -1;

  // The same bytes as the last cursor path's text name the same tag, so the
  // path's own entry is the one the lookup below would search.
  ViewPath* path = lastCursorPath_;
  if (path != nullptr && pathLength > 0 && path->IsCurrentFor(this) &&
      path->TextLength() == pathLength &&
      memcmp(path->Text().Text(), text, size_t(pathLength)) == 0) {
    path->AdjustRefs(1);
    text += pathLength + 1;
    return path;
  }

  const char* tagEnd = text;
  while (*tagEnd != 0 && !IsPathSeparator(*tagEnd)) ++tagEnd;
  const int tagLength = int(tagEnd - text);
  StorageEntry* entry = FindEntry(text, tagLength);
  if (entry == nullptr && !IsTempTag(text, tagLength)) {
    // Resolved again from its text once a storage is opened under the tag.
    return new ViewPath(this, text, true);
  }
  if (entry == nullptr) {
    // The temporary rows' tag: the whole text only, the oldest current path
    // first, so that the row's own path (made with the slot) is found
    // before those that texts through the slot were given.
    for (ViewPath* cached : MemoryEntry()->paths_) {
      if (cached->IsCurrentFor(this) &&
          cached->Text().CompareIgnoringCase(text) == 0) {
        cached->AdjustRefs(1);
        text += length;
        return cached;
      }
    }
    return new ViewPath(this, text, false);
  }
  path = entry->FindCurrentPath(this, text, length, pathLength);
  if (path == nullptr) {
    path = new ViewPath(this, text, false);
  } else {
    path->AdjustRefs(1);
    text += path->TextLength() == length ? length : pathLength + 1;
  }
  if (path->TakesRowIndex()) lastCursorPath_ = path;
  return path;
}

void StorageRegistry::UnlinkPath(ViewPath* path) {
  if (path->Entry() != nullptr) path->Entry()->RemovePath(path);
  if (path->TempSlot() > 0) tempRows_.ReleaseTempSlot(path->TempSlot());
  ForgetPath(path);
}

void StorageRegistry::ForgetPath(ViewPath* path) {
  if (lastCursorPath_ == path) lastCursorPath_ = nullptr;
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
