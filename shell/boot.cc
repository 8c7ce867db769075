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
#include <cstdint>
#include <cstring>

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
int SourceObjCmd(ClientData, Tcl_Interp* interp, int objc,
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

}  // namespace

extern "C" int Boot_Init(Tcl_Interp* interp) {
  Tcl_CreateObjCommand(interp, "::boot::source", SourceObjCmd, nullptr,
                       nullptr);
  return Tcl_PkgProvide(interp, "boot", "1.0");
}
