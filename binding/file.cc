// vb::file: opening and closing storages under tags, and managing them as
// wholes (commit, rollback, load and save through channels, views, aside
// storage, auto-commit, free space), plus probing a file for a database.
#include <cstring>

#include "command.h"
#include "context.h"
#include "path.h"
#include "registry.h"
#include "tclstream.h"

namespace {

// One call of vb::file.
class FileCall final : public CallContext {
 public:
  using CallContext::CallContext;

  int HandleFile();
  int FileOpen();
  int FileEnd();
  int FileClose();
  int FileCommit();
  int FileRollback();
  int FileLoad();
  int FileSave();
  int FileViews();
  int FileAside();
  int FileAutocommit();
  int FileSpace();
};

const char* const kFileOptions[] = {
    "open", "end",   "close", "commit",     "rollback", "load",
    "save", "views", "aside", "autocommit", "space",    nullptr,
};

int (FileCall::*const kFileHandlers[])() = {
    &FileCall::FileOpen,       &FileCall::FileEnd,      &FileCall::FileClose,
    &FileCall::FileCommit,     &FileCall::FileRollback, &FileCall::FileLoad,
    &FileCall::FileSave,       &FileCall::FileViews,    &FileCall::FileAside,
    &FileCall::FileAutocommit, &FileCall::FileSpace,
};

const char* const kOpenOptions[] = {"-readonly", "-extend", "-nocommit",
                                    "-shared", nullptr};
enum { kReadonly, kExtend, kNocommit, kShared };

// A file name word in the system's encoding, as the engine opens files.
class NativeName {
 public:
  explicit NativeName(const char* utf) {
    Tcl_UtfToExternalDString(nullptr, utf, -1, &name_);
  }
  ~NativeName() { Tcl_DStringFree(&name_); }
  NativeName(const NativeName&) = delete;
  NativeName& operator=(const NativeName&) = delete;
  const char* Text() { return Tcl_DStringValue(&name_); }

 private:
  Tcl_DString name_;
};

// The file storage named by the first segment of word, its paths reset
// ahead of a change of the whole tree; null, with the failure recorded, when
// there is none or it lives in memory (the message temporary).
StorageEntry* TreeToChange(CallContext& command, Tcl_Obj* word,
                           const char* temporary) {
  StorageEntry* entry = command.EntryOfWord(word);
  if (entry == nullptr) return nullptr;
  if (!entry->IsPersistent()) {
    command.RecordError(temporary);
    return nullptr;
  }
  entry->ResetPaths();
  return entry;
}

// Whether a fourth word is "-full", exactly.
bool FullFlag(int objc, Tcl_Obj* const* objv) {
  return objc > 3 && strcmp(Tcl_GetString(objv[3]), "-full") == 0;
}

// The channel named by word, open in direction (TCL_READABLE or
// TCL_WRITABLE) and switched to binary; null, with the failure recorded
// (Tcl's message replaced by failure), when there is none.
Tcl_Channel BinaryChannel(CallContext& command, Tcl_Obj* word, int direction,
                          const char* failure) {
  Tcl_Interp* interp = command.Interp();
  int mode = 0;
  Tcl_Channel channel = Tcl_GetChannel(interp, Tcl_GetString(word), &mode);
  if (channel == nullptr || (mode & direction) == 0) {
    Tcl_ResetResult(interp);
    command.RecordError(failure);
    return nullptr;
  }
  if (Tcl_SetChannelOption(interp, channel, "-translation", "binary") !=
      TCL_OK) {
    command.RecordError(nullptr);
    return nullptr;
  }
  return channel;
}

}  // namespace

int FileCall::HandleFile() {
  const int index = AsTableIndex(objv_[1], kFileOptions, "option");
  if (index < 0) return status_;
  // Every subcommand but the listing form of open names a tag or file.
  if (objc_ < 3 && index != 0) return WrongArgs();
  return (this->*kFileHandlers[index])();
}

int FileCall::FileOpen() {
  if (objc_ == 2) {
    Tcl_Obj* list = Tcl_NewObj();
    for (int slot = 1; slot < registry_->EntryCount(); ++slot) {
      StorageEntry* entry = registry_->EntryAt(slot);
      if (entry == nullptr) continue;
      ListAppend(list, NewString(entry->Tag()));
      ListAppend(list, NewString(entry->ScriptFile()));
    }
    return SetResult(list);
  }
  const char* word = Tcl_GetString(objv_[2]);
  const char* cursor = word;
  const c4_String first = NextPathSegment(cursor);
  // The reserved tag names the temporary rows, which live in slot 0.
  if (registry_->FindEntry(first) != nullptr || first == kTempTag)
    return RecordError("file already open");

  int mode = 1;
  bool nocommit = false;
  bool shared = false;
  int words = objc_;
  // Options come from the end backwards, so of two mode options the one
  // written first wins.
  while (words > 2 && Tcl_GetString(objv_[words - 1])[0] == '-') {
    switch (AsTableIndex(objv_[words - 1], kOpenOptions, "option")) {
      case kReadonly:
        mode = 0;
        break;
      case kExtend:
        mode = 2;
        break;
      case kNocommit:
        nocommit = true;
        break;
      case kShared:
        shared = true;
        break;
      default:
        return status_;
    }
    --words;
  }
  Tcl_Obj* fileWord = words > 3 ? objv_[3] : nullptr;
  const char* scriptFile = fileWord != nullptr ? Tcl_GetString(fileWord) : "";
  NativeName native(scriptFile);
  const bool known = registry_->FindEntry(word) != nullptr;
  StorageEntry* entry =
      registry_->AddEntry(word, native.Text(), scriptFile, mode, shared);
  if (entry == nullptr) return RecordError("file open failed");
  if (!known && *native.Text() != 0 && mode != 0 && !nocommit)
    entry->Storage().AutoCommit(true);
  return SetResult(objv_[2]);
}

int FileCall::FileEnd() {
  NativeName native(Tcl_GetString(objv_[2]));
  const int end = c4_Storage::Probe(native.Text());
  if (end == c4_Storage::kProbeNoFile) return RecordError("no such file");
  if (end < 0) return RecordError("not a Viewbase datafile");
  return SetResult(Tcl_NewIntObj(end));
}

int FileCall::FileClose() {
  StorageEntry* entry = EntryOfWord(objv_[2]);
  if (entry == nullptr) return status_;
  // Temporary rows and their slots belong to slot 0 for the registry's life.
  if (entry->Slot() == 0) return RecordError("cannot close temporary dataset");
  c4_Storage& storage = entry->Storage();
  const bool autoCommit = storage.AutoCommit(false);
  // A damaged tree (a reload that failed) is never committed; refusing its
  // close for that would keep it open for good.
  if (entry->IsPersistent() && entry->Mode() != 0 && !storage.IsDamaged()) {
    storage.AutoCommit(autoCommit);
    // Committed here, where a failure can still be reported and the data
    // kept, rather than in the engine's destructor, where it would be lost.
    if (autoCommit && !storage.Commit())
      return RecordError("I/O error during commit");
  }
  Tcl_Obj* result = objv_[2];
  Tcl_IncrRefCount(result);
  entry->Registry()->CloseEntry(entry);
  SetResult(result);
  Tcl_DecrRefCount(result);
  return status_;
}

int FileCall::FileCommit() {
  StorageEntry* entry =
      TreeToChange(*this, objv_[2], "cannot commit temporary dataset");
  if (entry == nullptr) return status_;
  if (!entry->Storage().Commit(FullFlag(objc_, objv_)))
    return RecordError("I/O error during commit");
  return SetResult(objv_[2]);
}

int FileCall::FileRollback() {
  StorageEntry* entry =
      TreeToChange(*this, objv_[2], "cannot rollback temporary dataset");
  if (entry == nullptr) return status_;
  if (!entry->Storage().Rollback(FullFlag(objc_, objv_)))
    return RecordError("rollback error");
  return SetResult(objv_[2]);
}

int FileCall::FileLoad() {
  if (objc_ < 4) return WrongArgs();
  StorageEntry* entry = EntryOfWord(objv_[2]);
  if (entry == nullptr) return status_;
  Tcl_Channel channel =
      BinaryChannel(*this, objv_[3], TCL_READABLE, "load from channel failed");
  if (channel == nullptr) return status_;
  entry->ResetPaths();
  c4_TclStream stream(channel);
  if (!entry->Storage().LoadFromStream(stream) || stream.ErrorCount() != 0)
    return RecordError("load error");
  return SetResult(objv_[2]);
}

int FileCall::FileSave() {
  if (objc_ < 4) return WrongArgs();
  StorageEntry* entry = EntryOfWord(objv_[2]);
  if (entry == nullptr) return status_;
  Tcl_Channel channel =
      BinaryChannel(*this, objv_[3], TCL_WRITABLE, "save to channel failed");
  if (channel == nullptr) return status_;
  bool saved;
  {
    c4_TclStream stream(channel);
    saved = entry->Storage().SaveToStream(stream) && stream.ErrorCount() == 0;
  }
  if (Tcl_Flush(channel) != TCL_OK) saved = false;
  if (!saved) return RecordError("save error");
  return SetResult(objv_[2]);
}

int FileCall::FileViews() {
  StorageEntry* entry = EntryOfWord(objv_[2]);
  if (entry == nullptr) return status_;
  c4_Storage& storage = entry->Storage();
  Tcl_Obj* list = Tcl_NewObj();
  for (int column = 0; column < storage.HandlerCount(); ++column)
    ListAppend(list, NewString(storage.PropertyAt(column).Name()));
  return SetResult(list);
}

int FileCall::FileAside() {
  if (objc_ != 4) return RecordError("vb::file aside: needs 2 storage args");
  StorageEntry* entry = EntryOfWord(objv_[2]);
  if (entry == nullptr) return status_;
  StorageEntry* aside = EntryOfWord(objv_[3]);
  if (aside == nullptr) return status_;
  // A storage cannot keep its own log: its commits would write into the
  // tree they are recording.
  if (aside == entry)
    return RecordError("vb::file aside: needs 2 storage args");
  // The engine refuses a log that would end up kept, through other aside
  // storages, in the storage it records: nothing is attached then.
  if (!entry->Storage().AttachAside(aside->Storage()))
    return RecordError("vb::file aside: storages would keep each other's log");
  return SetResult(objv_[2]);
}

int FileCall::FileAutocommit() {
  if (objc_ != 3) return RecordError("vb::file autocommit: too many args");
  StorageEntry* entry = EntryOfWord(objv_[2]);
  if (entry == nullptr) return status_;
  entry->Storage().AutoCommit(true);
  return SetResult(objv_[2]);
}

int FileCall::FileSpace() {
  StorageEntry* entry = EntryOfWord(objv_[2]);
  if (entry == nullptr) return status_;
  c4_IntVector bounds;
  if (!entry->Storage().FreeSpaceBounds(bounds))
    return RecordError("storage is not persistent");
  Tcl_Obj* list = Tcl_NewObj();
  for (int i = 0; i < bounds.GetSize(); ++i)
    ListAppend(list, Tcl_NewIntObj(bounds.GetAt(i)));
  return SetResult(list);
}

// FileCommand --
//   vb::file: opens and closes storages under tags, manages them as
//   wholes and probes files.
// Results:
//   TCL_OK with the tag word, the tags and files open (open without a tag),
//   a file's data end (end), or a list of view names (views) or of free
//   spans (space); TCL_ERROR with the message of the failure.
// Side effects:
//   Storages opened, closed (committed first under auto-commit),
//   committed, rolled back, loaded or saved through channels, given an
//   aside storage or auto-commit; a change of a whole tree resets its
//   cached paths.
int FileCommand(const CommandCall& call) { return FileCall(call).HandleFile(); }
