#pragma once
// Room src/driver (floor 4): the program - its options, the run of a case and
// the case check.
#include <filesystem>
#include <optional>
#include <string>

#include "cal/cal.h"
#include "io/text_file.h"
#include "io/transcript.h"
#include "state/model.h"

namespace surgecast {

// Sets flush-to-zero (MXCSR bit 15) in the calling thread: results too small
// for a normal float become zero.
void enable_flush_to_zero();
bool flush_to_zero_enabled();

// One run in `dir`: the five readers, then the time loop, with the phase
// markers on the transcript. Throws Error on any input or output failure.
// `card` is card.dat when the caller has read it already (see
// planned_threads); the run then reads and records that text.
void run(Model& m, const std::filesystem::path& dir, io::Transcript& out, const CalHooks& hooks = {},
         std::optional<io::TextFile> card = std::nullopt);

// The value of --gauge-every and --checkpoint-every: a whole number of steps
// in 1..1000000000, written in decimal digits alone; none otherwise.
std::optional<int> step_count(const std::string& text);


}  // namespace surgecast
