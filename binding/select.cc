// Row selection; see select.h. A RowSelector lives for one call: the words
// become conditions, each property of a condition is prepared once (its
// value converted, its pattern compiled), then one scan examines the rows of
// the window, narrowed first by a view that can look a key up, and the hits
// are sorted when asked. The result list is built fresh and set at the end,
// so nothing that failed on the way (a value that did not convert, a
// pattern that did not compile) is left in front of it.
//
// The scan reads fields without Tcl objects where it can: texts straight
// from their column, integers in runs from a stored column. Both give what
// the field value conversion would give, so every test answers as if each
// value had been read as a Tcl object.
#include "select.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "command.h"
#include "context.h"
#include "fieldvalue.h"
#include "path.h"

namespace {

// One call of vb::select.
class SelectCall final : public CallContext {
 public:
  using CallContext::CallContext;

  int HandleSelect();
};

// Positions are the condition codes.
const char* const kOptionWords[] = {"-min",    "-max",     "-exact",  "-glob",
                                    "-regexp", "-keyword", "-first",  "-count",
                                    "-sort",   "-rsort",   "-globnc", nullptr};

enum Code {
  kPlain = -1,
  kMin = 0,
  kMax = 1,
  kExact = 2,
  kGlob = 3,
  kRegexp = 4,
  kKeyword = 5,
  kFirst = 6,
  kCount = 7,
  kSort = 8,
  kRsort = 9,
  kGlobNoCase = 10,
};

// Integers read ahead at a time for integer tests.
const int kIntRun = 1024;

// How a property's field is read for a test.
enum Access {
  kCompareInts,   // plain, -min, -max on an integer: numbers read in runs
  kCompareRows,   // plain, -min, -max: the engine's row comparison
  kNeverHolds,    // plain, -min, -max with a value that does not convert
  kTextOfColumn,  // text tests on a text column: the text where it lies
  kExactInt,     // -exact on an integer: its decimal form, compared as a number
  kTextOfValue,  // text tests: the field read as a Tcl object
  kEmptyText,    // text tests on a type without conversion: the empty text
};

// Whether text is an integer in the form Tcl prints an int (no sign but a
// leading "-", no leading zeros, no blanks), its value in *value.
bool IsPrintedInt(const char* text, int length, int32_t* value) {
  int i = 0;
  const bool negative = length > 0 && text[0] == '-';
  if (negative) i = 1;
  if (i >= length || length - i > 10) return false;
  if (text[i] == '0' && (length - i > 1 || negative)) return false;
  int64_t n = 0;
  for (; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    n = n * 10 + (text[i] - '0');
  }
  if (negative) n = -n;
  if (n < INT32_MIN || n > INT32_MAX) return false;
  *value = int32_t(n);
  return true;
}

// One property of a condition, prepared for the scan.
struct Operand {
  explicit Operand(const c4_Property& word) : property(word) {}

  // The property as the word named it; field values are read through it.
  c4_Property property;
  Access access = kTextOfValue;
  // kCompareInts and kExactInt: the condition's value as an int.
  int32_t intKey = 0;
  // kCompareRows: a one-column row holding the condition's value.
  c4_Row key;
  // kCompareInts and kExactInt: the integers of rows [runFirst, runFirst +
  // runCount), read ahead.
  std::vector<int32_t> run;
  int runFirst = 0;
  int runCount = 0;
};

struct SelectCondition {
  SelectCondition(int code, Tcl_Obj* word)
      : code(code), word(word), pattern(nullptr), regexp(nullptr) {
    value = Tcl_GetStringFromObj(word, &length);
    // A pattern that starts with a plain ASCII byte matches only texts
    // that start with that byte: no other character, however encoded,
    // equals it letter case kept.
    const unsigned char lead = static_cast<unsigned char>(value[0]);
    if (lead != 0 && lead < 0x80 && strchr("*?[\\", lead) == nullptr)
      globLead = char(lead);
  }
  ~SelectCondition() {
    if (pattern != nullptr) Tcl_DecrRefCount(pattern);
  }
  SelectCondition(const SelectCondition&) = delete;
  SelectCondition& operator=(const SelectCondition&) = delete;

  int code;
  std::vector<std::unique_ptr<Operand>> operands;
  // The value word (a word of the call, which outlives the selection) and
  // its text.
  Tcl_Obj* word;
  const char* value;
  int length;
  // -regexp: a private object holding the pattern, and its compiled form
  // (null when it does not compile: then no row holds).
  Tcl_Obj* pattern;
  Tcl_RegExp regexp;
  // -glob: the byte every matching text starts with, 0 when none is known.
  char globLead = 0;
};

class RowSelector {
 public:
  RowSelector(TclCommandBase& command, const c4_View& view);
  ~RowSelector();

  // Reads the words into conditions, the window and the sort lists;
  // returns the command's status.
  int ReadWords(int count, Tcl_Obj* const* words);
  // Runs the selection and sets the result; returns the command's status.
  int Run();

 private:
  // The properties of list (each once, in order), none when it is no list.
  std::vector<c4_Property> PropsFromList(Tcl_Obj* list);
  // Adds a condition when the list names at least one property.
  void AppendCondition(int code, Tcl_Obj* list, Tcl_Obj* value);
  // Converts values and compiles patterns once, before the scan.
  void Prepare(SelectCondition& condition, Tcl_Obj* value);
  // A key row for the plain and exact conditions of a single property, so a
  // view that can look a key up narrows [*first, *first + *rows). False when
  // no row can match.
  bool FillExactRow(int* first, int* rows);
  bool MatchRow(int row);
  // 1: the test holds, 0: it does not, -1: the row fails the whole
  // condition (its value did not convert).
  int Test(const SelectCondition& condition, Operand& operand, int row);
  bool MatchText(const SelectCondition& condition, const char* text,
                 int length);
  int32_t IntAt(Operand& operand, int row);

  TclCommandBase& command_;
  Tcl_Interp* interp_;
  c4_View view_;
  int rows_;
  std::vector<std::unique_ptr<SelectCondition>> conditions_;
  // Receives field values for text tests; one reference held.
  Tcl_Obj* scratch_;
  // Holds a text column's value fetched from a derived view.
  c4_Bytes holder_;
  // The sort properties in order, each once, and whether each descends.
  std::vector<c4_Property> sortProperties_;
  std::vector<bool> descending_;
  int first_;
  int count_;
  // The row after the last one the scan examines.
  int scanEnd_;
};

RowSelector::RowSelector(TclCommandBase& command, const c4_View& view)
    : command_(command),
      interp_(command.Interp()),
      view_(view),
      rows_(view.RowCount()),
      scratch_(nullptr),
      first_(0),
      count_(-1),
      scanEnd_(0) {}

RowSelector::~RowSelector() {
  if (scratch_ != nullptr) Tcl_DecrRefCount(scratch_);
}

std::vector<c4_Property> RowSelector::PropsFromList(Tcl_Obj* list) {
  std::vector<c4_Property> properties;
  int length = 0;
  Tcl_Obj** elements = nullptr;
  if (Tcl_ListObjGetElements(nullptr, list, &length, &elements) != TCL_OK)
    return properties;
  for (int i = 0; i < length; ++i) {
    const c4_Property property = PropertyFromObj(elements[i], view_);
    bool seen = false;
    for (const c4_Property& other : properties)
      seen = seen || other.Id() == property.Id();
    if (!seen) properties.push_back(property);
  }
  return properties;
}

void RowSelector::AppendCondition(int code, Tcl_Obj* list, Tcl_Obj* value) {
  const std::vector<c4_Property> properties = PropsFromList(list);
  if (properties.empty()) return;
  SelectCondition* condition = new SelectCondition(code, value);
  conditions_.emplace_back(condition);
  for (const c4_Property& property : properties)
    condition->operands.emplace_back(new Operand(property));
  Prepare(*condition, value);
}

int RowSelector::ReadWords(int count, Tcl_Obj* const* words) {
  int i = 0;
  while (count - i >= 2 && command_.Status() == TCL_OK) {
    const char* word = Tcl_GetString(words[i]);
    if (word[0] != '-') {
      AppendCondition(kPlain, words[i], words[i + 1]);
      i += 2;
      continue;
    }
    const int code = command_.AsTableIndex(words[i], kOptionWords, "option");
    switch (code) {
      case -1:
        break;
      case kFirst:
        first_ = command_.AsInt(words[i + 1]);
        i += 2;
        break;
      case kCount:
        count_ = command_.AsInt(words[i + 1]);
        i += 2;
        break;
      case kSort:
      case kRsort:
        for (const c4_Property& property : PropsFromList(words[i + 1])) {
          // A property keeps the place where it was first added; -rsort
          // makes it descend wherever it stands.
          size_t k = 0;
          while (k < sortProperties_.size() &&
                 sortProperties_[k].Id() != property.Id())
            ++k;
          if (k == sortProperties_.size()) {
            sortProperties_.push_back(property);
            descending_.push_back(false);
          }
          if (code == kRsort) descending_[k] = true;
        }
        i += 2;
        break;
      default:
        if (count - i < 3) {
          command_.RecordError("not enough arguments");
          break;
        }
        AppendCondition(code, words[i + 1], words[i + 2]);
        i += 3;
        break;
    }
  }
  return command_.Status();
}

void RowSelector::Prepare(SelectCondition& condition, Tcl_Obj* value) {
  const int code = condition.code;
  if (code == kRegexp) {
    condition.pattern = Tcl_NewStringObj(condition.value, condition.length);
    Tcl_IncrRefCount(condition.pattern);
    condition.regexp =
        Tcl_GetRegExpFromObj(interp_, condition.pattern, TCL_REG_ADVANCED);
  }
  for (std::unique_ptr<Operand>& operand : condition.operands) {
    const char type = FieldConversionType(view_.Sequence(), operand->property);
    const bool converts = strchr("BDFIS", type) != nullptr && type != 0;
    if (code == kPlain || code == kMin || code == kMax) {
      if (!converts) {
        operand->access = kNeverHolds;
        continue;
      }
      // The value as the column's type would hold it: an int as field
      // values convert it, anything else stored into a one-column row.
      const c4_Property typed(type, operand->property.Name());
      int number = 0;
      if (type == 'I') {
        const bool named = view_.Sequence()->ColumnOfProp(typed.Id()) >= 0 ||
                           IsValidPropertyName(typed.Name());
        operand->access =
            named && Tcl_GetIntFromObj(interp_, value, &number) == TCL_OK
                ? kCompareInts
                : kNeverHolds;
        operand->intKey = number;
      } else if (SetFieldValue(interp_, operand->key, typed, value) != TCL_OK) {
        operand->access = kNeverHolds;
      } else {
        operand->access = kCompareRows;
      }
      continue;
    }
    const int column = view_.Sequence()->ColumnOfProp(operand->property.Id());
    const bool textColumn =
        type == 'S' && column >= 0 && view_.PropertyAt(column).Type() == 'S';
    if (textColumn) {
      operand->access = kTextOfColumn;
    } else if (type == 'I' && code == kExact) {
      // An int prints without blanks, signs or leading zeros: a value in
      // another form equals no row's text.
      operand->access = kExactInt;
      if (!IsPrintedInt(condition.value, condition.length, &operand->intKey))
        operand->access = kNeverHolds;
    } else if (converts || type == 'V') {
      operand->access = kTextOfValue;
    } else {
      operand->access = kEmptyText;
    }
  }
}

// The key row of the last selection that narrowed by one property, kept
// for the next one: lookups by the same property (the common case) store
// their value into it rather than make a row and its column each time.
// Plain process-wide data, reachable to the end.
c4_Row* lastKeyRow = nullptr;

bool RowSelector::FillExactRow(int* first, int* rows) {
  std::vector<std::pair<c4_Property, Tcl_Obj*>> keys;
  for (const std::unique_ptr<SelectCondition>& condition : conditions_) {
    // A condition over several properties holds when any of them matches,
    // so none of them may narrow the rows by itself.
    if ((condition->code != kPlain && condition->code != kExact) ||
        condition->operands.size() != 1)
      continue;
    const c4_Property& word = condition->operands[0]->property;
    const c4_Property typed(FieldConversionType(view_.Sequence(), word),
                            word.Name());
    keys.emplace_back(typed, condition->word);
  }
  if (keys.empty()) return true;
  if (keys.size() == 1) {
    const c4_Property& property = keys[0].first;
    c4_Row* key = lastKeyRow;
    if (key == nullptr || key->sequence->HandlerCount() != 1 ||
        key->sequence->PropIdAt(0) != property.Id() ||
        c4_View(key->sequence).PropertyAt(0).Type() != property.Type()) {
      delete lastKeyRow;
      lastKeyRow = key = new c4_Row;
    }
    // A value that does not convert narrows nothing.
    if (SetFieldValue(interp_, *key, property, keys[0].second) != TCL_OK)
      return true;
    return view_.NarrowSearch(*key, *first, *rows) == 0;
  }
  c4_Row key;
  for (const auto& k : keys)
    SetFieldValue(interp_, key, k.first, k.second);  // failures are left out
  if (key.sequence->HandlerCount() == 0) return true;
  return view_.NarrowSearch(key, *first, *rows) == 0;
}

int32_t RowSelector::IntAt(Operand& operand, int row) {
  if (row < operand.runFirst || row >= operand.runFirst + operand.runCount) {
    // No further than the scan goes: a narrowed scan examines a few rows.
    const int n = scanEnd_ - row < kIntRun ? scanEnd_ - row : kIntRun;
    // Grown only as far as needed: a lookup reads a row or two, and zeroing
    // a whole run for it cost more than the lookup.
    if (operand.run.size() < size_t(n)) operand.run.resize(size_t(n));
    view_.GetInts(operand.property, row, n, operand.run.data());
    operand.runFirst = row;
    operand.runCount = n;
  }
  return operand.run[size_t(row - operand.runFirst)];
}

int RowSelector::Test(const SelectCondition& condition, Operand& operand,
                      int row) {
  switch (operand.access) {
    case kNeverHolds:
      return condition.code == kPlain || condition.code == kMin ||
                     condition.code == kMax
                 ? -1
                 : 0;
    case kCompareInts:
    case kCompareRows: {
      int order;  // the condition's value against the row's
      if (operand.access == kCompareInts) {
        const int32_t value = IntAt(operand, row);
        order = operand.intKey < value ? -1 : operand.intKey > value;
      } else {
        order = operand.key.sequence->CompareRows(0, view_.Sequence(), row);
      }
      if (condition.code == kMin) return order <= 0;
      if (condition.code == kMax) return order >= 0;
      return order == 0;
    }
    case kExactInt:
      return IntAt(operand, row) == operand.intKey;
    case kTextOfColumn: {
      // The text with its zero byte, where it lies; an empty text may have
      // no bytes at all. Bytes without a zero at their end are read as a
      // field value instead, so no test runs past them.
      const t4_byte* bytes = nullptr;
      int size = 0;
      if (!view_.FetchValue(row, operand.property, bytes, size, holder_) ||
          size <= 0)
        return MatchText(condition, "", 0);
      if (bytes[size - 1] == 0)
        return MatchText(condition, reinterpret_cast<const char*>(bytes), -1);
    }
      // fall through
    case kTextOfValue: {
      if (GetFieldValue(view_[row], operand.property, scratch_) == nullptr)
        return MatchText(condition, "", 0);
      int length = 0;
      const char* text = Tcl_GetStringFromObj(scratch_, &length);
      return MatchText(condition, text, length);
    }
    case kEmptyText:
      return MatchText(condition, "", 0);
  }
  return 0;
}

bool RowSelector::MatchText(const SelectCondition& condition, const char* text,
                            int length) {
  const char* value = condition.value;
  switch (condition.code) {
    case kExact:
      if (length < 0) length = int(strlen(text));
      return length == condition.length &&
             memcmp(text, value, size_t(length)) == 0;
    case kGlob:
      if (condition.globLead != 0 && text[0] != condition.globLead)
        return false;
      return Tcl_StringMatch(text, value) != 0;
    case kGlobNoCase:
      return Tcl_StringCaseMatch(text, value, 1) != 0;
    case kRegexp:
      return condition.regexp != nullptr &&
             Tcl_RegExpExec(interp_, condition.regexp, text, text) == 1;
    case kKeyword:
      return KeywordMatch(text, value);
    default:
      return false;
  }
}

bool RowSelector::MatchRow(int row) {
  for (const std::unique_ptr<SelectCondition>& condition : conditions_) {
    bool holds = false;
    for (std::unique_ptr<Operand>& operand : condition->operands) {
      const int answer = Test(*condition, *operand, row);
      if (answer < 0) return false;
      if (answer > 0) {
        holds = true;
        break;
      }
    }
    if (!holds) return false;
  }
  return true;
}

int RowSelector::Run() {
  if (command_.Status() != TCL_OK) return command_.Status();
  // The window, in 64 bits: first + count may pass the int range.
  int64_t first = first_ < 0 ? 0 : first_;
  if (first > rows_) first = rows_;
  int64_t limit = count_ < 0 ? rows_ : count_;
  if (first + limit > rows_) limit = rows_ - first;

  scratch_ = Tcl_NewObj();
  Tcl_IncrRefCount(scratch_);

  // The rows to examine; the count limits the hits, not the rows.
  int scanFirst = int(first);
  int scanRows = rows_ - scanFirst;
  std::vector<int> hits;
  if (limit > 0 && FillExactRow(&scanFirst, &scanRows)) {
    scanEnd_ = scanFirst + scanRows;
    // One test of one property (the common selection) needs no walk over
    // conditions: the row holds exactly when the test does.
    SelectCondition* single =
        conditions_.size() == 1 && conditions_[0]->operands.size() == 1
            ? conditions_[0].get()
            : nullptr;
    for (int row = scanFirst; row < scanEnd_; ++row) {
      const bool holds = single != nullptr
                             ? Test(*single, *single->operands[0], row) > 0
                             : MatchRow(row);
      if (!holds) continue;
      hits.push_back(row);
      if (int64_t(hits.size()) >= limit) break;
    }
  }

  if (hits.size() > 1 && !sortProperties_.empty()) {
    c4_View sortBy, descending;
    for (size_t k = 0; k < sortProperties_.size(); ++k) {
      sortBy.EnsureProperty(sortProperties_[k]);
      if (descending_[k]) descending.EnsureProperty(sortProperties_[k]);
    }
    const c4_Property index('I', "index");
    c4_View map(index);
    map.ResizeTo(int(hits.size()));
    for (size_t k = 0; k < hits.size(); ++k) map[int(k)](index).SetInt(hits[k]);
    // Only the sort properties: the engine's sort breaks ties by the
    // columns after them, and hits with equal keys keep their scan order.
    const c4_View keys = view_.RemapWith(map).Project(sortBy);
    const c4_View sorted = keys.SortByDescending(sortBy, descending);
    std::vector<int> order(hits.size());
    for (size_t k = 0; k < hits.size(); ++k)
      order[k] = hits[size_t(keys.RowIndexOf(sorted[int(k)]))];
    hits.swap(order);
  }

  Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
  for (int row : hits)
    Tcl_ListObjAppendElement(nullptr, result, Tcl_NewIntObj(row));
  return command_.SetResult(result);
}

}  // namespace

int SelectRows(TclCommandBase& command, const c4_View& view, int count,
               Tcl_Obj* const* words) {
  RowSelector selector(command, view);
  if (selector.ReadWords(count, words) != TCL_OK) return command.Status();
  return selector.Run();
}

bool KeywordMatch(const char* text, const char* word) {
  const size_t w = strlen(word);
  if (w == 0) return true;
  const unsigned char first = static_cast<unsigned char>(word[0]);
  const int lower = tolower(first);
  const int upper = toupper(first);
  // Whether the w bytes at p equal the word's, both mapped to lower case; a
  // position with fewer than w bytes left never matches.
  auto matchesAt = [&](const char* p) {
    for (size_t i = 0; i < w; ++i) {
      if (p[i] == 0) return false;
      if (tolower(static_cast<unsigned char>(p[i])) !=
          tolower(static_cast<unsigned char>(word[i])))
        return false;
    }
    return true;
  };
  if (matchesAt(text)) return true;
  for (const char* p = text; *p != 0 && p[1] != 0; ++p) {
    const int c = static_cast<unsigned char>(p[1]);
    if ((c == lower || c == upper) &&
        !isalnum(static_cast<unsigned char>(*p)) && matchesAt(p + 1))
      return true;
  }
  return false;
}

int SelectCall::HandleSelect() {
  const c4_View view = CursorView(objv_[1]);
  if (status_ != TCL_OK) return status_;
  return SelectRows(*this, view, objc_ - 2, objv_ + 2);
}

// SelectCommand --
//   vb::select: the numbers of the rows of a view that meet
//   conditions.
// Results:
//   TCL_OK with the list of hit row numbers; TCL_ERROR for a word that
//   fails (see select.h).
// Side effects:
//   None.
int SelectCommand(const CommandCall& call) {
  return SelectCall(call).HandleSelect();
}
