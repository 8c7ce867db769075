// The owner a stored column needs, standing for a database read straight
// from its byte store: no aside log, no space map, nothing committed. The
// column tests bind their columns to it, so they need no persistence
// manager.
#ifndef TESTS_ENGINE_SUPPORT_STORE_OWNER_H_
#define TESTS_ENGINE_SUPPORT_STORE_OWNER_H_

#include "column.h"

class StoreOwner final : public c4_ColumnOwner {
 public:
  explicit StoreOwner(c4_Strategy& store) : store_(store) {}

  c4_Strategy& Strategy() const override { return store_; }
  void MarkSpaceUsed(int, int) override {}
  bool HasAsideLog() const override { return false; }
  int DiffBase(int) const override { return -1; }
  bool ReplayDiff(int, c4_Column&) override { return false; }
  void MarkFoundDamaged() override {}

 private:
  c4_Strategy& store_;
};

#endif  // TESTS_ENGINE_SUPPORT_STORE_OWNER_H_
