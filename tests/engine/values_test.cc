// Texts, byte blocks, the growable block and the vectors.
#include "values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The buffer bytes in front of a text: sharer count and length byte.
int CountByte(const c4_String& s) {
  // Reads the byte two places before the first character; the tests treat it as the number of
  // values sharing the buffer, and expect it never to go past 255.
  return reinterpret_cast<const t4_byte*>(s.Text())[-2];
}
// One byte before the text; the tests expect it to equal the length up to 254 and to stay at 255
// for any text of 255 characters or more.
int LengthByte(const c4_String& s) {
  return reinterpret_cast<const t4_byte*>(s.Text())[-1];
}

// A null pointer, "" and a zero-byte slice are expected to yield the very same buffer, compared
// here by the Text pointer.
TEST(String, EmptyTextsShareOneBufferButAFilledEmptyOneHasItsOwn) {
  c4_String fromNull(static_cast<const char*>(nullptr));
  c4_String fromEmpty("");
  c4_String fromZeroBytes("abc", 0);
  EXPECT_EQ(fromNull.Text(), fromEmpty.Text());
  EXPECT_EQ(fromNull.Text(), fromZeroBytes.Text());
  // A fill of zero characters still gets a buffer of its own, so its count byte reads 1 rather
  // than the shared empty buffer's.
  c4_String filled('x', 0);
  EXPECT_NE(filled.Text(), fromEmpty.Text());
  EXPECT_EQ(CountByte(filled), 1);
  EXPECT_EQ(filled.Length(), 0);
  // A negative fill count is expected to act as zero.
  EXPECT_EQ(c4_String('y', -3).Length(), 0);
}

TEST(String, LengthByteAndLengthAround255) {
  struct Case {
    // n is the text length and lengthByte the expected byte before it: it follows n up to 255 and
    // then saturates, so 256, 300 and 5000 all read 255.
    int n, lengthByte;
  } cases[] = {{0, 0},     {1, 1},     {254, 254}, {255, 255},
               {256, 255}, {300, 255}, {5000, 255}};
  for (const Case& c : cases) {
    c4_String s('a', c.n);
    EXPECT_EQ(s.Length(), c.n) << c.n;
    EXPECT_EQ(LengthByte(s), c.lengthByte) << c.n;
    // Every text stays zero-terminated at its full length, even past the saturated length byte.
    EXPECT_EQ(s.Text()[c.n], 0) << c.n;
    // Building a text from n bytes of another must give length n, so the saturated byte cannot be
    // what limits the copy.
    EXPECT_EQ(c4_String(s.Text(), c.n).Length(), c.n) << c.n;
  }
}

TEST(String, AtMost255ValuesShareABufferAndTheCountIsExact) {
  c4_String original("shared");
  std::vector<c4_String> copies;
  // Reserving keeps the vector from reallocating while it fills, which would copy or move elements
  // and blur the counts checked below.
  copies.reserve(300);
  for (int i = 0; i < 300; ++i) copies.push_back(original);
  for (int i = 0; i < 254; ++i)
    EXPECT_EQ(copies[i].Text(), original.Text()) << i;
  // 255 holders: the original and copies 0 to 253.
  EXPECT_EQ(CountByte(original), 255);
  // With the count full, each further copy gets a private buffer whose count is 1, yet it still
  // compares equal to the original.
  for (int i = 254; i < 300; ++i) {
    EXPECT_NE(copies[i].Text(), original.Text()) << i;
    EXPECT_EQ(CountByte(copies[i]), 1) << i;
    EXPECT_TRUE(copies[i] == original);
  }
  copies.resize(10);
  // Dropping copies 10 to 299 lowers the shared count to 1 + 10 = 11; the private copies never
  // added to it.
  EXPECT_EQ(CountByte(original), 11);
}

TEST(String, SelfAssignmentAndChainedAssignmentKeepTheText) {
  c4_String a("hello");
  c4_String& alias = a;
  // Assigning a value to itself through a reference must not release the buffer before taking it
  // again, so the count stays 1.
  a = alias;
  EXPECT_STREQ(a, "hello");
  EXPECT_EQ(CountByte(a), 1);
  c4_String b, c;
  b = c = a;
  // b and c both take a's buffer, giving three holders.
  EXPECT_EQ(CountByte(a), 3);
  c = "other";
  EXPECT_STREQ(b, "hello");
  // Reassigning c releases one holder and leaves b with the old text.
  EXPECT_EQ(CountByte(a), 2);
}

TEST(String, SubstringHeadAndTail) {
  c4_String s("abcdef");
  EXPECT_EQ(s.Substring(0, 6).Text(), s.Text());  // shares
  // Head and Tail asking for the whole length or more also hand back the same buffer, e.g. Head(7)
  // on six characters.
  EXPECT_EQ(s.Head(7).Text(), s.Text());
  EXPECT_EQ(s.Tail(6).Text(), s.Text());
  // Each case pairs a result with its text: a start at or past the end gives "", an overlong count
  // is cut at the end (2, 100 gives "cdef"), and zero or negative Head and Tail lengths give "".
  struct Case {
    c4_String got;
    const char* want;
  } cases[] = {
      {s.Substring(6, 5), ""},
      {s.Substring(9, 1), ""},
      {s.Substring(2, 100), "cdef"},
      {s.Substring(1, 2), "bc"},
      {s.Substring(0, 0), ""},
      {s.Head(0), ""},
      {s.Head(-1), ""},
      {s.Head(3), "abc"},
      {s.Tail(-1), ""},
      {s.Tail(0), ""},
      {s.Tail(2), "ef"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.got, c.want);
}

TEST(String, ComparisonsAndConcatenation) {
  EXPECT_LT(c4_String("ABC").CompareIgnoringCase("abd"), 0);
  EXPECT_EQ(c4_String("abc").CompareIgnoringCase("ABC"), 0);
  // A text that is a prefix of the other sorts first, with or without case.
  EXPECT_LT(c4_String("ab").CompareIgnoringCase("abc"), 0);
  EXPECT_GT(c4_String("abc").CompareIgnoringCase("AB"), 0);
  // The case-sensitive compare puts "ABC" before "abc".
  EXPECT_LT(c4_String("ABC").CompareText("abc"), 0);
  c4_String s("x");
  EXPECT_EQ(s.CompareText(s.Text()), 0);
  EXPECT_TRUE(c4_String("abc") == "abc");
  EXPECT_TRUE(c4_String("abc") != c4_String("abd"));
  EXPECT_FALSE(c4_String("abc") == c4_String("ab"));
  c4_String joined = c4_String("ab") + "cd";
  EXPECT_STREQ(joined, "abcd");
  // Concatenation builds a new buffer held once, not a share of either operand.
  EXPECT_EQ(CountByte(joined), 1);
  EXPECT_EQ((c4_String() + c4_String()).Length(), 0);
  // 200 + 200 passes the 255 limit of the length byte; Length still reports 400.
  c4_String longText = c4_String('a', 200) + c4_String('b', 200);
  EXPECT_EQ(longText.Length(), 400);
}

TEST(String, Searches) {
  c4_String s("a,b;c,d");
  EXPECT_EQ(s.IndexOf(','), 1);
  EXPECT_EQ(s.LastIndexOf(','), 5);
  EXPECT_EQ(s.IndexOf('x'), -1);
  // Searching for the zero byte finds the terminator at the length, 7.
  EXPECT_EQ(s.IndexOf('\0'), 7);
  EXPECT_EQ(s.IndexOf("c,"), 4);
  // An empty search text matches at 0.
  EXPECT_EQ(s.IndexOf(""), 0);
  EXPECT_EQ(s.IndexOf("zz"), -1);
  EXPECT_EQ(s.IndexOfAny(";x"), 3);
  EXPECT_EQ(s.IndexOfAny("xy"), -1);
  // PrefixIn keeps the leading run made of the given characters: "aabxa" over "ab" stops at 'x',
  // giving "aab"; PrefixNotIn keeps the run before the first listed character, or the whole text
  // when there is none.
  EXPECT_STREQ(c4_String("aabxa").PrefixIn("ab"), "aab");
  EXPECT_STREQ(c4_String("name:S").PrefixNotIn(":,"), "name");
  EXPECT_STREQ(c4_String("name").PrefixNotIn(":"), "name");
}

TEST(StrCompareNoCase, ComparesLikeStrcmpWithoutCase) {
  struct Case {
    const char *a, *b;
    int sign;
  } cases[] = {{"", "", 0},      {"a", "A", 0},         {"Name", "nAME", 0},
               {"a", "b", -1},   {"B", "a", 1},         {"ab", "abc", -1},
               {"abc", "ab", 1}, {"a\xe9", "a\xe9", 0}, {"a\xe9", "az", -1}};
  // Only the sign of the result is checked; the test expects a byte above 127 to equal itself and
  // to sort below 'z'.
  for (const Case& c : cases) {
    int got = StrCompareNoCase(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
  }
  char* copy = StrDup("dup");
  EXPECT_STREQ(copy, "dup");
  // The copy is released with free, so StrDup's buffer has to come from the C allocator.
  free(copy);
  EXPECT_EQ(StrDup(nullptr), nullptr);
}

TEST(StrCompareNoCase, BoundedFormComparesTheFirstNBytesOnly) {
  // The bounded form is how a text is matched against the head of a longer
  // one: a difference past n must not count, one before n or a text that
  // ends early must.
  struct Case {
    const char *a, *b;
    size_t n;
    int sign;
  } cases[] = {{"db.t", "DB.T!5", 4, 0},
               {"db.t", "db.t!5", 5, -1},
               {"db.t", "db.u!5", 4, -1},
               {"db.u", "db.t", 3, 0},
               {"ab", "abc", 9, -1},
               {"abc", "ab", 9, 1},
               {"", "x", 0, 0},
               {"", "", 4, 0},
               {"a\xe9z", "a\xe9y", 2, 0},
               {"a\xe9", "az", 2, -1}};
  // Worked cases: over 4 bytes "db.t" matches "DB.T!5"; over 5 the shorter text ends first and
  // sorts lower; n of 0 compares equal; an n past both ends acts like the unbounded form.
  for (const Case& c : cases) {
    int got = StrCompareNoCase(c.a, c.b, c.n);
    EXPECT_EQ((got > 0) - (got < 0), c.sign)
        << c.a << " vs " << c.b << " over " << c.n;
  }
}

TEST(Bytes, PrivateCopiesUpTo16BytesAreInline) {
  t4_byte source[40];
  for (int i = 0; i < 40; ++i) source[i] = t4_byte(i);
  // The third argument asks for a private copy; at 16 bytes it is expected to live inside the
  // object itself.
  c4_Bytes sixteen(source, 16, true);
  EXPECT_NE(sixteen.Contents(), source);
  // The contents pointer must fall within the object's own bytes.
  EXPECT_TRUE(
      sixteen.Contents() >= reinterpret_cast<const t4_byte*>(&sixteen) &&
      sixteen.Contents() < reinterpret_cast<const t4_byte*>(&sixteen + 1));
  // One byte more moves the copy outside the object, though the bytes still match.
  c4_Bytes seventeen(source, 17, true);
  EXPECT_FALSE(
      seventeen.Contents() >= reinterpret_cast<const t4_byte*>(&seventeen) &&
      seventeen.Contents() < reinterpret_cast<const t4_byte*>(&seventeen + 1));
  EXPECT_EQ(memcmp(seventeen.Contents(), source, 17), 0);
  c4_Bytes none(source, 0, true);
  EXPECT_EQ(none.Size(), 0);
  c4_Bytes empty;
  // A default value holds no memory at all: a null pointer and size 0.
  EXPECT_EQ(empty.Contents(), nullptr);
  EXPECT_EQ(empty.Size(), 0);
}

TEST(Bytes, CopiesShareThirdPartyMemoryButNotPrivateCopies) {
  int variable = 42;
  // Without the copy flag the value only points at the caller's memory, and a copy of it points
  // there too.
  c4_Bytes reference(&variable, sizeof variable);
  c4_Bytes copyOfReference(reference);
  EXPECT_EQ(copyOfReference.Contents(), reinterpret_cast<t4_byte*>(&variable));

  c4_Bytes inlineValue(&variable, sizeof variable, true);
  c4_Bytes copyOfInline(inlineValue);
  // A copy of an inline value gets its own bytes, so changing the variable afterwards leaves the
  // copy at 42.
  EXPECT_NE(copyOfInline.Contents(), inlineValue.Contents());
  variable = 7;
  int seen;
  memcpy(&seen, copyOfInline.Contents(), sizeof seen);
  EXPECT_EQ(seen, 42);

  std::string big(100, 'q');
  c4_Bytes heapValue(big.data(), 100, true);
  c4_Bytes assigned;
  // Assigning a heap copy allocates a fresh block with equal bytes.
  assigned = heapValue;
  EXPECT_NE(assigned.Contents(), heapValue.Contents());
  EXPECT_TRUE(assigned == heapValue);
  // Self-assignment must keep the 100 bytes rather than free them first.
  assigned = assigned;
  EXPECT_EQ(assigned.Size(), 100);

  // An empty inline value must not leave its copy pointing at the source.
  c4_Bytes* temporary = new c4_Bytes;
  temporary->Allocate(0);
  c4_Bytes copyOfEmpty(*temporary);
  delete temporary;
  EXPECT_EQ(copyOfEmpty.Size(), 0);
  EXPECT_TRUE(copyOfEmpty == c4_Bytes());
}

TEST(Bytes, SwapKeepsEachPointerOnItsNewOwner) {
  c4_Bytes small("tiny", 4, true);
  std::string big(50, 'B');
  c4_Bytes large(big.data(), 50, true);
  // Kept to check that the heap block itself changes owner and is not copied.
  const t4_byte* heapBlock = large.Contents();
  small.Swap(large);
  EXPECT_EQ(small.Contents(), heapBlock);
  EXPECT_EQ(small.Size(), 50);
  EXPECT_EQ(large.Size(), 4);
  EXPECT_EQ(memcmp(large.Contents(), "tiny", 4), 0);
  // The inline bytes now lie inside large, not inside small where they started.
  EXPECT_TRUE(large.Contents() >= reinterpret_cast<const t4_byte*>(&large) &&
              large.Contents() < reinterpret_cast<const t4_byte*>(&large + 1));

  // Both values are inline here, so Swap has to exchange the bytes themselves.
  c4_Bytes one("one", 3, true), two("two!", 4, true);
  one.Swap(two);
  EXPECT_EQ(memcmp(one.Contents(), "two!", 4), 0);
  EXPECT_EQ(memcmp(two.Contents(), "one", 3), 0);
}

TEST(Bytes, EqualityComparesSizeThenBytes) {
  const char text[] = "abcdef";
  EXPECT_TRUE(c4_Bytes(text, 3) == c4_Bytes("abc", 3, true));
  // Same start address, other length: the size is compared before the bytes.
  EXPECT_FALSE(c4_Bytes(text, 3) ==
               c4_Bytes(text, 4));  // same memory, other length
  EXPECT_FALSE(c4_Bytes(text, 3) == c4_Bytes("abd", 3));
  // A default value equals any zero-length one, whatever its pointer.
  EXPECT_TRUE(c4_Bytes() == c4_Bytes(text, 0));
  c4_Bytes zeroed;
  // AllocateZeroed hands back writable storage of the given size, all zeros.
  t4_byte* p = zeroed.AllocateZeroed(20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(p[i], 0);
}

TEST(GrowBlock, GrownBytesAreZeroAndChunksAre64Bytes) {
  c4_GrowBlock block;
  EXPECT_EQ(block.Contents(), nullptr);
  ASSERT_TRUE(block.Resize(1));
  // A freshly grown byte reads zero.
  EXPECT_EQ(block.Contents()[0], 0);
  ASSERT_TRUE(block.Resize(65));
  memset(block.Contents(), 0xEE, 65);
  t4_byte* before = block.Contents();
  ASSERT_TRUE(block.Resize(128));  // same 64-byte chunk count: no reallocation
  EXPECT_EQ(block.Contents(), before);
  // The bytes gained inside the chunk are zero; the 0xEE fill covered only 0 to 64.
  for (int i = 65; i < 128; ++i) EXPECT_EQ(block.Contents()[i], 0) << i;
  ASSERT_TRUE(block.Resize(100));
  ASSERT_TRUE(block.Resize(128));
  // After a shrink to 100, growing back must read zero past the old length.
  for (int i = 100; i < 128; ++i) EXPECT_EQ(block.Contents()[i], 0) << i;
  ASSERT_TRUE(block.Resize(0));
  // Resizing to zero gives the storage up entirely.
  EXPECT_EQ(block.Contents(), nullptr);
  EXPECT_EQ(block.Length(), 0);
}

TEST(GrowBlock, LengthsOf2To31BytesAreRefusedAndChangeNothing) {
  c4_GrowBlock block;
  ASSERT_TRUE(block.Resize(10));
  // A refused resize must leave the length at 10.
  EXPECT_FALSE(block.Resize(kMaxBlockLength));
  EXPECT_FALSE(block.OpenAt(5, kMaxBlockLength - 5));
  EXPECT_FALSE(block.GrowTo(int64_t(1) << 40));
  EXPECT_EQ(block.Length(), 10);

  c4_PtrVector pointers;
  EXPECT_FALSE(pointers.InsertAt(0, nullptr, 1 << 28));  // 2^31 bytes of slots
  EXPECT_EQ(pointers.GetSize(), 0);
  c4_IntVector ints;
  // 2^29 ints of 4 bytes each are 2^31 bytes, refused both as an insert and as a new size.
  EXPECT_FALSE(ints.InsertAt(0, 1, 1 << 29));
  EXPECT_FALSE(ints.SetSize(1 << 29));
  // None of the refusals changed the vector.
  EXPECT_EQ(ints.GetSize(), 0);
}

TEST(GrowBlock, OpenAndCloseFollowAModel) {
  std::mt19937 random(7);
  c4_GrowBlock block;
  std::vector<t4_byte> model;
  for (int step = 0; step < 3000; ++step) {
    int offset = int(random() % (model.size() + 1));
    // Two steps in three open a gap; an empty model always opens, having nothing to close.
    if (random() % 3 != 0 || model.empty()) {
      int n = int(random() % 200);
      ASSERT_TRUE(block.OpenAt(offset, n));
      for (int i = 0; i < n; ++i)
        block.Contents()[offset + i] = t4_byte(step + i);
      std::vector<t4_byte> fresh(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) fresh[size_t(i)] = t4_byte(step + i);
      model.insert(model.begin() + offset, fresh.begin(), fresh.end());
    } else {
      // n never exceeds the bytes after offset, so a close never runs past the end.
      int n = int(random() % (model.size() - offset + 1));
      block.CloseAt(offset, n);
      model.erase(model.begin() + offset, model.begin() + offset + n);
    }
    ASSERT_EQ(size_t(block.Length()), model.size());
    ASSERT_TRUE(model.empty() ||
                memcmp(block.Contents(), model.data(), model.size()) == 0)
        << "step " << step;
  }
}

TEST(Vector, IntAndPointerVectorsFollowAModel) {
  std::mt19937 random(11);
  c4_IntVector ints;
  c4_PtrVector pointers;
  std::vector<int> model;
  // Append returns the new element's index, here 0.
  EXPECT_EQ(ints.Append(5), 0);
  EXPECT_EQ(ints.GetSize(), 1);
  model.push_back(5);
  // The pointer vector also gets one entry, so both stay the size of the model.
  EXPECT_EQ(pointers.Append(reinterpret_cast<void*>(uintptr_t(5))), 0);
  for (int step = 0; step < 2000; ++step) {
    int index = int(random() % (model.size() + 1));
    int count = int(random() % 20);
    int value = int(random());
    switch (random() % 3) {
      case 0:
        ASSERT_TRUE(ints.InsertAt(index, value, count));
        ASSERT_TRUE(pointers.InsertAt(
            index, reinterpret_cast<void*>(uintptr_t(unsigned(value))), count));
        model.insert(model.begin() + index, size_t(count), value);
        break;
      case 1:
        // The count is cut to the elements after index, so removal stays in range.
        count = std::min(count, int(model.size()) - index);
        ints.RemoveAt(index, count);
        pointers.RemoveAt(index, count);
        model.erase(model.begin() + index, model.begin() + index + count);
        break;
      default:
        // Append's index equals the size before the push.
        ASSERT_EQ(ints.Append(value), int(model.size()));
        ASSERT_EQ(pointers.Append(
                      reinterpret_cast<void*>(uintptr_t(unsigned(value)))),
                  int(model.size()));
        model.push_back(value);
    }
    ASSERT_EQ(ints.GetSize(), int(model.size()));
    ASSERT_EQ(pointers.GetSize(), int(model.size()));
  }
  for (size_t i = 0; i < model.size(); ++i) {
    EXPECT_EQ(ints.GetAt(int(i)), model[i]);
    EXPECT_EQ(pointers.GetAt(int(i)),
              reinterpret_cast<void*>(uintptr_t(unsigned(model[i]))));
  }
}

TEST(Vector, PointerSlotsHoldWholePointers) {
  c4_PtrVector pointers;
  std::vector<std::string> targets(40, "x");
  for (std::string& t : targets) pointers.Append(&t);
  // Trace: two copies of &targets[0] go in at 3, then index 0 goes out, leaving t1, t2, t0, t0, t3
  // at the front.
  pointers.InsertAt(3, &targets[0], 2);
  pointers.RemoveAt(0, 1);
  EXPECT_EQ(pointers.GetAt(2), &targets[0]);
  EXPECT_EQ(pointers.GetAt(4), &targets[3]);
  // A value needing more than 32 bits checks that a slot holds a full pointer.
  uintptr_t high = uintptr_t(0x7ffd12345678ULL);
  pointers.SetAt(0, reinterpret_cast<void*>(high));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pointers.GetAt(0)), high);
}

TEST(NameVector, EmptyNamesAreSharedAndNeverFreed) {
  c4_NameVector names;
  EXPECT_EQ(names.Append("alpha"), 0);
  // An empty text and a null pointer are both stored as the one shared empty name.
  EXPECT_EQ(names.Append(""), 1);
  EXPECT_EQ(names.Append(nullptr), 2);
  EXPECT_STREQ(names.GetAt(0), "alpha");
  EXPECT_EQ(names.GetAt(1), names.GetAt(2));  // the one shared empty text
  names.Store(1, "beta");  // over the empty text: frees nothing
  // Storing "" frees "alpha" and points the entry at the shared empty name.
  names.Store(0, "");
  EXPECT_EQ(names.GetAt(0), names.GetAt(2));
  EXPECT_STREQ(names.GetAt(1), "beta");
  // New entries from Resize are the shared empty name too.
  ASSERT_TRUE(names.Resize(5));
  EXPECT_EQ(names.GetAt(4), names.GetAt(2));
  // Trace: empty, beta, three empties; three gammas go in at 1, so beta moves to 4.
  ASSERT_TRUE(names.InsertAt(1, "gamma", 3));
  EXPECT_STREQ(names.GetAt(3), "gamma");
  EXPECT_STREQ(names.GetAt(4), "beta");
  // Removing entries 2 and 3 brings beta to 2.
  names.RemoveAt(2, 2);
  EXPECT_STREQ(names.GetAt(2), "beta");
  ASSERT_TRUE(names.Resize(1));
  EXPECT_EQ(names.GetSize(), 1);
}

TEST(NameVector, StoringAnEntryOverItselfKeepsTheName) {
  // The old entry is freed by the store; the text given may be that entry.
  c4_NameVector names;
  names.Append("alpha");
  names.Store(0, names.GetAt(0));
  EXPECT_STREQ(names.GetAt(0), "alpha");
}

}  // namespace
