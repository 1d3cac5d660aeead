#pragma once
// Output layouts. Rounding is to nearest on the exact binary value, ties to
// even (what printf does); a value that does not fit its field, or is not
// finite, fills the field with asterisks.
#include <string>
#include <string_view>

namespace surgecast::io {

// Fw.d: fixed point, right-aligned in w characters with d decimals.
void append_fixed(std::string& out, float v, int w, int d);
// The same written at p (always exactly w characters, w >= 0); returns p + w.
char* put_fixed(char* p, float v, int w, int d);
std::string fixed(float v, int w, int d);

// Ew.d: optional minus, "0.", d digits, "E", exponent sign and two digits,
// right-aligned in w characters.
void append_exponent(std::string& out, float v, int w, int d);
std::string exponent(float v, int w, int d);

// A free-format record: a leading blank; text items unchanged, nothing between
// two texts; integers right-aligned in 12; reals in 15 with 7 significant
// digits (fixed point and four blanks for 0.1 <= |v| < 1e7, exponent form
// otherwise and for zero); one blank before a text that follows a number.
class FreeLine {
 public:
  FreeLine& text(std::string_view s);
  FreeLine& integer(int v);
  FreeLine& real(float v);
  const std::string& str() const { return s_; }

 private:
  std::string s_ = " ";
  bool after_number_ = false;
};

// The shortest decimal text that reads back as the same float (nearest
// rounding): for the input files the tools write, so that a value passes
// through a file unchanged. "inf" or "nan" for a value that is not finite,
// which no reader takes.
std::string exact_real(float v);

// The 15-character real field of a free-format record.
std::string list_real(float v);

// That field without its blanks, for a value quoted in a message.
std::string list_real_shown(float v);

// Bytes as lower-case hex digits, two a byte, the first byte first.
std::string hex_digits(const unsigned char* bytes, size_t n);

}  // namespace surgecast::io
