// The persistence manager of one stored tree: owns the byte store when asked
// to, knows the root sequence, loads it (new format through the root walk,
// old format through a small buffered reader), commits it through a commit
// writer, rolls back by reloading, and can divert commits into an aside log
// (c4_DiffLog) kept in another storage. Also whole-tree load from and save
// to streams.
#ifndef ENGINE_PERSIST_H
#define ENGINE_PERSIST_H

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "commit.h"
#include "values.h"

class c4_Column;
class c4_DiffLog;
class c4_HandlerSeq;
class c4_SpaceMap;
class c4_Storage;
class c4_Strategy;
class c4_Stream;
class c4_View;

class c4_StoreManager {
 public:
  // mode: 0 read-only, 1 default (free-space reuse), 2 append only. In mode
  // 1 a space map is made. With ownsStore the manager deletes the store.
  c4_StoreManager(c4_Strategy& store, bool ownsStore, int mode);
  // Deletes the aside log; an owned store is deleted after every column of
  // the root has let go of its window.
  ~c4_StoreManager();
  c4_StoreManager(const c4_StoreManager&) = delete;
  c4_StoreManager& operator=(const c4_StoreManager&) = delete;

  // The byte store.
  c4_Strategy& Strategy() const { return *_store; }
  c4_HandlerSeq* Root() const { return _root; }
  void SetRoot(c4_HandlerSeq* root) { _root = root; }
  c4_DiffLog* DiffLog() const { return _diffLog; }
  int Mode() const { return _mode; }
  // The free-space map (mode 1 only), or null.
  const c4_SpaceMap* SpaceMap() const { return _state.spaceMap; }
  // Whether the last load met a damaged database (or an I/O error). The
  // root is then empty and every commit is refused until a load (a
  // rollback, or attaching the aside log the database needs) succeeds.
  bool LoadFailed() const { return _loadFailed; }
  // A column left unchecked by the load turned out damaged at its first
  // use and now reads empty: LoadFailed is set, so no commit writes it,
  // while the loaded root stays as it is for the views that hold it.
  void MarkFoundDamaged() { _loadFailed = true; }
  // Counts rows that a stored sequence is about to load from the store.
  // Rows that no byte backs (every column empty) still cost memory and time
  // in the column tables, so the rows loaded since the last LoadTree may
  // reach 2^20 plus eight per byte of the store; past that the tree is
  // damaged (LoadFailed) and the result is false, so a few bytes cannot
  // make a load build gigabytes of row tables.
  bool AdmitLoadedRows(int rows);

  // Switches the commit that runs when the root goes away; returns the
  // previous setting.
  bool EnableAutoCommit(bool flag);
  // CommitChanges(false) when auto-commit is on.
  void RunAutoCommit();
  // Commits the changes of the tree: into the aside log when one is attached
  // and full is false, else into the file. True exactly when the store's
  // error field is still 0 afterwards; false for a closed store, for a
  // read-only one without a log (or with full), and after a damaged load.
  bool CommitChanges(bool full);
  // Rolls back: the current root is cut loose (views on it keep an empty
  // sequence), a new root is made and loaded from the last commit. With full
  // the aside log is dropped. True when the store's error field is 0.
  bool Revert(bool full);
  // Diverts later commits into a log kept in aside, and reloads the tree
  // through it. The manager owns the log. REQUIRES: aside outlives the log.
  // False, nothing changed, when aside is this tree or keeps its own log,
  // at any remove, in this tree: each log holds its storage, so a circle
  // would never be freed, and each commit would write into the next.
  bool StartDiffLog(c4_Storage& aside);

  // Finds the database in the store and points column at its table of
  // contents. False when there is none (the data start then moves to the
  // store's end, so a first commit appends behind existing bytes), and also
  // when the records are damaged or the store failed (see LoadFailed).
  bool LocateRoot(c4_Column& column);
  // Loads the root from the store. A store without a database loads as an
  // empty root. False when the database is damaged (see LoadFailed).
  bool LoadTree();

  // ---- old-format reader, for the handlers' old layouts ----
  // The next variable-length integer of the old table of contents (0 when
  // it runs out or is damaged, with LoadFailed set).
  int OldFetchNumber();
  // Reads a size and, when it is above 0, a position into column.
  void OldReadLocation(c4_Column& column);
  // Reads length bytes at the reader's position into buffer; the count read.
  int OldReadChunk(void* buffer, int length);

  // A new root sequence holding the database read from stream (its columns
  // point into a buffer that the root owns through its own manager), or
  // null when the stream holds no intact database. The caller takes the
  // first reference.
  static c4_HandlerSeq* ReadStream(c4_Stream& stream);
  // Writes root as a whole database in stream form; false when a stream
  // write failed.
  static bool WriteStream(c4_Stream& stream, c4_HandlerSeq& root);

  // ---- for columns ----
  // A stored column was placed at [position, position + length): marks it
  // used in the space map, when there is one, and remembers it as a place
  // of the committed state that an unchanged rebuilt column can keep.
  void MarkSpaceUsed(int position, int length);
  // The base position of aside diff number, or -1 when there is no such
  // diff (or no aside log).
  int DiffBase(int number) const;
  // Applies the changes of aside diff number to column; false when the diff
  // does not fit the column.
  bool ReplayDiff(int number, c4_Column& column);
  // The aside diff that column was last loaded from or recorded into since
  // the last load of the tree, or -1. Only a hint: the column may have been
  // replaced since, so callers compare contents before relying on it.
  int DiffOf(const c4_Column& column) const;
  void NoteDiffOf(const c4_Column& column, int number);

  // An aside log kept in this manager's tree follows it to every new root
  // (a rollback of the aside storage). REQUIRES: log removes itself before
  // it goes away.
  void AddFollower(c4_DiffLog* log);
  void RemoveFollower(c4_DiffLog* log);

 private:
  void ForgetCommittedState();
  // Appends the committed root walk to the aside log as its latest root.
  bool RecordRootInLog();
  // Cuts the current root loose and makes a fresh, empty one.
  void ReplaceRoot();
  // After a damaged load: an empty root, and LoadFailed.
  void MarkDamaged();
  // Loads the root from the located table of contents in toc.
  bool LoadLocated(c4_Column& toc);
  bool LoadOldFormat();

  c4_Strategy* _store;
  c4_HandlerSeq* _root;
  c4_DiffLog* _diffLog;
  c4_CommittedState _state;
  bool _autoCommit;
  int _mode;
  bool _ownsStore;
  bool _loadFailed;
  // Every placement of the state on file has been marked in the space map
  // (subviews parsed); cleared by every load.
  bool _treeMarked;
  // Where the column data of the database ends (its tail), -1 when there is
  // no database to check placements against.
  int64_t _placementEnd;
  std::unordered_map<const c4_Column*, int> _replayed;
  std::vector<c4_DiffLog*> _followers;
  t4_byte* _oldBuffer;
  const t4_byte* _oldRead;
  const t4_byte* _oldEnd;
  int64_t _oldFilePosition;
  // Rows loaded since the last LoadTree (AdmitLoadedRows).
  int64_t _loadedRows;
};

// The aside log: commits of another storage, kept as rows of the view
// "_C[_O:I,_D[_K:I,_R:I,_B:B]]" of the aside storage. Each row of _C is one
// recorded column (a diff): _O its position in the database file when it was
// recorded, _D the entries applied in order (_K bytes to step over, _R bytes
// to insert (> 0) or remove (< 0), _B bytes to write).
class c4_DiffLog {
 public:
  // Shares aside's root and adds (or reshapes) the diffs view there; when
  // aside is rolled back the log moves to its new root.
  explicit c4_DiffLog(c4_Storage& aside);
  ~c4_DiffLog();
  c4_DiffLog(const c4_DiffLog&) = delete;
  c4_DiffLog& operator=(const c4_DiffLog&) = delete;

  // Appends an empty diff; returns its number.
  int NewId();
  // Makes diff number hold the whole contents of column, based at the
  // column's position.
  void RecordColumn(int number, c4_Column& column);
  // Appends one entry to the scratch entries view.
  void AppendEntry(int skip, int resize, const c4_Bytes& bytes);
  // Number of diffs.
  int Count() const;
  // Whether diff number rewrites a whole column with exactly column's bytes.
  bool Holds(int number, c4_Column& column) const;
  // _O of diff number. REQUIRES: 0 <= number < Count().
  int BasePosition(int number) const;
  // Applies diff number's entries to column; false (column unchanged past
  // the first bad entry) when an entry reaches outside the column.
  bool ApplyTo(int number, c4_Column& column) const;
  // The bytes of the last recorded root walk into out; false when the log
  // holds none.
  bool LatestRoot(c4_Bytes& out) const;
  // Moves the log to root, the aside storage's new root sequence.
  void FollowRoot(c4_HandlerSeq* root);
  // The manager of the storage that keeps the log.
  c4_StoreManager* AsideManager() const { return _asideManager; }

 private:
  c4_StoreManager* _asideManager;
  c4_Storage* _aside;
  c4_View* _diffs;
  c4_View* _entries;
};

#endif  // ENGINE_PERSIST_H
