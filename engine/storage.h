// Storages: the handle through which a database is opened, shaped,
// committed and rolled back. A storage is a view on the one-row root
// sequence of a persistence manager; each field of that row is a top-level
// view of type V. It lives in memory, on a file or on a byte store handed in.
#ifndef ENGINE_STORAGE_H_
#define ENGINE_STORAGE_H_

#include "property.h"
#include "view.h"

class c4_AsideLog;
class c4_HandlerSeq;
class c4_SpaceMap;
class c4_StoreManager;
class c4_Stream;
class c4_Strategy;

class c4_Storage : public c4_View {
 public:
  // An in-memory storage: a store that is never open, mode 0. It can be
  // changed but never committed or rolled back.
  c4_Storage();
  // Attaches store and loads the database it holds.
  c4_Storage(c4_Strategy& store, bool ownsStore = false, int mode = 1);
  // Opens the file: mode 0 read-only (a missing file gives a closed store),
  // 1 read-write, 2 append only (a missing file is created empty). A file
  // without a database loads empty and its first commit appends behind the
  // file's bytes. A damaged database gives an empty storage that refuses
  // every commit (see IsDamaged).
  c4_Storage(const char* fileName, int mode);
  // The same storage when view's sequence has a persistence manager, else
  // a new in-memory storage.
  explicit c4_Storage(const c4_View& root);
  ~c4_Storage();

  // The root's property (V, name) in row 0. A name the structure does not
  // describe gets a transient column that commits neither write nor keep.
  c4_PropRef ViewRef(const char* name);
  // Makes the structure hold one top-level field as described (such as
  // "people[name:S,age:I]") and returns that view; a description without
  // brackets removes the field and returns an empty view. A structure
  // refused as a whole (ApplyLayout) changes nothing and returns an empty
  // view, with *applied (when given) set false; else *applied is true.
  c4_View ViewByLayout(const char* description, bool* applied = nullptr);
  // Restructures the root to text (the whole structure without outer
  // brackets). False, nothing changed, when text is not a valid structure.
  bool ApplyLayout(const char* text);
  // The structure text of the whole root (null or "" name), or of the view
  // called name; null when no such field is described. The pointer lives in
  // the root's scratch buffer: valid until the next use of it.
  const char* LayoutText(const char* name = nullptr);

  c4_Strategy& Strategy() const;
  // The last load met a damaged database (or a read error): the storage is
  // empty and refuses commits until a rollback (or attaching the aside log
  // the database needs) loads it intact. Openers should treat it as a failed
  // open.
  bool IsDamaged() const;
  c4_AsideLog* AsideLog() const;
  c4_StoreManager* Manager() const;
  // The free-space map of a read-write (mode 1) storage on a file; null for
  // other modes and in memory.
  const c4_SpaceMap* SpaceMap() const;
  // Appends to out the free-space map's bounds from the end of its first pair
  // to the start of its last (start, end of each free range, the used end
  // last), as the space report lists them. False, nothing appended, without
  // a map (see SpaceMap); false also when out could not grow.
  bool FreeSpaceBounds(c4_IntVector& out) const;
  // The end of the database in the file at path, as an open would locate it:
  // kProbeNoFile when the file cannot be opened, a negative number when it
  // holds no database.
  static int Probe(const char* path);
  static constexpr int kProbeNoFile = -1000;

  // Commits (into the file even while an aside log is attached when full is
  // set). False for a closed store or when the commit failed.
  bool Commit(bool full = false);
  // Reloads the last commit (dropping the aside log when full is set).
  bool Rollback(bool full = false);
  // Switches committing when the last view on the root goes away; returns
  // the previous setting.
  bool AutoCommit(bool flag = true);
  // Keeps later commits in other's aside log and reloads through it.
  bool AttachAside(c4_Storage& other);
  // Replaces structure and rows by the database read from stream; the data
  // becomes uncommitted changes. False, nothing changed, when the stream
  // holds no intact database.
  bool LoadFromStream(c4_Stream& stream);
  // Writes the whole database to stream; false when a stream write failed.
  bool SaveToStream(c4_Stream& stream);

 private:
  void AttachStrategy(c4_Strategy& store, bool ownsStore, int mode);
  // Re-points this view at the manager's current root.
  void FollowRoot(c4_StoreManager& manager);
  c4_HandlerSeq* Root() const;
};

#endif  // ENGINE_STORAGE_H_
