// The `zlib` command: Adler-32 and CRC-32 checksums, and one-call
// compression and decompression of whole byte strings, either in the zlib
// format (header and Adler-32 trailer) or as raw deflate data. The words
// gzip, gunzip, stream and push go on to Tcl's own command, which this one
// replaces.
#include "packages.h"

#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// The largest byte string a Tcl 8.6 byte array can hold; every buffer size
// is kept at or below it so that nothing is narrowed into a negative int.
constexpr int64_t kMaxBytes = INT_MAX;

// Output size a decompression starts from when the caller gives none.
constexpr long kDefaultOutputSize = 16384;

// Deflate data expands at most 1032-fold, so a starting output size above
// that bound only ties up memory.
constexpr int64_t kMaxExpansion = 1032;

// Memory level of every compression; 9 trades memory for speed.
constexpr int kMemoryLevel = 9;

constexpr int kZlibWindowBits = 15;
constexpr int kRawWindowBits = -15;

const char* const kOptionNames[] = {"adler32", "crc32",      "compress",
                                    "deflate", "decompress", "inflate",
                                    nullptr};
enum Option { kAdler32, kCrc32, kCompress, kDeflate, kDecompress, kInflate };

// Default of the optional fourth word, per option: the checksum of nothing,
// the library's default level, or the initial output size.
const long kExtraDefaults[] = {
    1, 0, -1, -1, kDefaultOutputSize, kDefaultOutputSize};

const char kTooLarge[] = "data too large for one call";

int FailWithCode(Tcl_Interp* interp, int code) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(zError(code), -1));
  return TCL_ERROR;
}

int FailTooLarge(Tcl_Interp* interp) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(kTooLarge, -1));
  return TCL_ERROR;
}

// Scripts compare checksums against values they computed earlier, so the
// 32-bit checksum is handed out sign-extended (2^31 and above negative), the
// same on every word size.
void SetChecksumResult(Tcl_Interp* interp, uLong checksum) {
  Tcl_SetObjResult(
      interp,
      Tcl_NewLongObj(static_cast<int32_t>(static_cast<uint32_t>(checksum))));
}

// Only the low 32 bits of a start value count, so a checksum handed out
// negative continues exactly like its unsigned form.
uLong StartValue(long start) { return static_cast<uint32_t>(start); }

// Compresses data in one deflate call into a result sized by the one-call
// bound n + n/1000 + 12. Sets the interpreter result to the bytes, or to the
// library's message for the failure.
int Compress(Tcl_Interp* interp, const unsigned char* data, int length,
             long level, int windowBits) {
  // zlib takes levels -1 to 9 as an int; anything else is refused here
  // rather than narrowed into a level that happens to be valid.
  if (level < -1 || level > 9) return FailWithCode(interp, Z_STREAM_ERROR);
  const int64_t capacity = int64_t{length} + length / 1000 + 12;
  if (capacity > kMaxBytes) return FailTooLarge(interp);

  Tcl_Obj* result = Tcl_NewObj();
  Tcl_IncrRefCount(result);
  unsigned char* out =
      Tcl_SetByteArrayLength(result, static_cast<int>(capacity));

  z_stream stream{};
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(length);
  stream.next_out = out;
  stream.avail_out = static_cast<uInt>(capacity);
  int code = deflateInit2(&stream, static_cast<int>(level), Z_DEFLATED,
                          windowBits, kMemoryLevel, Z_DEFAULT_STRATEGY);
  if (code == Z_OK) {
    code = deflate(&stream, Z_FINISH);
    if (code == Z_STREAM_END) {
      code = deflateEnd(&stream);
    } else {
      deflateEnd(&stream);
      // Z_OK here means the output did not fit: the bound was not enough.
      if (code == Z_OK) code = Z_BUF_ERROR;
    }
  }
  if (code != Z_OK) {
    Tcl_DecrRefCount(result);
    return FailWithCode(interp, code);
  }
  Tcl_SetByteArrayLength(result, static_cast<int>(stream.total_out));
  Tcl_SetObjResult(interp, result);
  Tcl_DecrRefCount(result);
  return TCL_OK;
}

// Decompresses data, starting with an output buffer of initialSize bytes (0
// or below: the default; never more than the data can expand to) and
// doubling it each time it fills up, up to the byte-array limit. Sets the
// interpreter result to the bytes, or to the library's message for the failure.
int Decompress(Tcl_Interp* interp, const unsigned char* data, int length,
               long initialSize, int windowBits) {
  if (initialSize > kMaxBytes) return FailWithCode(interp, Z_STREAM_ERROR);
  int64_t size = initialSize > 0 ? initialSize : kDefaultOutputSize;
  // Only a hint: should the bound be wrong, the buffer still doubles.
  if (size > int64_t{length} * kMaxExpansion)
    size = int64_t{length} * kMaxExpansion + 1;

  z_stream stream{};
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(length);
  int code = inflateInit2(&stream, windowBits);
  if (code != Z_OK) return FailWithCode(interp, code);

  Tcl_Obj* result = Tcl_NewObj();
  Tcl_IncrRefCount(result);
  bool tooLarge = false;
  for (;;) {
    // Growing the byte array may move it; the stream goes on where it left
    // off, its window keeping what earlier output back-references need.
    unsigned char* out = Tcl_SetByteArrayLength(result, static_cast<int>(size));
    const int64_t written = static_cast<int64_t>(stream.total_out);
    stream.next_out = out + written;
    stream.avail_out = static_cast<uInt>(size - written);
    code = inflate(&stream, Z_FINISH);
    if (code == Z_STREAM_END) {
      code = inflateEnd(&stream);
      break;
    }
    // With Z_FINISH both "output full" and "input ended before the stream
    // did" come back as Z_BUF_ERROR; only a full buffer is worth a retry,
    // truncated input would fail the same way at any size.
    const bool outputFull = stream.avail_out == 0;
    if ((code == Z_BUF_ERROR || code == Z_OK) && outputFull) {
      if (size < kMaxBytes) {
        size = size > kMaxBytes / 2 ? kMaxBytes : size * 2;
        continue;
      }
      tooLarge = true;
    }
    inflateEnd(&stream);
    if (code == Z_OK) code = Z_BUF_ERROR;
    break;
  }
  if (tooLarge || code != Z_OK) {
    Tcl_DecrRefCount(result);
    return tooLarge ? FailTooLarge(interp) : FailWithCode(interp, code);
  }
  Tcl_SetByteArrayLength(result, static_cast<int>(stream.total_out));
  Tcl_SetObjResult(interp, result);
  Tcl_DecrRefCount(result);
  return TCL_OK;
}

// Tcl 8.6's own `zlib`, kept when ours replaces it in an interpreter: its
// streaming words serve what whole-string calls cannot (http decodes gzip
// replies and channels with them).
struct KeptCommand {
  Tcl_ObjCmdProc* proc = nullptr;
  ClientData data = nullptr;
};

// The words handed to the kept command, exactly as spelled: a prefix of
// them is looked up among our own options.
const char* const kForwardedWords[] = {"gzip", "gunzip", "stream", "push"};

bool IsForwarded(Tcl_Obj* word) {
  const char* text = Tcl_GetString(word);
  for (const char* name : kForwardedWords)
    if (std::strcmp(text, name) == 0) return true;
  return false;
}

void FreeKeptCommand(ClientData clientData) {
  delete static_cast<KeptCommand*>(clientData);
}

int ZlibObjCmd(ClientData clientData, Tcl_Interp* interp, int objc,
               Tcl_Obj* const objv[]);

// What to keep of the command `zlib` that is there before ours: nothing when
// it is ours already (a second load keeps what the first kept) or when it
// is not Tcl's built-in one. Only a command without client data or delete
// procedure is kept, since it cannot go away under the pointer: a script's
// procedure of that name has both and is deleted when ours takes its name.
KeptCommand* KeepCommandBefore(Tcl_Interp* interp) {
  auto* kept = new KeptCommand;
  Tcl_CmdInfo info;
  if (Tcl_GetCommandInfo(interp, "::zlib", &info) == 0) return kept;
  if (info.objProc == ZlibObjCmd) {
    *kept = *static_cast<KeptCommand*>(info.objClientData);
  } else if (info.isNativeObjectProc && info.objClientData == nullptr &&
             info.deleteProc == nullptr) {
    kept->proc = info.objProc;
  }
  return kept;
}

// zlib option data ?extra?, or one of the kept command's words and its own.
int ZlibObjCmd(ClientData clientData, Tcl_Interp* interp, int objc,
               Tcl_Obj* const objv[]) {
  const KeptCommand* kept = static_cast<const KeptCommand*>(clientData);
  if (kept->proc != nullptr && objc >= 2 && IsForwarded(objv[1]))
    return kept->proc(kept->data, interp, objc, objv);
  if (objc < 3 || objc > 4) {
    Tcl_WrongNumArgs(interp, 1, objv, "option data ?...?");
    return TCL_ERROR;
  }
  int option;
  if (Tcl_GetIndexFromObj(interp, objv[1], kOptionNames, "option", 0,
                          &option) != TCL_OK)
    return TCL_ERROR;
  long extra = kExtraDefaults[option];
  if (objc == 4 && Tcl_GetLongFromObj(interp, objv[3], &extra) != TCL_OK)
    return TCL_ERROR;
  int length = 0;
  const unsigned char* data = Tcl_GetByteArrayFromObj(objv[2], &length);

  switch (option) {
    case kAdler32:
      SetChecksumResult(
          interp, adler32(StartValue(extra), data, static_cast<uInt>(length)));
      return TCL_OK;
    case kCrc32:
      SetChecksumResult(
          interp, crc32(StartValue(extra), data, static_cast<uInt>(length)));
      return TCL_OK;
    case kCompress:
      return Compress(interp, data, length, extra, kZlibWindowBits);
    case kDeflate:
      return Compress(interp, data, length, extra, kRawWindowBits);
    case kDecompress:
      return Decompress(interp, data, length, extra, kZlibWindowBits);
    case kInflate:
      return Decompress(interp, data, length, extra, kRawWindowBits);
  }
  return TCL_ERROR;
}

}  // namespace

extern "C" int Zlib_Init(Tcl_Interp* interp) {
  Tcl_CreateObjCommand(interp, "zlib", ZlibObjCmd, KeepCommandBefore(interp),
                       FreeKeptCommand);
  // Tcl 8.6 provides a package "zlib" of its own for its built-in command,
  // which the command above has just replaced; its entry is dropped so the
  // package table names the command this interpreter now has, and so that
  // providing our version is not refused as a conflict.
  if (Tcl_PkgPresent(interp, "zlib", nullptr, 0) != nullptr &&
      Tcl_EvalEx(interp, "::package forget zlib", -1, TCL_EVAL_GLOBAL) !=
          TCL_OK)
    return TCL_ERROR;
  Tcl_ResetResult(interp);
  return Tcl_PkgProvide(interp, "zlib", "1.0");
}
