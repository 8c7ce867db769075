// Field channels; see channel.h. The channel's instance data is a
// SiasStrategy, a byte store that presents the field as a file with a
// position, reading and writing it in parts.
//
// The field is found again at every access: the row must still exist, and
// when anything may have changed what paths name (the path generation moved
// on: a commit, rollback, load, close or layout change, rows inserted or
// removed), the chain of views from the storage's root down to the row must
// still lead to the same view. A field that is gone reads end of file and
// refuses writes with EINVAL.
//
// Tcl waits for events only where a script asks (fileevent, fcopy with
// -command); the channel is always ready within its mode, and says so from
// a timer while events are wanted. Nothing here keeps an interpreter: the
// close procedure frees only the channel's own store (Tcl calls it with no
// interpreter at exit, and a channel may have moved to another interpreter).
#include "channel.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "command.h"
#include "context.h"
#include "path.h"
#include "registry.h"

namespace {

// One call of vb::channel.
class ChannelCall final : public CallContext {
 public:
  using CallContext::CallContext;

  int HandleChannel();
};

// One step from a view to the next one down: row of view, property
// (the subview column, or the field itself for the last step).
class RowWatcher;

struct Step {
  c4_View view;  // held, so a sequence that went away cannot be mistaken for a
                 // new one
  int row;
  c4_Property property;
  // Tells the channel where row went; null for the storage's root.
  RowWatcher* watcher = nullptr;
};

class SiasStrategy;

// The open channels, in the order opened; plain process-wide data.
std::vector<SiasStrategy*> openStores;

// Hears the changes of one sequence that open channels have a row in (the
// field's own view, or a view on the way down to it), whatever inserts,
// removes or moves its rows: a script command, a view object on it, or a
// derived view writing through to it. Attached as a dependent of that
// sequence, which holds a reference on it; shows nothing itself.
class RowWatcher : public c4_DerivedSeq {
 public:
  explicit RowWatcher(c4_Sequence* watched) : c4_DerivedSeq(watched) {}
  // Nothing derives from a watcher: no notice of its own to pass on.
  c4_ChangeNotice* BeforeChange(c4_ChangeNotice&) override { return nullptr; }
  void AfterChange(c4_ChangeNotice& notice) override;

  // A channel writing into a field of the watched sequence gets the
  // engine's in-place partial write only while nothing depends on the
  // sequence: the watcher, alone there, steps out for such a write (which
  // moves no rows) and back in after it.
  // The channel's step holds the sequence meanwhile.
  bool StepAside() {
    c4_DependentList* dependents = underlying_->Dependents();
    if (dependents == nullptr || dependents->Count() != 1) return false;
    underlying_->DetachDependent(this);
    return true;
  }
  void StepBack() { underlying_->AttachDependent(this); }
};

// One watcher per watched sequence, shared by the channels that need it.
struct Watch {
  c4_View watcher;  // holds the RowWatcher, which holds the sequence
  int users;
};
std::vector<Watch> watches;

RowWatcher* AcquireWatcher(c4_Sequence* sequence) {
  for (Watch& watch : watches) {
    RowWatcher* watcher = static_cast<RowWatcher*>(watch.watcher.Sequence());
    if (watcher->Underlying() == sequence) {
      ++watch.users;
      return watcher;
    }
  }
  RowWatcher* watcher = new RowWatcher(sequence);
  watches.push_back(Watch{c4_View(watcher), 1});
  return watcher;
}

void ReleaseWatcher(RowWatcher* watcher) {
  for (size_t i = 0; i < watches.size(); ++i) {
    if (watches[i].watcher.Sequence() != watcher) continue;
    if (--watches[i].users == 0) watches.erase(watches.begin() + long(i));
    return;
  }
}

// Counts the channels made in the process, for their names.
int channelCounter = 0;

class SiasStrategy : public c4_Strategy {
 public:
  // Presents the field of the last step. root holds the storage.
  SiasStrategy(const c4_View& root, std::vector<Step>& steps, int allowed)
      : root_(root), allowed_(allowed) {
    steps_.swap(steps);
    openStores.push_back(this);
    generation_ = PathGeneration();
    // The root's one row never moves.
    for (Step& step : steps_)
      step.watcher = step.view.Sequence() == root_.Sequence()
                         ? nullptr
                         : AcquireWatcher(step.view.Sequence());
  }
  ~SiasStrategy() override {
    if (timer_ != nullptr) Tcl_DeleteTimerHandler(timer_);
    for (size_t i = 0; i < openStores.size(); ++i)
      if (openStores[i] == this) {
        openStores.erase(openStores.begin() + long(i));
        break;
      }
    for (Step& step : steps_)
      if (step.watcher != nullptr) ReleaseWatcher(step.watcher);
  }

  // Reads up to length bytes at offset (-1: the position) into buffer;
  // returns the count, 0 at the end of the field or when it is gone.
  int ReadAt(int64_t offset, void* buffer, int length) override;
  // Writes at offset (-1: the position), extending the field as needed; a
  // failure raises the error count and leaves the position.
  void WriteAt(int64_t offset, const void* data, int length) override;
  // Extends the field with zero bytes to length; never shortens it.
  void Flush(int length) override;
  void RemapFile() override { mapStart_ = nullptr; }
  void SetPosition(int64_t position) { position_ = position; }
  int64_t Position() const { return position_; }

  // Whether the field is still where the channel was opened on.
  bool FieldAlive();
  // The field's size in bytes (text without its zero), 0 when it is gone.
  int64_t FieldSize();
  // Follows the rows of sequence through a change of it.
  void RowsChanged(c4_Sequence* sequence, const c4_ChangeNotice& notice);

  void SetChannel(Tcl_Channel channel) { channel_ = channel; }
  void Watch(int mask);

 private:
  c4_PropRef Field() const {
    const Step& last = steps_.back();
    return c4_PropRef(last.view.Sequence(), last.row, last.property);
  }
  bool IsText() const { return steps_.back().property.Type() == 'S'; }
  static void Ready(ClientData data);

  c4_View root_;
  std::vector<Step> steps_;
  int64_t position_ = 0;
  Tcl_Channel channel_ = nullptr;
  int allowed_;
  int watch_ = 0;
  Tcl_TimerToken timer_ = nullptr;
  // The path generation at the last full check of the chain.
  int generation_;
  bool gone_ = false;
};

bool SiasStrategy::FieldAlive() {
  if (gone_) return false;
  const Step& last = steps_.back();
  if (last.row < 0 || last.row >= last.view.RowCount()) return false;
  if (generation_ == PathGeneration()) return true;
  // A rollback gives the storage a new root; the old one knows no manager.
  bool alive = root_.Sequence()->Persister() != nullptr;
  c4_View view = root_;
  for (size_t k = 0; alive && k + 1 < steps_.size(); ++k) {
    const Step& step = steps_[k];
    alive = view.Sequence() == step.view.Sequence() && step.row >= 0 &&
            step.row < view.RowCount();
    if (alive)
      view = c4_PropRef(view.Sequence(), step.row, step.property).GetView();
  }
  alive = alive && view.Sequence() == last.view.Sequence();
  if (!alive) {
    gone_ = true;
    return false;
  }
  generation_ = PathGeneration();
  return true;
}

int64_t SiasStrategy::FieldSize() {
  if (!FieldAlive()) return 0;
  const Step& last = steps_.back();
  const int size = last.view.ValueSize(last.row, last.property);
  return size < 0 ? 0 : size;
}

int SiasStrategy::ReadAt(int64_t offset, void* buffer, int length) {
  if (offset != -1) position_ = offset;
  if (length <= 0 || !FieldAlive() || position_ >= INT_MAX) return 0;
  int copied = 0;
  if (IsText()) {
    const char* text = Field().GetString();
    const int64_t size = int64_t(strlen(text));
    if (position_ < size) {
      copied = int(size - position_ < length ? size - position_ : length);
      memcpy(buffer, text + position_, size_t(copied));
    }
  } else {
    while (copied < length) {
      const c4_Bytes part =
          Field().ReadPart(int(position_) + copied, length - copied);
      if (part.Size() <= 0) break;
      memcpy(static_cast<char*>(buffer) + copied, part.Contents(),
             size_t(part.Size()));
      copied += part.Size();
    }
  }
  position_ += copied;
  return copied;
}

void SiasStrategy::WriteAt(int64_t offset, const void* data, int length) {
  if (offset != -1) position_ = offset;
  const Step& last = steps_.back();
  bool written = FieldAlive() && position_ + length <= INT_MAX &&
                 last.view.ColumnOf(last.property) >= 0;
  if (written && IsText()) {
    // A text keeps its terminating zero byte: the value is stored whole,
    // which puts the zero back behind the new text.
    const char* text = Field().GetString();
    const int64_t size = int64_t(strlen(text));
    const int64_t end = position_ + length > size ? position_ + length : size;
    c4_Bytes value;
    t4_byte* bytes = value.AllocateZeroed(int(end) + 1);
    memcpy(bytes, text, size_t(size));
    memcpy(bytes + position_, data, size_t(length));
    written = last.view.SetValue(last.row, last.property, value);
  } else if (written) {
    const bool aside = last.watcher != nullptr && last.watcher->StepAside();
    written = Field().WritePart(c4_Bytes(data, length), int(position_), 0);
    if (aside) last.watcher->StepBack();
  }
  if (!written) {
    ++error_;
    return;
  }
  position_ += length;
}

void SiasStrategy::Flush(int length) {
  if (length > 0 && FieldSize() < length) WriteAt(length, "", 0);
}

void SiasStrategy::RowsChanged(c4_Sequence* sequence,
                               const c4_ChangeNotice& notice) {
  const int row = notice.row;
  for (Step& step : steps_) {
    if (step.view.Sequence() != sequence) continue;
    switch (notice.kind) {
      case c4_ChangeNotice::kInsertRows:
        if (step.row >= row) step.row += notice.count;
        break;
      case c4_ChangeNotice::kRemoveRows:
        if (step.row >= row && step.row - row < notice.count)
          gone_ = true;
        else if (step.row >= row)
          step.row -= notice.count;
        break;
      case c4_ChangeNotice::kMoveRow: {
        // The row at row ends up just before the one that stood at count.
        const int to = notice.count;
        if (step.row == row)
          step.row = row < to ? to - 1 : to;
        else if (row < step.row && step.row < to)
          --step.row;
        else if (to <= step.row && step.row < row)
          ++step.row;
        break;
      }
      default:
        break;  // values change, rows stay where they are
    }
  }
}

void RowWatcher::AfterChange(c4_ChangeNotice& notice) {
  for (SiasStrategy* store : openStores)
    store->RowsChanged(underlying_, notice);
}

void SiasStrategy::Watch(int mask) {
  watch_ = mask & allowed_;
  if (watch_ != 0 && timer_ == nullptr) {
    timer_ = Tcl_CreateTimerHandler(0, Ready, this);
  } else if (watch_ == 0 && timer_ != nullptr) {
    Tcl_DeleteTimerHandler(timer_);
    timer_ = nullptr;
  }
}

// The field is always readable and writable: tell Tcl so. Tcl asks for the
// events it still wants after notifying, which arms the timer again.
void SiasStrategy::Ready(ClientData data) {
  SiasStrategy* store = static_cast<SiasStrategy*>(data);
  store->timer_ = nullptr;
  // The handlers may close the channel, deleting the store.
  if (store->watch_ != 0) Tcl_NotifyChannel(store->channel_, store->watch_);
}

// ---- the channel type ----

int MemoChannelCloseProc(ClientData instance, Tcl_Interp*) {
  delete static_cast<SiasStrategy*>(instance);
  return 0;
}

int MemoChannelInputProc(ClientData instance, char* buffer, int size, int*) {
  return static_cast<SiasStrategy*>(instance)->ReadAt(-1, buffer, size);
}

int MemoChannelOutputProc(ClientData instance, const char* data, int size,
                          int* errorCode) {
  SiasStrategy* store = static_cast<SiasStrategy*>(instance);
  store->WriteAt(-1, data, size);
  if (store->Failed()) {
    *errorCode = EINVAL;
    return -1;
  }
  return size;
}

int MemoChannelSeekProc(ClientData instance, long offset, int mode,
                        int* errorCode) {
  SiasStrategy* store = static_cast<SiasStrategy*>(instance);
  int64_t base;
  switch (mode) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = store->Position();
      break;
    case SEEK_END:
      base = store->FieldSize();
      break;
    default:
      *errorCode = EINVAL;
      return -1;
  }
  // Positions are ints; offset is 64 bits.
  if (offset < -int64_t(INT_MAX) - base || offset > int64_t(INT_MAX) - base ||
      base + offset < 0) {
    *errorCode = EINVAL;
    return -1;
  }
  store->SetPosition(base + offset);
  return long(base + offset);
}

void MemoChannelWatchProc(ClientData instance, int mask) {
  static_cast<SiasStrategy*>(instance)->Watch(mask);
}

int MemoChannelGetHandleProc(ClientData, int, ClientData*) { return TCL_ERROR; }

const Tcl_ChannelType MemoChannelType = {
    "vb",
    TCL_CHANNEL_VERSION_5,
    MemoChannelCloseProc,
    MemoChannelInputProc,
    MemoChannelOutputProc,
    MemoChannelSeekProc,
    nullptr,  // set option
    nullptr,  // get option
    MemoChannelWatchProc,
    MemoChannelGetHandleProc,
    nullptr,  // close2
    nullptr,  // block mode: reads and writes never block
    nullptr,  // flush
    nullptr,  // handler
    nullptr,  // wide seek: seek takes 64-bit offsets here
    nullptr,  // thread action
    nullptr,  // truncate
};

// Positions are the mode numbers: read, write, append.
const char* const kModeWords[] = {"read", "write", "append", nullptr};
const int kModeMasks[] = {TCL_READABLE, TCL_WRITABLE,
                          TCL_READABLE | TCL_WRITABLE};

// The steps from root down to view by the path text (tag, view name, then
// row and subview name pairs), ending with field in row. False when the
// text does not lead there (then only the row itself can be checked).
bool StepsOfPath(const c4_View& root, const char* text, const c4_View& view,
                 int row, const c4_Property& field, std::vector<Step>& steps) {
  NextPathSegment(text);  // the tag
  const c4_String name = NextPathSegment(text);
  c4_View current = root;
  c4_Property property('V', name);
  int stepRow = 0;
  for (;;) {
    if (current.ColumnOf(property) < 0 || stepRow >= current.RowCount())
      return false;
    steps.push_back(Step{current, stepRow, property});
    current = c4_PropRef(current.Sequence(), stepRow, property).GetView();
    if (*text == 0) break;
    const c4_String number = NextPathSegment(text);
    const c4_String sub = NextPathSegment(text);
    // Digits beyond the int range name no row (the walk then fails).
    const long parsed = strtol(number, nullptr, 10);
    stepRow = parsed >= 0 && parsed < INT_MAX ? int(parsed) : INT_MAX;
    property = c4_Property('V', sub);
  }
  if (current.Sequence() != view.Sequence()) return false;
  steps.push_back(Step{view, row, field});
  return true;
}

}  // namespace

int ChannelCall::HandleChannel() {
  const c4_Cursor row = CursorRow(objv_[1], kRowExisting);
  if (status_ != TCL_OK) return status_;
  const c4_View view(row.sequence);
  c4_Property property = PropertyFromObj(objv_[2], view);
  // The column's own type decides, as for field values.
  const int column = view.ColumnOf(property);
  if (column >= 0) property = view.PropertyAt(column);
  if (property.Type() != 'B' && property.Type() != 'S')
    return RecordError("unsupported property type");
  const int mode = objc_ > 3 ? AsTableIndex(objv_[3], kModeWords, "option") : 0;
  if (status_ != TCL_OK) return status_;
  const char* text = CursorPath(objv_[1])->Text();
  StorageEntry* entry = registry_->FindEntryOfWord(text);
  if (entry == nullptr) return RecordError("no storage with this name");

  if (mode == 1 && !row.sequence->SetValue(row.index, property, c4_Bytes()))
    return RecordError("bad property name");

  const c4_View root = entry->Storage();
  std::vector<Step> steps;
  if (!StepsOfPath(root, text, view, row.index, property, steps)) {
    steps.clear();
    steps.push_back(Step{view, row.index, property});
  }
  SiasStrategy* store = new SiasStrategy(root, steps, kModeMasks[mode]);
  char name[32];
  snprintf(name, sizeof name, "vb%d", ++channelCounter);
  Tcl_Channel channel =
      Tcl_CreateChannel(&MemoChannelType, name, store, kModeMasks[mode]);
  store->SetChannel(channel);
  if (mode == 2) Tcl_Seek(channel, 0, SEEK_END);
  Tcl_RegisterChannel(interp_, channel);
  return SetResult(Tcl_NewStringObj(name, -1));
}

// ChannelCommand --
//   vb::channel: a channel over one bytes or text field of a row.
// Results:
//   TCL_OK with the new channel's name; TCL_ERROR with the message of the
//   failure.
// Side effects:
//   Creates the channel and registers it in the interpreter; it holds the
//   storage's root while open. Mode write empties the field first.
int ChannelCommand(const CommandCall& call) {
  return ChannelCall(call).HandleChannel();
}
