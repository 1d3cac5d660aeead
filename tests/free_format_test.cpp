#include "io/free_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "io/error.h"

namespace surgecast::io {
namespace {

FreeFormatReader reader(const std::string& text) { return FreeFormatReader(TextFile("f.dat", text)); }

// Reads three reals (start 9) from the text and returns them.
std::vector<float> three(const std::string& text) {
  auto r = reader(text);
  float a = 9, b = 9, c = 9;
  r.read({Target::real(a, "a"), Target::real(b, "b"), Target::real(c, "c")});
  return {a, b, c};
}

TEST(FreeFormat, ValuesSeparatorsNullsRepeatsSlash) {
  struct Case {
    const char* text;
    std::vector<float> want;
  } cases[] = {
      {"1 2 3\n", {1, 2, 3}},
      {"1,2,3\n", {1, 2, 3}},
      {"  1 ,\t2 , 3  extra words\n", {1, 2, 3}},
      {"1\n2\n3\n", {1, 2, 3}},                // a read takes as many lines as it needs
      {"1\n\n  \n2 3\n", {1, 2, 3}},           // blank lines are separators inside a read
      {"1,,3\n", {1, 9, 3}},                   // two commas: a null value keeps the target
      {"1, ,3\n", {1, 9, 3}},
      {",2,3\n", {9, 2, 3}},                   // a leading comma: null
      {"1,\n,3\n", {1, 9, 3}},                 // commas across a line end
      {"3*7\n", {7, 7, 7}},
      {"2*,5\n", {9, 9, 5}},                   // r* is r nulls
      {"1 2*4\n", {1, 4, 4}},
      {"1 2*4 5\n", {1, 4, 4}},                // repeats beyond the list are dropped with the line
      {"1 / 2 3\n", {1, 9, 9}},                // a slash ends the read
      {"1,2/\n", {1, 2, 9}},
      {"5 5. .5\n", {5, 5, 0.5f}},
      {"-.35 1e3 1.5D-2\n", {-0.35f, 1000, 0.015f}},
      {"+2 1.5d2 -3E+1\n", {2, 150, -30}},
      {"1 2 3\r\n", {1, 2, 3}},                // a CR before the line end belongs to it
      {"-0 1e-39 -1e-45\n", {0, 0, 0}},        // -0 and below the smallest normal read as +0
  };
  for (const auto& c : cases) {
    auto got = three(c.text);
    EXPECT_EQ(got, c.want) << c.text;
    for (float v : got) EXPECT_FALSE(std::signbit(v) && v == 0.0f) << c.text;
  }
}

// The items of one line, as the reader and the case check take them: tabs
// and blanks separate, a comma is its own item, a token runs up to a blank,
// a comma or a slash, and the slash stops the walk where it stands.
TEST(FreeFormat, ItemsOfALine) {
  const std::string_view line = " 1.5,\t,3*2 4*x/y";
  std::vector<std::string> items;
  size_t pos = 0;
  for (;;) {
    const FreeItem it = next_free_item(line, pos);
    if (it.kind == FreeItem::Kind::kEnd) break;
    if (it.kind == FreeItem::Kind::kSlash) {
      items.push_back("/ at " + std::to_string(pos));
      break;
    }
    if (it.kind == FreeItem::Kind::kComma) items.push_back(",");
    else items.push_back(std::string(it.token) + (it.star == std::string_view::npos ? "" : " *" + std::to_string(it.star)));
  }
  // "1.5" ends at the comma; the tab before the second comma is skipped;
  // "3*2" has its '*' at 1; "4*x" ends at the slash, character 14 from 0.
  EXPECT_EQ(items, (std::vector<std::string>{"1.5", ",", ",", "3*2 *1", "4*x *1", "/ at 14"}));
}

TEST(FreeFormat, EachReadStartsOnTheNextLineAndTracksLines) {
  auto r = reader("header 1 2\n1 2 3 4\n\n5\n6 7\nnext\r\n8\n");
  r.skip_line("header");
  float a = 0, b = 0, c = 0;
  r.read({Target::real(a, "a"), Target::real(b, "b")});  // line 2; 3 and 4 are dropped
  EXPECT_EQ(r.last_read_line(), 2);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  r.read({Target::real(a, "a"), Target::real(b, "b"), Target::real(c, "c")});  // lines 3..5
  EXPECT_EQ(r.last_read_line(), 3);
  EXPECT_EQ(c, 7);
  r.read({});  // an empty read skips one line
  int n = 0;
  r.read({Target::integer(n, "n")});
  EXPECT_EQ(n, 8);
  EXPECT_EQ(r.last_read_line(), 7);
}

TEST(FreeFormat, IntegersAndRanges) {
  auto r = reader("2147483647 -2147483648 +5\n");
  int a = 0, b = 0, c = 0;
  r.read({Target::integer(a, "a"), Target::integer(b, "b"), Target::integer(c, "c")});
  EXPECT_EQ(a, 2147483647);
  EXPECT_EQ(b, -2147483648);
  EXPECT_EQ(c, 5);
  float f = 0;
  auto big = reader("3.4e38\n");
  big.read({Target::real(f, "f")});
  EXPECT_EQ(f, 3.4e38f);
}

TEST(FreeFormat, MalformedValuesAreErrorsNamingFileAndLine) {
  struct Case {
    const char* text;
    bool integer;
    const char* message;
  } cases[] = {
      {"\n.\n", false, "f.dat:2: expected a real number (v), found \".\""},
      {"e3\n", false, "f.dat:1: expected a real number (v), found \"e3\""},
      {"1e\n", false, "found \"1e\""},
      {"1.0+5\n", false, "found \"1.0+5\""},
      {"0x10\n", false, "found \"0x10\""},
      {"inf\n", false, "found \"inf\""},
      {"nan\n", false, "found \"nan\""},
      {"12.5x\n", false, "f.dat:1: expected a real number (v), found \"12.5x\""},
      {"0*5\n", false, "found \"0*5\""},
      {"*5\n", false, "found \"*5\""},
      {"1.5\n", true, "f.dat:1: expected an integer (v), found \"1.5\""},
      {"5.\n", true, "found \"5.\""},
      {"1e39\n", false, "f.dat:1: expected a real number within the 32-bit float range (v), found \"1e39\""},
      {"-1e39\n", false, "float range"},
      {"2147483648\n", true, "f.dat:1: expected an integer within 32 bits (v), found \"2147483648\""},
      {"\n\n", false, "f.dat:3: expected a real number (v), found end of file"},
      {"", true, "f.dat:1: expected an integer (v), found end of file"},
  };
  for (const auto& c : cases) {
    auto r = reader(c.text);
    float f = 0;
    int n = 0;
    try {
      if (c.integer)
        r.read({Target::integer(n, "v")});
      else
        r.read({Target::real(f, "v")});
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(FreeFormat, RecordLoopsEndAtEndOfFileButNotInsideARecord) {
  auto r = reader("1 2\n3\n\n   \n");
  float a = 0, b = 0;
  EXPECT_TRUE(r.read({Target::real(a, "a"), Target::real(b, "b")}, true));
  try {
    r.read({Target::real(a, "a"), Target::real(b, "b")}, true);  // "3" then the end: cut short
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "f.dat:5: expected a real number (b), found end of file");
  }
  auto r2 = reader("1 2\n\n  \n");
  EXPECT_TRUE(r2.read({Target::real(a, "a"), Target::real(b, "b")}, true));
  EXPECT_FALSE(r2.read({Target::real(a, "a"), Target::real(b, "b")}, true));  // only blanks remain
  EXPECT_THROW(reader("").skip_line("a header"), Error);
}

}  // namespace
}  // namespace surgecast::io
