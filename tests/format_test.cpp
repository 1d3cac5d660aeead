#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "io/format.h"
#include "io/free_format.h"

namespace surgecast::io {
namespace {

TEST(ListReal, FifteenCharacterFields) {
  struct Case {
    float v;
    const char* text;
  } cases[] = {
      {1.5f, "   1.500000    "},      {0.25f, "  0.2500000    "},     {1234567.0f, "   1234567.    "},
      {0.0f, "  0.0000000E+00"},      {-0.05f, " -0.5000000E-01"},    {-1.5f, "  -1.500000    "},
      {950.0f, "   950.0000    "},    {80000.0f, "   80000.00    "},   {1.0e7f, "  0.1000000E+08"},
      {0.1f, "  0.1000000    "},      {1.0e-5f, "  0.1000000E-04"},   {-84.11319f, "  -84.11319    "},
      // Rounding to seven digits can move a value into the next decade.
      {9999999.0f, "   9999999.    "},  {0.099999998f, "  0.1000000    "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(list_real(c.v), c.text) << c.v;
    EXPECT_EQ(list_real(c.v).size(), 15u);
  }
}

// What the tools write into input files reads back as the very same float.
TEST(ExactReal, ReadsBackUnchanged) {
  EXPECT_EQ(exact_real(60.0f), "60");
  EXPECT_EQ(exact_real(0.1f), "0.1");
  for (float v : {139.08567f, 32.14897f, 955.1f, -0.162f, 1.0e30f, 3.4028235e38f, 1.1754944e-38f, 7.0f / 3.0f}) {
    float back = 0;
    bool range = false;
    ASSERT_TRUE(parse_real(exact_real(v), back, range)) << exact_real(v);
    EXPECT_FALSE(range);
    EXPECT_EQ(back, v) << exact_real(v);
  }
  EXPECT_EQ(exact_real(std::numeric_limits<float>::infinity()), "inf");  // which no reader takes
}

TEST(FreeLine, TextsAndNumbers) {
  EXPECT_EQ(FreeLine().text(":::CREAD END:::").str(), " :::CREAD END:::");
  EXPECT_EQ(FreeLine().text("IREG=").integer(1).str(), " IREG=           1");
  EXPECT_EQ(FreeLine().text("x").text(",").text("y").str(), " x,y");
  // A text after a number gets one blank; a number after a text none.
  EXPECT_EQ(FreeLine().text("Step=").integer(0).text("/").integer(100).text("  t(min)=").real(0.0f).real(0.0f).str(),
            " Step=           0 /         100   t(min)=  0.0000000E+00  0.0000000E+00");
}

TEST(Fixed, LayoutRoundingAndOverflow) {
  struct Case {
    float v;
    int w, d;
    const char* text;
  } cases[] = {
      {-0.35f, 10, 2, "     -0.35"}, {1.5f, 10, 2, "      1.50"}, {0.125f, 5, 2, " 0.12"},  // ties to even, exact binary
      {0.375f, 5, 2, " 0.38"},       {-0.001f, 10, 2, "     -0.00"}, {99999.0f, 10, 1, "   99999.0"},
      {10000.0f, 6, 1, "******"},    {9999.9f, 6, 1, "9999.9"},     {-25999.082f, 8, 1, "-25999.1"},
      {1.0e7f, 10, 2, "**********"}, {9999999.0f, 10, 2, "9999999.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed(c.v, c.w, c.d), c.text) << c.v;
  EXPECT_EQ(fixed(std::numeric_limits<float>::quiet_NaN(), 6, 1), "******");
  EXPECT_EQ(fixed(std::numeric_limits<float>::infinity(), 10, 2), "**********");
  EXPECT_EQ(fixed(-std::numeric_limits<float>::infinity(), 10, 2), "**********");
}

// The fast path of the fixed layout rounds as printf does, for any float.
TEST(Fixed, AgreesWithPrintfOnManyValues) {
  uint32_t state = 12345;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state;
  };
  for (int n = 0; n < 300000; ++n) {
    uint32_t bits = next();
    float v;
    std::memcpy(&v, &bits, 4);
    if (!std::isfinite(v)) continue;
    if (n % 2) v = std::ldexp(std::fmod(v, 1.0f), static_cast<int>(next() % 40) - 10);  // keep many in range
    for (int d : {1, 2, 3}) {
      char buf[80];
      std::snprintf(buf, sizeof buf, "%*.*f", 30, d, static_cast<double>(v));
      ASSERT_EQ(fixed(v, 30, d), std::string(buf).size() > 30 ? std::string(30, '*') : std::string(buf))
          << v << " d=" << d;
    }
    // The table widths, where values overflow into asterisks, and written in
    // place as the tables write them (the bytes after the field untouched).
    for (int w : {6, 8, 10}) {
      if (n % 4 != 0) break;  // a quarter of the values: enough, and quick
      for (int d = 1; d <= 6; ++d) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "%*.*f", w, d, static_cast<double>(v));
        const std::string want = std::string(buf).size() > static_cast<size_t>(w) ? std::string(static_cast<size_t>(w), '*')
                                                                                  : std::string(buf);
        ASSERT_EQ(fixed(v, w, d), want) << v << " w=" << w << " d=" << d;
        char field[16];
        std::memset(field, '#', sizeof field);
        ASSERT_EQ(put_fixed(field, v, w, d), field + w);
        ASSERT_EQ(std::string(field, sizeof field), want + std::string(sizeof field - static_cast<size_t>(w), '#'))
            << v << " w=" << w << " d=" << d;
      }
    }
  }
  // Ties on the exact binary value go to even.
  EXPECT_EQ(fixed(0.125f, 5, 2), " 0.12");
  EXPECT_EQ(fixed(0.375f, 5, 2), " 0.38");
  EXPECT_EQ(fixed(2.5f, 4, 0), "   2");
  EXPECT_EQ(fixed(-0.0f, 6, 1), "  -0.0");
}

TEST(Exponent, LayoutOfElevenThree) {
  EXPECT_EQ(exponent(-0.35f, 11, 3), " -0.350E+00");
  EXPECT_EQ(exponent(1.5f, 11, 3), "  0.150E+01");
  EXPECT_EQ(exponent(-0.004f, 11, 3), " -0.400E-02");
  EXPECT_EQ(exponent(0.0f, 11, 3), "  0.000E+00");
  EXPECT_EQ(exponent(0.9996f, 11, 3), "  0.100E+01");
  EXPECT_EQ(exponent(3.0e38f, 11, 3), "  0.300E+39");
  EXPECT_EQ(exponent(std::numeric_limits<float>::quiet_NaN(), 11, 3), "***********");
  EXPECT_EQ(exponent(-1.0f, 10, 3), "-0.100E+01");
  EXPECT_EQ(exponent(-1.0f, 9, 3), "*********");
}

}  // namespace
}  // namespace surgecast::io
