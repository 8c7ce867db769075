// The aside log: the commits of one storage kept as rows of another, so a
// database can be changed without touching its file.
#ifndef ENGINE_DIFFLOG_H_
#define ENGINE_DIFFLOG_H_

#include "asidelog.h"
#include "values.h"

class c4_Column;
class c4_HandlerSeq;
class c4_Storage;
class c4_StoreManager;
class c4_View;

// The aside log: commits of another storage, kept as rows of the view
// "_C[_O:I,_D[_K:I,_R:I,_B:B]]" of the aside storage. Each row of _C is one
// recorded column (a diff): _O its position in the database file when it was
// recorded, _D the entries applied in order (_K bytes to step over, _R bytes
// to insert (> 0) or remove (< 0), _B bytes to write).
class c4_DiffLog final : public c4_AsideLog {
 public:
  // Shares aside's root and adds (or reshapes) the diffs view there; when
  // aside is rolled back the log moves to its new root.
  explicit c4_DiffLog(c4_Storage& aside);
  ~c4_DiffLog() override;
  c4_DiffLog(const c4_DiffLog&) = delete;
  c4_DiffLog& operator=(const c4_DiffLog&) = delete;

  // Appends an empty diff; returns its number.
  int NewId() override;
  // Makes diff number hold the whole contents of column, based at the
  // column's position.
  void RecordColumn(int number, c4_Column& column) override;
  // Appends one entry to the scratch entries view.
  void AppendEntry(int skip, int resize, const c4_Bytes& bytes);
  // Number of diffs.
  int Count() const override;
  // Whether diff number rewrites a whole column with exactly column's bytes.
  bool Holds(int number, c4_Column& column) const override;
  // _O of diff number. REQUIRES: 0 <= number < Count().
  int BasePosition(int number) const override;
  // Applies diff number's entries to column; false (column unchanged past
  // the first bad entry) when an entry reaches outside the column.
  bool ApplyTo(int number, c4_Column& column) const override;
  // The bytes of the last recorded root walk into out; false when the log
  // holds none.
  bool LatestRoot(c4_Bytes& out) const override;
  // Moves the log to root, the aside storage's new root sequence.
  void FollowRoot(c4_HandlerSeq* root) override;
  // The manager of the storage that keeps the log.
  c4_StoreManager* AsideManager() const override { return asideManager_; }

 private:
  c4_StoreManager* asideManager_;
  c4_Storage* aside_;
  c4_View* diffs_;
  c4_View* entries_;
};

#endif  // ENGINE_DIFFLOG_H_
