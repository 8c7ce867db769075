// Temporary rows: the private one-row views that `vb::row create` and
// `vb::cursor create` without a path make, one per slot. A slot is named by
// the path text "_._!N._" and lives while a path holds it.
#ifndef BINDING_TEMPROWS_H_
#define BINDING_TEMPROWS_H_

#include <vector>

#include "vb/description.h"
#include "vb/property.h"
#include "vb/storage.h"
#include "vb/strategy.h"
#include "vb/values.h"
#include "vb/view.h"

class TempRows {
 public:
  // Slot 0 is never handed out.
  TempRows();
  TempRows(const TempRows&) = delete;
  TempRows& operator=(const TempRows&) = delete;

  // The text of a new temporary path ("_._!N._"), its slot claimed.
  c4_String ClaimTempRowSlot();
  // The private view of temporary slot, null when slot is not claimed.
  const c4_View* TempView(int slot) const;
  // A path resolved to temporary slot holds it; the last release frees it.
  void HoldTempSlot(int slot);
  void ReleaseTempSlot(int slot);

 private:
  // Per temporary slot: how many paths hold it (0: free); slot 0 unused.
  std::vector<int> tempHolders_;
  std::vector<c4_View> tempViews_;
};

#endif  // BINDING_TEMPROWS_H_
