// The per-interpreter table of open storages (StorageRegistry) and its
// entries (StorageEntry), with the process-wide state they share: the path
// generation that makes every cached path stale in one step, and the list of
// storages opened "-shared", which every interpreter of the process finds.
//
// Slot 0 of every registry holds the unnamed in-memory storage (tag ""); it
// lives as long as the registry. Each entry keeps the paths (ViewPath) that
// point into its storage, so that closing, committing, rolling back or
// restructuring it can make them all stale at once. The temporary rows of
// the interpreter live beside the storages, in a table of their own
// (temprows.h); the command objects belong to the package.
#ifndef BINDING_REGISTRY_H_
#define BINDING_REGISTRY_H_

#include <tcl.h>

#include <vector>

#include "temprows.h"
#include "vb/description.h"
#include "vb/property.h"
#include "vb/storage.h"
#include "vb/strategy.h"
#include "vb/values.h"
#include "vb/view.h"

class StorageRegistry;
class ViewPath;

// The key of the registry in the interpreter's associated data.
extern const char kRegistryKey[];

// The tag that temporary rows use ("_._!N._"); no storage may be opened
// under it.
extern const char kTempTag[];

// ---- process-wide path generation ----

// The current generation. A path resolved at another generation is stale.
int PathGeneration();
// Makes every cached path of every interpreter stale. Called after anything
// that may change what a path text resolves to: a storage opened or closed,
// committed, rolled back, loaded or restructured, and rows inserted,
// removed or added by growing a view.
void AdvancePathGeneration();
// The generation of added rows: a view grew at its end. Only paths that
// were resolved through a row that did not exist then (and so name an empty
// view in its place) depend on it; every other path still names the rows
// it named, since rows added at the end move none.
int RowGrowthGeneration();
void AdvanceRowGrowthGeneration();

// One open storage under its tag. Owned by its registry.
class StorageEntry {
 public:
  // The storage is made in memory; Open attaches a file to it.
  StorageEntry(StorageRegistry* registry, const char* tag,
               const char* scriptFile, int mode, bool shared, int slot);
  // Detaches every path into the storage (see ViewPath::Detach), advances
  // the path generation, frees the slot, leaves the shared list, then
  // releases the storage: the engine commits it when auto-commit is on and
  // nothing else (an open channel) still holds its root.
  ~StorageEntry();
  StorageEntry(const StorageEntry&) = delete;
  StorageEntry& operator=(const StorageEntry&) = delete;

  const c4_String& Tag() const { return tag_; }
  // The file name as the script gave it ("" in memory).
  const c4_String& ScriptFile() const { return scriptFile_; }
  c4_Storage& Storage() { return storage_; }
  // 0 read-only, 1 read-write, 2 extend (in memory: 1).
  int Mode() const { return mode_; }
  bool IsShared() const { return shared_; }
  int Slot() const { return slot_; }
  StorageRegistry* Registry() const { return registry_; }
  // Whether the storage lives on a file whose byte store is open.
  bool IsPersistent();

  // Every path of the entry gets a new empty view and the generation
  // advances, so cursors re-resolve their texts at their next use. Paths of
  // temporary rows keep their views.
  void ResetPaths();

  // The current path of registry whose text is, with letter case ignored,
  // the whole of text (length bytes), or its first pathLength bytes for a
  // path that takes a row index after them; null when none. pathLength -1
  // asks for the whole text only.
  ViewPath* FindCurrentPath(const StorageRegistry* registry, const char* text,
                            int length, int pathLength) const;

  // ---- for ViewPath ----
  // Paths join the end of the list when they are made, so the list runs in
  // the order of their generations and the current ones lie at its end.
  void AddPath(ViewPath* path);
  void RemovePath(ViewPath* path);
  // Detaches the paths that registry made (it is going away while this
  // shared entry of another interpreter stays).
  void DetachPathsOf(StorageRegistry* registry);

 private:
  friend class StorageRegistry;
  // Opens the file; false when its byte store did not open or the engine
  // found the database damaged.
  bool Open(const char* nativeFile, int mode);

  c4_String tag_;
  c4_String scriptFile_;
  c4_Storage storage_;
  std::vector<ViewPath*> paths_;
  StorageRegistry* registry_;
  int slot_;
  int mode_;
  bool shared_;
};

class StorageRegistry {
 public:
  // Makes slot 0, the unnamed in-memory storage, and registers the
  // registry as interp's associated data under kRegistryKey (no delete
  // procedure: its owner, the package, destroys it).
  StorageRegistry(Tcl_Interp* interp);
  // Destroys the entries from the highest slot down, detaches this
  // registry's paths in other interpreters' shared entries and removes the
  // associated data.
  ~StorageRegistry();
  StorageRegistry(const StorageRegistry&) = delete;
  StorageRegistry& operator=(const StorageRegistry&) = delete;

  // The registry of interp, null when the binding is not loaded there (or
  // its registry is gone).
  static StorageRegistry* Of(Tcl_Interp* interp);

  Tcl_Interp* Interp() const { return interp_; }

  // Opens (or, for a tag already open, returns unchanged) the storage under
  // tag. nativeFile "" gives an in-memory storage. Null, with no trace left,
  // when the file cannot be opened or holds a damaged database. Every
  // successful open advances the path generation, so a cursor resolved
  // while the tag named nothing is resolved again into the new storage.
  StorageEntry* AddEntry(const char* tag, const char* nativeFile,
                         const char* scriptFile, int mode, bool shared);
  // Destroys an entry of this registry. REQUIRES: entry is not slot 0.
  void CloseEntry(StorageEntry* entry);
  // The own entries in slot order, then the shared ones of every
  // interpreter; the first whose tag equals tag byte for byte. Null when
  // none (always for the reserved tag "_").
  StorageEntry* FindEntry(const char* tag) const;
  // FindEntry on the length bytes at tag.
  StorageEntry* FindEntry(const char* tag, int length) const;
  // FindEntry on the first segment of word (so "db.v!3" names "db").
  StorageEntry* FindEntryOfWord(const char* word) const;
  // Number of slots, free ones included; EntryAt is null for a free slot.
  int EntryCount() const { return int(entries_.size()); }
  StorageEntry* EntryAt(int slot) const;
  StorageEntry* MemoryEntry() const { return entries_[0]; }

  // ---- paths ----

  // A path for the view that text names, with one reference for the
  // caller. Advances text past the part that names the view; a tag that
  // names no storage consumes the whole text, and so does a reused cached
  // path unless the text is a cursor text on it: the path's text, one
  // separator, and only the row index's digits, which are left unconsumed.
  ViewPath* AcquirePath(const char*& text);
  // Called by the ViewPath destructor.
  void UnlinkPath(ViewPath* path);
  // The path leaves the registry (it is destroyed or detached): the registry
  // keeps no pointer to it.
  void ForgetPath(ViewPath* path);
  // Rows of path's view were inserted, removed or added: paths through its
  // rows may now name other rows. Advances the generation.
  void MarkSubpathsStale(ViewPath* path);
  // Rows were added at the end of path's view and none moved: only paths
  // resolved through a row that was missing go stale.
  void MarkRowsAdded(ViewPath* path);

  // The interpreter's temporary rows.
  TempRows& Temporary() { return tempRows_; }

 private:
  friend class StorageEntry;
  Tcl_Interp* interp_;
  std::vector<StorageEntry*> entries_;
  TempRows tempRows_;
  // The path AcquirePath last handed out that takes a row index: a script
  // converts cursor texts on one path one after another. Not a reference;
  // ForgetPath clears it.
  ViewPath* lastCursorPath_;
};

// Process-wide: the entries opened "-shared", in the order opened.
const std::vector<StorageEntry*>& SharedEntries();

#endif  // BINDING_REGISTRY_H_
