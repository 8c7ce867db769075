// Byte stores on nothing, on files (stdio plus a read-only shared mapping)
// and on memory buffers or sequential streams.
//
// Every failure is reported through a result and the error field, never
// thrown and never printed. Reads that deliver fewer bytes than asked fill
// the rest of the caller's buffer with zeros and raise the error field, so
// no caller goes on with uninitialised bytes.
#include "store.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace {

// Whether [position, position + length) lies within what a store may hold.
bool WithinStoreLimit(int64_t position, int64_t length) {
  return position >= 0 && length >= 0 && position + length < kMaxStoreLength;
}

void ZeroFillShort(void* buffer, int got, int length) {
  if (got < 0) got = 0;
  if (got < length)
    memset(static_cast<char*>(buffer) + got, 0, size_t(length - got));
}

// Older C libraries lack the name; kernels that lack the advice refuse it
// with EINVAL.
#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

// Set once a kernel has refused the populate advice, so later requests go
// straight to the fallback. Shared by every store of the process.
std::atomic<bool> populateRefused{false};

// Maps in the pages of [start, start + length) of a shared read-only file
// mapping, as far as the kernel can. Leaves errno as it was: this is a
// hint, and no caller may see its failures.
void PopulateMappedPages(void* start, size_t length) {
  const int savedErrno = errno;
  bool done = false;
  if (!populateRefused.load(std::memory_order_relaxed)) {
    // Other failures (a pending signal, a page the file no longer has)
    // leave those pages to fault in as they are read, as without advice.
    done = madvise(start, length, MADV_POPULATE_READ) == 0 || errno != EINVAL;
    if (!done) populateRefused.store(true, std::memory_order_relaxed);
  }
  if (!done) madvise(start, length, MADV_WILLNEED);
  errno = savedErrno;
}

// Writers and readers lock one byte each, past anything a store may hold
// (advisory locks never touch the bytes): a writer holds the first
// exclusively, each reader the second shared, so readers never keep a
// writer out and a writer can tell whether anyone still reads the file.
// Open-file-description locks conflict between two descriptors of one
// process as between processes, and end with the descriptor.
const off_t kWriterLockByte = off_t(kMaxStoreLength);
const off_t kReaderLockByte = off_t(kMaxStoreLength) + 1;

struct flock LockRange(short type, off_t byte) {
  struct flock range;
  memset(&range, 0, sizeof range);
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = byte;
  range.l_len = 1;
  return range;
}

// Takes the lock of a store opened in mode on fd. False only when another
// storage holds the file's writer lock and this one would write; a system
// that keeps no such locks lets every open through, as before.
bool TakeLock(int fd, int mode) {
  struct flock range = LockRange(mode > 0 ? F_WRLCK : F_RDLCK,
                                 mode > 0 ? kWriterLockByte : kReaderLockByte);
  if (fcntl(fd, F_OFD_SETLK, &range) == 0) return true;
  return mode <= 0 || (errno != EAGAIN && errno != EACCES);
}

// Makes the entry of a newly created file durable, so that a database
// committed into it still has a name after a power cut. Best effort: the
// file's own syncs report what matters for its bytes.
void SyncDirectoryOf(const char* name) {
  const char* slash = strrchr(name, '/');
  std::string folder = slash == nullptr ? "."
                       : slash == name  ? "/"
                                        : std::string(name, slash);
  const int savedErrno = errno;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  errno = savedErrno;
}

// A run is read ahead in blocks of this many bytes, which saves a system
// call per piece and stays in the processor's cache.
const int kReadAheadBlock = 256 * 1024;

// The end of a file that has just been committed to holds, within its last
// few hundred bytes, every record and walk a load reads before its columns.
const int kEndBlock = 4096;

// One block of each kind kept for the next store once its store is gone. A
// fresh read-ahead block is a fresh mapping, whose pages the first read into
// it faults in one by one, on every open; a fresh end block is a large
// allocation, which first sweeps the allocator's small free chunks together.
std::atomic<t4_byte*> spareReadAheadBlock{nullptr};
std::atomic<t4_byte*> spareEndBlock{nullptr};

t4_byte* TakeBlock(std::atomic<t4_byte*>& spare, int size) {
  t4_byte* block = spare.exchange(nullptr);
  return block != nullptr ? block : new (std::nothrow) t4_byte[size];
}

void GiveBackBlock(std::atomic<t4_byte*>& spare, t4_byte* block) {
  delete[] spare.exchange(block);
}

}  // namespace

// ---------------------------------------------------------------------------
// c4_Strategy

c4_Strategy::c4_Strategy()
    : swap_(false),
      error_(0),
      mapStart_(nullptr),
      mapLength_(0),
      dataStart_(0),
      tocPosition_(-1),
      tocLength_(-1),
      windowDeferred_(false) {}

c4_Strategy::~c4_Strategy() {}

void c4_Strategy::MapDeferredWindow() { windowDeferred_ = false; }

bool c4_Strategy::IsOpen() const { return false; }

int c4_Strategy::ReadAt(int64_t, void* buffer, int length) {
  ++error_;
  if (buffer != nullptr) ZeroFillShort(buffer, 0, length);
  return -1;
}

void c4_Strategy::WriteAt(int64_t, const void*, int) { ++error_; }

void c4_Strategy::WriteGathered(int64_t offset, const iovec* pieces,
                                int count) {
  const int before = error_;
  for (int i = 0; i < count && error_ == before; ++i) {
    const int length = int(pieces[i].iov_len);
    WriteAt(offset, pieces[i].iov_base, length);
    offset += length;
  }
}

void c4_Strategy::Flush(int) {}

void c4_Strategy::RemapFile() {}

int64_t c4_Strategy::FileLength() { return mapLength_; }

bool c4_Strategy::Truncate(int64_t) { return false; }

int c4_Strategy::NonFileFlag() const { return 1; }

void c4_Strategy::PopulateWindow(int64_t, int64_t) {}

void c4_Strategy::HoldEnd(int64_t) {}

void c4_Strategy::ReleaseEnd() {}

void c4_Strategy::CopyFromWindow(int64_t offset, void* buffer, int length,
                                 int64_t) {
  assert(mapStart_ != nullptr && offset + dataStart_ >= 0 &&
         offset + length <= mapLength_);
  if (length > 0) memcpy(buffer, mapStart_ + offset, size_t(length));
}

void c4_Strategy::SetDataStart(int64_t n) {
  int64_t old = dataStart_;
  dataStart_ = n;
  mapLength_ += old - n;
  if (mapStart_ != nullptr) mapStart_ += n - old;
}

// ---------------------------------------------------------------------------
// c4_FileStrategy

c4_FileStrategy::c4_FileStrategy(FILE* file)
    : file_(file),
      fd_(file != nullptr ? fileno(file) : -1),
      mapping_(nullptr),
      mappingLength_(0),
      zeroedFrom_(0),
      readAhead_(nullptr),
      readAheadStart_(0),
      readAheadLength_(0),
      copyEnd_(-1),
      endBlock_(nullptr),
      endStart_(0),
      endLength_(0),
      openedLength_(-1) {
  if (IsOpen()) RemapFile();
}

c4_FileStrategy::~c4_FileStrategy() {
  Unmap();
  CloseFile();
  GiveBackBlock(spareReadAheadBlock, readAhead_);
  GiveBackBlock(spareEndBlock, endBlock_);
}

void c4_FileStrategy::DropReadAhead() {
  readAheadLength_ = 0;
  copyEnd_ = -1;
  endLength_ = 0;
}

void c4_FileStrategy::HoldEnd(int64_t end) {
  endLength_ = 0;
  if (!OwnFile() || end <= 0 || end >= kMaxStoreLength) return;
  if (endBlock_ == nullptr) endBlock_ = TakeBlock(spareEndBlock, kEndBlock);
  if (endBlock_ == nullptr) return;
  const int length = int(end < kEndBlock ? end : kEndBlock);
  const int got = ReadFromFile(end - length, endBlock_, length);
  // A file cut short meanwhile is read as usual, short reads and all.
  if (got == length) {
    endStart_ = end - length;
    endLength_ = length;
  }
}

void c4_FileStrategy::ReleaseEnd() { endLength_ = 0; }

void c4_FileStrategy::CloseFile() {
  if (OwnFile()) close(fd_);
  file_ = nullptr;
  fd_ = -1;
  openedLength_ = -1;
}

bool c4_FileStrategy::IsOpen() const { return file_ != nullptr || fd_ >= 0; }

int c4_FileStrategy::NonFileFlag() const { return 0; }

bool c4_FileStrategy::OpenFile(const char* name, int mode) {
  Unmap();
  CloseFile();
  DropReadAhead();
  // Without blocking: opening a FIFO would otherwise wait for its other end
  // before the check below could refuse it.
  const int access = (mode > 0 ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  int fd = open(name, access | O_NONBLOCK);
  const bool existed = fd >= 0;
  if (!existed) {
    // Only a file that is really missing is created; any other failure
    // (permissions, a directory, an I/O error) must not touch what is there.
    if (mode <= 0 || errno != ENOENT) return false;
    fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    SyncDirectoryOf(name);
  }
  // A store is a regular file: a device swallows the writes or reads back
  // zeros, and a FIFO cannot be read at an offset. O_NONBLOCK stays set, as
  // it changes nothing for a regular file. The lock comes before the
  // length: from then on a writer knows this store reads the file and keeps
  // what it holds, so the load can trust the length taken here.
  struct stat info;
  if (!TakeLock(fd, mode) || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size >= kMaxStoreLength) {
    close(fd);
    return false;
  }
  fd_ = fd;
  if (!existed) return false;
  openedLength_ = int64_t(info.st_size);
  RemapFile();
  return true;
}

bool c4_FileStrategy::CheckWindow() {
  if ((mapping_ == nullptr && !windowDeferred_) || fd_ < 0) return true;
  struct stat info;
  if (fstat(fd_, &info) != 0) {
    ++error_;
    return false;
  }
  if (info.st_size >= off_t(mappingLength_)) return true;
  // A window not mapped yet is mapped now, so that it shows the cut as a
  // mapped one does.
  if (windowDeferred_) MapDeferredWindow();
  ZeroPastEnd(info.st_size);
  DropReadAhead();
  ++error_;
  return false;
}

void c4_FileStrategy::ZeroPastEnd(int64_t length) {
  if (mapping_ == nullptr) return;
  // Pages wholly past the end fault when touched; the one the end falls in
  // reads zeros past it, as any mapping of a file's last page does.
  static const size_t pageSize =
      sysconf(_SC_PAGESIZE) > 0 ? size_t(sysconf(_SC_PAGESIZE)) : 4096;
  const size_t keep = (size_t(length) + pageSize - 1) / pageSize * pageSize;
  if (keep < zeroedFrom_) {
    // Same addresses, so every column pointing into the window stays valid.
    void* at = static_cast<char*>(mapping_) + keep;
    if (mmap(at, zeroedFrom_ - keep, PROT_READ,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == at)
      zeroedFrom_ = keep;
  }
}

bool c4_FileStrategy::SharedWithReaders() {
  if (!OwnFile()) return false;
  struct flock probe = LockRange(F_WRLCK, kReaderLockByte);
  // Where the system keeps no such locks nothing can be known; the store
  // then behaves as it would alone.
  if (fcntl(fd_, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

void c4_FileStrategy::NoteStreamError() {
  int indicator = file_ != nullptr ? ferror(file_) : 0;
  error_ = indicator != 0 ? indicator : (error_ != 0 ? error_ : 1);
}

int c4_FileStrategy::ReadAt(int64_t offset, void* buffer, int length) {
  if (length <= 0) return 0;
  // Loads locate the database through here: another storage may have
  // committed to the file since the block was read ahead, and the window
  // (a shared mapping) shows that commit while the block would not. The
  // end held for the load itself stays.
  readAheadLength_ = 0;
  copyEnd_ = -1;
  int64_t position = dataStart_ + offset;
  if (!IsOpen() || !WithinStoreLimit(position, length) ||
      (file_ != nullptr && fseeko(file_, off_t(position), SEEK_SET) != 0)) {
    ++error_;
    ZeroFillShort(buffer, 0, length);
    return -1;
  }
  if (endLength_ > 0 && position >= endStart_ &&
      length <= endStart_ + endLength_ - position) {
    memcpy(buffer, endBlock_ + (position - endStart_), size_t(length));
    return length;
  }
  // The own file is read at the offset, without a seek.
  int got = file_ == nullptr ? ReadFromFile(position, buffer, length)
                             : int(fread(buffer, 1, size_t(length), file_));
  if (got < length) {
    ++error_;
    ZeroFillShort(buffer, got, length);
    if (file_ != nullptr) clearerr(file_);
  }
  return got;
}

void c4_FileStrategy::WriteAt(int64_t offset, const void* data, int length) {
  if (length <= 0) return;
  iovec piece = {const_cast<void*>(data), size_t(length)};
  WriteToFile(offset, &piece, 1);
}

void c4_FileStrategy::WriteGathered(int64_t offset, const iovec* pieces,
                                    int count) {
  WriteToFile(offset, pieces, count);
}

void c4_FileStrategy::WriteToFile(int64_t offset, const iovec* pieces,
                                  int count) {
  int64_t total = 0;
  for (int i = 0; i < count; ++i) total += int64_t(pieces[i].iov_len);
  if (total <= 0) return;
  DropReadAhead();
  openedLength_ = -1;
  int64_t position = dataStart_ + offset;
  if (!IsOpen() || !WithinStoreLimit(position, total)) {
    NoteStreamError();
    return;
  }
  // A stream handed in may buffer bytes of its own, which a write past it
  // would overtake: it is written through the stream, piece by piece.
  if (file_ != nullptr) {
    for (int i = 0; i < count; ++i) {
      const size_t length = pieces[i].iov_len;
      if (length == 0) continue;
      if (fseeko(file_, off_t(position), SEEK_SET) != 0 ||
          fwrite(pieces[i].iov_base, 1, length, file_) != length) {
        NoteStreamError();
        return;
      }
      position += int64_t(length);
    }
    return;
  }
  // The own file is written at an offset through its descriptor: one
  // system call for up to kBatch pieces.
  const int kBatch = 1024;
  const ssize_t kEarlyWriteback = ssize_t(1) << 20;
  const int fd = fd_;
  int next = 0;     // the first piece not wholly written
  size_t done = 0;  // bytes of that piece already written
  while (next < count) {
    iovec batch[kBatch];
    int n = 0;
    for (int i = next; i < count && n < kBatch; ++i, ++n) batch[n] = pieces[i];
    batch[0].iov_base = static_cast<char*>(batch[0].iov_base) + done;
    batch[0].iov_len -= done;
    const ssize_t written = pwritev(fd, batch, n, off_t(position));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      NoteStreamError();
      return;
    }
    // A large write starts its way to the disk at once, so that the sync
    // that follows waits less; it is the sync alone that makes it durable.
    if (written >= kEarlyWriteback)
      sync_file_range(fd, off_t(position), off_t(written),
                      SYNC_FILE_RANGE_WRITE);
    position += written;
    // Past the pieces (or the part of one) this call wrote.
    size_t left = size_t(written);
    while (next < count && left >= pieces[next].iov_len - done) {
      left -= pieces[next].iov_len - done;
      done = 0;
      ++next;
    }
    done += left;
  }
}

void c4_FileStrategy::Flush(int flag) {
  if (!IsOpen()) return;
  if (file_ != nullptr && fflush(file_) != 0) {
    NoteStreamError();
    return;
  }
  // Files that cannot be synced (a pipe, a read-only file system) have
  // nothing to lose; any other failure means the bytes may not be on disk.
  if (fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
    NoteStreamError();
    return;
  }
  if (flag > 0) RemapFile();
}

int64_t c4_FileStrategy::FileLength() {
  if (!IsOpen()) return -1;
  if (openedLength_ >= 0) {
    const int64_t opened = openedLength_;
    openedLength_ = -1;
    return opened;
  }
  off_t length = -1;
  struct stat info;
  if (file_ == nullptr) {
    // Nothing of the own file waits to be written.
    if (fstat(fd_, &info) == 0) length = info.st_size;
    if (length < 0) {
      NoteStreamError();
      return -1;
    }
  } else {
    off_t noted = ftello(file_);
    if (noted >= 0 && fseeko(file_, 0, SEEK_END) == 0) length = ftello(file_);
    if (noted < 0 || length < 0 || fseeko(file_, noted, SEEK_SET) != 0) {
      NoteStreamError();
      return -1;
    }
  }
  if (length >= kMaxStoreLength) {
    ++error_;
    return -1;
  }
  return int64_t(length);
}

bool c4_FileStrategy::Truncate(int64_t length) {
  if (!IsOpen() || length < int64_t(mappingLength_)) return false;
  const int64_t now = FileLength();
  // Nothing may be pending in the stream beyond the new end.
  if (now < 0 || length > now || (file_ != nullptr && fflush(file_) != 0))
    return false;
  DropReadAhead();
  openedLength_ = -1;
  return length == now || ftruncate(fd_, off_t(length)) == 0;
}

void c4_FileStrategy::Unmap() {
  DropReadAhead();
  if (mapping_ != nullptr) munmap(mapping_, mappingLength_);
  mapping_ = nullptr;
  mappingLength_ = 0;
  zeroedFrom_ = 0;
  mapStart_ = nullptr;
  mapLength_ = 0;
  windowDeferred_ = false;
}

void c4_FileStrategy::RemapFile() {
  Unmap();
  if (!IsOpen()) return;
  // Just after OpenFile the length it took serves here and, once more, the
  // load that follows.
  int64_t length = openedLength_ >= 0 ? openedLength_ : FileLength();
  // A window that would start beyond the file's end shows nothing.
  if (length <= 0 || dataStart_ > length) return;
  mappingLength_ = size_t(length);
  zeroedFrom_ = mappingLength_;
  mapLength_ = length - dataStart_;
  windowDeferred_ = true;
}

void c4_FileStrategy::MapDeferredWindow() {
  windowDeferred_ = false;
  void* mapping =
      fd_ < 0 || mappingLength_ == 0
          ? MAP_FAILED
          : mmap(nullptr, mappingLength_, PROT_READ, MAP_SHARED, fd_, 0);
  if (mapping == MAP_FAILED) {
    // Reads then go through ReadAt.
    mappingLength_ = 0;
    zeroedFrom_ = 0;
    mapLength_ = 0;
    return;
  }
  mapping_ = mapping;
  mapStart_ = static_cast<const t4_byte*>(mapping) + dataStart_;
  // The file may have been cut short since its length was taken.
  struct stat info;
  if (fstat(fd_, &info) == 0 && info.st_size < off_t(mappingLength_)) {
    ZeroPastEnd(info.st_size);
    DropReadAhead();
    ++error_;
  }
}

void c4_FileStrategy::PopulateWindow(int64_t offset, int64_t length) {
  if (mapping_ == nullptr || length <= 0) return;
  // Within the whole mapping, from the file's first page boundary: the
  // advice takes whole pages, and the window may begin inside one.
  const int64_t mappingLength = int64_t(mappingLength_);
  int64_t from = dataStart_ + offset;
  if (from >= mappingLength) return;
  int64_t to = length < mappingLength - from ? from + length : mappingLength;
  if (from < 0) from = 0;
  if (from >= to) return;
  static const int64_t pageSize =
      sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
  from -= from % pageSize;
  PopulateMappedPages(static_cast<char*>(mapping_) + from, size_t(to - from));
}

int c4_FileStrategy::ReadFromFile(int64_t position, void* buffer, int length) {
  const int savedErrno = errno;
  int done = 0;
  while (done < length) {
    const ssize_t n = pread(fd_, static_cast<char*>(buffer) + done,
                            size_t(length - done), off_t(position + done));
    if (n <= 0) break;
    done += int(n);
  }
  errno = savedErrno;
  return done;
}

void c4_FileStrategy::CopyFromWindow(int64_t offset, void* buffer, int length,
                                     int64_t runEnd) {
  assert(HasWindow() && offset + dataStart_ >= 0 &&
         offset + length <= mapLength_);
  if (length <= 0) return;
  // Below this a system call costs more than touching the pages.
  const int kThroughFile = 2 * 4096;
  char* out = static_cast<char*>(buffer);
  const int64_t position = dataStart_ + offset;
  int done = 0;
  if ((length >= kThroughFile || windowDeferred_) && fd_ >= 0) {
    if (position >= readAheadStart_ &&
        position + length <= readAheadStart_ + readAheadLength_) {
      memcpy(out, readAhead_ + (position - readAheadStart_), size_t(length));
      copyEnd_ = position + length;
      return;
    }
    int64_t end = int64_t(mappingLength_);
    if (runEnd >= offset + length && dataStart_ + runEnd < end)
      end = dataStart_ + runEnd;
    const int64_t left = end - position;
    const int block = int(left < kReadAheadBlock ? left : kReadAheadBlock);
    // A piece this long goes straight into the caller's buffer: its system
    // call costs less than copying it once more out of a read-ahead block.
    const int kStraightRead = 64 * 1024;
    if (position == copyEnd_ && block > length && length < kStraightRead) {
      if (readAhead_ == nullptr)
        readAhead_ = TakeBlock(spareReadAheadBlock, kReadAheadBlock);
      readAheadLength_ = 0;
      if (readAhead_ != nullptr) {
        const int got = ReadFromFile(position, readAhead_, block);
        if (got >= length) {
          readAheadStart_ = position;
          readAheadLength_ = got;
          memcpy(out, readAhead_, size_t(length));
          copyEnd_ = position + length;
          return;
        }
      }
    }
    done = ReadFromFile(position, out, length);
    copyEnd_ = done == length ? position + length : -1;
  }
  // Whatever the file did not deliver comes from the window.
  if (done < length)
    memcpy(out + done, MapStart() + offset + done, size_t(length - done));
}

// ---------------------------------------------------------------------------
// Streams

c4_Stream::~c4_Stream() {}

c4_FileStream::c4_FileStream(FILE* file, bool owns)
    : file_(file), owns_(owns) {}

c4_FileStream::~c4_FileStream() {
  if (owns_ && file_ != nullptr) fclose(file_);
}

int c4_FileStream::Read(void* buffer, int length) {
  if (file_ == nullptr || length <= 0) return 0;
  return int(fread(buffer, 1, size_t(length), file_));
}

bool c4_FileStream::Write(const void* data, int length) {
  if (length <= 0) return true;
  return file_ != nullptr &&
         fwrite(data, 1, size_t(length), file_) == size_t(length);
}

// ---------------------------------------------------------------------------
// c4_StreamStrategy

c4_StreamStrategy::c4_StreamStrategy(int64_t n)
    : stream_(nullptr), buffer_(nullptr), bufferLength_(0), position_(0) {
  if (n > 0 && n < kMaxStoreLength)
    buffer_ = new (std::nothrow) t4_byte[size_t(n)]();
  if (buffer_ != nullptr)
    bufferLength_ = n;
  else if (n > 0)
    ++error_;
  mapStart_ = buffer_;
  mapLength_ = bufferLength_;
}

c4_StreamStrategy::c4_StreamStrategy(c4_Stream* stream)
    : stream_(stream), buffer_(nullptr), bufferLength_(0), position_(0) {}

c4_StreamStrategy::~c4_StreamStrategy() {
  mapStart_ = nullptr;
  mapLength_ = 0;
  delete[] buffer_;
}

bool c4_StreamStrategy::IsOpen() const { return true; }

int c4_StreamStrategy::ReadAt(int64_t offset, void* buffer, int length) {
  if (length <= 0) return 0;
  int got = 0;
  if (stream_ == nullptr) {
    position_ = dataStart_ + offset;
    int64_t left = position_ >= 0 ? bufferLength_ - position_ : 0;
    got = int(left < length ? left : length);
    if (got > 0) {
      memcpy(buffer, buffer_ + position_, size_t(got));
      position_ += got;
    }
  } else {
    // A sequential source may deliver less than asked at a time.
    while (got < length) {
      int n = stream_->Read(static_cast<char*>(buffer) + got, length - got);
      if (n <= 0) break;
      got += n;
    }
    position_ += got;
  }
  if (got < length) {
    ++error_;
    ZeroFillShort(buffer, got, length);
  }
  return got;
}

void c4_StreamStrategy::WriteAt(int64_t offset, const void* data, int length) {
  if (length <= 0) return;
  if (stream_ == nullptr) {
    position_ = dataStart_ + offset;
    if (position_ >= 0 && position_ < bufferLength_) {
      int64_t fit = bufferLength_ - position_;
      memcpy(buffer_ + position_, data, size_t(fit < length ? fit : length));
    }
  } else if (!stream_->Write(data, length)) {
    ++error_;
  }
  position_ += length;
}

int64_t c4_StreamStrategy::FileLength() { return position_; }
