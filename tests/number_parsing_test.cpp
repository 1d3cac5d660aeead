// The number readers against strtof, the correctly rounded reference: the
// free-format reals (with '+', the exponent letter D, subnormals and -0 read
// as +0, an infinite result a range error) and the fixed-point fields of the
// result tables, bit for bit, on the cases where a fast conversion goes wrong
// first: halfway cases, long mantissas, the ends of the float range.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <xmmintrin.h>

#include "io/error.h"
#include "io/free_format.h"
#include "io/table_reader.h"

namespace surgecast::io {
namespace {

uint32_t bits_of(float v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

// What the free-format reader must give for a token it takes.
struct Reference {
  float value = 0;
  bool range = false;
};
Reference by_strtof(std::string token) {
  for (char& c : token)
    if (c == 'D' || c == 'd') c = 'e';
  Reference r;
  r.value = std::strtof(token.c_str(), nullptr);
  if (std::isinf(r.value)) r.range = true;
  if (std::fabs(r.value) < FLT_MIN) r.value = 0.0f;
  return r;
}

// The run reads its inputs with flush-to-zero on; the readers must not care.
class NumberParsing : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    saved_ = _mm_getcsr();
    if (GetParam()) _mm_setcsr(saved_ | 0x8000u);
  }
  void TearDown() override { _mm_setcsr(saved_); }
  unsigned saved_ = 0;
};

TEST_P(NumberParsing, FreeFormatRealsAreStrtofsNearestFloat) {
  const std::string many_digits = "1." + std::string(200, '0') + "1";  // just above 1: rounds to 1
  const std::string long_half =  // 2^24 + 1 and a tail far down: just above the halfway point, rounds up
      "16777217." + std::string(80, '0') + "1";
  const std::string leading_zeros = std::string(300, '0') + "2.5";
  const std::string tiny_digits = "0." + std::string(60, '0') + "7";  // 7e-61: far below, 0
  const std::string long_d = "+1." + std::string(100, '3') + "D-5";     // longer than any copy on the stack
  const char* cases[] = {
      // Plain values and the spellings the reader takes.
      "0", "-0", "+0", "0.0", "-0.0", "5", "5.", ".5", "-.35", "+.5e0", "1e3", "1E+03", "1.e5", "1.5D-2", "1.5d2",
      "-3E+1", "0.1", "0.2", "0.3", "33.482142857142854", "16.741071428571427", "-499.3527", "1013.25",
      // Halfway between two floats: ties go to the even one.
      "16777217",   // 2^24 + 1: between 2^24 and 2^24 + 2, to 2^24
      "16777219",   // between 2^24 + 2 and 2^24 + 4, to 2^24 + 4
      "16777217.0000000001", "16777216.9999999999",
      "0.500000029802322387695312500",  // 0.5 + 2^-25, halfway: to 0.5
      "0.500000089406967163085937500",  // 0.5 + 3 * 2^-25, halfway: to 0.5 + 2^-23
      "8388608.5", "8388609.5",         // halves at 2^23, where floats are 1 apart
      // Near the smallest normal float; subnormal results read as 0.
      "1.17549435e-38", "1.1754943508222875e-38", "1.1754942e-38", "1.17549421e-38", "-1.1754944e-38",
      "1e-40", "1.4e-45", "1.401298464324817e-45", "7.006492321624085e-46", "7.006492321624086e-46", "1e-46",
      "-1e-45", "1e-50", "1D-300", "1e-99999",
      // Near the largest: below the halfway point to 2^128 is FLT_MAX, at or above it overflows.
      "3.4028234e38", "3.4028235e38", "3.40282346638528859811704183484516925440e+38",
      "3.4028235677973362e38", "3.4028235677973366e38", "3.40282356779733661637539395458142568448e38",
      "3.402823567797336616375393954581425684481e38", "3.5e38", "1e39", "-1e39", "1D+39", "1e99999",
      "0e99999", "0.0e-99999",
      // Exponents far out with mantissas that bring them back.
      "0.000000000000000000000000000000000000000001e42", "100000000000000000000000000000000000000000e-42",
      many_digits.c_str(), long_half.c_str(), leading_zeros.c_str(), tiny_digits.c_str(), long_d.c_str(),
      "123456789012345678901234567890", "0.1234567890123456789012345678901234567890",
      "2.7182818284590452353602874713527", "-6.02214076D23", "6.62607015e-34",
  };
  for (const char* c : cases) {
    float got = 42.0f;
    bool range = false;
    ASSERT_TRUE(parse_real(c, got, range)) << c;
    const Reference want = by_strtof(c);
    EXPECT_EQ(range, want.range) << c;
    if (!want.range) {
      EXPECT_EQ(bits_of(got), bits_of(want.value)) << c << ": " << got << " vs " << want.value;
    }
  }
}

TEST_P(NumberParsing, FreeFormatRefusesWhatItRefusedBefore) {
  // strtof would take most of these; the reader takes none.
  const char* refused[] = {"",     "+",     "-",     ".",      "+.",    "e5",     "1e",    "1e+",    "1d",
                           "1.5D", "++1",   "+-1",   "1.2.3",  "1,5",   " 1",     "1 ",    "\t1",    "inf",
                           "-inf", "INF",   "nan",   "NaN",    "infinity", "0x10", "0x1p3", "0X1P-2", "1e5.5",
                           "1_0",  "1f",    "1.0f",  "e",      "D",     "1ee5",   "1e--5", "1q5",   "1E 5"};
  for (const char* c : refused) {
    float got = 42.0f;
    bool range = true;
    EXPECT_FALSE(parse_real(c, got, range)) << '"' << c << '"';
    EXPECT_EQ(got, 42.0f) << '"' << c << '"';
  }
}

// The decimals of the option files and the case builder's tables, in double
// precision: strtod's value for what they take (a sign, a point, E or e);
// none of its other forms (blanks, hexadecimal, inf, nan, a D exponent),
// nothing past the double range.
TEST_P(NumberParsing, DecimalsAreStrtodsValueAndNothingElse) {
  for (const char* c : {"35.2", "-139.75", "+5", "0", "-0.0", ".5", "5.", "1e3", "2.5E-4", "+1.0e+2",
                        "0.1234567890123456789", "1.7976931348623157e308", "4.9e-324"}) {
    double got = 42.0;
    ASSERT_TRUE(parse_decimal(c, got)) << c;
    EXPECT_EQ(got, std::strtod(c, nullptr)) << c;
  }
  for (const char* c : {"", "+", ".", "0x23", "0x1p3", " 35.2", "35.2 ", "inf", "nan", "-infinity", "1D3",
                        "1.5.2", "1e", "35,2", "1e309", "-1e400", "35N", "1_000"}) {
    double got = 42.0;
    EXPECT_FALSE(parse_decimal(c, got)) << '"' << c << '"';
    EXPECT_EQ(got, 42.0) << c;
  }
}

TEST_P(NumberParsing, TableFieldsAreStrtofsNearestFloat) {
  // A field wide enough for the long cases; one decimal, right-aligned.
  const TableField wide{"v", 60, 1};
  auto field = [&](const std::string& v) { return std::string(60 - v.size(), ' ') + v; };
  const char* cases[] = {"0.0",  "-0.0", "0.1",  "-38949.5", "5799.9", "16777217.0", "16777219.0", "8388608.5",
                         "-8388609.5",   "99999.9", "340282346638528859811704183484516925440.0",
                         "340282356779733661637539395458142568447.9"};
  for (const char* c : cases) {
    const TableValue got = parse_table_field(field(c), wide, 0, "t.csv", 2);
    EXPECT_FALSE(got.beyond) << c;
    EXPECT_EQ(bits_of(got.v), bits_of(std::strtof(c, nullptr))) << c;
  }
  // At the halfway point to 2^128 and above it, strtof overflows: an error.
  for (const char* c : {"340282356779733661637539395458142568448.0", "999999999999999999999999999999999999999999.0"}) {
    try {
      parse_table_field(field(c), wide, 0, "t.csv", 2);
      ADD_FAILURE() << c << " was taken";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("field 1 (v): out of range"), std::string::npos) << e.what();
    }
  }
  // The layouts' own rules still apply: exactly one decimal, no sign but '-', no exponent.
  for (const char* c : {"+1.0", "1.00", "1", "1e1", "1.0e0", "0x1.0", "inf", "- 1.0", "1.0-"}) {
    EXPECT_THROW(parse_table_field(field(c), wide, 0, "t.csv", 2), Error) << c;
  }
}

INSTANTIATE_TEST_SUITE_P(FlushToZero, NumberParsing, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "On" : "Off"; });

}  // namespace
}  // namespace surgecast::io
