// Byte stores and streams: where a database's bytes come from. A store is a
// random-access container holding one database plus the bookkeeping of where
// that database starts, its table of contents, its byte order, its I/O error
// state and the read-only memory window over it. Streams are sequential
// sources and sinks for loading and saving a whole storage.
#ifndef ENGINE_STORE_H_
#define ENGINE_STORE_H_

#include <sys/uio.h>

#include <cstdint>
#include <cstdio>

#include "values.h"

// Files, windows and positions must stay below this (the stored format
// keeps 32-bit positions); anything at or above it is refused.
const int64_t kMaxStoreLength = int64_t(1) << 31;

// The base store, used as is for in-memory storages: it has no backing, so
// every read and write fails (and is counted in the error field).
class c4_Strategy {
 public:
  c4_Strategy();
  virtual ~c4_Strategy();
  c4_Strategy(const c4_Strategy&) = delete;
  c4_Strategy& operator=(const c4_Strategy&) = delete;

  // Whether the store can be used.
  virtual bool IsOpen() const;
  // Reads length bytes at offset (counted from the data start) into buffer;
  // returns the count read, or -1 when nothing could be read. A short read
  // zero-fills the rest of buffer and raises the error field.
  virtual int ReadAt(int64_t offset, void* buffer, int length);
  // Writes length bytes at offset (counted from the data start); failures
  // raise the error field.
  virtual void WriteAt(int64_t offset, const void* data, int length);
  // Writes the count pieces one after another from offset (counted from the
  // data start), as WriteAt of each in turn would; failures raise the error
  // field. Here through WriteAt, stopping at the first failure.
  virtual void WriteGathered(int64_t offset, const iovec* pieces, int count);
  // Hands everything written so far to the backing; a positive flag also
  // rebuilds the window afterwards.
  virtual void Flush(int flag);
  // Rebuilds the read-only window.
  // REQUIRES: nothing points into the current window any more.
  virtual void RemapFile();
  // Length of the whole store from its first byte (not from the data
  // start), or -1 on failure.
  virtual int64_t FileLength();
  // Cuts the store back to length bytes from its first byte, giving the
  // bytes behind back to the backing; false, nothing changed, when the store
  // cannot, or when length lies before the window's end or past the
  // store's end. A failed commit takes back what it wrote behind the old
  // end. Here: false.
  virtual bool Truncate(int64_t length);
  // 1 for stores that are not files.
  virtual int NonFileFlag() const;
  // Whether bytes written show in the window as soon as they are handed to
  // the backing, so a window over a store that has not grown stays whole.
  virtual bool WindowShowsWrites() const { return false; }
  // Checks that the store still holds every byte of the window. When the
  // backing was cut short under it (by another descriptor or process), the
  // window's pages past the new end are made to read as zeros, so touching
  // them cannot kill the process, the error field is raised and the result
  // is false. Called before anything reads through the window anew; bytes
  // already taken from the window before a cut cannot be checked.
  virtual bool CheckWindow() { return true; }
  // Whether another storage reads this store's file now: its older state
  // must then keep every byte it reads until it rolls back. False here.
  virtual bool SharedWithReaders() { return false; }
  // Ahead of a sequential read of [offset, offset + length) (counted from
  // the data start) through the window: asks the system to map in the
  // window's pages under it at once, so the read does not stop at each one.
  // A hint only; what lies outside the window is ignored. Nothing here: only
  // a file mapping has pages to map in.
  virtual void PopulateWindow(int64_t offset, int64_t length);
  // Ahead of a load that locates a database searching back from end
  // (counted from the store's first byte): the store may read the bytes
  // before end in one piece and answer the load's reads among them (its
  // tail records, table of contents and top-level walks) from that piece,
  // until ReleaseEnd. Nothing here.
  virtual void HoldEnd(int64_t end);
  virtual void ReleaseEnd();
  // Copies the length bytes of the window at offset (counted from the data
  // start) into buffer; here from the window's memory.
  // A run read in pieces ends at runEnd (counted from the data start), so
  // nothing past it is read ahead; -1 when not known.
  // REQUIRES: the bytes lie in the window (mapped or still to be mapped).
  virtual void CopyFromWindow(int64_t offset, void* buffer, int length,
                              int64_t runEnd = -1);

  // Moves the data start to n; the window keeps showing the same bytes of
  // the store, it only begins elsewhere.
  void SetDataStart(int64_t n);
  // Finds the database inside the store, searching back from end; fills in
  // the data start, table-of-contents fields and swap flag. Defined with the
  // file format.
  int LocateData(int64_t end);
  // For a store whose newest tail is torn or zero (or, with onlyTorn, whose
  // last record looks like a commit record written in part over the skip
  // record that the commit order put there first): the commit before it,
  // found through the length in the header at the data start and the
  // segment headers after it. Applied like LocateData (end >= 0); returns
  // where that commit's database ends, kLocateUncommitted, or -1. Defined
  // with the file format.
  int LocateKeptCommit(int64_t end, bool onlyTorn);

  // Multi-byte integers inside columns are in the opposite byte order.
  bool SwapsBytes() const { return swap_; }
  void SetSwapsBytes(bool swap) { swap_ = swap; }
  // The I/O failure state, 0 for none; only its being non-zero carries
  // meaning outside the store. Cleared by the persistence manager at the
  // start of each commit.
  int ErrorState() const { return error_; }
  bool Failed() const { return error_ != 0; }
  // Raises the failure state by one: a read or a write that failed, or bytes
  // that turned out damaged.
  void NoteError() { ++error_; }
  // Raises the failure state unless it is raised already.
  void MarkFailed() {
    if (error_ == 0) error_ = 1;
  }
  void ClearError() { error_ = 0; }
  // The byte at the data start inside the window, null when there is none.
  // A file's window is mapped here on first use, not when it is opened:
  // an open that reads a few values through the file never pays for
  // mapping, faulting and unmapping the whole file.
  const t4_byte* MapStart() {
    if (windowDeferred_) MapDeferredWindow();
    return mapStart_;
  }
  // MapStart without mapping: null while the window is not mapped yet, so
  // nothing can point into it.
  const t4_byte* MappedStart() const { return mapStart_; }
  // Whether the store has a window, mapped or still to be mapped.
  bool HasWindow() const { return mapStart_ != nullptr || windowDeferred_; }
  // Whether the window is known (its length set) but not mapped yet.
  bool WindowDeferred() const { return windowDeferred_; }
  // Bytes in the window from the data start to the store's end at the
  // time of the last mapping (known before the window is mapped).
  int64_t MapLength() const { return mapLength_; }
  // Offset in the store of the database's header; positions inside the
  // database count from here.
  int64_t DataStart() const { return dataStart_; }
  // Where the root walk lies (relative to the data start), -1 until located.
  int64_t TocPosition() const { return tocPosition_; }
  // Length of the root walk; -1 after locating marks the old format.
  int64_t TocLength() const { return tocLength_; }

 protected:
  // Set by the stores' own operations only; everyone else goes through the
  // operations above.
  bool swap_;
  int error_;
  const t4_byte* mapStart_;
  int64_t mapLength_;
  int64_t dataStart_;
  int64_t tocPosition_;
  int64_t tocLength_;
  // Set by a store whose window is to be mapped on first use; cleared by
  // MapDeferredWindow.
  bool windowDeferred_;

  // Maps the window set up for mapping on first use; leaves no window when
  // that fails (reads then go through ReadAt). Nothing here.
  virtual void MapDeferredWindow();
};

// A store on a file through stdio, with a read-only shared mapping of the
// whole file as its window. Writes go through the (unbuffered) stream only.
class c4_FileStrategy : public c4_Strategy {
 public:
  // Uses file (not closed by this store) when given, and maps it at once.
  explicit c4_FileStrategy(FILE* file = nullptr);
  ~c4_FileStrategy() override;

  bool IsOpen() const override;
  int ReadAt(int64_t offset, void* buffer, int length) override;
  // Both write at the offset without moving the stream's position; the
  // gathered form hands many pieces to the system in one call.
  void WriteAt(int64_t offset, const void* data, int length) override;
  void WriteGathered(int64_t offset, const iovec* pieces, int count) override;
  // fflush, then fdatasync so the bytes are on the disk.
  void Flush(int flag) override;
  // Sets up the window over the file's current length, mapped on first use.
  void RemapFile() override;
  int64_t FileLength() override;
  // ftruncate on the file's descriptor.
  bool Truncate(int64_t length) override;
  int NonFileFlag() const override;
  // The window is a shared mapping of the file.
  bool WindowShowsWrites() const override { return true; }
  bool CheckWindow() override;
  // Asks the file's reader lock (see OpenFile); false for a stream handed in.
  bool SharedWithReaders() override;
  // Uses the kernel's populate-for-reading advice where it has one (Linux
  // 5.14 on), else the plain will-need advice, which only reads ahead.
  void PopulateWindow(int64_t offset, int64_t length) override;
  // One read of up to the file's last 4 KB before end, for a file this
  // store opened itself.
  void HoldEnd(int64_t end) override;
  void ReleaseEnd() override;
  // Long stretches come through the file, which copies them from the
  // system's cache without mapping the window's pages in: on some virtual
  // machines first touching a mapped page costs more than copying it, and
  // so does unmapping it later. The bytes are the same, as the window is a
  // shared mapping of the file; whatever the file does not deliver is
  // copied from the window. A window not mapped yet is not mapped for it:
  // every copy then comes through the file.
  void CopyFromWindow(int64_t offset, void* buffer, int length,
                      int64_t runEnd = -1) override;

  // mode <= 0 opens an existing file read-only; mode > 0 opens it for
  // reading and writing. Returns true when an existing file was opened (and
  // mapped). With mode > 0 a missing file is created empty instead: the
  // result is then false although IsOpen() is true. An existing file is
  // never truncated; every other failure (permissions, a directory, a file
  // of kMaxStoreLength bytes or more, anything but a regular file) leaves
  // the store closed. The store locks the file for its life: mode > 0 takes
  // the writer lock and is refused (closed store) while another storage,
  // in this process or another, holds it; mode <= 0 takes a shared reader
  // lock, which never keeps a writer out. A newly created file also has its
  // directory synced.
  virtual bool OpenFile(const char* name, int mode);

 private:
  // Records a failed stream operation in the error field (never 0).
  void NoteStreamError();
  // The writes of WriteAt and WriteGathered, whichever a subclass replaces.
  void WriteToFile(int64_t offset, const iovec* pieces, int count);
  void Unmap();
  void MapDeferredWindow() override;
  // Makes the pages of the mapping past a file end that now lies at length
  // read as zeros.
  void ZeroPastEnd(int64_t length);
  // Closes the file opened by OpenFile, if any, and forgets the stream.
  void CloseFile();
  // Whether the descriptor in use is one OpenFile opened (and CloseFile
  // closes).
  bool OwnFile() const { return file_ == nullptr && fd_ >= 0; }

  // The stream handed in, null when none: a file this store opens itself
  // is used through its descriptor alone.
  FILE* file_;
  // The descriptor in use: the one this store opened, or the stream's; -1
  // when none (or the stream has none).
  int fd_;
  // The whole mapping (from the file's first byte), null when not mapped;
  // its length is set while the window waits to be mapped as well.
  void* mapping_;
  size_t mappingLength_;
  // Where in the mapping pages of zeros stand in for a part of the file
  // that was cut off; the mapping's length when none do.
  size_t zeroedFrom_;
  // Forgets the bytes read ahead: the file or the window changed.
  void DropReadAhead();
  // Reads up to length bytes at position of the file into buffer; returns
  // the count delivered (0 on failure). Leaves errno as it was.
  int ReadFromFile(int64_t position, void* buffer, int length);
  // Bytes of the file read ahead for copies from the window that continue
  // one another (owned, allocated at first use), from position
  // readAheadStart_ of the file, readAheadLength_ of them (0: none).
  t4_byte* readAhead_;
  int64_t readAheadStart_;
  int readAheadLength_;
  // Where in the file the last copy through the file ended, -1 for none.
  int64_t copyEnd_;
  // The bytes HoldEnd read (owned, allocated at first use), from position
  // endStart_ of the file, endLength_ of them (0: none).
  t4_byte* endBlock_;
  int64_t endStart_;
  int endLength_;
  // The file's length as OpenFile just found it under its lock, which the
  // load that follows asks first; -1 once asked or once anything changed.
  int64_t openedLength_;
};

// A sequential byte source and sink for loading and saving whole storages.
class c4_Stream {
 public:
  virtual ~c4_Stream();
  // Reads up to length bytes into buffer; returns the count, 0 at the end.
  virtual int Read(void* buffer, int length) = 0;
  // True when every byte was written.
  virtual bool Write(const void* data, int length) = 0;
};

// A stream on a stdio stream.
class c4_FileStream : public c4_Stream {
 public:
  // Closes file at destruction when owns is set.
  c4_FileStream(FILE* file, bool owns);
  ~c4_FileStream() override;
  int Read(void* buffer, int length) override;
  bool Write(const void* data, int length) override;

 private:
  FILE* file_;
  bool owns_;
};

// A store on a memory buffer (its window is the buffer, so columns read a
// loaded database straight from it) or on a sequential stream (offsets are
// ignored: bytes must arrive in ascending order without gaps).
class c4_StreamStrategy : public c4_Strategy {
 public:
  // Buffer mode: an n-byte buffer the caller fills through WriteAt. A
  // buffer that cannot be had leaves a 0-byte buffer and raises the error.
  explicit c4_StreamStrategy(int64_t n);
  // Stream mode over stream (not deleted by this store).
  explicit c4_StreamStrategy(c4_Stream* stream);
  ~c4_StreamStrategy() override;

  bool IsOpen() const override;
  int ReadAt(int64_t offset, void* buffer, int length) override;
  // Buffer mode copies what fits before the buffer's end; stream mode hands
  // the bytes on. Either way the position advances by length.
  void WriteAt(int64_t offset, const void* data, int length) override;
  // The position: bytes transferred (stream mode) or the byte after the
  // last one transferred (buffer mode).
  int64_t FileLength() override;

  // The buffer (buffer mode), null in stream mode.
  const t4_byte* Buffer() const { return buffer_; }

 private:
  c4_Stream* stream_;
  t4_byte* buffer_;
  int64_t bufferLength_;
  int64_t position_;
};

#endif  // ENGINE_STORE_H_
