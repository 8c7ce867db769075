// What the persistence manager and the commit writer need of an aside log:
// diffs that each rewrite one column, numbered in the order they were made,
// and the root walk recorded last. The log that keeps them as rows of
// another storage (c4_DiffLog) stands above the storages; this interface
// lets the layers below it use one without knowing how it is kept.
#ifndef ENGINE_ASIDELOG_H_
#define ENGINE_ASIDELOG_H_

#include "values.h"

class c4_Column;
class c4_HandlerSeq;
class c4_StoreManager;

class c4_AsideLog {
 public:
  virtual ~c4_AsideLog() = default;

  // Appends an empty diff; returns its number.
  virtual int NewId() = 0;
  // Makes diff number hold the whole contents of column, based at the
  // column's position. REQUIRES: 0 <= number < Count().
  virtual void RecordColumn(int number, c4_Column& column) = 0;
  // Number of diffs.
  virtual int Count() const = 0;
  // Whether diff number rewrites a whole column with exactly column's
  // bytes. REQUIRES: 0 <= number < Count().
  virtual bool Holds(int number, c4_Column& column) const = 0;
  // The position diff number was based at, 0 when it needs no base bytes,
  // -1 for none. REQUIRES: 0 <= number < Count().
  virtual int BasePosition(int number) const = 0;
  // Applies diff number's entries to column; false (column unchanged past
  // the first bad entry) when an entry reaches outside the column.
  // REQUIRES: 0 <= number < Count().
  virtual bool ApplyTo(int number, c4_Column& column) const = 0;
  // The bytes of the last recorded root walk into out; false when the log
  // holds none.
  virtual bool LatestRoot(c4_Bytes& out) const = 0;
  // Moves the log to root, the keeping storage's new root sequence.
  virtual void FollowRoot(c4_HandlerSeq* root) = 0;
  // The manager of the storage that keeps the log.
  virtual c4_StoreManager* AsideManager() const = 0;
};

#endif  // ENGINE_ASIDELOG_H_
