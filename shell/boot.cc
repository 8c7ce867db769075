// The command `boot::source` of package "boot": evaluates a script member of
// a storage's database as `source` evaluates a file. The pre-init script
// uses it for boot.tcl, and boot.tcl for config.tcl and Tcl's init.tcl.
//
// Every interpreter reads these three scripts at start. Read as a script
// would read them (the member's bytes from `vb::get`, turned into text,
// then `uplevel #0`), a start spends more on widening the bytes to text
// and on compiling their outer level, which runs exactly once, than on
// running them. Here bytes that are all ASCII are their own text, and the
// outer level is evaluated command by command; the bodies of procedures,
// loops and the like are compiled as they always are.
//
// The package also puts its own `source` in place of Tcl's. Tk's start-up
// sources some thirty scripts from the mount, and each read through the
// file-system driver costs a stat and an open answered by the driver's
// scripts, a channel and its decoding. A file of the executable's own read-only
// mount whose bytes are plain text is read from its row instead and evaluated
// exactly as Tcl's `source` does it; every other call is Tcl's own.
#include <tclInt.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>

#include "packages.h"

namespace {

// Evaluates the words as one command, each word held for the call. The
// result is the interpreter's.
int Invoke(Tcl_Interp* interp, int count, Tcl_Obj* const words[]) {
  for (int i = 0; i < count; ++i) Tcl_IncrRefCount(words[i]);
  const int code = Tcl_EvalObjv(interp, count, const_cast<Tcl_Obj**>(words), 0);
  for (int i = 0; i < count; ++i) Tcl_DecrRefCount(words[i]);
  return code;
}

// The member's bytes as the member convention keeps them: decompressed
// (with the shell's `zlib decompress`, so that a member that is no zlib
// data fails with its message) exactly when the stored length differs
// from the size. Returns a new reference, or null with the message in the
// interpreter's result.
Tcl_Obj* MemberBytes(Tcl_Interp* interp, Tcl_Obj* cursor) {
  Tcl_Obj* get = Tcl_NewStringObj("vb::get", -1);
  Tcl_IncrRefCount(get);
  Tcl_Obj* sizeWords[] = {get, cursor, Tcl_NewStringObj("size", -1)};
  Tcl_Obj* size = nullptr;
  Tcl_Obj* bytes = nullptr;
  if (Invoke(interp, 3, sizeWords) == TCL_OK) {
    size = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(size);
    Tcl_Obj* contentsWords[] = {get, cursor, Tcl_NewStringObj("contents", -1)};
    if (Invoke(interp, 3, contentsWords) == TCL_OK) {
      bytes = Tcl_GetObjResult(interp);
      Tcl_IncrRefCount(bytes);
    }
  }
  Tcl_DecrRefCount(get);
  Tcl_WideInt plainLength = 0;
  int storedLength = 0;
  if (bytes != nullptr) Tcl_GetByteArrayFromObj(bytes, &storedLength);
  if (bytes != nullptr &&
      (Tcl_GetWideIntFromObj(nullptr, size, &plainLength) != TCL_OK ||
       plainLength != storedLength)) {
    Tcl_Obj* words[] = {Tcl_NewStringObj("zlib", -1),
                        Tcl_NewStringObj("decompress", -1), bytes, size};
    Tcl_Obj* plain = nullptr;
    if (Invoke(interp, 4, words) == TCL_OK) {
      plain = Tcl_GetObjResult(interp);
      Tcl_IncrRefCount(plain);
    }
    Tcl_DecrRefCount(bytes);
    bytes = plain;
  }
  if (size != nullptr) Tcl_DecrRefCount(size);
  return bytes;
}

// Whether every byte is from 1 to 127, eight bytes at a time: a zero byte
// or a high bit in a word leaves a high bit in the test.
bool IsPlainAscii(const unsigned char* data, int length) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  int i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    memcpy(&word, data + i, sizeof word);
    if (((word | ((word - kOnes) & ~word)) & kHighs) != 0) return false;
  }
  for (; i < length; ++i)
    if (data[i] == 0 || data[i] >= 0x80) return false;
  return true;
}

// The text of a script's UTF-8 bytes up to the end-of-file character, as
// `source` reads a file. Bytes from 1 to 127 are their own text; anything
// else takes Tcl's UTF-8 conversion, as `encoding convertfrom utf-8` does.
// Returns a new reference.
Tcl_Obj* ScriptText(Tcl_Obj* bytes) {
  int length = 0;
  const unsigned char* data = Tcl_GetByteArrayFromObj(bytes, &length);
  const void* end = memchr(data, '\x1a', size_t(length));
  if (end != nullptr)
    length = int(static_cast<const unsigned char*>(end) - data);
  const bool ascii = IsPlainAscii(data, length);
  Tcl_Obj* text;
  if (ascii) {
    text = Tcl_NewStringObj(reinterpret_cast<const char*>(data), length);
  } else {
    Tcl_Encoding utf8 = Tcl_GetEncoding(nullptr, "utf-8");
    Tcl_DString converted;
    Tcl_ExternalToUtfDString(utf8, reinterpret_cast<const char*>(data), length,
                             &converted);
    text = Tcl_NewStringObj(Tcl_DStringValue(&converted),
                            Tcl_DStringLength(&converted));
    Tcl_DStringFree(&converted);
    Tcl_FreeEncoding(utf8);
  }
  Tcl_IncrRefCount(text);
  return text;
}

// Sets `info script` to the path and returns the one it named before (a
// new reference), or null when that fails.
Tcl_Obj* SwapScriptPath(Tcl_Interp* interp, Tcl_Obj* path) {
  Tcl_Obj* info = Tcl_NewStringObj("info", -1);
  Tcl_Obj* script = Tcl_NewStringObj("script", -1);
  Tcl_IncrRefCount(info);
  Tcl_IncrRefCount(script);
  Tcl_Obj* before = nullptr;
  Tcl_Obj* ask[] = {info, script};
  if (Invoke(interp, 2, ask) == TCL_OK) {
    before = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(before);
    Tcl_Obj* set[] = {info, script, path};
    if (Invoke(interp, 3, set) != TCL_OK) {
      Tcl_DecrRefCount(before);
      before = nullptr;
    }
  }
  Tcl_DecrRefCount(info);
  Tcl_DecrRefCount(script);
  return before;
}

// boot::source cursor ?path?
// Evaluates the text of the member at cursor (a row of a files view) at the
// global level, as `source` would a file holding its bytes: `return` ends
// it, and an error adds the file and line to the error information. With a
// path, `info script` names it meanwhile. Results: those of the script.
// Side effects: those of the script.
int BootSourceObjCmd(ClientData, Tcl_Interp* interp, int objc,
                     Tcl_Obj* const objv[]) {
  if (objc != 2 && objc != 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "cursor ?path?");
    return TCL_ERROR;
  }
  Tcl_Obj* bytes = MemberBytes(interp, objv[1]);
  if (bytes == nullptr) return TCL_ERROR;
  Tcl_Obj* text = ScriptText(bytes);
  Tcl_DecrRefCount(bytes);

  Tcl_Obj* path = objc == 3 ? objv[2] : nullptr;
  Tcl_Obj* pathBefore = nullptr;
  if (path != nullptr &&
      (pathBefore = SwapScriptPath(interp, path)) == nullptr) {
    Tcl_DecrRefCount(text);
    return TCL_ERROR;
  }
  Tcl_ResetResult(interp);
  int length = 0;
  const char* script = Tcl_GetStringFromObj(text, &length);
  int code = Tcl_EvalEx(interp, script, length, TCL_EVAL_GLOBAL);
  if (code == TCL_RETURN) {
    // As the end of a procedure does: one level of the return is used up.
    Tcl_Obj* options = Tcl_GetReturnOptions(interp, code);
    if (Tcl_IsShared(options)) options = Tcl_DuplicateObj(options);
    Tcl_IncrRefCount(options);
    Tcl_Obj* levelKey = Tcl_NewStringObj("-level", -1);
    Tcl_IncrRefCount(levelKey);
    Tcl_Obj* levelValue = nullptr;
    int level = 1;
    if (Tcl_DictObjGet(nullptr, options, levelKey, &levelValue) == TCL_OK &&
        levelValue != nullptr)
      Tcl_GetIntFromObj(nullptr, levelValue, &level);
    Tcl_DictObjPut(nullptr, options, levelKey, Tcl_NewIntObj(level - 1));
    Tcl_Obj* result = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(result);
    code = Tcl_SetReturnOptions(interp, options);
    Tcl_SetObjResult(interp, result);
    Tcl_DecrRefCount(result);
    Tcl_DecrRefCount(options);
    Tcl_DecrRefCount(levelKey);
  } else if (code == TCL_BREAK || code == TCL_CONTINUE) {
    Tcl_SetObjResult(interp,
                     Tcl_ObjPrintf("invoked \"%s\" outside of a loop",
                                   code == TCL_BREAK ? "break" : "continue"));
    code = TCL_ERROR;
  }
  if (code == TCL_ERROR && path != nullptr) {
    Tcl_AppendObjToErrorInfo(
        interp, Tcl_ObjPrintf("\n    (file \"%.150s\" line %d)",
                              Tcl_GetString(path), Tcl_GetErrorLine(interp)));
  }
  Tcl_DecrRefCount(text);

  if (pathBefore != nullptr) {
    // The script's outcome stays whatever putting the path back does.
    Tcl_InterpState state = Tcl_SaveInterpState(interp, code);
    SwapScriptPath(interp, pathBefore);
    Tcl_DecrRefCount(pathBefore);
    code = Tcl_RestoreInterpState(interp, state);
  }
  return code;
}

// Evaluates the words as one command with the interpreter's state (result
// and error information) put back afterwards, whatever happens. Returns
// whether the command succeeded; its result is then in *result (a new
// reference).
bool Ask(Tcl_Interp* interp, int count, Tcl_Obj* const words[],
         Tcl_Obj** result) {
  Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
  const bool ok = Invoke(interp, count, words) == TCL_OK;
  if (ok) {
    *result = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(*result);
  }
  Tcl_RestoreInterpState(interp, state);
  return ok;
}

// The first row of the view whose `name` is exactly name, among those whose
// `parent` is parent when that is not negative; -1 when there is none or
// the selection fails.
int SelectRow(Tcl_Interp* interp, const std::string& view, int parent,
              const char* name) {
  Tcl_Obj* words[9];
  int count = 0;
  words[count++] = Tcl_NewStringObj("vb::select", -1);
  words[count++] = Tcl_NewStringObj(view.data(), int(view.size()));
  words[count++] = Tcl_NewStringObj("-count", -1);
  words[count++] = Tcl_NewIntObj(1);
  if (parent >= 0) {
    words[count++] = Tcl_NewStringObj("parent", -1);
    words[count++] = Tcl_NewIntObj(parent);
  }
  words[count++] = Tcl_NewStringObj("-exact", -1);
  words[count++] = Tcl_NewStringObj("name", -1);
  words[count++] = Tcl_NewStringObj(name, -1);
  Tcl_Obj* found = nullptr;
  int row = -1;
  if (Ask(interp, count, words, &found)) {
    if (Tcl_GetIntFromObj(nullptr, found, &row) != TCL_OK) row = -1;
    Tcl_DecrRefCount(found);
  }
  return row;
}

// The rows of the directories of the mount found so far, by path below the
// mount point, kept with the interpreter.
using DirectoryRows = std::unordered_map<std::string, int>;

void DeleteDirectoryRows(ClientData rows, Tcl_Interp*) {
  delete static_cast<DirectoryRows*>(rows);
}

DirectoryRows& DirectoryRowsOf(Tcl_Interp* interp) {
  constexpr char kKey[] = "boot directory rows";
  auto* rows =
      static_cast<DirectoryRows*>(Tcl_GetAssocData(interp, kKey, nullptr));
  if (rows == nullptr) {
    rows = new DirectoryRows;
    Tcl_SetAssocData(interp, kKey, DeleteDirectoryRows, rows);
  }
  return *rows;
}

// The cursor of the file the normalized path names inside the mount of
// the storage `exe` at the executable's own path, or an empty string when
// the path lies elsewhere (under another mount too), the mount is not the
// executable's, or a name of the path is not found exactly as written:
// what the driver answers for those is left to it.
std::string MountedFile(Tcl_Interp* interp, const char* normalized) {
  const char* executable = Tcl_GetNameOfExecutable();
  if (executable == nullptr || *executable == '\0') return "";
  const size_t length = strlen(executable);
  if (strncmp(normalized, executable, length) != 0 || normalized[length] != '/')
    return "";
  Tcl_CmdInfo info;
  if (!Tcl_GetCommandInfo(interp, "::vfs::filesystem", &info)) return "";

  // The mounts that hold the path: only the executable's own may.
  Tcl_Obj* filesystem = Tcl_NewStringObj("::vfs::filesystem", -1);
  Tcl_Obj* infoWord = Tcl_NewStringObj("info", -1);
  Tcl_IncrRefCount(filesystem);
  Tcl_IncrRefCount(infoWord);
  Tcl_Obj* mounts = nullptr;
  Tcl_Obj* handler = nullptr;
  Tcl_Obj* listWords[] = {filesystem, infoWord};
  Tcl_Obj* mountWords[] = {filesystem, infoWord,
                           Tcl_NewStringObj(executable, int(length))};
  bool ours = Ask(interp, 2, listWords, &mounts) &&
              Ask(interp, 3, mountWords, &handler) &&
              strcmp(Tcl_GetString(handler), "::vfs::vb4::handler exe") == 0;
  int mountCount = 0;
  Tcl_Obj** mountPoints = nullptr;
  if (ours && Tcl_ListObjGetElements(nullptr, mounts, &mountCount,
                                     &mountPoints) != TCL_OK)
    ours = false;
  for (int i = 0; ours && i < mountCount; ++i) {
    int pointLength = 0;
    const char* point = Tcl_GetStringFromObj(mountPoints[i], &pointLength);
    if (size_t(pointLength) > length &&
        strncmp(normalized, point, size_t(pointLength)) == 0 &&
        (normalized[pointLength] == '/' || normalized[pointLength] == '\0'))
      ours = false;
  }
  if (mounts != nullptr) Tcl_DecrRefCount(mounts);
  if (handler != nullptr) Tcl_DecrRefCount(handler);
  Tcl_DecrRefCount(filesystem);
  Tcl_DecrRefCount(infoWord);
  if (!ours) return "";

  // The directories by exact name, then the file by exact name: the first
  // of each, as the driver takes them. The storage is read-only, so a
  // directory's row, once found, stays that directory's (the driver keeps
  // them as long).
  std::string rest(normalized + length + 1);
  const size_t slash = rest.rfind('/');
  int dir = 0;
  if (slash != std::string::npos) {
    DirectoryRows& rows = DirectoryRowsOf(interp);
    const std::string folder = rest.substr(0, slash);
    auto known = rows.find(folder);
    if (known != rows.end()) {
      dir = known->second;
    } else {
      for (size_t start = 0, end; start <= slash; start = end + 1) {
        end = rest.find('/', start);
        dir = SelectRow(interp, "exe.dirs", dir,
                        rest.substr(start, end - start).c_str());
        if (dir < 0) return "";
      }
      rows.emplace(folder, dir);
    }
  }
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::string name = rest.substr(start);
  if (name.empty() || name == "." || name == ":") return "";
  const std::string files = "exe.dirs!" + std::to_string(dir) + ".files";
  const int row = SelectRow(interp, files, -1, name.c_str());
  if (row < 0) return "";
  return files + "!" + std::to_string(row);
}

// Whether text of bytes 1 to 127 reads the same in the encoding: those in
// which plain ASCII is itself.
bool KeepsAscii(const char* encoding) {
  static const char* const kNames[] = {"utf-8", "iso8859-1", "ascii", "cp1252"};
  for (const char* name : kNames)
    if (strcmp(encoding, name) == 0) return true;
  return false;
}

// The text of the member at cursor as `source` reads the file: up to the
// end-of-file character, when that is plain ASCII with no carriage return
// (whose translation is left to the channel), or null. A new reference.
Tcl_Obj* PlainScriptText(Tcl_Interp* interp, const std::string& cursor) {
  Tcl_Obj* cursorWord = Tcl_NewStringObj(cursor.data(), int(cursor.size()));
  Tcl_IncrRefCount(cursorWord);
  Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
  Tcl_Obj* bytes = MemberBytes(interp, cursorWord);
  Tcl_RestoreInterpState(interp, state);
  Tcl_DecrRefCount(cursorWord);
  if (bytes == nullptr) return nullptr;
  int length = 0;
  const unsigned char* data = Tcl_GetByteArrayFromObj(bytes, &length);
  const void* end = memchr(data, '\x1a', size_t(length));
  if (end != nullptr)
    length = int(static_cast<const unsigned char*>(end) - data);
  Tcl_Obj* text = nullptr;
  if (IsPlainAscii(data, length) &&
      memchr(data, '\r', size_t(length)) == nullptr) {
    text = Tcl_NewStringObj(reinterpret_cast<const char*>(data), length);
    Tcl_IncrRefCount(text);
  }
  Tcl_DecrRefCount(bytes);
  return text;
}

// Runs when the script of a file read from its row is done, as Tcl's own
// end of `source`: the script path before it comes back, a return is
// taken at this level, and an error names the file and line.
int EndOfMountedSource(ClientData data[], Tcl_Interp* interp, int result) {
  Interp* iPtr = reinterpret_cast<Interp*>(interp);
  Tcl_Obj* pathBefore = static_cast<Tcl_Obj*>(data[0]);
  Tcl_Obj* path = static_cast<Tcl_Obj*>(data[1]);
  Tcl_Obj* text = static_cast<Tcl_Obj*>(data[2]);
  // The script may have set another path meanwhile.
  if (iPtr->scriptFile != nullptr) Tcl_DecrRefCount(iPtr->scriptFile);
  iPtr->scriptFile = pathBefore;
  if (result == TCL_RETURN) {
    result = TclUpdateReturnInfo(iPtr);
  } else if (result == TCL_ERROR) {
    constexpr int kLimit = 150;
    int length = 0;
    const char* name = Tcl_GetStringFromObj(path, &length);
    const bool overflow = length > kLimit;
    Tcl_AppendObjToErrorInfo(
        interp, Tcl_ObjPrintf("\n    (file \"%.*s%s\" line %d)",
                              overflow ? kLimit : length, name,
                              overflow ? "..." : "", Tcl_GetErrorLine(interp)));
  }
  Tcl_DecrRefCount(path);
  Tcl_DecrRefCount(text);
  return result;
}

// source ?-encoding name? fileName
// Tcl's `source`, except that a file of the executable's mount whose text
// is plain ASCII, in an encoding where that reads as itself, is read from
// its row rather than through the driver and a channel. Results and side
// effects: those of Tcl's `source`.
int NRSourceObjCmd(ClientData clientData, Tcl_Interp* interp, int objc,
                   Tcl_Obj* const objv[]) {
  const bool plain = objc == 2;
  if (!plain &&
      !(objc == 4 && strcmp(Tcl_GetString(objv[1]), "-encoding") == 0))
    return TclNRSourceObjCmd(clientData, interp, objc, objv);
  Tcl_Obj* path = objv[objc - 1];
  const char* encoding =
      plain ? Tcl_GetEncodingName(nullptr) : Tcl_GetString(objv[2]);
  Tcl_Obj* normalized = nullptr;
  std::string cursor;
  Tcl_Obj* text = nullptr;
  if (KeepsAscii(encoding) &&
      (normalized = Tcl_FSGetNormalizedPath(nullptr, path)) != nullptr &&
      !(cursor = MountedFile(interp, Tcl_GetString(normalized))).empty())
    text = PlainScriptText(interp, cursor);
  if (text == nullptr) return TclNRSourceObjCmd(clientData, interp, objc, objv);

  Interp* iPtr = reinterpret_cast<Interp*>(interp);
  Tcl_Obj* pathBefore = iPtr->scriptFile;
  iPtr->scriptFile = path;
  Tcl_IncrRefCount(iPtr->scriptFile);
  Tcl_IncrRefCount(path);
  // Frames and procedures of the script then name the file and its lines.
  iPtr->evalFlags |= TCL_EVAL_FILE;
  Tcl_NRAddCallback(interp, EndOfMountedSource, pathBefore, path, text,
                    nullptr);
  return Tcl_NREvalObj(interp, text, 0);
}

int SourceObjCmd(ClientData clientData, Tcl_Interp* interp, int objc,
                 Tcl_Obj* const objv[]) {
  return Tcl_NRCallObjProc(interp, NRSourceObjCmd, clientData, objc, objv);
}

}  // namespace

extern "C" int Boot_Init(Tcl_Interp* interp) {
  Tcl_CreateObjCommand(interp, "::boot::source", BootSourceObjCmd, nullptr,
                       nullptr);
  Tcl_NRCreateCommand(interp, "::source", SourceObjCmd, NRSourceObjCmd, nullptr,
                      nullptr);
  return Tcl_PkgProvide(interp, "boot", "1.0");
}
