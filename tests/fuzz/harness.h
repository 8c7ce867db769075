// What the fuzz targets do with one input, shared with the regression test
// that replays saved inputs in the normal suite. Each entry takes arbitrary
// bytes and returns null when the engine behaved, or a short text naming
// the broken promise; crashes and sanitizer reports are failures as well.
#ifndef TESTS_FUZZ_HARNESS_H
#define TESTS_FUZZ_HARNESS_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "description.h"
#include "fileformat.h"
#include "persist.h"
#include "storage.h"
#include "store.h"
#include "stored_sequence.h"
#include "support/byte_stream.h"
#include "support/memory_store.h"
#include "view.h"

namespace fuzz {

using Bytes = MemoryStore::Bytes;

// Reads the values of a tree once, folding them into a hash, so that two
// trees can be compared. Damaged files may declare about a million rows
// over next to no bytes, and rows past what the bytes can hold all read as
// the same empty values. So a long view is read in its first rows, as many
// as eight per input byte (a 1-bit column's worth) and a few more, and in
// its last rows, where the ends of its columns are checked; any view the
// input's bytes can fill is read whole. The budget bounds the values read
// over the whole tree; two walks with the same input size over equal trees
// read the same values.
class Walker {
 public:
  explicit Walker(size_t inputSize)
      : headRows_(int64_t(std::min<size_t>(inputSize, size_t(1) << 24)) * 8 +
                  kEndRows) {}

  void Walk(const c4_View& view, int depth = 0) {
    const int rows = view.RowCount();
    const int columns = CommittedColumns(view);
    Mix(uint64_t(rows) << 8 | uint64_t(columns));
    if (depth > 64) return;
    const bool skipMiddle = rows > headRows_ + kEndRows;
    for (int row = 0; row < rows && budget_ > 0; ++row) {
      if (skipMiddle && row == headRows_) row = rows - kEndRows;
      WalkRow(view, row, columns, depth);
    }
  }

  uint64_t Hash() const { return hash_; }

 private:
  static const int kEndRows = 64;

  // The columns a commit writes: a stored sequence keeps columns its
  // description no longer names in memory, but no commit writes them (nor
  // keeps them on file), so they are no part of the state committed.
  static int CommittedColumns(const c4_View& view) {
    const int columns = view.HandlerCount();
    c4_HandlerSeq* stored = dynamic_cast<c4_HandlerSeq*>(view.Sequence());
    if (stored == nullptr || stored->FieldNode() == nullptr) return columns;
    return std::min(columns, stored->FieldCount());
  }

  void WalkRow(const c4_View& view, int row, int columns, int depth) {
    for (int c = 0; c < columns && budget_ > 0; ++c) {
      --budget_;
      const c4_Property& p = view.PropertyAt(c);
      c4_PropRef ref = view[row](p);
      Mix(uint64_t(uint8_t(p.Type())));
      switch (p.Type()) {
        case 'I':
          Mix(uint32_t(ref.GetInt()));
          break;
        case 'L':
          Mix(uint64_t(ref.GetLong()));
          break;
        case 'F':
          MixBits(ref.GetFloat());
          break;
        case 'D':
          MixBits(ref.GetDouble());
          break;
        case 'S': {
          const char* text = ref.GetString();
          MixBytes(text, strlen(text));
          break;
        }
        case 'B':
        case 'M': {
          c4_Bytes bytes = ref.GetBytes();
          MixBytes(bytes.Contents(),
                   size_t(bytes.Size() > 0 ? bytes.Size() : 0));
          break;
        }
        case 'V':
          Walk(ref.GetView(), depth + 1);
          break;
        default:
          break;
      }
    }
  }

  void Mix(uint64_t v) { hash_ = (hash_ ^ v) * 1099511628211ull + 0x9E37; }
  template <class T>
  void MixBits(T value) {
    uint64_t bits = 0;
    memcpy(&bits, &value, sizeof value);
    Mix(bits);
  }
  void MixBytes(const void* data, size_t n) {
    Mix(n);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t k = 0; k < n; ++k) hash_ = (hash_ ^ p[k]) * 1099511628211ull;
  }

  const int64_t headRows_;
  long budget_ = 200000;
  uint64_t hash_ = 1469598103934665603ull;
};

// The hash of a tree read from inputSize bytes.
inline uint64_t HashOf(const c4_View& view, size_t inputSize) {
  Walker walker(inputSize);
  walker.Walk(view);
  return walker.Hash();
}

inline std::unique_ptr<c4_Storage> Open(Bytes bytes, int mode) {
  return std::unique_ptr<c4_Storage>(
      new c4_Storage(*new MemoryStore(std::move(bytes)), true, mode));
}

inline const Bytes& ContentsOf(c4_Storage& storage) {
  return static_cast<MemoryStore&>(storage.Strategy()).Contents();
}

// A change that touches what was loaded: the first top-level view with
// rows loses its last row (every column of it is rewritten, the nested
// walks of its other rows included) and its first integer field changes,
// and a new view is added.
inline void ChangeSomething(c4_Storage& storage) {
  for (int c = 0; c < storage.HandlerCount(); ++c) {
    const c4_Property& p = storage.PropertyAt(c);
    if (p.Type() != 'V') continue;
    c4_View view = storage[0](p).GetView();
    if (view.RowCount() == 0) continue;
    view.RemoveRows(view.RowCount() - 1);
    for (int k = 0; k < view.HandlerCount() && view.RowCount() > 0; ++k) {
      if (view.PropertyAt(k).Type() == 'I') {
        c4_PropRef ref = view[0](view.PropertyAt(k));
        ref.SetInt(ref.GetInt() + 1);
        break;
      }
    }
    break;
  }
  c4_View added = storage.ViewByLayout("fuzzed[n:I,s:S]");
  if (added.RowCount() == 0) {
    c4_Row row;
    added.AppendRow(row);
  }
  added[0](c4_Property('S', "s")).SetString("written over a damaged file");
}

// The input as a database file, opened read-write (mode 1 or 2, by the
// input's length) and walked; a storage refused as damaged must refuse to
// commit. Otherwise it is changed and committed: what reopens must be
// exactly what was in memory, and the bytes in front of the database are
// never touched; the reopened copy is read-only and must refuse to commit.
// A load reads the same in every mode (mode 1 only also marks the space in
// use), so a read-only open of the input itself would read nothing new.
inline const char* OpenFileImage(const uint8_t* data, size_t size) {
  const int mode = size % 2 == 0 ? 1 : 2;
  auto storage = Open(Bytes(data, data + size), mode);
  // Damage found only by the walk leaves the change and commit below to
  // meet it.
  const bool refused = storage->IsDamaged();
  HashOf(*storage, size);
  if (refused)
    return storage->Commit() ? "a damaged storage committed" : nullptr;
  const int64_t dataStart = storage->Strategy().DataStart();
  if (dataStart < 0 || dataStart > int64_t(size))
    return "data start outside the file";
  ChangeSomething(*storage);
  const uint64_t wanted = HashOf(*storage, size);
  if (!storage->Commit()) return nullptr;  // too large for the format, say
  const Bytes& written = ContentsOf(*storage);
  if (written.size() < size_t(dataStart) ||
      !std::equal(data, data + dataStart, written.begin()))
    return "a commit wrote in front of the database";
  auto reopened = Open(written, 0);
  if (reopened->IsDamaged()) return "a committed file no longer opens";
  if (HashOf(*reopened, size) != wanted)
    return "the committed state reopened different";
  if (reopened->Commit()) return "a read-only storage committed";
  // A second commit without change writes nothing at all.
  const Bytes before = written;
  if (!storage->Commit()) return "a commit without change failed";
  if (ContentsOf(*storage) != before)
    return "a commit without change wrote bytes";
  return nullptr;
}

// Streams hand out the input in pieces of at most this many bytes, as a
// pipe might.
const int kStreamPiece = 1000;

// The input as the stream form. A stream that loads is walked, saved and
// loaded again: the second load must succeed, hold the same tree, and the
// saved form must be exactly as long as its header says.
inline const char* LoadStream(const uint8_t* data, size_t size) {
  const Bytes input(data, data + size);
  {
    ByteStream stream(input);
    stream.chunk = kStreamPiece;
    c4_View view = LoadView(&stream);
    HashOf(view, size);
  }
  ByteStream stream(input);
  stream.chunk = kStreamPiece;
  c4_Storage storage;
  if (!storage.LoadFromStream(stream)) {
    if (storage.HandlerCount() != 0 || storage.RowCount() != 1)
      return "a refused stream changed the storage";
    return nullptr;
  }
  const uint64_t loaded = HashOf(storage, size);
  ByteStream saved;
  if (!storage.SaveToStream(saved)) return "saving to a working stream failed";
  const Bytes& out = saved.bytes;
  if (out.size() < 24 || !IsFileHeader(out.data()) ||
      HeaderValueBE(out.data()) != out.size())
    return "the saved stream's header does not give its length";
  ByteStream again(out);
  again.chunk = kStreamPiece;
  c4_Storage copy;
  if (!copy.LoadFromStream(again)) return "a saved stream does not load";
  if (HashOf(copy, size) != loaded) return "a saved stream loads different";
  if (strcmp(copy.LayoutText(), storage.LayoutText()) != 0)
    return "a saved stream loads another structure";
  return nullptr;
}

// The input as a structure description. A text that parses prints as a
// text that parses and prints the same; the unchecked parse of the
// bracketed text never fails or overruns; a storage reshaped to the text
// holds rows in every view, commits them and reopens with the same
// structure and contents.
inline const char* ParseDescription(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    const std::string bracketed = "[" + text + "]";
    const char* cursor = bracketed.data();
    c4_FieldDesc top(cursor, bracketed.data() + bracketed.size(), nullptr);
    if (cursor > bracketed.data() + bracketed.size())
      return "the parser ran past the text";
    top.DescribeChildren();
  }
  std::unique_ptr<c4_FieldDesc> tree(
      c4_FieldDesc::Parse(text.data(), int(text.size())));
  if (!tree) return nullptr;
  const c4_String printed = tree->DescribeChildren();
  std::unique_ptr<c4_FieldDesc> again(
      c4_FieldDesc::Parse(printed, printed.Length()));
  if (!again) return "a printed description does not parse";
  if (!(again->DescribeChildren() == printed))
    return "a printed description prints different";

  MemoryStore* store = new MemoryStore;
  c4_Storage storage(*store, true, 1);
  if (!storage.ApplyLayout(text.c_str()))
    return "a parsed description was not applied";
  if (!(c4_String(storage.LayoutText()) == printed))
    return "the applied structure prints different";
  for (int c = 0; c < storage.HandlerCount(); ++c) {
    const c4_Property& p = storage.PropertyAt(c);
    if (p.Type() != 'V') continue;
    c4_View view = storage[0](p).GetView();
    c4_Row row;
    view.AppendRow(row);
    view.AppendRow(row);
    for (int k = 0; k < view.HandlerCount(); ++k) {
      const c4_Property& q = view.PropertyAt(k);
      c4_PropRef ref = view[1](q);
      switch (q.Type()) {
        case 'I':
          ref.SetInt(-7);
          break;
        case 'L':
          ref.SetLong(int64_t(1) << 40);
          break;
        case 'F':
          ref.SetFloat(0.5);
          break;
        case 'D':
          ref.SetDouble(-2.25);
          break;
        case 'S':
          ref.SetString("x");
          break;
        case 'B':
          ref.SetBytes(c4_Bytes("\0\1", 2));
          break;
        case 'V': {
          c4_View nested = ref.GetView();
          c4_Row empty;
          nested.AppendRow(empty);
          break;
        }
      }
    }
  }
  const uint64_t wanted = HashOf(storage, size);
  if (!storage.Commit()) return "committing a described storage failed";
  auto reopened = Open(store->Contents(), 0);
  if (!(c4_String(reopened->LayoutText()) == printed))
    return "the structure reopened different";
  if (HashOf(*reopened, size) != wanted)
    return "the contents reopened different";
  return nullptr;
}

// The input as a larger file that may end in a database. Locating it
// without applying changes nothing but the byte order; locating it for
// real gives a data start and table of contents inside the file; a storage
// opened on it then behaves as OpenFileImage demands.
inline const char* LocateAttached(const uint8_t* data, size_t size) {
  const Bytes input(data, data + size);
  {
    MemoryStore store(input);
    const int probe = store.LocateData(-1);
    if (store.DataStart() != 0 || store.TocPosition() != -1 ||
        store.TocLength() != -1)
      return "locating without applying moved the store";
    const int found = store.LocateData(int64_t(size));
    if (found != probe) return "the two forms of locating disagree";
    if (found >= 0) {
      if (found > int64_t(size)) return "the data end lies past the file";
      const int64_t start = store.DataStart();
      if (start < 0 || start + kHeaderSize > found)
        return "the header lies outside the file";
      if (store.TocLength() >= 0 &&
          (store.TocPosition() < kHeaderSize ||
           start + store.TocPosition() + store.TocLength() > found))
        return "the table of contents lies outside the database";
      if (store.MapStart() != nullptr &&
          store.DataStart() + store.MapLength() != int64_t(size))
        return "the window no longer ends at the store's end";
    } else if (store.DataStart() != 0) {
      return "a failed locate moved the data start";
    }
  }
  return OpenFileImage(data, size);
}

// For the fuzz targets: a broken promise ends the run as a crash does, so
// that libFuzzer keeps the input.
inline int Check(const char* fault) {
  if (fault != nullptr) {
    fprintf(stderr, "fuzz: %s\n", fault);
    abort();
  }
  return 0;
}

}  // namespace fuzz

#endif  // TESTS_FUZZ_HARNESS_H
