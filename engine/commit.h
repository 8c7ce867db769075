// The two-pass commit writer. The first pass decides where every changed
// column goes and builds the new table of contents (the root walk); the
// second writes the bytes. Nothing the previous commit still uses is
// overwritten before the one write that commits: the commit record. The
// same writer, with a full scan, produces the stream form of a database.
//
// Invariants of a commit:
//   (1) A commit cut at any instant leaves the store holding exactly the
//       previous state or exactly the new one.
//   (2) New bytes go only where the previous state has none: its live
//       columns, its table of contents and its tail stay marked used until
//       the commit record is written.
//   (3) When the tail moves, a skip record pointing back at the old tail
//       (or, in a first commit, at the data start) reaches the new end
//       before the commit record does.
//   (4) One sync makes every byte durable before the commit record, the one
//       write that commits; a second sync makes the record durable.
//   (5) Only after that are columns re-pointed, and the walk copy and the
//       space map of c4_CommittedState replaced: a failed commit keeps every
//       change in memory for a retry.
//   (6) The first pass decides every placement and writes nothing; the
//       second writes exactly what the first decided.
//   (7) No tree is written that its own store would refuse to load (the
//       rows are counted as a load counts them).
//
// The writer's states (CommitAll):
//
//   START --first pass: WriteSequence over the tree--> PLACED
//   PLACED --skip record and header (WriteRecord)--> GUARDED
//   GUARDED --second pass: WriteSequence, WriteColumn; Sync--> WRITTEN
//   WRITTEN --commit record (WriteRecord), Sync--> COMMITTED
//   COMMITTED --NotePlaces, re-point columns--> DONE
//   any state before COMMITTED --Fail--> FAILED (the store keeps the
//   previous state; a commit without change ends at PLACED)
#ifndef ENGINE_COMMIT_H_
#define ENGINE_COMMIT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "column.h"
#include "values.h"

class c4_AsideLog;
class c4_Column;
class c4_Handler;
class c4_HandlerSeq;
class c4_SpaceMap;
class c4_Strategy;

// What a persistence manager keeps between commits on behalf of the writer,
// describing the last committed (or loaded) state.
struct c4_CommittedState {
  c4_CommittedState();
  ~c4_CommittedState();
  c4_CommittedState(const c4_CommittedState&) = delete;
  c4_CommittedState& operator=(const c4_CommittedState&) = delete;

  // Mode 1 only, owned: the free space of that state (null otherwise).
  c4_SpaceMap* spaceMap;
  // A private copy of its table of contents.
  c4_Bytes rootWalk;
  // Where the columns of that state lie, by size: a dirty column whose
  // bytes equal one of them can keep that place.
  std::unordered_multimap<int, int> placements;
  // The same places, as PlaceKey (position, size).
  std::unordered_set<int64_t> places;
  // The place each hand-over of that state's commit took, in walk order: a
  // dirty column holding those bytes at the same turn is the same column
  // rebuilt unchanged.
  std::vector<int> turns;
  // Room kept behind columns seen growing at their end, so their next
  // growth is written in place: for such a column's place, PlaceKey
  // (position, size), the end of the bytes reserved behind it. The room is
  // marked used in spaceMap and holds no byte of the state. Mode 1 only.
  std::unordered_map<int64_t, int> growthRoom;
  // The aside diff each column was last loaded from or recorded into since
  // the last load of the tree. Only a hint: a column may have been replaced
  // since, so the writer compares contents before relying on it.
  std::unordered_map<const c4_Column*, int> diffOf;
  // The length the header at 0 was last written with, 0 when not known.
  int64_t headerLength;
  // Where the database's bytes end, relative to the data start: 0 when the
  // store holds none yet. Bytes from here to the store's end belong to no
  // commit (they follow a skip record, or remain from a cut commit).
  int64_t databaseEnd;
};

// The key of a stored place in c4_CommittedState::places and growthRoom.
inline int64_t PlaceKey(int position, int size) {
  return int64_t(uint64_t(uint32_t(position)) << 32 | uint32_t(size));
}

// Parses every subview column of the whole tree (described or not), so
// every nested sequence exists and every stored placement has been read.
void LoadEveryNestedSequence(c4_HandlerSeq& sequence);
// Makes every handler of the whole tree let go of the store's window, so
// the window can be rebuilt.
void ReleaseMappedColumns(c4_HandlerSeq& root);

class c4_CommitWriter final : public c4_ColumnWriter {
 public:
  // mode: 0 read-only, 1 default, 2 append only. log: commits go into the
  // aside log instead of the file (or null). fullScan: write every column
  // contiguously (a save to a stream). owner: the owner of the tree's
  // columns (its persistence manager), through which stored bytes are read
  // back (null for a stream save). The writer owns none of them. REQUIRES: they
  // outlive the writer.
  c4_CommitWriter(c4_Strategy& store, bool fullScan, int mode, c4_AsideLog* log,
                  c4_ColumnOwner* owner);
  ~c4_CommitWriter();
  c4_CommitWriter(const c4_CommitWriter&) = delete;
  c4_CommitWriter& operator=(const c4_CommitWriter&) = delete;

  // Runs one commit (state from the manager) or one stream save (state
  // null, full scan). Returns true when the new state is committed or there
  // was nothing to commit. On false the store's error field is non-zero, no
  // committed byte was touched, every column keeps its data and dirty flag,
  // and state still describes the previous commit, so a retry after the
  // fault clears writes it all. A commit that failed before its commit
  // record was sent also cut the store back to its old length; one that
  // failed later may have landed after all, so the state's space map then
  // also counts what it wrote as used.
  bool CommitAll(c4_HandlerSeq& root, c4_CommittedState* state);

  // ---- for the handlers' column writers ----

  // Hands one column over: writes its size and placement into the current
  // walk, allocating (first pass) or writing (second pass) it when changed.
  // Returns whether the column counts as changed.
  bool WriteColumn(c4_Column& column) override;
  // Appends a variable-length integer to the current walk column (nothing
  // when none is installed, as in the second pass).
  void PutNumber(int value) override;
  // Appends length bytes to the current walk column.
  void PutBytes(const void* data, int length);
  // Makes column (or null) the target of PutNumber and PutBytes; returns the
  // previous target.
  c4_Column* SwapWalkColumn(c4_Column* column) override;
  // Writes the walk of sequence (with its structure text for the root) and
  // hands over the columns of every described field in field order.
  void WriteSequence(c4_HandlerSeq& sequence, bool withStructure) override;
  // Whether every column is written (a save to a stream).
  bool IsFullScan() const override { return fullScan_; }
  // Whether the placement is being decided (rather than written).
  bool IsFirstPass() const override { return firstPass_; }

 private:
  // The placement decided for one hand-over in the first pass.
  struct Decision {
    int position;
    int size;
    bool write;      // the bytes go to the store in the second pass
    bool repoint;    // the column takes this place once the commit lands
    int writeFrom;   // the bytes in front of this offset are stored already
    int reserveEnd;  // the end of the room kept behind the column, or 0
  };
  // A column written in the second pass, re-pointed once the commit lands.
  struct Written {
    c4_Column* column;
    int position;
    int size;
  };

  // Whether the column holds exactly the bytes stored at position.
  bool SameBytes(c4_Column& column, int position);
  // A position of the last committed state holding exactly the column's
  // bytes, or 0.
  int StoredCopyOf(c4_Column& column);
  // Whether the column's first length bytes equal the bytes stored at
  // position. REQUIRES: length <= the column's size.
  bool StartsWithStoredBytes(c4_Column& column, int position, int length);
  // For a changed column that only grew past the bytes of its stored place:
  // places it there when the growth fits behind it (in its room or in free
  // space), filling decision, and returns true. Otherwise returns false,
  // with room set to the room to keep behind it wherever it goes (0 for a
  // column that changed elsewhere).
  bool PlaceGrowth(c4_Column& column, Decision& decision, int& room);
  // The room kept behind the state's place (position, size), which a
  // column keeping that place carries on; 0 for none. Taken once only.
  int TakeRoom(int position, int size);
  // Rebuilds the state's places and rooms from this commit's decisions.
  void NotePlaces(c4_CommittedState& state) const;
  // NotePlaces past the clearing; may throw std::bad_alloc.
  void NoteEveryPlace(c4_CommittedState& state) const;
  void Drain();
  // Marks the commit as failed; nothing more is written.
  bool Fail();
  void Reserve(int64_t position, int64_t length);
  void WriteRecord(int64_t position, const t4_byte* record);
  // Flushes and syncs; true when the store's error field is still 0.
  bool Sync();
  // After a failed commit that may have grown the store past fileEnd (a
  // full disk): cuts the store back to fileEnd, or where it cannot, ends it
  // with a skip record back to databaseEnd, so the previous tail is still
  // found.
  void GiveBackGrownEnd(int64_t fileEnd, int64_t databaseEnd);
  bool CommitToFile(c4_HandlerSeq& root, c4_CommittedState& state,
                    c4_Column& walk, const c4_Bytes& walkBytes);

  c4_Strategy& store_;
  c4_Column* walkColumn_;
  c4_AsideLog* log_;
  c4_ColumnOwner* owner_;
  // Changed columns are allocated in the old map; every live column of the
  // new state is marked in the new map. Outside mode 1 they are one object.
  c4_SpaceMap* oldMap_;
  c4_SpaceMap* newMap_;
  bool ownsOldMap_;
  bool firstPass_;
  // Rows of the new tree as a load of it counts them (first pass).
  int64_t loadedRows_;
  bool fullScan_;
  bool failed_;
  int mode_;
  c4_CommittedState* state_;
  std::vector<Decision> decisions_;
  size_t nextDecision_;
  std::vector<Written> written_;
  // Stored places that dirty columns kept in this commit (StoredCopyOf).
  std::unordered_set<int> keptPlaces_;
  // The rooms of the last committed state not taken in this commit.
  std::unordered_map<int64_t, int> room_;
  // Empty columns written in place of a column whose letter is not its
  // item's (see WriteSequence), one per sequence and column, made in the
  // first pass and handed over again in the second: their columns are
  // decided, written and re-pointed like any other, so they live as long
  // as the writer.
  std::map<std::pair<const c4_HandlerSeq*, int>, std::unique_ptr<c4_Handler>>
      standIns_;
  // The store's length from the data start when the commit began.
  int64_t storeEnd_;
  t4_byte* windowStart_;
  t4_byte* windowCursor_;
  t4_byte* windowLimit_;
  t4_byte buffer_[512];
};

#endif  // ENGINE_COMMIT_H_
