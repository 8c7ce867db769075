// Parsing and printing structure descriptions.
#include "description.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::unique_ptr<c4_FieldDesc> Parse(const std::string& text) {
  return std::unique_ptr<c4_FieldDesc>(
      c4_FieldDesc::Parse(text.data(), int(text.size())));
}

std::string Printed(const c4_FieldDesc& node) {
  c4_String text = node.DescribeChildren();
  return std::string(text.Text(), size_t(text.Length()));
}

TEST(Description, ParsesAndPrintsBack) {
  struct Case {
    const char* text;
    const char* printed;
  } cases[] = {
      {"", ""},
      {"a,b", "a:S,b:S"},
      {"x:l", "x:L"},
      {"x:I9", "x:I"},
      {"a,b:i,c[^],d:M", "a:S,b:I,c[^],d:B"},
      {"t[n:S,kids[^]]", "t[n:S,kids[^]]"},
      {"v[]", "v[]"},
      {"a:I[b:S]", "a[b:S]"},
      {" a:I", " a:I"},
      {"dirs[name:S,parent:I,files[name:S,size:I,date:I,contents:B]]",
       "dirs[name:S,parent:I,files[name:S,size:I,date:I,contents:B]]"},
      {"a[b[c", "a[b[c:S]]"},  // unclosed lists end at the end of the text
      {"f:F,d:D,v:V", "f:F,d:D,v[]"},  // a V item is a subview
  };
  for (const Case& c : cases) {
    auto top = Parse(c.text);
    ASSERT_TRUE(top != nullptr) << c.text;
    EXPECT_EQ(top->Type(), 'V') << c.text;
    EXPECT_EQ(Printed(*top), c.printed) << c.text;
  }
}

TEST(Description, ItemsCarryNameTypeAndSharedListOfRecursiveNodes) {
  auto top = Parse("a,b:i,c[^],d:M,t[n:S,kids[^]]");
  ASSERT_TRUE(top != nullptr);
  ASSERT_EQ(top->NumFields(), 5);
  const char types[] = {'S', 'I', 'V', 'M', 'V'};
  const char* names[] = {"a", "b", "c", "d", "t"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(top->SubField(i).Type(), types[i]) << i;
    EXPECT_STREQ(top->SubField(i).Name(), names[i]) << i;
  }
  const c4_FieldDesc& c = top->SubField(2);
  EXPECT_TRUE(c.IsRecursive());
  EXPECT_EQ(c.NumFields(), 5);
  EXPECT_EQ(&c.SubField(4), &top->SubField(4));
  const c4_FieldDesc& kids = top->SubField(4).SubField(1);
  EXPECT_EQ(kids.NumFields(), 2);
  EXPECT_STREQ(kids.SubField(0).Name(), "n");
  EXPECT_STREQ(top->SubField(4).Describe(true), "?[n:S,kids[^]]");
  EXPECT_STREQ(top->SubField(1).Describe(true), "?:I");
}

TEST(Description, RefusesTextsNoColumnCanBeMadeFrom) {
  const char* refused[] = {
      "^",  // a recursive item with nothing enclosing it
      "^,a:I",
      "a:Q",  // unknown type letter
      "a:",   // a colon without a letter
      "a:I,b:",
      "a,A",  // names equal without regard to case
      "x[Name:S,nAME:I]",
      "a:I]b",  // a stray closing bracket in the middle
  };
  for (const char* text : refused) EXPECT_TRUE(Parse(text) == nullptr) << text;
  // A zero byte would end the name "b" early wherever names are C strings.
  EXPECT_TRUE(Parse(std::string("a:I,b\0c:S", 9)) == nullptr);
  const char* accepted[] = {"a,b[a]", "a:i", "a[^],b", "c[^,x:I]"};
  for (const char* text : accepted) EXPECT_TRUE(Parse(text) != nullptr) << text;
}

TEST(Description, NeverReadsPastTheEndOfTheText) {
  // Texts cut at every length, in buffers without a terminating NUL, so the
  // sanitizer sees any read past the end.
  std::string full = "dirs[name:S,files[size:I,kids[^]]],x:D";
  for (size_t n = 0; n <= full.size(); ++n) {
    std::unique_ptr<char[]> exact(new char[n > 0 ? n : 1]);
    memcpy(exact.get(), full.data(), n);
    const char* cursor = exact.get();
    c4_FieldDesc item(cursor, exact.get() + n, nullptr);
    EXPECT_LE(cursor, exact.get() + n);
    std::unique_ptr<c4_FieldDesc> top(c4_FieldDesc::Parse(exact.get(), int(n)));
    if (top != nullptr) Printed(*top);
  }
}

TEST(Description, DeepNestingIsRefusedNotFollowed) {
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "a[";
    text += "b:I";
    for (int i = 0; i < depth; ++i) text += "]";
    return text;
  };
  auto ok = Parse(nested(100));
  ASSERT_TRUE(ok != nullptr);
  EXPECT_EQ(Printed(*ok), nested(100));
  EXPECT_TRUE(Parse(nested(c4_FieldDesc::kMaxNesting + 5)) == nullptr);
  EXPECT_TRUE(Parse(std::string(200000, '[')) == nullptr);
}

}  // namespace
