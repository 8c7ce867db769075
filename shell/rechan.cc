// The `rechan` command: Tcl channels whose reads, writes, seeks and close are
// forwarded to a script command prefix. Tcl's channel layer does the
// buffering, translation and event dispatch; a 5-millisecond timer stands in
// for the operating-system readiness such a channel does not have.
#include "packages.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// How often a channel with an interested event handler reports itself ready.
constexpr int kPollMilliseconds = 5;

constexpr int kModeBits = TCL_READABLE | TCL_WRITABLE;

// Ties the channels made in one interpreter to that interpreter's life. The
// interpreter (through its associated data) holds one reference and every
// channel made there one more. A channel can outlive its interpreter (shared
// with or transferred to another one); once the interpreter is deleted,
// `interp` is null and such channels stop running scripts.
struct InterpLink {
  Tcl_Interp* interp;
  int references;
};

constexpr char kLinkKey[] = "rechan";

void ReleaseLink(InterpLink* link) {
  if (--link->references == 0) delete link;
}

void InterpGone(ClientData data, Tcl_Interp*) {
  auto* link = static_cast<InterpLink*>(data);
  link->interp = nullptr;
  ReleaseLink(link);
}

// Returns the link of interp with one more reference for the caller.
InterpLink* AcquireLink(Tcl_Interp* interp) {
  auto* link =
      static_cast<InterpLink*>(Tcl_GetAssocData(interp, kLinkKey, nullptr));
  if (link == nullptr) {
    link = new InterpLink{interp, 1};
    Tcl_SetAssocData(interp, kLinkKey, InterpGone, link);
  }
  ++link->references;
  return link;
}

// One per channel, owned by the channel: made by `rechan`, released by the
// close procedure. Freed through Tcl_EventuallyFree, as a callback that is
// still running holds it with Tcl_Preserve.
struct RechanInstance {
  Tcl_Channel chan;
  int mode;          // TCL_READABLE and/or TCL_WRITABLE, as given to `rechan`
  int watchMask;     // the events the next timer tick reports
  int interestMask;  // the events Tcl last asked for, within mode
  // Set when a read returned end of data, cleared by a write or a seek that
  // succeeds. Tcl asks for events again after every read, so the watch
  // procedure keeps readable out while this is set: a drained channel is
  // not reported readable every tick for nothing.
  bool drained;
  InterpLink* link;  // the interpreter in which every callback runs
  Tcl_Obj* cmdPrefix;
  Tcl_Obj* seekVerb;
  Tcl_Obj* readVerb;
  Tcl_Obj* writeVerb;
  Tcl_Obj* nameObj;
  Tcl_TimerToken timer;  // the pending tick, or null
  // Set while a close is waiting for the idle loop: the script closed the
  // channel from inside one of its own read, write or seek callbacks.
  bool closeDeferred;
};

// Names channels across all interpreters of the process: rechan1, rechan2...
long long rechanCounter = 0;

Tcl_Obj* HeldObj(Tcl_Obj* obj) {
  Tcl_IncrRefCount(obj);
  return obj;
}

RechanInstance* RechanNew(Tcl_Interp* interp, Tcl_Obj* cmdPrefix, int mode,
                          const char* name) {
  auto* instance = new RechanInstance;
  instance->chan = nullptr;
  instance->mode = mode;
  instance->watchMask = 0;
  instance->interestMask = 0;
  instance->drained = false;
  instance->link = AcquireLink(interp);
  instance->cmdPrefix = HeldObj(cmdPrefix);
  instance->seekVerb = HeldObj(Tcl_NewStringObj("seek", -1));
  instance->readVerb = HeldObj(Tcl_NewStringObj("read", -1));
  instance->writeVerb = HeldObj(Tcl_NewStringObj("write", -1));
  instance->nameObj = HeldObj(Tcl_NewStringObj(name, -1));
  instance->timer = nullptr;
  instance->closeDeferred = false;
  return instance;
}

void FreeInstance(char* data) {
  delete reinterpret_cast<RechanInstance*>(data);
}

void CloseDeferred(ClientData data) {
  auto* instance = static_cast<RechanInstance*>(data);
  instance->closeDeferred = false;
  Tcl_Close(nullptr, instance->chan);
}

// Evaluates command while the channel holds one more reference of ours.
// Tcl's channel layer cannot take a close from inside an operation it is
// still running (a write ends in a panic), so a script that closes the
// channel in its callback only drops its own reference; when that was the
// last one, the real close follows from the idle loop.
int EvalHoldingChannel(RechanInstance* instance, Tcl_Interp* interp,
                       Tcl_Obj* command) {
  Tcl_RegisterChannel(nullptr, instance->chan);
  // Not held by anyone before: Tcl is closing the channel right now.
  const bool held = Tcl_IsChannelShared(instance->chan);
  const int code =
      Tcl_EvalObjEx(interp, command, TCL_EVAL_GLOBAL | TCL_EVAL_DIRECT);
  const bool stillHeld = Tcl_IsChannelShared(instance->chan);
  Tcl_DetachChannel(nullptr, instance->chan);
  if (held && !stillHeld && !instance->closeDeferred) {
    instance->closeDeferred = true;
    Tcl_DoWhenIdle(CloseDeferred, instance);
  }
  return code;
}

// Runs the command prefix with verb, the channel name and the given words
// (null ones left out) at global level. The interpreter's result and error
// state are saved before and restored after, so the caller of the channel
// operation neither sees nor loses anything. Returns true with *result set
// (one reference, for the caller to release) when the script succeeded;
// false when it failed or its interpreter is gone. closing marks the close
// callback, which runs while Tcl is already taking the channel down.
bool RunCallback(RechanInstance* instance, Tcl_Obj* verb, Tcl_Obj* first,
                 Tcl_Obj* second, Tcl_Obj** result, bool closing = false) {
  if (first != nullptr) Tcl_IncrRefCount(first);
  if (second != nullptr) Tcl_IncrRefCount(second);
  Tcl_Interp* interp = instance->link->interp;
  bool succeeded = false;
  if (interp != nullptr && !Tcl_InterpDeleted(interp)) {
    Tcl_Obj* command = HeldObj(Tcl_DuplicateObj(instance->cmdPrefix));
    Tcl_ListObjAppendElement(nullptr, command, verb);
    Tcl_ListObjAppendElement(nullptr, command, instance->nameObj);
    if (first != nullptr) Tcl_ListObjAppendElement(nullptr, command, first);
    if (second != nullptr) Tcl_ListObjAppendElement(nullptr, command, second);

    Tcl_Preserve(interp);
    Tcl_Preserve(instance);
    Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
    const int code = closing ? Tcl_EvalObjEx(interp, command,
                                             TCL_EVAL_GLOBAL | TCL_EVAL_DIRECT)
                             : EvalHoldingChannel(instance, interp, command);
    if (code == TCL_OK) {
      *result = HeldObj(Tcl_GetObjResult(interp));
      succeeded = true;
    }
    Tcl_RestoreInterpState(interp, saved);
    Tcl_Release(instance);
    Tcl_Release(interp);
    Tcl_DecrRefCount(command);
  }
  if (first != nullptr) Tcl_DecrRefCount(first);
  if (second != nullptr) Tcl_DecrRefCount(second);
  return succeeded;
}

void RechanTimerProc(ClientData data);

void ArmTimer(RechanInstance* instance) {
  if (instance->watchMask != 0 && instance->timer == nullptr)
    instance->timer =
        Tcl_CreateTimerHandler(kPollMilliseconds, RechanTimerProc, instance);
}

// After a write or a seek the channel may be readable again; Tcl does not
// ask for events after those operations, so the tick is armed here for the
// events it last asked for.
void Revive(RechanInstance* instance) {
  instance->drained = false;
  instance->watchMask = instance->mode;
  if (instance->interestMask != 0) ArmTimer(instance);
}

// Every failure of a channel operation reaches Tcl as EBADF; the script's
// own message is not passed on.
int FailOperation(int* errorCodePtr) {
  *errorCodePtr = EBADF;
  return -1;
}

int RechanInput(ClientData data, char* buffer, int wanted, int* errorCodePtr) {
  auto* instance = static_cast<RechanInstance*>(data);
  if ((instance->mode & TCL_READABLE) == 0) return FailOperation(errorCodePtr);
  Tcl_Obj* result = nullptr;
  if (!RunCallback(instance, instance->readVerb, Tcl_NewIntObj(wanted), nullptr,
                   &result))
    return FailOperation(errorCodePtr);
  int length = 0;
  const unsigned char* bytes = Tcl_GetByteArrayFromObj(result, &length);
  if (length > wanted) {
    Tcl_DecrRefCount(result);
    return FailOperation(errorCodePtr);
  }
  if (length == 0) {
    instance->watchMask &= ~TCL_READABLE;
    instance->drained = true;
  } else {
    std::memcpy(buffer, bytes, static_cast<size_t>(length));
  }
  Tcl_DecrRefCount(result);
  return length;
}

int RechanOutput(ClientData data, const char* bytes, int count,
                 int* errorCodePtr) {
  auto* instance = static_cast<RechanInstance*>(data);
  if ((instance->mode & TCL_WRITABLE) == 0) return FailOperation(errorCodePtr);
  Tcl_Obj* result = nullptr;
  if (!RunCallback(instance, instance->writeVerb,
                   Tcl_NewByteArrayObj(
                       reinterpret_cast<const unsigned char*>(bytes), count),
                   nullptr, &result))
    return FailOperation(errorCodePtr);
  int taken = -1;
  const bool isCount = Tcl_GetIntFromObj(nullptr, result, &taken) == TCL_OK;
  Tcl_DecrRefCount(result);
  // Taking nothing of a non-empty write is refused too: Tcl would offer the
  // same bytes again at once, without end.
  if (!isCount || taken < 0 || taken > count || (taken == 0 && count > 0))
    return FailOperation(errorCodePtr);
  Revive(instance);
  return taken;
}

Tcl_WideInt RechanWideSeek(ClientData data, Tcl_WideInt offset, int seekMode,
                           int* errorCodePtr) {
  auto* instance = static_cast<RechanInstance*>(data);
  Tcl_Obj* result = nullptr;
  if (!RunCallback(instance, instance->seekVerb, Tcl_NewWideIntObj(offset),
                   Tcl_NewIntObj(seekMode), &result))
    return FailOperation(errorCodePtr);
  Tcl_WideInt position = -1;
  const bool isPosition =
      Tcl_GetWideIntFromObj(nullptr, result, &position) == TCL_OK;
  Tcl_DecrRefCount(result);
  if (!isPosition || position < 0) return FailOperation(errorCodePtr);
  Revive(instance);
  return position;
}

// Tcl refuses to seek a channel type without this procedure, although with
// the wide one present it never calls it.
int RechanSeek(ClientData data, long offset, int seekMode, int* errorCodePtr) {
  const Tcl_WideInt position =
      RechanWideSeek(data, offset, seekMode, errorCodePtr);
  if (position > INT_MAX) {
    *errorCodePtr = EOVERFLOW;
    return -1;
  }
  return static_cast<int>(position);
}

int RechanClose(ClientData data, Tcl_Interp*) {
  auto* instance = static_cast<RechanInstance*>(data);
  Tcl_Obj* ignored = nullptr;
  Tcl_Obj* closeVerb = HeldObj(Tcl_NewStringObj("close", -1));
  if (RunCallback(instance, closeVerb, nullptr, nullptr, &ignored, true))
    Tcl_DecrRefCount(ignored);
  Tcl_DecrRefCount(closeVerb);
  if (instance->closeDeferred) Tcl_CancelIdleCall(CloseDeferred, instance);
  if (instance->timer != nullptr) Tcl_DeleteTimerHandler(instance->timer);
  instance->timer = nullptr;
  Tcl_DecrRefCount(instance->cmdPrefix);
  Tcl_DecrRefCount(instance->seekVerb);
  Tcl_DecrRefCount(instance->readVerb);
  Tcl_DecrRefCount(instance->writeVerb);
  Tcl_DecrRefCount(instance->nameObj);
  ReleaseLink(instance->link);
  Tcl_EventuallyFree(instance, FreeInstance);
  return 0;
}

void RechanTimerProc(ClientData data) {
  auto* instance = static_cast<RechanInstance*>(data);
  instance->timer = nullptr;
  // Last: an event handler may close the channel and free the instance.
  Tcl_NotifyChannel(instance->chan, instance->watchMask);
}

void RechanWatch(ClientData data, int mask) {
  auto* instance = static_cast<RechanInstance*>(data);
  instance->interestMask = mask & instance->mode;
  if (mask == 0) {
    if (instance->timer != nullptr) Tcl_DeleteTimerHandler(instance->timer);
    instance->timer = nullptr;
    return;
  }
  instance->watchMask = instance->interestMask;
  if (instance->drained) instance->watchMask &= ~TCL_READABLE;
  ArmTimer(instance);
}

int RechanGetHandle(ClientData, int, ClientData*) { return TCL_ERROR; }

Tcl_ChannelType rechanChannelType = {
    "rechan",       TCL_CHANNEL_VERSION_5, RechanClose,
    RechanInput,    RechanOutput,          RechanSeek,
    nullptr,  // set option
    nullptr,  // get option
    RechanWatch,    RechanGetHandle,
    nullptr,  // close2
    nullptr,  // block mode: nothing to switch
    nullptr,  // flush
    nullptr,  // handler
    RechanWideSeek,
    nullptr,  // thread action
    nullptr,  // truncate
};

// rechan command mode
int RechanObjCmd(ClientData, Tcl_Interp* interp, int objc,
                 Tcl_Obj* const objv[]) {
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "command mode");
    return TCL_ERROR;
  }
  int words = 0;
  if (Tcl_ListObjLength(interp, objv[1], &words) != TCL_OK) return TCL_ERROR;
  int mode = 0;
  if (Tcl_GetIntFromObj(interp, objv[2], &mode) != TCL_OK) return TCL_ERROR;
  // Bits beyond readable and writable mean nothing to a channel.
  mode &= kModeBits;

  char name[32];
  std::snprintf(name, sizeof name, "rechan%lld", ++rechanCounter);
  RechanInstance* instance = RechanNew(interp, objv[1], mode, name);
  instance->chan = Tcl_CreateChannel(&rechanChannelType, name, instance, mode);
  Tcl_RegisterChannel(interp, instance->chan);
  Tcl_SetChannelOption(interp, instance->chan, "-buffering", "none");
  Tcl_SetChannelOption(interp, instance->chan, "-blocking", "0");
  Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
  return TCL_OK;
}

}  // namespace

extern "C" int Rechan_Init(Tcl_Interp* interp) {
  if (Tcl_PkgRequire(interp, "Tcl", "8.4", 0) == nullptr) return TCL_ERROR;
  Tcl_CreateObjCommand(interp, "rechan", RechanObjCmd, nullptr, nullptr);
  return Tcl_PkgProvide(interp, "rechan", "1.0");
}
