// vb::loop compiled in place. Inside a procedure, `vb::loop c path body`
// and `vb::loop c body` (words the compiler can read: a literal variable
// name that is a local of the procedure, a literal body) become bytecode of
// the procedure itself:
//
//       (4 words) path word, stored in c     (3 words) c's value
//       limit = loopstart <that value>       the row count, taken once
//   refill: L = loopcursors <start> base limit L
//       left = llength(L) - 1; base += left
//   pass: c = L[left]                        a write per pass, as ever
//       catch { body }                       break and continue jump
//       --left: pass; base < limit: refill
//   final: c = L[0]                          the first index not run
//   on an error: loopfailed result options offset  (names the body line)
//   on return or another code: passed on as it came
//
// The helper commands answer what only the binding knows: the row count,
// and the cursors of the next rows (up to a hundred or so per call), each a
// copy of the start cursor with its own row index, as the command makes
// them. So the loop keeps the command's rules: the variable is set on every
// pass (the first index not run included) and after every write trace, the
// limit is taken once, cursors the body keeps keep their rows, an error
// names the body line.
#include "loopcompile.h"

extern "C" {
#include <tclCompile.h>
#include <tclInt.h>
}

const char kLoopStartCommand[] = "::vb::internal::loopstart";
const char kLoopCursorsCommand[] = "::vb::internal::loopcursors";
const char kLoopFailedCommand[] = "::vb::internal::loopfailed";

namespace {

void PushCommandName(CompileEnv* env, const char* name, int length) {
  TclEmitPush(TclRegisterNewCmdLiteral(env, name, length), env);
}

void PushText(CompileEnv* env, const char* text, int length) {
  PushLiteral(env, text, length);
}

void Load(CompileEnv* env, int local) {
  Emit14Inst(INST_LOAD_SCALAR, local, env);
}

void Store(CompileEnv* env, int local) {
  Emit14Inst(INST_STORE_SCALAR, local, env);
}

void Op(CompileEnv* env, int op) { TclEmitOpcode(op, env); }

// Stores the value on the stack in local and drops it.
void StoreAway(CompileEnv* env, int local) {
  Store(env, local);
  Op(env, INST_POP);
}

// A jump forward whose distance is written once its target is reached.
int JumpForward(CompileEnv* env, int op) {
  const int at = int(CurrentOffset(env));
  TclEmitInstInt4(op, 0, env);
  return at;
}

void Land(CompileEnv* env, int at) {
  TclStoreInt4AtPtr(int(CurrentOffset(env)) - at, env->codeStart + at + 1);
}

void JumpBack(CompileEnv* env, int op, int target) {
  // Taken before the macro, which moves the offset while it writes.
  const int distance = target - int(CurrentOffset(env));
  TclEmitInstInt4(op, distance, env);
}

// The number of line ends in the compiled text before position.
int LinesBefore(const CompileEnv* env, const char* position) {
  int lines = 0;
  for (const char* p = env->source; p < position; ++p)
    if (*p == '\n') ++lines;
  return lines;
}

int CompileLoop(Tcl_Interp* interp, Tcl_Parse* parsePtr, Command*,
                CompileEnv* envPtr) {
  const int words = parsePtr->numWords;
  if ((words != 3 && words != 4) || envPtr->procPtr == nullptr)
    return TCL_ERROR;
  Tcl_Token* const commandToken = parsePtr->tokenPtr;
  Tcl_Token* const variableToken = TokenAfter(commandToken);
  Tcl_Token* const pathToken = words == 4 ? TokenAfter(variableToken) : nullptr;
  Tcl_Token* const bodyToken =
      TokenAfter(pathToken != nullptr ? pathToken : variableToken);
  if (variableToken->type != TCL_TOKEN_SIMPLE_WORD ||
      bodyToken->type != TCL_TOKEN_SIMPLE_WORD)
    return TCL_ERROR;
  const char* const body = bodyToken[1].start;
  if (body < envPtr->source || body > envPtr->source + envPtr->numSrcBytes)
    return TCL_ERROR;
  const int variable = LocalScalarFromToken(variableToken, envPtr);
  if (variable < 0) return TCL_ERROR;
  const int start = AnonymousLocal(envPtr);
  const int limit = AnonymousLocal(envPtr);
  const int base = AnonymousLocal(envPtr);
  const int cursors = AnonymousLocal(envPtr);
  const int left = AnonymousLocal(envPtr);
  // Locals above 255 have no one-byte increment or add: such procedures
  // keep the command.
  if (start < 0 || limit < 0 || cursors < 0 || base < 0 || base > 255 ||
      left < 0 || left > 255)
    return TCL_ERROR;

  DefineLineInformation;
  const int depth = TclGetStackDepth(envPtr);

  // The start: the path word stored in the variable, or its value.
  PushCommandName(envPtr, kLoopStartCommand, sizeof kLoopStartCommand - 1);
  if (pathToken != nullptr) {
    CompileWord(envPtr, pathToken, interp, 2);
    Store(envPtr, variable);
  } else {
    Load(envPtr, variable);
  }
  Store(envPtr, start);
  TclEmitInvoke(envPtr, INST_INVOKE_STK1, 2);
  StoreAway(envPtr, limit);
  PushText(envPtr, "0", 1);
  StoreAway(envPtr, base);
  PushText(envPtr, "", 0);
  StoreAway(envPtr, cursors);

  // The cursors of the next rows: {last cursors-from-the-end}.
  const int refill = int(CurrentOffset(envPtr));
  PushCommandName(envPtr, kLoopCursorsCommand, sizeof kLoopCursorsCommand - 1);
  Load(envPtr, start);
  Load(envPtr, base);
  Load(envPtr, limit);
  Load(envPtr, cursors);
  TclEmitInvoke(envPtr, INST_INVOKE_STK1, 5);
  Store(envPtr, cursors);
  Op(envPtr, INST_LIST_LENGTH);
  PushText(envPtr, "1", 1);
  Op(envPtr, INST_SUB);
  Store(envPtr, left);
  TclEmitInstInt1(INST_INCR_SCALAR1, base, envPtr);
  Op(envPtr, INST_POP);
  Load(envPtr, left);
  const int noRuns = JumpForward(envPtr, INST_JUMP_FALSE4);

  // A pass.
  const int pass = int(CurrentOffset(envPtr));
  Load(envPtr, cursors);
  Load(envPtr, left);
  Op(envPtr, INST_LIST_INDEX);
  StoreAway(envPtr, variable);
  const int catchRange = TclCreateExceptRange(CATCH_EXCEPTION_RANGE, envPtr);
  TclEmitInstInt4(INST_BEGIN_CATCH4, catchRange, envPtr);
  ExceptionRangeStarts(envPtr, catchRange);
  const int loopRange = TclCreateExceptRange(LOOP_EXCEPTION_RANGE, envPtr);
  ExceptionRangeStarts(envPtr, loopRange);
  BODY(bodyToken, words - 1);
  ExceptionRangeEnds(envPtr, loopRange);
  Op(envPtr, INST_POP);
  ExceptionRangeEnds(envPtr, catchRange);
  Op(envPtr, INST_END_CATCH);
  const int next = int(CurrentOffset(envPtr));
  TclEmitInstInt1(INST_INCR_SCALAR1_IMM, left, envPtr);
  TclEmitInt1(-1, envPtr);
  JumpBack(envPtr, INST_JUMP_TRUE4, pass);
  // These rows are done: the next ones, or the limit's cursor.
  Load(envPtr, base);
  Load(envPtr, limit);
  Op(envPtr, INST_LT);
  JumpBack(envPtr, INST_JUMP_TRUE4, refill);
  const int toFinal = JumpForward(envPtr, INST_JUMP4);

  // break and continue leave the catch first.
  ExceptionRangeTarget(envPtr, loopRange, breakOffset);
  Op(envPtr, INST_END_CATCH);
  const int breakToDone = JumpForward(envPtr, INST_JUMP4);
  ExceptionRangeTarget(envPtr, loopRange, continueOffset);
  Op(envPtr, INST_END_CATCH);
  JumpBack(envPtr, INST_JUMP4, next);
  TclFinalizeLoopExceptionRange(envPtr, loopRange);

  // The body ended in an error or another code.
  ExceptionRangeTarget(envPtr, catchRange, catchOffset);
  TclSetStackDepth(depth, envPtr);
  Op(envPtr, INST_PUSH_RETURN_CODE);
  PushText(envPtr, "1", 1);
  Op(envPtr, INST_EQ);
  const int toPassOn = JumpForward(envPtr, INST_JUMP_FALSE4);
  PushCommandName(envPtr, kLoopFailedCommand, sizeof kLoopFailedCommand - 1);
  Op(envPtr, INST_PUSH_RESULT);
  Op(envPtr, INST_PUSH_RETURN_OPTIONS);
  Tcl_Obj* offset = Tcl_NewIntObj(LinesBefore(envPtr, body));
  int length = 0;
  const char* offsetText = Tcl_GetStringFromObj(offset, &length);
  PushText(envPtr, offsetText, length);
  Tcl_DecrRefCount(offset);
  Op(envPtr, INST_END_CATCH);
  TclEmitInvoke(envPtr, INST_INVOKE_STK1, 4);
  const int failedToEnd = JumpForward(envPtr, INST_JUMP4);
  Land(envPtr, toPassOn);
  TclSetStackDepth(depth, envPtr);
  Op(envPtr, INST_PUSH_RETURN_OPTIONS);
  Op(envPtr, INST_PUSH_RESULT);
  Op(envPtr, INST_END_CATCH);
  TclEmitInvoke(envPtr, INST_RETURN_STK);
  const int passedToEnd = JumpForward(envPtr, INST_JUMP4);

  // The rows ran out: the variable names the first index not run.
  Land(envPtr, noRuns);
  Land(envPtr, toFinal);
  TclSetStackDepth(depth, envPtr);
  Load(envPtr, cursors);
  TclEmitInstInt4(INST_LIST_INDEX_IMM, 0, envPtr);
  StoreAway(envPtr, variable);

  // The loop's result is empty.
  Land(envPtr, breakToDone);
  PushText(envPtr, "", 0);

  Land(envPtr, failedToEnd);
  Land(envPtr, passedToEnd);
  TclCheckStackDepth(depth + 1, envPtr);
  return TCL_OK;
}

}  // namespace

void InstallLoopCompiler(Tcl_Command token) {
  reinterpret_cast<Command*>(token)->compileProc = CompileLoop;
}

void ClearErrorLogged(Tcl_Interp* interp) {
  reinterpret_cast<Interp*>(interp)->flags &= ~ERR_ALREADY_LOGGED;
}
