// Short memory. Where the address space is too small to map the file,
// columns are read into memory of the engine's own; when that cannot be
// had either, a read fails by result, never by an exception or a crash: the
// column reads as zeros, the store's error field is raised, the storage
// counts as damaged and refuses to commit what it could not read.
//
// Memory runs out here by a hook on the array allocations of at least
// kHookedSize bytes (column segments and copies of values): once armed, a
// given number of them succeed and every later one fails.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "support/temp_file.h"
#include "storage.h"
#include "store.h"
#include "view.h"

namespace {

const size_t kHookedSize = 1024;
// Hooked allocations still allowed; -1: not armed.
std::atomic<long> allowed{-1};
// Hooked allocations made while counting.
std::atomic<long> counted{0};

void* Take(size_t n) {
  if (n >= kHookedSize) {
    ++counted;
    long left = allowed.load();
    if (left == 0) return nullptr;
    if (left > 0) allowed = left - 1;
  }
  return malloc(n > 0 ? n : 1);
}

}  // namespace

void* operator new[](size_t n) {
  void* p = Take(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return Take(n);
}
void operator delete[](void* p) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }

namespace {

const c4_Property kName('S', "name");
const c4_Property kBlob('B', "blob");
const c4_Property kNumber('I', "number");
const c4_Property kWide('L', "wide");
const c4_Property kSub('V', "sub");
const c4_Property kX('I', "x");
const c4_Property kText('S', "t");
const char kLayout[] = "rows[name:S,blob:B,number:I,wide:L,sub[x:I,t:S]]";

const int kRows = 1000;

c4_Bytes Blob(int seed, int length) {
  c4_Bytes bytes;
  t4_byte* p = bytes.Allocate(length);
  for (int k = 0; k < length; ++k) p[k] = t4_byte(seed * 31 + k * 7 + k / 251);
  return bytes;
}

// About 7 MB: short and long blobs (long ones get columns of their own),
// texts, numbers and nested rows.
void MakeDatabase(const char* path) {
  c4_Storage storage(path, 1);
  c4_View rows = storage.ViewByLayout(kLayout);
  for (int k = 0; k < kRows; ++k) {
    c4_Row row;
    const std::string name =
        "row " + std::to_string(k) + std::string(k % 40, 'n');
    row(kName).SetString(name.c_str());
    row(kBlob).SetBytes(Blob(k, k % 10 == 0 ? 30000 + k : 3000 + k % 997));
    row(kNumber).SetInt(k * 7919);
    row(kWide).SetLong(int64_t(k) << 33);
    rows.AppendRow(row);
    c4_View sub = rows[k](kSub).GetView();
    for (int j = 0; j < k % 4; ++j) {
      c4_Row nested;
      nested(kX).SetInt(j + k);
      nested(kText).SetString(("nested " + std::to_string(j)).c_str());
      sub.AppendRow(nested);
    }
  }
  EXPECT_TRUE(storage.Commit());
}

uint64_t Mix(uint64_t hash, const void* data, size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t k = 0; k < length; ++k) hash = (hash ^ p[k]) * 1099511628211ull;
  return hash;
}

// Every value of view, folded into a hash, without holding memory of the
// values' size. A reader stops at the first failure the store reports.
uint64_t HashView(c4_Strategy& store, const c4_View& view,
                  uint64_t hash = 1469598103934665603ull) {
  for (int row = 0; row < view.RowCount() && !store.Failed(); ++row) {
    for (int c = 0; c < view.HandlerCount(); ++c) {
      const c4_Property& p = view.PropertyAt(c);
      c4_PropRef ref = view[row](p);
      switch (p.Type()) {
        case 'I': {
          const int32_t v = ref.GetInt();
          hash = Mix(hash, &v, sizeof v);
          break;
        }
        case 'L': {
          const int64_t v = ref.GetLong();
          hash = Mix(hash, &v, sizeof v);
          break;
        }
        case 'S': {
          const char* text = ref.GetString();
          hash = Mix(hash, text, strlen(text));
          break;
        }
        case 'B': {
          const c4_Bytes bytes = ref.GetBytes();
          hash = Mix(hash, bytes.Contents(), size_t(bytes.Size()));
          break;
        }
        case 'V':
          hash = HashView(store, ref.GetView(), hash);
          break;
      }
    }
  }
  return hash;
}

enum Outcome { kReadWhole, kFailedByResult, kWrong };

// A file store whose window cannot be made, as when the address space has
// no room for it: every column is read into memory of the engine's own.
class UnmappedFile : public c4_FileStrategy {
 public:
  void RemapFile() override {}
};

std::unique_ptr<c4_Storage> OpenUnmapped(const char* path, int mode) {
  UnmappedFile* store = new UnmappedFile;
  EXPECT_TRUE(store->OpenFile(path, mode));
  EXPECT_EQ(store->MapStart(), nullptr);
  return std::unique_ptr<c4_Storage>(new c4_Storage(*store, true, mode));
}

// One reader whose hooked allocations fail after the first `left` of them:
// the outcome, or a message in fault. An exception escaping the engine
// ends the process (noexcept).
Outcome ReadWithMemory(const char* path, int mode, long left, uint64_t expected,
                       const char*& fault) noexcept {
  std::unique_ptr<c4_Storage> opened = OpenUnmapped(path, mode);
  c4_Storage& storage = *opened;
  allowed = left;
  const uint64_t got =
      HashView(storage.Strategy(), storage.ViewRef("rows").GetView());
  const bool reported = storage.IsDamaged() || storage.Strategy().Failed();
  if (got == expected && !reported) return kReadWhole;
  if (!reported) {
    fault = "values read wrong without a failure reported";
    return kWrong;
  }
  if (mode == 1) {
    // What could not be read must not be written back as read.
    c4_View rows = storage.ViewRef("rows").GetView();
    if (rows.RowCount() > 0) rows[0](kNumber).SetInt(1);
    if (storage.Commit()) {
      fault = "a storage that could not read its data committed";
      return kWrong;
    }
  }
  return kFailedByResult;
}

TEST(ShortMemory, ReadsThatFindNoMemoryFailByResult) {
  TempFile file("db");
  MakeDatabase(file.Path());
  const Bytes before = file.Read();
  uint64_t expected = 0;
  long needed = 0;
  for (int mode : {0, 1}) {
    std::unique_ptr<c4_Storage> opened = OpenUnmapped(file.Path(), mode);
    c4_Storage& storage = *opened;
    counted = 0;
    expected = HashView(storage.Strategy(), storage.ViewRef("rows").GetView());
    needed = std::max(needed, counted.load());
    ASSERT_FALSE(storage.Strategy().Failed());
  }
  ASSERT_GT(needed, 8) << "the reads allocate nothing to fail";
  int trials = 0, died = 0, outcomes[3] = {0, 0, 0};
  for (int mode : {0, 1}) {
    for (long left : {0L, 1L, 2L, needed / 16, needed / 4, needed / 2,
                      needed - 2, needed - 1, needed + 1}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", " +
                   std::to_string(left) + " of " + std::to_string(needed) +
                   " allocations");
      ++trials;
      fflush(stdout);
      fflush(stderr);
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        const char* fault = nullptr;
        Outcome outcome =
            ReadWithMemory(file.Path(), mode, left, expected, fault);
        if (fault != nullptr) fprintf(stderr, "%s\n", fault);
        _exit(int(outcome));
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      if (!WIFEXITED(status)) {
        ++died;
        ADD_FAILURE() << "the reader died of signal " << WTERMSIG(status);
        continue;
      }
      const int outcome = WEXITSTATUS(status);
      ASSERT_LE(outcome, int(kWrong));
      ++outcomes[outcome];
      EXPECT_NE(outcome, int(kWrong));
      EXPECT_EQ(file.Read(), before) << "the file changed";
    }
  }
  printf("%d trials: %d read whole, %d failed by result, %d wrong, %d died\n",
         trials, outcomes[kReadWhole], outcomes[kFailedByResult],
         outcomes[kWrong], died);
  EXPECT_GT(outcomes[kReadWhole], 0);
  EXPECT_GT(outcomes[kFailedByResult], 0);
}

}  // namespace
