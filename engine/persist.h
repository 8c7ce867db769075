// The persistence manager of one stored tree: owns the byte store when asked
// to, knows the root sequence, loads and commits it, and can divert commits
// into an aside log kept in another storage.
#ifndef ENGINE_PERSIST_H
#define ENGINE_PERSIST_H

#include "values.h"

class c4_Column;
class c4_DiffLog;
class c4_HandlerSeq;
class c4_SpaceMap;
class c4_Strategy;

class c4_StoreManager {
 public:
  // mode: 0 read-only, 1 default (free-space reuse), 2 append only.
  c4_StoreManager(c4_Strategy& store, bool ownsStore, int mode);
  ~c4_StoreManager();
  c4_StoreManager(const c4_StoreManager&) = delete;
  c4_StoreManager& operator=(const c4_StoreManager&) = delete;

  c4_Strategy& Strategy() const { return _store; }
  c4_HandlerSeq* Root() const { return _root; }
  c4_DiffLog* DiffLog() const { return _diffLog; }
  int Mode() const { return _mode; }

  // For columns: marks [position, position + length) used in the space map
  // when there is one.
  void MarkSpaceUsed(int position, int length);
  // The base position of aside diff number, or -1 when there is no such
  // diff (or no aside log).
  int DiffBase(int number) const;
  // Applies the changes of aside diff number to column; false when the diff
  // does not fit the column.
  bool ReplayDiff(int number, c4_Column& column);

 private:
  c4_SpaceMap* _spaceMap;
  c4_Strategy& _store;
  c4_HandlerSeq* _root;
  c4_DiffLog* _diffLog;
  c4_Bytes _rootWalk;
  bool _autoCommit;
  int _mode;
  bool _ownsStore;
  t4_byte* _oldBuffer;
  const t4_byte* _oldRead;
  const t4_byte* _oldEnd;
  int _oldFilePosition;
};

#endif  // ENGINE_PERSIST_H
