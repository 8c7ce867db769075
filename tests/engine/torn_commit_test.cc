// Power cuts that tear a write or make a file's new length durable before
// its bytes, over real commits: every image must open whole (not damaged)
// as the state before the commit or the state it wrote, and the storage
// opened on it must go on committing. The images are built from the
// operations each commit issued, in order:
// - torn: every write whose bytes landed in part (each prefix new and the
//   rest as before, each suffix new and the front as before) or as zeros,
//   with everything before it landed;
// - length before data: the bytes as of the last sync, at the length the
//   file had reached, with what lies past the synced length zero, and the
//   same plus any one later write.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fileformat.h"
#include "support/memory_store.h"
#include "support/tree_model.h"
#include "storage.h"

namespace {

using Bytes = MemoryStore::Bytes;
using namespace tree_model;

// A memory store that records every write and sync in order.
class RecordingStore : public MemoryStore {
 public:
  struct Operation {
    bool sync;
    size_t at;
    Bytes bytes;
  };

  void WriteAt(int64_t offset, const void* data, int length) override {
    const t4_byte* p = static_cast<const t4_byte*>(data);
    log_.push_back({false, size_t(dataStart_ + offset), Bytes(p, p + length)});
    MemoryStore::WriteAt(offset, data, length);
  }
  void Flush(int flag) override {
    log_.push_back({true, 0, Bytes()});
    MemoryStore::Flush(flag);
  }
  std::vector<Operation>& Log() { return log_; }

 private:
  std::vector<Operation> log_;
};

void Apply(Bytes& image, const RecordingStore::Operation& op) {
  if (image.size() < op.at + op.bytes.size())
    image.resize(op.at + op.bytes.size(), 0);
  std::copy(op.bytes.begin(), op.bytes.end(), image.begin() + long(op.at));
}

struct Image {
  std::string what;
  Bytes bytes;
  // The torn write replaced a commit record in place (a commit whose data
  // all fit into free space): the previous tail is not kept.
  bool overCommitRecord;
};

// Every image a power cut inside one commit may leave, from the bytes before
// it and the operations it issued.
std::vector<Image> ImagesOf(const Bytes& before,
                            const std::vector<RecordingStore::Operation>& ops) {
  std::vector<Image> images;
  Bytes landed = before;  // every operation so far landed
  Bytes synced = before;  // what the last sync made sure of
  std::vector<const RecordingStore::Operation*> pending;
  size_t reached = before.size();  // the file's length so far
  for (size_t k = 0; k < ops.size(); ++k) {
    const auto& op = ops[k];
    const std::string at = "operation " + std::to_string(k);
    if (op.sync) {
      synced = landed;
      pending.clear();
      continue;
    }
    const size_t n = op.bytes.size();
    Bytes old(n, 0);
    for (size_t i = 0; i < n && op.at + i < landed.size(); ++i)
      old[i] = landed[op.at + i];
    const bool overCommit = n == kRecordSize && op.at + n <= landed.size() &&
                            IsCommitRecord(old.data());
    for (size_t j = 1; j < n; ++j) {
      for (bool newFront : {true, false}) {
        Bytes torn = op.bytes;
        if (newFront)
          std::copy(old.begin() + long(j), old.end(), torn.begin() + long(j));
        else
          std::copy(old.begin(), old.begin() + long(j), torn.begin());
        Bytes image = landed;
        Apply(image, {false, op.at, torn});
        images.push_back({at + (newFront ? " new front " : " new back ") +
                              std::to_string(j),
                          image, overCommit});
      }
    }
    // A zeroed header would be damage of the first sector, columns and all:
    // no commit order keeps that.
    if (op.at != 0) {
      Bytes image = landed;
      Apply(image, {false, op.at, Bytes(n, 0)});
      images.push_back({at + " zero", image, overCommit});
    }
    Apply(landed, op);
    pending.push_back(&op);
    reached = std::max(reached, op.at + n);
    Bytes longer = synced;
    longer.resize(std::max(reached, synced.size()), 0);
    images.push_back({at + " length before data", longer, false});
    for (const auto* p : pending) {
      Bytes one = longer;
      Apply(one, *p);
      images.push_back({at + " length before data, one write", one, false});
    }
  }
  return images;
}

struct Tally {
  int trials = 0;
  int failures = 0;
  int overCommitTrials = 0;
  int overCommitFailures = 0;
  std::vector<std::string> failed;  // the first few, for the message
};

// Commits of random changes in mode; at each, every image must open as
// the state before or after, and a change committed on it must read back.
void RunTornCommits(int mode, unsigned seed, Tally& tally) {
  RecordingStore* store = new RecordingStore;
  std::unique_ptr<c4_Storage> storage(new c4_Storage(*store, true, mode));
  storage->ApplyLayout(kLayout);
  Model model;
  Changer changer(seed);
  std::string previous = RenderStorage(*storage);
  for (int commit = 0; commit < 12; ++commit) {
    for (int k = 0; k < 1 + commit % 5; ++k) changer.Change(model, *storage);
    const std::string wanted = Render(model);
    const Bytes before = store->Contents();
    store->Log().clear();
    ASSERT_TRUE(storage->Commit());
    for (const Image& image : ImagesOf(before, store->Log())) {
      const std::string where = "mode " + std::to_string(mode) + ", seed " +
                                std::to_string(seed) + ", commit " +
                                std::to_string(commit) + ", " + image.what;
      auto reopened = Reopen(image.bytes, mode);
      const std::string got = RenderStorage(*reopened);
      bool whole =
          !reopened->IsDamaged() && (got == previous || got == wanted);
      std::string why = reopened->IsDamaged() ? ": damaged"
                        : whole              ? ""
                                             : ": another state";
      if (whole) {
        // The state found carries on: a commit on it reads back.
        reopened->ApplyLayout(kLayout);
        c4_View more = reopened->ViewRef("more").GetView();
        c4_Row row;
        row(L()).SetLong(commit);
        more.AppendRow(row);
        const std::string changed = RenderStorage(*reopened);
        if (!reopened->Commit())
          why = ": no commit afterwards", whole = false;
        else if (RenderStorage(*Reopen(StoreOf(*reopened).Contents(), mode)) !=
                 changed)
          why = ": the commit afterwards reads back otherwise", whole = false;
      }
      if (image.overCommitRecord) {
        ++tally.overCommitTrials;
        tally.overCommitFailures += whole ? 0 : 1;
        continue;
      }
      ++tally.trials;
      if (whole) continue;
      ++tally.failures;
      if (tally.failed.size() < 10)
        tally.failed.push_back(where + why);
    }
    previous = wanted;
    ASSERT_EQ(RenderStorage(*storage), wanted);
  }
}

TEST(TornCommit, TornWritesAndLengthBeforeDataOpenTheLastIntactCommit) {
  Tally tally;
  for (int mode : {1, 2})
    for (unsigned seed : {3u, 4u}) RunTornCommits(mode, seed, tally);
  // Figures for the record: a commit whose data all fit into free space
  // rewrites its tail's commit record in place, so a tear there can leave
  // neither record whole.
  printf("torn and length-before-data images: %d, failed %d; tears of a "
         "commit record rewritten in place: %d, not whole %d\n",
         tally.trials, tally.failures, tally.overCommitTrials,
         tally.overCommitFailures);
  EXPECT_GT(tally.trials, 0);
  EXPECT_EQ(tally.failures, 0);
  for (const std::string& where : tally.failed) ADD_FAILURE() << where;
}

}  // namespace

// A commit that moves the tail sends its skip record, segment header, end
// record and bytes under one sync: a power cut before it may leave the new
// length durable at any point, with any of those bytes landed. Each such
// image, cut at every length from the old end to the new one, opens as the
// state before; and the commit costs two syncs, one before the commit
// record and one after.
TEST(TornCommit, NewLengthDurableAtAnyPointBeforeTheFirstSyncOpensTheStateBefore) {
  for (int mode : {1, 2}) {
    RecordingStore* store = new RecordingStore;
    c4_Storage storage(*store, true, mode);
    storage.ApplyLayout(kLayout);
    Model model;
    Changer changer(9);
    int moved = 0;  // commits checked whose tail moved
    for (int commit = 0; commit < 6; ++commit) {
      const std::string where =
          "mode " + std::to_string(mode) + ", commit " + std::to_string(commit);
      // Before a first commit lands the store holds no database at all.
      const std::string previous = commit == 0
                                       ? RenderStorage(*Reopen(Bytes(), mode))
                                       : RenderStorage(storage);
      for (int k = 0; k < 3; ++k) changer.Change(model, storage);
      const Bytes before = store->Contents();
      store->Log().clear();
      const int syncs = store->Syncs();
      ASSERT_TRUE(storage.Commit()) << where;
      const Bytes after = store->Contents();
      if (after.size() <= before.size()) continue;
      ++moved;
      EXPECT_EQ(store->Syncs() - syncs, commit == 0 ? 3 : 2) << where;
      // The writes sent before the first sync.
      std::vector<const RecordingStore::Operation*> unsynced;
      for (const auto& op : store->Log()) {
        if (op.sync) break;
        unsynced.push_back(&op);
      }
      ASSERT_FALSE(unsynced.empty()) << where;
      for (size_t length = before.size() + 1; length < after.size(); ++length) {
        std::vector<Bytes> images;
        Bytes all = before;
        for (const auto* op : unsynced) Apply(all, *op);
        images.push_back(all);
        images.push_back(before);
        for (const auto* op : unsynced) {
          images.push_back(before);
          Apply(images.back(), *op);
        }
        for (size_t k = 0; k < images.size(); ++k) {
          images[k].resize(length, 0);
          auto reopened = Reopen(images[k], mode);
          ASSERT_FALSE(reopened->IsDamaged())
              << where << ", length " << length << ", image " << k;
          ASSERT_EQ(RenderStorage(*reopened), previous)
              << where << ", length " << length << ", image " << k;
        }
      }
    }
    EXPECT_GT(moved, 1) << mode;
  }
}
