#pragma once
// Fixed-column input of one-digit codes: character k of a line is the code of
// position k; a blank counts as 0 and a line shorter than needed reads as if
// padded with blanks. Only digits and spaces may stand in the columns read.
#include "io/text_file.h"

namespace surgecast::io {

// Reads `count` codes from line `line` of `file` into out[0..count-1].
void read_digit_columns(const TextFile& file, int line, int count, int* out);

}  // namespace surgecast::io
