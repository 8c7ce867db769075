// The persistence manager: loading, committing, rolling back, streams and
// the aside log. Nothing read from a store or a stream is trusted: a tail,
// a table of contents, a length or an aside entry that does not fit what is
// really there fails the load, and a manager whose database is damaged
// refuses every commit, so none can treat the old bytes as free space.
#include "persist.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

#include "column.h"
#include "commit.h"
#include "description.h"
#include "fileformat.h"
#include "handler.h"
#include "spacemap.h"
#include "storage.h"
#include "store.h"
#include "view.h"

namespace {

// Every old-format read takes at most this many bytes into the buffer,
// which keeps room behind them for a stop byte.
const int kOldChunk = 500;
const int kOldBufferSize = 512;
// The smallest stream form: header, the walk of an empty root, the tail.
const int64_t kMinStreamLength = kHeaderSize + 3 + kTailSize;

}  // namespace

c4_StoreManager::c4_StoreManager(c4_Strategy& store, bool ownsStore, int mode)
    : _store(&store),
      _root(nullptr),
      _diffLog(nullptr),
      _autoCommit(false),
      _mode(mode),
      _ownsStore(ownsStore),
      _loadFailed(false),
      _treeMarked(false),
      _placementEnd(-1),
      _oldBuffer(nullptr),
      _oldRead(nullptr),
      _oldEnd(nullptr),
      _oldFilePosition(-1),
      _loadedRows(0) {
  if (mode == 1) _state.spaceMap = new c4_SpaceMap;
}

c4_StoreManager::~c4_StoreManager() {
  delete _diffLog;
  if (_ownsStore) {
    if (_root != nullptr) ReleaseMappedColumns(*_root);
    delete _store;
  }
  delete[] _oldBuffer;
}

bool c4_StoreManager::EnableAutoCommit(bool flag) {
  bool previous = _autoCommit;
  _autoCommit = flag;
  return previous;
}

void c4_StoreManager::RunAutoCommit() {
  if (_autoCommit) CommitChanges(false);
}

void c4_StoreManager::MarkSpaceUsed(int position, int length) {
  if (position <= 0 || length <= 0) return;
  // Columns lie between the header and the tail; one that does not was
  // read from a damaged database, which must not be committed over.
  if (_placementEnd >= 0 &&
      (position < kHeaderSize || int64_t(position) + length > _placementEnd)) {
    _loadFailed = true;
    return;
  }
  if (_state.spaceMap != nullptr) _state.spaceMap->MarkUsed(position, length);
  _state.placements.emplace(length, position);
  _state.places.insert(PlaceKey(position, length));
}

// ---- commit and rollback ----

bool c4_StoreManager::CommitChanges(bool full) {
  _store->_error = 0;
  // A file cut short under this storage no longer holds the state the
  // commit would build on; only a rollback can tell what it holds now.
  if (!_store->CheckWindow()) return false;
  // Nothing is known about the free space of a damaged database.
  if (!_store->IsOpen() || _root == nullptr || _loadFailed) return false;
  c4_DiffLog* log = full ? nullptr : _diffLog;
  if (_mode == 0 && log == nullptr) return false;
  if (_mode == 1) _root->DropHandlers(false);
  if (log == nullptr && _mode == 1) {
    // Before anything is allocated, every column of the state on file must
    // be marked used, those of subviews never loaded included.
    if (!_treeMarked) {
      LoadEveryNestedSequence(*_root);
      _treeMarked = true;
    }
    // A subview parsed only now may show the database damaged.
    if (_store->_error != 0 || _loadFailed) return false;
  }
  const bool pastLog = log == nullptr && _diffLog != nullptr;
  const c4_Bytes walkBefore = pastLog ? _state.rootWalk : c4_Bytes();
  c4_CommitWriter writer(*_store, false, _mode, log, this);
  bool ok = writer.CommitAll(*_root, &_state) && _store->_error == 0;
  if (ok && log == nullptr && _state.databaseEnd > 0)
    _placementEnd = _state.databaseEnd - kTailSize;
  // A load through the log takes the log's last root walk over the file's:
  // a commit that went to the file past the log must become that walk, or
  // a rollback would bring back the older logged state, whose file columns
  // this commit may have overwritten.
  if (ok && pastLog && _state.rootWalk != walkBefore)
    ok = RecordRootInLog();
  return ok;
}

bool c4_StoreManager::RecordRootInLog() {
  const int size = _state.rootWalk.Size();
  c4_Column walk(nullptr);
  if (!walk.InsertBytes(0, size, false)) return false;
  walk.WriteRange(0, _state.rootWalk);
  const int number = _diffLog->NewId();
  if (number < 0) return false;
  _diffLog->RecordColumn(number, walk);
  return true;
}

void c4_StoreManager::ForgetCommittedState() {
  _state.rootWalk = c4_Bytes();
  _state.databaseEnd = 0;
  _state.placements.clear();
  _state.places.clear();
  _state.growthRoom.clear();
  _state.turns.clear();
  _state.headerLength = 0;
  _placementEnd = -1;
  if (_state.spaceMap != nullptr) _state.spaceMap->Reset(1);
  _treeMarked = false;
  _replayed.clear();
}

void c4_StoreManager::ReplaceRoot() {
  if (_root != nullptr) {
    // Views that still hold the old root keep an empty, free-standing
    // sequence; it no longer commits or deletes this manager. A root that
    // no view ever took (one made by a load that failed) goes now.
    c4_HandlerSeq* old = _root;
    old->DetachStructure();
    old->DropHandlers(true);
    if (old->RefCount() == 0) {
      old->IncRef();
      old->DecRef();
    }
  }
  _root = new c4_HandlerSeq(this);
  _root->MakeRoot();
}

bool c4_StoreManager::Revert(bool full) {
  // Letting go of the old root reads its subview columns through the
  // window: a file cut short under it must not fault there, and the window
  // over the old length must go before the load trusts it.
  const bool cut = !_store->CheckWindow();
  ReplaceRoot();
  if (cut) _store->RemapFile();
  _store->_error = 0;
  if (full) {
    delete _diffLog;
    _diffLog = nullptr;
  }
  LoadTree();
  // Copied first: following may end a log, which then removes itself.
  const std::vector<c4_DiffLog*> followers = _followers;
  for (c4_DiffLog* log : followers) log->FollowRoot(_root);
  return _store->_error == 0 && !_loadFailed;
}

void c4_StoreManager::AddFollower(c4_DiffLog* log) { _followers.push_back(log); }

void c4_StoreManager::RemoveFollower(c4_DiffLog* log) {
  _followers.erase(std::remove(_followers.begin(), _followers.end(), log), _followers.end());
}

bool c4_StoreManager::StartDiffLog(c4_Storage& aside) {
  delete _diffLog;
  _diffLog = new c4_DiffLog(aside);
  Revert(false);
  return true;
}

// ---- loading ----

void c4_StoreManager::MarkDamaged() {
  ReplaceRoot();
  ForgetCommittedState();
  _loadFailed = true;
}

bool c4_StoreManager::LocateRoot(c4_Column& column) {
  const int64_t length = _store->FileLength();
  if (_store->_error != 0 || length < 0) {
    _loadFailed = true;
    return false;
  }
  const int64_t entryStart = _store->_dataStart;
  const int found = _store->LocateData(length);
  if (_store->_error != 0) {
    _loadFailed = true;
    return false;
  }
  if (found < 0) {
    // A tail that names bytes outside the database, or a database header
    // whose tail is gone, is damage, not an empty store: treating it as one
    // would let the next commit overwrite the old data.
    t4_byte header[kHeaderSize];
    bool headed = length - entryStart >= kHeaderSize &&
                  _store->ReadAt(0, header, kHeaderSize) == kHeaderSize &&
                  IsFileHeader(header);
    if (found == kLocateDamaged || headed || _store->_error != 0) {
      _loadFailed = true;
      return false;
    }
    _store->SetDataStart(length);
    return false;
  }
  _state.databaseEnd = found - _store->_dataStart;
  _placementEnd = _store->_tocLength >= 0 ? _state.databaseEnd - kTailSize : _state.databaseEnd;
  if (_store->_tocLength > 0)
    column.PointAt(int(_store->_tocPosition), int(_store->_tocLength));
  if (_store->_mapStart != nullptr &&
      length > _store->_mapLength + _store->_dataStart)
    _store->RemapFile();
  return true;
}

bool c4_StoreManager::AdmitLoadedRows(int rows) {
  if (rows <= 0) return true;
  const int64_t length = _store->_mapStart != nullptr
                             ? _store->_dataStart + _store->_mapLength
                             : _store->FileLength();
  const int64_t allowance = (int64_t(1) << 20) + 8 * std::max<int64_t>(length, 0);
  _loadedRows += rows;
  if (_loadedRows <= allowance) return true;
  _loadFailed = true;
  return false;
}

bool c4_StoreManager::LoadTree() {
  _loadFailed = false;
  _loadedRows = 0;
  ForgetCommittedState();
  bool ok = true;
  {
    // The table of contents is read through the window: it must be gone
    // before a damaged store is let go.
    c4_Column toc(this);
    if (LocateRoot(toc))
      ok = (_store->_tocLength < 0 ? LoadOldFormat() : LoadLocated(toc)) &&
           _store->_error == 0;
    else
      ok = !_loadFailed;
  }
  if (!ok) MarkDamaged();
  return ok;
}

bool c4_StoreManager::LoadLocated(c4_Column& toc) {
  const int size = toc.ColSize();
  c4_Bytes walk;
  toc.ReadRange(0, size, walk, true);
  walk.TakePrivateCopy();
  if (_store->_error != 0 || walk.Size() != size) return false;
  _state.rootWalk = walk;
  // The table of contents stays in use until a commit replaces it.
  MarkSpaceUsed(int(_store->_tocPosition), size);
  c4_Bytes latest;
  if (_diffLog != nullptr && _diffLog->LatestRoot(latest)) {
    latest.TakePrivateCopy();
    _state.rootWalk = latest;
    // The file's own state is not the one loaded, so which of its bytes are
    // still live is unknown: a commit to the file must not reuse any.
    if (_state.spaceMap != nullptr) _state.spaceMap->MarkUsed(1, _state.databaseEnd);
  }
  const t4_byte* cursor = _state.rootWalk.Contents();
  const t4_byte* limit = cursor + _state.rootWalk.Size();
  if (!_root->LoadFromWalk(&cursor, limit, true)) return false;
  // Subview columns that come from the log are replayed now, so a diff that
  // does not fit its column fails the load rather than a later access.
  if (_diffLog != nullptr) LoadEveryNestedSequence(*_root);
  return _store->_error == 0 && !_loadFailed;
}

bool c4_StoreManager::LoadOldFormat() {
  const int64_t length = _store->FileLength();
  delete[] _oldBuffer;
  _oldBuffer = new t4_byte[kOldBufferSize];
  _oldRead = _oldEnd = _oldBuffer;
  _oldFilePosition = _store->_tocPosition;
  OldFetchNumber();
  const int n = OldFetchNumber();
  if (_loadFailed || n < 0 || n > length) return false;
  c4_Bytes text;
  t4_byte* into = text.Allocate(n);
  if (n > 0 && OldReadChunk(into, n) != n) return false;
  c4_FieldDesc* tree =
      c4_FieldDesc::Parse(reinterpret_cast<const char*>(text.Contents()), n);
  if (tree == nullptr) return false;
  if (!_root->Reshape(tree, false)) {
    delete tree;
    return false;
  }
  _state.databaseEnd = length - _store->_dataStart;
  _placementEnd = _state.databaseEnd;
  _root->LoadOldLayout();
  if (_loadFailed || _store->_error != 0) return false;
  // The next commit goes behind all old bytes: none of them is free.
  if (_state.spaceMap != nullptr) _state.spaceMap->MarkUsed(1, length);
  return true;
}

int c4_StoreManager::OldReadChunk(void* buffer, int length) {
  const int64_t logical = _oldFilePosition - (_oldEnd - _oldRead);
  const int64_t left = _store->FileLength() - _store->_dataStart - logical;
  const int want = int(std::max<int64_t>(0, std::min<int64_t>(length, left)));
  int got = want > 0 ? _store->ReadAt(logical, buffer, want) : 0;
  if (got < 0) got = 0;
  _oldFilePosition = logical + got;
  _oldRead = _oldEnd = _oldBuffer;
  return got;
}

int c4_StoreManager::OldFetchNumber() {
  if (_oldBuffer == nullptr || _loadFailed) {
    _loadFailed = true;
    return 0;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0 || _oldRead == _oldEnd) {
      // Refill from the first unread byte, so a number cut by the end of
      // the previous chunk is read whole.
      int n = OldReadChunk(_oldBuffer, kOldChunk);
      _oldEnd = _oldBuffer + n;
      if (n == 0) break;
    }
    const t4_byte* cursor = _oldRead;
    int value = 0;
    if (ReadVarint(cursor, _oldEnd, value)) {
      _oldRead = cursor;
      return value;
    }
  }
  _loadFailed = true;
  return 0;
}

void c4_StoreManager::OldReadLocation(c4_Column& column) {
  const int size = OldFetchNumber();
  if (size <= 0) return;
  const int position = OldFetchNumber();
  const int64_t end = _store->FileLength() - _store->_dataStart;
  if (_loadFailed || position < kHeaderSize || int64_t(position) + size > end) {
    _loadFailed = true;
    return;
  }
  column.PointAt(position, size);
  MarkSpaceUsed(position, size);
}

// ---- the aside log, for columns ----

int c4_StoreManager::DiffBase(int number) const {
  if (_diffLog == nullptr || number < 0 || number >= _diffLog->Count()) return -1;
  return _diffLog->BasePosition(number);
}

bool c4_StoreManager::ReplayDiff(int number, c4_Column& column) {
  if (_diffLog == nullptr || number < 0 || number >= _diffLog->Count()) return false;
  if (!_diffLog->ApplyTo(number, column)) return false;
  _replayed[&column] = number;
  return true;
}

void c4_StoreManager::NoteDiffOf(const c4_Column& column, int number) {
  _replayed[&column] = number;
}

int c4_StoreManager::DiffOf(const c4_Column& column) const {
  auto found = _replayed.find(&column);
  return found != _replayed.end() ? found->second : -1;
}

// ---- streams ----

namespace {

// Reads exactly length bytes; false when the stream ends or fails first.
bool ReadFully(c4_Stream& stream, t4_byte* buffer, int length) {
  while (length > 0) {
    int got = stream.Read(buffer, length);
    if (got <= 0 || got > length) return false;
    buffer += got;
    length -= got;
  }
  return true;
}

// Uses every column of the tree once, so that what a load leaves for a
// column's first use (the sizes of a large bytes or text column) is checked
// now and damage found there sets LoadFailed.
void UseEveryColumn(c4_HandlerSeq& sequence) {
  const int rows = sequence.RowCount();
  for (int c = 0; c < sequence.HandlerCount(); ++c) {
    if (!sequence.IsNestedColumn(c)) {
      if (rows > 0) sequence.HandlerAt(c)->ValueSize(0);
      continue;
    }
    // An empty subview holds no column to check (and asking for its
    // sequence would make one).
    c4_Handler* handler = sequence.HandlerAt(c);
    for (int r = 0; r < rows; ++r) {
      if (handler->ValueSize(r) == 0) continue;
      c4_HandlerSeq* nested = sequence.SubviewAt(c, r);
      if (nested != nullptr) UseEveryColumn(*nested);
    }
  }
}

}  // namespace

c4_HandlerSeq* c4_StoreManager::ReadStream(c4_Stream& stream) {
  t4_byte header[kHeaderSize];
  if (!ReadFully(stream, header, kHeaderSize) || !IsFileHeader(header))
    return nullptr;
  const int64_t length = HeaderValueBE(header);
  if (length < kMinStreamLength || length >= kMaxDatabaseLength) return nullptr;

  // The bytes are gathered before the buffer of the declared length is
  // made: a few bytes declaring a huge length cost no more than they are.
  std::vector<t4_byte> bytes(header, header + kHeaderSize);
  t4_byte chunk[4096];
  while (int64_t(bytes.size()) < length) {
    const int want = int(std::min<int64_t>(sizeof chunk, length - int64_t(bytes.size())));
    if (!ReadFully(stream, chunk, want)) return nullptr;
    bytes.insert(bytes.end(), chunk, chunk + want);
  }
  c4_StreamStrategy* buffer = new c4_StreamStrategy(length);
  if (buffer->Buffer() == nullptr || buffer->_error != 0) {
    delete buffer;
    return nullptr;
  }
  buffer->_swap = header[0] != (HostIsLittleEndian() ? 0x4A : 0x4C);
  buffer->WriteAt(0, bytes.data(), int(length));
  std::vector<t4_byte>().swap(bytes);

  c4_StoreManager* manager = new c4_StoreManager(*buffer, true, 0);
  c4_HandlerSeq* root = new c4_HandlerSeq(manager);
  root->MakeRoot();
  manager->SetRoot(root);
  bool ok;
  {
    c4_Column toc(manager);
    ok = manager->LocateRoot(toc) && buffer->_tocLength >= 0 &&
         manager->LoadLocated(toc);
  }
  // A stream is read whole anyway: its columns are checked whole too, so
  // that no damage is left to be found while its values are copied.
  if (ok) {
    UseEveryColumn(*root);
    ok = !manager->LoadFailed();
  }
  if (!ok) {
    // The root owns the manager, which owns the buffer.
    root->IncRef();
    root->DecRef();
    return nullptr;
  }
  return root;
}

bool c4_StoreManager::WriteStream(c4_Stream& stream, c4_HandlerSeq& root) {
  c4_StreamStrategy out(&stream);
  c4_StoreManager* manager = root.Persister();
  if (manager != nullptr) out._swap = manager->Strategy()._swap;
  c4_CommitWriter writer(out, true, 0, nullptr, nullptr);
  // Writing reads every column, so a column found damaged only now reads
  // empty in the stream: that save is no copy of the database.
  return writer.CommitAll(root, nullptr) && out._error == 0 &&
         (manager == nullptr || !manager->LoadFailed());
}

c4_View::c4_View(c4_Stream* stream) : sequence_(nullptr) {
  c4_HandlerSeq* root =
      stream != nullptr ? c4_StoreManager::ReadStream(*stream) : nullptr;
  sequence_ = root != nullptr ? static_cast<c4_Sequence*>(root)
                              : new c4_HandlerSeq(nullptr);
  sequence_->IncRef();
}

// ---- c4_DiffLog ----

namespace {

const char kDiffLayout[] = "_C[_O:I,_D[_K:I,_R:I,_B:B]]";

const c4_Property& BaseProperty() {
  static const c4_Property property('I', "_O");
  return property;
}
const c4_Property& EntriesProperty() {
  static const c4_Property property('V', "_D");
  return property;
}
const c4_Property& SkipProperty() {
  static const c4_Property property('I', "_K");
  return property;
}
const c4_Property& ResizeProperty() {
  static const c4_Property property('I', "_R");
  return property;
}
const c4_Property& BytesProperty() {
  static const c4_Property property('B', "_B");
  return property;
}

}  // namespace

c4_DiffLog::c4_DiffLog(c4_Storage& aside)
    : _asideManager(aside.Manager()),
      _aside(new c4_Storage(aside)),
      _diffs(new c4_View(_aside->ViewByLayout(kDiffLayout))),
      _entries(new c4_View) {
  // The log holds the aside root, which owns its manager: the manager lives
  // as long as the log follows it.
  _asideManager->AddFollower(this);
}

c4_DiffLog::~c4_DiffLog() {
  _asideManager->RemoveFollower(this);
  delete _entries;
  delete _diffs;
  delete _aside;
}

void c4_DiffLog::FollowRoot(c4_HandlerSeq* root) {
  if (root == _aside->Sequence()) return;
  // The new handle is taken before the old one goes, so the manager (owned
  // by whichever root is current) stays alive throughout.
  c4_Storage* aside = new c4_Storage(c4_View(root));
  c4_View* diffs = new c4_View(aside->ViewByLayout(kDiffLayout));
  delete _diffs;
  delete _aside;
  _aside = aside;
  _diffs = diffs;
}

int c4_DiffLog::Count() const { return _diffs->RowCount(); }

int c4_DiffLog::NewId() { return _diffs->AppendRow(c4_Row()); }

void c4_DiffLog::AppendEntry(int skip, int resize, const c4_Bytes& bytes) {
  c4_Row entry;
  entry(SkipProperty()).SetInt(skip);
  entry(ResizeProperty()).SetInt(resize);
  entry(BytesProperty()).SetBytes(bytes);
  _entries->AppendRow(entry);
}

void c4_DiffLog::RecordColumn(int number, c4_Column& column) {
  assert(0 <= number && number < Count());
  *_entries = c4_View();
  c4_Bytes contents;
  column.ReadRange(0, column.ColSize(), contents, true);
  AppendEntry(0, 0, contents);
  c4_Cursor diff = (*_diffs)[number];
  diff(EntriesProperty()).SetView(*_entries);
  // A reused entry keeps the base it was recorded against.
  if (column.Position() >= 0) diff(BaseProperty()).SetInt(column.Position());
}

bool c4_DiffLog::Holds(int number, c4_Column& column) const {
  assert(0 <= number && number < Count());
  c4_View entries = (*_diffs)[number](EntriesProperty()).GetView();
  if (entries.RowCount() != 1 || entries[0](SkipProperty()).GetInt() != 0 ||
      entries[0](ResizeProperty()).GetInt() != 0)
    return false;
  c4_Bytes recorded = entries[0](BytesProperty()).GetBytes();
  recorded.TakePrivateCopy();
  if (recorded.Size() != column.ColSize()) return false;
  c4_Bytes scratch;
  const t4_byte* bytes = column.ReadRange(0, column.ColSize(), scratch);
  return recorded.Size() == 0 || memcmp(bytes, recorded.Contents(), size_t(recorded.Size())) == 0;
}

int c4_DiffLog::BasePosition(int number) const {
  assert(0 <= number && number < Count());
  c4_View entries = (*_diffs)[number](EntriesProperty()).GetView();
  // A diff that rewrites the whole column from offset 0 (the only kind this
  // engine records) needs no base bytes; reading them could only reach past
  // the file when the column has grown since.
  if (entries.RowCount() == 1 && entries[0](SkipProperty()).GetInt() == 0 &&
      entries[0](ResizeProperty()).GetInt() == 0)
    return 0;
  int base = (*_diffs)[number](BaseProperty()).GetInt();
  return base >= 0 ? base : -1;
}

bool c4_DiffLog::ApplyTo(int number, c4_Column& column) const {
  assert(0 <= number && number < Count());
  c4_View entries = (*_diffs)[number](EntriesProperty()).GetView();
  // Every entry is checked against the column as it will be at that point
  // before anything changes, so a damaged diff leaves the column alone.
  for (int pass = 0; pass < 2; ++pass) {
    int64_t size = column.ColSize();
    int64_t offset = 0;
    for (int i = 0; i < entries.RowCount(); ++i) {
      const int64_t skip = entries[i](SkipProperty()).GetInt();
      const int64_t resize = entries[i](ResizeProperty()).GetInt();
      c4_Bytes bytes = entries[i](BytesProperty()).GetBytes();
      offset += skip;
      if (skip < 0 || offset > size) return false;
      if (resize < 0 && offset - resize > size) return false;
      if (size + resize >= kMaxBlockLength) return false;
      size += resize;
      if (offset + bytes.Size() > size) return false;
      if (pass == 1) {
        if (resize < 0) column.RemoveBytes(int(offset), int(-resize));
        if (resize > 0 && !column.InsertBytes(int(offset), int(resize), true)) return false;
        if (bytes.Size() > 0) {
          bytes.TakePrivateCopy();
          column.WriteRange(int(offset), bytes);
        }
      }
      offset += bytes.Size();
    }
  }
  return true;
}

bool c4_DiffLog::LatestRoot(c4_Bytes& out) const {
  const int count = Count();
  if (count == 0) return false;
  c4_View entries = (*_diffs)[count - 1](EntriesProperty()).GetView();
  if (entries.RowCount() < 1) return false;
  out = entries[0](BytesProperty()).GetBytes();
  out.TakePrivateCopy();
  return true;
}
