#pragma once
// One input for one fuzz target: "card", "map", "depth", "track", "series"
// (the readers, on a small grid where they need one), "free_format" (the
// parser alone: the first byte picks a list of up to eight integers and reals,
// read as records until the end of the file) or "table" (the reader of the
// land-cell tables: the first byte picks the layout), "run_record" (the
// parser of output/run.json) or "member_list" (a study's members.list).
// The parsers of the results module's option files are in
// results_targets.h. Throws surgecast::Error for an input error, as the
// program would report it.
#include <span>
#include <sstream>
#include <string>

#include "input/readers.h"
#include "io/free_format.h"
#include "io/member_list.h"
#include "io/run_record.h"
#include "io/table_reader.h"

namespace surgecast::fuzz {

inline Model small_grid() {
  Model m;
  m.p.IM = 5;
  m.p.JM = 7;
  m.p.DX = 250;
  m.p.DY = 250;
  m.p.TIDE = 0.5f;
  m.allocate();
  return m;
}

inline void one_input(const std::string& target, const std::string& text) {
  std::ostringstream sink;
  io::Transcript out(sink);
  if (target == "card") {
    Model m;
    CREAD(m, io::TextFile("card.dat", text), out);
    return;
  }
  if (target == "free_format") {
    if (text.empty()) return;
    const unsigned char pick = static_cast<unsigned char>(text[0]);
    const int n = 1 + (pick & 7);
    float reals[8] = {};
    int ints[8] = {};
    io::Target targets[8];
    for (int k = 0; k < n; ++k)
      targets[k] = (pick >> (k % 5 + 3)) & 1 ? io::Target::integer(ints[k], "i") : io::Target::real(reals[k], "r");
    io::FreeFormatReader in(io::TextFile("f.dat", text.substr(1)));
    for (int rec = 0; rec < 1000; ++rec)
      if (!in.read(std::span<const io::Target>(targets, static_cast<size_t>(n)), true)) break;
    return;
  }
  if (target == "table") {
    if (text.empty()) return;
    const io::TableLayout* layouts[] = {&io::kTimeTable, &io::kDmaxTable, &io::kXmaxTable, &io::kExceedanceTable};
    const io::TableLayout& layout = *layouts[static_cast<unsigned char>(text[0]) % 4];
    const io::TableData t = io::parse_table(text.substr(1), "t.csv", layout);
    io::require_same_cells(t, t);
    return;
  }
  if (target == "run_record") {
    const io::RunRecord r = io::parse_run_record(text);
    (void)io::run_record_text(r);
    return;
  }
  if (target == "member_list") {
    (void)io::parse_member_list(io::TextFile("members.list", text));
    return;
  }
  Model m = small_grid();
  if (target == "map") MPREAD(m, io::TextFile("map.dat", text));
  if (target == "depth") DPREAD(m, io::TextFile("depth.txt", text));
  if (target == "track") TYREAD(m, io::TextFile("TyphoonTrack.dat", text), out);
  if (target == "series") EMREAD(m, io::TextFile("e_mon.out", text), out);
}

}  // namespace surgecast::fuzz
