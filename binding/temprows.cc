// Temporary-row slots; see temprows.h.
#include "temprows.h"

#include <cassert>
#include <cstdio>

// The constructor fills slot 0 as a never-claimed placeholder, so every claimed slot number is 1
// or more and 0 can serve as "no slot".
TempRows::TempRows() {
  tempHolders_.push_back(0);
  tempViews_.push_back(c4_View());
}

c4_String TempRows::ClaimTempRowSlot() {
  int slot = 1;
  while (slot < int(tempHolders_.size()) && tempHolders_[slot] != 0) ++slot;
  if (slot == int(tempHolders_.size())) {
    tempHolders_.push_back(0);
    tempViews_.push_back(c4_View());
  }
  // Claimed by this hold until the path made on the text takes its own.
  tempHolders_[slot] = 1;
  // A reused slot starts with a fresh view, so nothing of its previous holder's row remains.
  tempViews_[slot] = c4_View();
  char text[32];
  snprintf(text, sizeof text, "_._!%d._", slot);
  return c4_String(text);
}

const c4_View* TempRows::TempView(int slot) const {
  if (slot <= 0 || slot >= int(tempHolders_.size()) || tempHolders_[slot] == 0)
    return nullptr;
  return &tempViews_[slot];
}

void TempRows::HoldTempSlot(int slot) {
  assert(slot > 0 && slot < int(tempHolders_.size()));
  ++tempHolders_[slot];
}

void TempRows::ReleaseTempSlot(int slot) {
  if (slot <= 0 || slot >= int(tempHolders_.size()) || tempHolders_[slot] == 0)
    return;
  // The last release drops the view, freeing its rows while the slot waits for reuse.
  if (--tempHolders_[slot] == 0) tempViews_[slot] = c4_View();
}
