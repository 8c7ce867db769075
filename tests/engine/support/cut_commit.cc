/*
 * Crash images are what the store holds, what it has synced, and the synced bytes plus each
 * pending write alone. Each image is reopened in turn and rendered.
 */
#include "support/cut_commit.h"

std::vector<Bytes> CrashImages(const MemoryStore& store) {
  std::vector<Bytes> images = {store.Contents(), store.Synced()};
  for (size_t k = 0; k < store.PendingWrites(); ++k)
    images.push_back(store.SyncedPlusOne(k));
  return images;
}

::testing::AssertionResult EveryCrashImageOpensAs(
    const MemoryStore& store, int mode,
    const std::function<std::string(c4_Storage&)>& render,
    const std::string& previous, const std::string& wanted) {
  const std::vector<Bytes> images = CrashImages(store);
  for (size_t k = 0; k < images.size(); ++k) {
    c4_Storage reopened(*new MemoryStore(images[k]), true, mode);
    // Damage fails the check at once, before rendering, naming the image's index among all of
    // them.
    if (reopened.IsDamaged())
      return ::testing::AssertionFailure()
             << "crash image " << k << " of " << images.size()
             << " opens damaged";
    const std::string got = render(reopened);
    // A render equal to neither the state before the commit nor the one it aimed at means the
    // commit landed only in part.
    if (got != previous && got != wanted)
      return ::testing::AssertionFailure()
             << "crash image " << k << " of " << images.size()
             << " opens to a mixed state";
  }
  return ::testing::AssertionSuccess();
}
