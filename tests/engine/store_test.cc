// Byte stores on nothing, on files and on buffers or streams.
#include "store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/byte_stream.h"
#include "support/mapped_pages.h"
#include "support/temp_file.h"

namespace {

// A file path of this test, removed at the end.
class StoreFile : public ::testing::Test {
 protected:
  void WriteFile(const std::string& bytes) {
    ASSERT_TRUE(file_.Write(BytesOf(bytes)));
  }
  std::string ReadFile() {
    return file_.Exists() ? TextOf(file_.Read()) : "<missing>";
  }
  bool Exists() { return file_.Exists(); }

  TempFile file_{"store"};
  const std::string path_{file_.Path()};
};

std::string Pattern(int n) {
  std::string bytes(size_t(n), 0);
  for (int i = 0; i < n; ++i) bytes[size_t(i)] = char(i * 7 + 3);
  return bytes;
}

// The descriptor flags of the open descriptor for path, -1 when none.
int DescriptorFlagsFor(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return -1;
  DIR* dir = opendir("/proc/self/fd");
  int flags = -1;
  while (struct dirent* entry = readdir(dir)) {
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[PATH_MAX];
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (strcmp(target, resolved) == 0)
      flags = fcntl(atoi(entry->d_name), F_GETFD);
  }
  closedir(dir);
  return flags;
}

TEST(Strategy, TheBaseStoreFailsEveryTransferAndCountsIt) {
  c4_Strategy store;
  EXPECT_FALSE(store.IsOpen());
  EXPECT_EQ(store.FileLength(), 0);
  EXPECT_EQ(store.NonFileFlag(), 1);
  char buffer[4] = {1, 2, 3, 4};
  EXPECT_EQ(store.ReadAt(0, buffer, 4), -1);
  EXPECT_EQ(store.ErrorState(), 1);
  EXPECT_EQ(buffer[0], 0);  // nothing uninitialised is handed back
  EXPECT_EQ(store.ReadAt(10, buffer, 4), -1);
  EXPECT_EQ(store.ErrorState(), 2);
  store.WriteAt(0, buffer, 4);
  EXPECT_EQ(store.ErrorState(), 3);
  EXPECT_EQ(store.TocPosition(), -1);
  EXPECT_EQ(store.TocLength(), -1);
}

TEST_F(StoreFile, MissingFileStaysClosedReadOnlyAndIsCreatedForWriting) {
  c4_FileStrategy reader;
  EXPECT_FALSE(reader.OpenFile(path_.c_str(), 0));
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_FALSE(Exists());

  c4_FileStrategy writer;
  EXPECT_FALSE(writer.OpenFile(path_.c_str(), 1));
  EXPECT_TRUE(writer.IsOpen());
  EXPECT_TRUE(Exists());
  EXPECT_EQ(writer.MapStart(), nullptr);
  EXPECT_EQ(writer.FileLength(), 0);
  EXPECT_EQ(writer.NonFileFlag(), 0);
  EXPECT_NE(DescriptorFlagsFor(path_) & FD_CLOEXEC, 0);
}

TEST_F(StoreFile, OpeningForWritingNeverTruncates) {
  std::string bytes = Pattern(5000);
  WriteFile(bytes);
  {
    c4_FileStrategy store;
    EXPECT_TRUE(store.OpenFile(path_.c_str(), 1));
    EXPECT_NE(DescriptorFlagsFor(path_) & FD_CLOEXEC, 0);
    ASSERT_TRUE(store.MapStart() != nullptr);
    EXPECT_EQ(store.MapLength(), 5000);
    EXPECT_EQ(memcmp(store.MapStart(), bytes.data(), 5000), 0);
  }
  EXPECT_EQ(ReadFile(), bytes);

  // A directory in the file's place is a failure, never a fresh file.
  unlink(path_.c_str());
  ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
  for (int mode : {0, 1}) {
    c4_FileStrategy store;
    EXPECT_FALSE(store.OpenFile(path_.c_str(), mode)) << mode;
    EXPECT_FALSE(store.IsOpen()) << mode;
  }
  rmdir(path_.c_str());
}

TEST_F(StoreFile, AnUnwritableFileIsAFailureAndKeepsItsBytes) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  WriteFile("keep me");
  chmod(path_.c_str(), 0444);
  c4_FileStrategy store;
  EXPECT_FALSE(store.OpenFile(path_.c_str(), 1));
  EXPECT_FALSE(store.IsOpen());
  EXPECT_EQ(ReadFile(), "keep me");
}

TEST_F(StoreFile, AFileOf2To31BytesIsRefused) {
  WriteFile("");
  ASSERT_EQ(truncate(path_.c_str(), kMaxStoreLength),
            0);  // sparse: no disk space used
  for (int mode : {0, 1}) {
    c4_FileStrategy store;
    EXPECT_FALSE(store.OpenFile(path_.c_str(), mode)) << mode;
    EXPECT_FALSE(store.IsOpen()) << mode;
  }
  ASSERT_EQ(truncate(path_.c_str(), kMaxStoreLength - 1), 0);
  c4_FileStrategy store;
  EXPECT_TRUE(store.OpenFile(path_.c_str(), 0));
  EXPECT_EQ(store.FileLength(), kMaxStoreLength - 1);
}

TEST_F(StoreFile, AnEmptyFileIsNeverMapped) {
  WriteFile("");
  c4_FileStrategy store;
  EXPECT_TRUE(store.OpenFile(path_.c_str(), 0));
  EXPECT_EQ(store.MapStart(), nullptr);
  EXPECT_EQ(store.FileLength(), 0);
}

TEST_F(StoreFile,
       ReadsCountFromTheDataStartAndShortReadsAreZeroFilledErrors) {
  std::string bytes = Pattern(1000);
  WriteFile(bytes);
  c4_FileStrategy store;
  ASSERT_TRUE(store.OpenFile(path_.c_str(), 0));
  const t4_byte* mapped = store.MapStart();
  store.SetDataStart(100);
  EXPECT_EQ(store.MapLength(), 900);
  EXPECT_EQ(store.MapStart(), mapped + 100);
  EXPECT_EQ(store.FileLength(), 1000);  // counted from the store's first byte

  char buffer[50];
  EXPECT_EQ(store.ReadAt(0, buffer, 50), 50);
  EXPECT_EQ(memcmp(buffer, bytes.data() + 100, 50), 0);
  EXPECT_EQ(store.ErrorState(), 0);

  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(store.ReadAt(880, buffer, 50), 20);
  EXPECT_EQ(memcmp(buffer, bytes.data() + 980, 20), 0);
  for (int i = 20; i < 50; ++i) ASSERT_EQ(buffer[i], 0) << i;
  EXPECT_NE(store.ErrorState(), 0);

  // Positions of 2^31 and more are refused before any seek.
  store.ClearError();
  EXPECT_EQ(store.ReadAt(kMaxStoreLength, buffer, 10), -1);
  EXPECT_NE(store.ErrorState(), 0);
  store.ClearError();
  EXPECT_EQ(store.ReadAt(kMaxStoreLength - 105, buffer, 10), -1);
  EXPECT_NE(store.ErrorState(), 0);
  store.SetDataStart(0);
  EXPECT_EQ(store.MapLength(), 1000);
  EXPECT_EQ(store.MapStart(), mapped);
}

TEST_F(StoreFile, WritesFlushAndRemapShowTheNewBytes) {
  c4_FileStrategy store;
  store.OpenFile(path_.c_str(), 1);
  ASSERT_TRUE(store.IsOpen());
  std::string bytes = Pattern(10000);
  store.WriteAt(0, bytes.data(), 6000);
  store.WriteAt(6000, bytes.data() + 6000, 4000);
  store.Flush(1);
  EXPECT_EQ(store.ErrorState(), 0);
  ASSERT_TRUE(store.MapStart() != nullptr);
  EXPECT_EQ(store.MapLength(), 10000);
  EXPECT_EQ(memcmp(store.MapStart(), bytes.data(), 10000), 0);
  EXPECT_EQ(store.FileLength(), 10000);
  EXPECT_EQ(ReadFile(), bytes);

  store.WriteAt(kMaxStoreLength, "x", 1);
  EXPECT_NE(store.ErrorState(), 0);
  EXPECT_EQ(ReadFile(), bytes);
}

// An open takes the file's length once and hands it to the load that
// follows; a write before anyone asked must not leave it standing.
TEST_F(StoreFile, AWriteRightAfterTheOpenShowsInTheLengthAndTheWindow) {
  std::string bytes = Pattern(1500);
  WriteFile(bytes.substr(0, 1000));
  c4_FileStrategy store;
  ASSERT_TRUE(store.OpenFile(path_.c_str(), 1));
  store.WriteAt(1000, bytes.data() + 1000, 500);
  store.Flush(1);
  EXPECT_EQ(store.ErrorState(), 0);
  EXPECT_EQ(store.MapLength(), 1500);
  EXPECT_EQ(store.FileLength(), 1500);
  char tail[500];
  EXPECT_EQ(store.ReadAt(1000, tail, 500), 500);
  EXPECT_EQ(std::string(tail, 500), bytes.substr(1000));
}

TEST_F(StoreFile, AWriteToAReadOnlyFileIsRecorded) {
  WriteFile("abc");
  c4_FileStrategy store;
  ASSERT_TRUE(store.OpenFile(path_.c_str(), 0));
  store.WriteAt(0, "xyz", 3);
  EXPECT_NE(store.ErrorState(), 0);
  EXPECT_EQ(ReadFile(), "abc");
}

TEST_F(StoreFile, AHandedInStreamIsMappedAndNotClosed) {
  WriteFile(Pattern(300));
  FILE* f = fopen(path_.c_str(), "r+b");
  ASSERT_TRUE(f != nullptr);
  {
    c4_FileStrategy store(f);
    EXPECT_TRUE(store.IsOpen());
    ASSERT_TRUE(store.MapStart() != nullptr);
    EXPECT_EQ(store.MapLength(), 300);
  }
  EXPECT_EQ(fseek(f, 0, SEEK_END), 0);
  EXPECT_EQ(ftell(f), 300);
  fclose(f);
}

TEST_F(StoreFile, FileAndBufferStoresHoldTheSameBytes) {
  std::string bytes = Pattern(9000);
  c4_FileStrategy file;
  file.OpenFile(path_.c_str(), 1);
  c4_StreamStrategy buffer(9000);
  // The same transfers, out of order and in odd pieces.
  const int pieces[][2] = {{4096, 4904}, {0, 1}, {1, 4095}};
  for (const auto& piece : pieces) {
    file.WriteAt(piece[0], bytes.data() + piece[0], piece[1]);
    buffer.WriteAt(piece[0], bytes.data() + piece[0], piece[1]);
  }
  file.Flush(1);
  ASSERT_TRUE(file.MapStart() != nullptr && buffer.MapStart() != nullptr);
  EXPECT_EQ(file.MapLength(), buffer.MapLength());
  EXPECT_EQ(memcmp(file.MapStart(), buffer.MapStart(), 9000), 0);
  char a[100], b[100];
  EXPECT_EQ(file.ReadAt(8950, a, 100), 50);
  EXPECT_EQ(buffer.ReadAt(8950, b, 100), 50);
  EXPECT_EQ(memcmp(a, b, 100), 0);
  EXPECT_NE(file.ErrorState(), 0);
  EXPECT_NE(buffer.ErrorState(), 0);
}

TEST_F(StoreFile, PopulatingMapsInTheAskedPagesCountedFromTheDataStart) {
  if (!PageMapReadable()) GTEST_SKIP() << kPageMapUnreadable;
  if (!KernelMapsPagesInOnRequest())
    GTEST_SKIP() << "the kernel does not map pages in on request";
  const int64_t page = PageSize();
  const int64_t length =
      100 * page + 100;  // the last page is partly the file's
  const std::string bytes = Pattern(int(length));
  ASSERT_TRUE(WriteFileInPages(path_, bytes));
  const int64_t head = 40 * page + 100;  // a data start inside page 40
  struct Case {
    int64_t dataStart, offset, length;
    int64_t firstPage, lastPage;  // asked pages, inclusive; -1: none
  } cases[] = {
      {0, 0, 1, 0, 0},
      {0, 50 * page + 100, 2 * page, 50, 52},
      {0, 70 * page, page, 70, 70},            // exactly one page
      {0, length - 10, 10, 100, 100},          // the file's very end
      {0, length - 10, 100 * page, 100, 100},  // clipped there
      {0, length, 100, -1, -1},                // beyond the file
      {0, int64_t(1) << 40, 100, -1, -1},
      {0, 30 * page, 0, -1, -1},         // nothing asked
      {head, 0, page, 40, 41},           // from the data start
      {head, -head - 1000, 2000, 0, 0},  // clipped at the file start
      {head, length - head - 1, 1, 100, 100},
  };
  for (const Case& c : cases) {
    c4_FileStrategy store;
    ASSERT_TRUE(store.OpenFile(path_.c_str(), 0));
    store.SetDataStart(c.dataStart);
    const t4_byte* mapping = store.MapStart() - c.dataStart;
    errno = EDOM;
    store.PopulateWindow(c.offset, c.length);
    EXPECT_EQ(errno, EDOM) << "a hint sets no error";
    EXPECT_EQ(store.ErrorState(), 0);
    for (int64_t k = 0; k * page < length; ++k) {
      const bool asked = c.firstPage <= k && k <= c.lastPage;
      const bool far = c.firstPage < 0 || k < c.firstPage - kFaultAroundPages ||
                       k > c.lastPage + kFaultAroundPages;
      const bool in = PageMappedIn(mapping + k * page);
      if (asked || far) {
        EXPECT_EQ(in, asked)
            << "data start " << c.dataStart << ", offset " << c.offset
            << ", length " << c.length << ", page " << k;
      }
    }
    // Mapped in or not, the window holds the file's bytes.
    EXPECT_EQ(memcmp(mapping, bytes.data(), size_t(length)), 0);
  }
}

TEST_F(StoreFile, CopiesFromTheWindowGiveItsBytesAndLongOnesMapNoPageIn) {
  const int64_t page = PageSize();
  const int64_t length = 30 * page + 77;
  const std::string bytes = Pattern(int(length));
  ASSERT_TRUE(WriteFileInPages(path_, bytes));
  const int64_t head = 3 * page + 10;
  struct Case {
    int64_t dataStart, offset, length;
  } cases[] = {
      {0, 0, 0},
      {0, 5, 1},
      {0, 100, 2 * 4096 - 1},  // just below the copy through the file
      {0, 100, 2 * 4096},
      {0, 100, 2 * 4096 + 1},
      {0, length - 3 * page - 5, 3 * page + 5},  // to the window's very end
      {0, 0, length},
      {head, 0, 5 * page},             // from the data start
      {head, -head, head + 2 * page},  // the bytes in front of the database
      {head, length - head - 9 * page, 9 * page},
  };
  for (const Case& c : cases) {
    c4_FileStrategy store;
    ASSERT_TRUE(store.OpenFile(path_.c_str(), 0));
    store.SetDataStart(c.dataStart);
    std::string copy(size_t(c.length) + 1, '\x5A');
    errno = EDOM;
    store.CopyFromWindow(c.offset, &copy[0], int(c.length));
    EXPECT_EQ(errno, EDOM);
    EXPECT_EQ(store.ErrorState(), 0);
    EXPECT_EQ(copy.back(), '\x5A') << "nothing written beyond the bytes asked";
    copy.pop_back();
    EXPECT_EQ(copy,
              bytes.substr(size_t(c.dataStart + c.offset), size_t(c.length)))
        << "data start " << c.dataStart << ", offset " << c.offset
        << ", length " << c.length;
    // Long copies come through the file and leave the window untouched.
    const t4_byte* mapping = store.MapStart() - c.dataStart;
    for (int64_t k = 0; c.length >= 2 * 4096 && k * page < length; ++k)
      EXPECT_FALSE(PageMappedIn(mapping + k * page))
          << c.offset << " page " << k;
  }
  // A buffer store's window is memory: copies come from it.
  c4_StreamStrategy buffer(int64_t(bytes.size()));
  buffer.WriteAt(0, bytes.data(), int(bytes.size()));
  std::string copy(size_t(3 * page), 0);
  buffer.CopyFromWindow(page, &copy[0], int(copy.size()));
  EXPECT_EQ(copy, bytes.substr(size_t(page), copy.size()));
  if (!PageMapReadable()) GTEST_SKIP() << kPageMapUnreadable;
}

TEST_F(StoreFile,
       CopiesInPiecesThatContinueEachOtherSeeEveryWriteBetweenThem) {
  const int length = 200 * 4096 + 55;
  std::string bytes = Pattern(length);
  WriteFile(bytes);
  for (int piece : {2 * 4096, 16384, 5 * 4096 + 3, 100000}) {
    c4_FileStrategy store;
    ASSERT_TRUE(store.OpenFile(path_.c_str(), 1));
    store.SetDataStart(7);
    const int end = length - 7;
    int step = 0;
    for (int offset = 0; offset < end; offset += piece, ++step) {
      const int n = std::min(piece, end - offset);
      if (step % 3 == 2) {
        // Bytes ahead of the copies change: the next copy shows them.
        const std::string changed(100, char('A' + step % 26));
        const int at = std::min(offset + n / 2, end - 100);
        store.WriteAt(at, changed.data(), 100);
        bytes.replace(size_t(7 + at), 100, changed);
      }
      std::string copy(size_t(n), 0);
      store.CopyFromWindow(offset, &copy[0], n);
      ASSERT_EQ(copy, bytes.substr(size_t(7 + offset), size_t(n)))
          << "piece " << piece << ", offset " << offset;
    }
    EXPECT_EQ(store.ErrorState(), 0);
  }
}

TEST_F(StoreFile, StoresWithoutAFileMappingIgnoreRequestsToPopulate) {
  WriteFile("");
  c4_FileStrategy unmapped;
  ASSERT_TRUE(unmapped.OpenFile(path_.c_str(), 0));
  c4_FileStrategy closed;
  c4_Strategy none;
  c4_StreamStrategy buffer(100);
  for (c4_Strategy* store :
       std::vector<c4_Strategy*>{&unmapped, &closed, &none, &buffer}) {
    errno = EDOM;
    store->PopulateWindow(0, 100);
    store->PopulateWindow(50, int64_t(1) << 40);
    EXPECT_EQ(errno, EDOM);
    EXPECT_EQ(store->ErrorState(), 0);
  }
}

TEST(StreamStrategy, BufferModeClipsTransfersAtTheBufferEnd) {
  c4_StreamStrategy store(10);
  EXPECT_TRUE(store.IsOpen());
  EXPECT_EQ(store.MapStart(), store.Buffer());
  EXPECT_EQ(store.MapLength(), 10);
  store.WriteAt(8, "abcd", 4);
  EXPECT_EQ(store.FileLength(),
            12);  // the position advances by the full length
  EXPECT_EQ(memcmp(store.Buffer() + 8, "ab", 2), 0);
  store.WriteAt(20, "zz", 2);
  EXPECT_EQ(store.FileLength(), 22);
  EXPECT_EQ(store.ErrorState(), 0);

  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_LE(store.ReadAt(10, buffer, 4), 0);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_NE(store.ErrorState(), 0);
  store.ClearError();
  EXPECT_EQ(store.ReadAt(8, buffer, 2), 2);
  EXPECT_EQ(store.ErrorState(), 0);
  EXPECT_EQ(store.FileLength(), 10);

  c4_StreamStrategy none(-5);
  EXPECT_EQ(none.MapStart(), nullptr);
  EXPECT_EQ(none.MapLength(), 0);
}

TEST(StreamStrategy, StreamModeIsSequentialAndCountsFailures) {
  // Reads in pieces of three bytes, writes refused past fifty bytes.
  ByteStream stream(BytesOf(Pattern(100)));
  stream.chunk = 3;
  c4_StreamStrategy store(&stream);
  EXPECT_TRUE(store.IsOpen());
  EXPECT_EQ(store.MapStart(), nullptr);
  char buffer[120];
  EXPECT_EQ(store.ReadAt(999, buffer, 40), 40);  // offsets are ignored
  EXPECT_EQ(memcmp(buffer, Pattern(100).data(), 40), 0);
  EXPECT_EQ(store.ErrorState(), 0);
  EXPECT_EQ(store.ReadAt(0, buffer, 80), 60);  // the stream ends
  EXPECT_EQ(buffer[79], 0);
  EXPECT_NE(store.ErrorState(), 0);

  ByteStream sink;
  sink.writeLimit = 50;
  c4_StreamStrategy saver(&sink);
  saver.WriteAt(0, Pattern(30).data(), 30);
  saver.WriteAt(500, Pattern(20).data(), 20);
  EXPECT_EQ(saver.FileLength(), 50);
  EXPECT_EQ(saver.ErrorState(), 0);
  EXPECT_EQ(sink.bytes.size(), 50u);
  saver.WriteAt(0, "x", 1);
  EXPECT_EQ(saver.ErrorState(), 1);
  EXPECT_EQ(saver.FileLength(), 51);
}

TEST_F(StoreFile, FileStreamsReadAndWriteAndCloseWhenOwning) {
  FILE* out = fopen(path_.c_str(), "wb");
  ASSERT_TRUE(out != nullptr);
  {
    c4_FileStream stream(out, true);
    EXPECT_TRUE(stream.Write("hello", 5));
  }
  FILE* in = fopen(path_.c_str(), "rb");
  ASSERT_TRUE(in != nullptr);
  {
    c4_FileStream stream(in, false);
    char buffer[10];
    EXPECT_EQ(stream.Read(buffer, 10), 5);
    EXPECT_EQ(memcmp(buffer, "hello", 5), 0);
    EXPECT_EQ(stream.Read(buffer, 10), 0);
  }
  EXPECT_EQ(fseek(in, 0, SEEK_SET), 0);  // still open
  fclose(in);
}

// More pieces than one system call takes, of every small length (empty
// ones too), on the store's own file and on a stream handed in, land one
// behind the other as single writes would; past the store limit nothing is
// written and the failure is recorded.
TEST_F(StoreFile, GatheredWritesLandAsTheirPiecesInTurn) {
  const std::string bytes = Pattern(20000);
  std::vector<iovec> pieces;
  size_t used = 0;
  for (int i = 0; used < bytes.size(); ++i) {
    const size_t length = std::min(size_t(i % 9), bytes.size() - used);
    pieces.push_back({const_cast<char*>(bytes.data()) + used, length});
    used += length;
  }
  ASSERT_GT(pieces.size(), 2000u);
  for (bool handedIn : {false, true}) {
    SCOPED_TRACE(handedIn ? "stream handed in" : "own file");
    WriteFile("0123456789");
    FILE* f = handedIn ? fopen(path_.c_str(), "r+b") : nullptr;
    {
      c4_FileStrategy store(f);
      if (!handedIn) {
        ASSERT_TRUE(store.OpenFile(path_.c_str(), 1));
      }
      store.WriteGathered(5, pieces.data(), int(pieces.size()));
      store.Flush(0);
      EXPECT_EQ(store.ErrorState(), 0);
      EXPECT_EQ(store.FileLength(), 5 + int64_t(bytes.size()));
      store.WriteGathered(kMaxStoreLength - 10, pieces.data(), 10);
      EXPECT_NE(store.ErrorState(), 0);
    }
    if (f != nullptr) fclose(f);
    EXPECT_EQ(ReadFile(), "01234" + bytes);
  }
}

// A store cuts back only what lies behind its window: pages of the window
// past a new end would fault when read.
TEST_F(StoreFile, TruncateCutsOnlyBytesBehindTheWindow) {
  WriteFile(std::string(100, 'a'));
  c4_FileStrategy store;
  ASSERT_TRUE(store.OpenFile(path_.c_str(), 1));
  ASSERT_NE(store.MapStart(), nullptr);
  store.WriteAt(100, std::string(50, 'b').data(), 50);
  const struct {
    int64_t length;
    bool cut;
    size_t left;
  } kCases[] = {
      {151, false, 150},                    // past the end
      {99, false, 150},                     // inside the window
      {150, true, 150},                     // the length it has
      {120, true, 120},  {100, true, 100},  // the window's end
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(store.Truncate(c.length), c.cut);
    EXPECT_EQ(store.FileLength(), int64_t(c.left));
    EXPECT_EQ(ReadFile(),
              std::string(100, 'a') + std::string(c.left - 100, 'b'));
  }
  EXPECT_FALSE(store.Failed());
  c4_Strategy nothing;
  EXPECT_FALSE(nothing.Truncate(0));
}

// A load's reads among the file's last bytes come from the one piece read
// when it began: the same bytes as a read of the file then, kept while the
// load lasts and given up when it ends, when the store writes, and when the
// file no longer held them to begin with.
TEST_F(StoreFile, AHeldEndAnswersReadsAmongItUntilReleasedOrWritten) {
  const int n = 10000;
  const std::string bytes = Pattern(n);
  auto read = [](c4_FileStrategy& store, int64_t at, int length) {
    std::string out(size_t(length), '?');
    const int got = store.ReadAt(at, &out[0], length);
    return got == length ? out : "<" + std::to_string(got) + ">";
  };
  auto changeEnd = [&](char c) {
    const int fd = open(path_.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string changed(20, c);
    ASSERT_EQ(pwrite(fd, changed.data(), changed.size(), n - 20), 20);
    close(fd);
  };
  WriteFile(bytes);
  c4_FileStrategy store;
  ASSERT_TRUE(store.OpenFile(path_.c_str(), 1));
  store.HoldEnd(n);
  changeEnd('x');
  // Inside the held piece, across its start, and before it.
  EXPECT_EQ(read(store, n - 10, 10), bytes.substr(n - 10));
  EXPECT_EQ(read(store, n - 4096 - 2, 4), bytes.substr(n - 4096 - 2, 4));
  EXPECT_EQ(read(store, 100, 10), bytes.substr(100, 10));
  store.ReleaseEnd();
  EXPECT_EQ(read(store, n - 10, 10), std::string(10, 'x'));

  store.HoldEnd(n);
  store.WriteAt(0, "w", 1);
  changeEnd('y');
  EXPECT_EQ(read(store, n - 10, 10), std::string(10, 'y'));

  // Cut short before the piece is read: reads fail as they would.
  ASSERT_EQ(truncate(path_.c_str(), n / 2), 0);
  store.HoldEnd(n);
  EXPECT_EQ(read(store, n - 10, 10), "<0>");
  EXPECT_TRUE(store.Failed());
}

}  // namespace
