// The persistence manager of one stored tree: owns the byte store when asked
// to, knows the root sequence, loads it (new format through the root walk,
// old format through a small buffered reader), commits it through a commit
// writer, rolls back by reloading, and can divert commits into an aside log
// (c4_DiffLog) kept in another storage. Also whole-tree load from and save
// to streams.
//
// Invariants of a manager:
//   (1) Root() is a root sequence (IsRoot) whose tree this manager owns; the
//       manager outlives every column that names it.
//   (2) While LoadFailed() is set, CommitChanges writes nothing and returns
//       false: nothing is known of a damaged database's free space.
//   (3) Mode 0 writes to its own store never; a commit there goes only into
//       an aside log.
//   (4) In mode 1 no commit allocates before every column of the state on
//       file is marked used (treeMarked_), those of subviews never loaded
//       included.
//   (5) Every load counts its rows and walks against the store's length
//       (AdmitLoadedRows, AdmitLoadedWalk); a commit counts the same, so it
//       never writes a tree its own store would refuse to load.
//   (6) A failed commit leaves every change in memory and the store holding
//       the state it held before (see commit.h).
//
// States of a storage, and the function of each transition:
//
//        new store (nothing located)      store with a database
//                 |                                 |
//                 v                                 v
//              EMPTY <---- LoadTree finds none -- LoadTree -- damaged --+
//                 |                                 |                   |
//                 | a change                        | found             |
//                 v                                 v                   v
//              DIRTY <-------- a change ------- LOADED           DAMAGED
//                 |  ^                             ^  ^                 |
//                 |  +-- CommitChanges fails       |  |                 |
//                 |      (changes kept)            |  +-- Revert -------+
//                 +------ CommitChanges -----------+      (reload succeeds)
//                 +------ Revert (reload) ---------+
//
//   LOADED or DIRTY -> DAMAGED: MarkFoundDamaged (a column unreadable at its
//   first use) or a subview found damaged while a commit marks the tree.
//   StartDiffLog turns later commits into diffs of the aside log; Revert
//   with full set leaves the log and reloads from the store alone.
#ifndef ENGINE_PERSIST_H_
#define ENGINE_PERSIST_H_

#include <cstdint>
#include <vector>

#include "column.h"
#include "commit.h"
#include "stored_sequence.h"
#include "values.h"

class c4_AsideLog;
class c4_HandlerSeq;
class c4_SpaceMap;
class c4_Strategy;
class c4_Stream;
class c4_View;

// The column owner of every stored column of its tree.
class c4_StoreManager final : public c4_TreeOwner {
 public:
  // mode: 0 read-only, 1 default (free-space reuse), 2 append only. In mode
  // 1 a space map is made. With ownsStore the manager deletes the store.
  c4_StoreManager(c4_Strategy& store, bool ownsStore, int mode);
  // Deletes the aside log; an owned store is deleted after every column of
  // the root has let go of its window.
  ~c4_StoreManager() override;
  c4_StoreManager(const c4_StoreManager&) = delete;
  c4_StoreManager& operator=(const c4_StoreManager&) = delete;

  // The byte store.
  c4_Strategy& Strategy() const override { return *store_; }
  c4_HandlerSeq* Root() const { return root_; }
  void SetRoot(c4_HandlerSeq* root) { root_ = root; }
  c4_AsideLog* DiffLog() const { return diffLog_; }
  int Mode() const { return mode_; }
  // The free-space map (mode 1 only), or null.
  const c4_SpaceMap* SpaceMap() const { return state_.spaceMap; }
  // Whether the last load met a damaged database (or an I/O error). The
  // root is then empty and every commit is refused until a load (a
  // rollback, or attaching the aside log the database needs) succeeds.
  bool LoadFailed() const { return loadFailed_; }
  // A column left unchecked by the load turned out damaged at its first
  // use and now reads empty: LoadFailed is set, so no commit writes it,
  // while the loaded root stays as it is for the views that hold it.
  void MarkFoundDamaged() override { loadFailed_ = true; }
  // Whether a sequence cut loose must still parse its nested rows: in mode
  // 1, until a commit has marked every place of the state on file, the
  // columns of a removed subtree are marked used only as they are parsed,
  // and a commit must not write over them. A damaged tree commits nothing.
  bool MarksPlacesOnDrop() const override {
    return mode_ == 1 && !treeMarked_ && !loadFailed_;
  }
  // Counts rows that a stored sequence of so many columns, nested of them
  // subview columns, is about to load from the store. Rows that no byte
  // backs (every column empty) still cost memory and time in the column
  // tables, so the rows loaded since the last LoadTree may reach 2^20 plus
  // eight per byte of the store; past that the tree is damaged (LoadFailed)
  // and the result is false, so a few bytes cannot make a load build
  // gigabytes of row tables. A row counts once, and once more per subview
  // column, which makes its table of rows at once (a sound store spends two
  // bytes of walk per row on it). A load that reads every value
  // (ReadsEveryValue) counts each row once per column: a column whose bytes
  // back its rows pays for them at eight per byte, and the rows of empty
  // columns cost as much as any.
  bool AdmitLoadedRows(int rows, int columns, int nested) override;
  // Makes AdmitLoadedRows count every value: the loads of a stream, which
  // check and copy the whole tree (old-format files, read eagerly, count
  // every value anyway).
  void ReadsEveryValue() { readsEveryValue_ = true; }
  // Counts the bytes of a nested sequence's walk, read after the sequence
  // was made. A nested walk lies in bytes of the store (or of the aside
  // log's), but a commit stores equal columns once, so the walks of a
  // subtree copied into other rows are read once per copy; a damaged store
  // can name one walk from the rows of every level and make a sequence per
  // name. The walks loaded since the last LoadTree may reach 2^16 bytes
  // plus eight times the store's length; past that the tree is damaged
  // (LoadFailed) and the result is false.
  bool AdmitLoadedWalk(int64_t bytes) override;

  // Switches the commit that runs when the root goes away; returns the
  // previous setting.
  bool EnableAutoCommit(bool flag);
  // CommitChanges(false) when auto-commit is on.
  void RunAutoCommit() override;
  // Commits the changes of the tree: into the aside log when one is attached
  // and full is false, else into the file. True exactly when the store's
  // error field is still 0 afterwards; false for a closed store, for a
  // read-only one without a log (or with full), and after a damaged load.
  bool CommitChanges(bool full);
  // Rolls back: the current root is cut loose (views on it keep an empty
  // sequence), a new root is made and loaded from the last commit. With full
  // the aside log is dropped. True when the store's error field is 0.
  bool Revert(bool full);
  // Whether later commits may go into a log kept in the tree of aside (the
  // manager of the storage that would keep it): false when aside is this
  // tree or keeps its own log, at any remove, in this tree: each log holds
  // its storage, so a circle would never be freed, and each commit would
  // write into the next.
  bool MayLogInto(c4_StoreManager& aside);
  // Diverts later commits into log, and reloads the tree through it. The
  // manager owns the log. REQUIRES: MayLogInto(*log->AsideManager()), and
  // the log's storage outlives it.
  void StartDiffLog(c4_AsideLog* log);

  // Finds the database in the store and points column at its table of
  // contents. False when there is none (the data start then moves to the
  // store's end, so a first commit appends behind existing bytes), and also
  // when the records are damaged or the store failed (see LoadFailed).
  bool LocateRoot(c4_Column& column);
  // Loads the root from the store. A store without a database loads as an
  // empty root. False when the database is damaged (see LoadFailed).
  bool LoadTree();

  // A new root sequence holding the database read from stream (its columns
  // point into a buffer that the root owns through its own manager), or
  // null when the stream holds no intact database. The caller takes the
  // first reference.
  static c4_HandlerSeq* ReadStream(c4_Stream& stream);
  // Writes root as a whole database in stream form; false when a stream
  // write failed.
  static bool WriteStream(c4_Stream& stream, c4_HandlerSeq& root);

  // ---- for columns ----
  // Marks a stored column's place used in the space map, when there is
  // one, and remembers it as a place of the committed state that an
  // unchanged rebuilt column can keep.
  void MarkSpaceUsed(int position, int length) override;
  bool HasAsideLog() const override { return diffLog_ != nullptr; }
  int DiffBase(int number) const override;
  bool ReplayDiff(int number, c4_Column& column) override;

  // An aside log kept in this manager's tree follows it to every new root
  // (a rollback of the aside storage). REQUIRES: log removes itself before
  // it goes away.
  void AddFollower(c4_AsideLog* log);
  void RemoveFollower(c4_AsideLog* log);

 private:
  // The bytes a load may read from: the store's, through its window when
  // it has one.
  int64_t LoadedLength() const;
  void ForgetCommittedState();
  // Appends the committed root walk to the aside log as its latest root.
  bool RecordRootInLog();
  // Cuts the current root loose and makes a fresh, empty one; false, the
  // old root kept, without memory for the new one.
  bool ReplaceRoot();
  // After a damaged load: an empty root, and LoadFailed.
  void MarkDamaged();
  // Takes the database that ends at found (a store position) as located,
  // pointing column at its table of contents.
  bool UseLocated(c4_Column& column, int found, int64_t length);
  // Loads the root from the database located, in either format.
  bool LoadFound(c4_Column& toc);
  // Loads the root from the located table of contents in toc.
  bool LoadLocated(c4_Column& toc);
  bool LoadOldFormat();

  c4_Strategy* store_;
  c4_HandlerSeq* root_;
  c4_AsideLog* diffLog_;
  c4_CommittedState state_;
  bool autoCommit_;
  int mode_;
  bool ownsStore_;
  bool loadFailed_;
  // Every placement of the state on file has been marked in the space map
  // (subviews parsed); cleared by every load.
  bool treeMarked_;
  // Where the column data of the database ends (its tail), -1 when there is
  // no database to check placements against.
  int64_t placementEnd_;
  std::vector<c4_AsideLog*> followers_;
  // Rows loaded since the last LoadTree (AdmitLoadedRows).
  int64_t loadedRows_;
  // Bytes of the nested walks loaded since the last LoadTree
  // (AdmitLoadedWalk).
  int64_t loadedWalkBytes_;
  bool readsEveryValue_;
};

// A view on the root sequence read from the whole stream, on a new empty
// sequence when the stream holds none (or stream is null).
c4_View LoadView(c4_Stream* stream);

#endif  // ENGINE_PERSIST_H_
