// How a run treats inputs that are not what they seem, through the
// executable: special files, huge files and tokens, records beyond the
// limits, central pressures outside the storm formulas, and where a message
// places a cell.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>
#include <regex>

#include "test_util.h"

namespace surgecast {
namespace {
using namespace test;

// Runs the program in `dir` with a time limit and a memory limit, so that a
// run that would hang or read without end fails the test instead.
// (AddressSanitizer reserves far more address space than any limit allows.)
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kMemoryLimit = "";
#else
constexpr const char* kMemoryLimit = "ulimit -v 4000000 && ";
#endif

RunResult run_bounded(const fs::path& dir, const std::string& exe = SURGECAST_EXE,
                      const std::vector<std::string>& args = {}) {
  return run_program(exe, dir, args, std::string(kMemoryLimit) + "timeout 60 ");
}

void replace(std::string& s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  s.replace(at, from.size(), to);
}

TEST(Inputs, OnlyRegularFilesOfABoundedSizeAreRead) {
  const struct {
    const char* what;
    const char* file;
    std::function<void(const fs::path&)> make;  // makes `file` in the case directory
    const char* error;                            // empty: the run completes
  } cases[] = {
      {"a FIFO (today: hangs in the open)", "depth.txt",
       [](const fs::path& p) {
         fs::remove(p);
         ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
       },
       "surgecast: depth.txt: is not a regular file (a FIFO), expected a text file"},
      {"a symlink to /dev/zero (today: reads until memory runs out)", "map.dat",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_symlink("/dev/zero", p);
       },
       "surgecast: map.dat: is not a regular file (a device), expected a text file"},
      {"a directory", "e_mon.out",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       "surgecast: e_mon.out: is a directory, expected a text file"},
      {"card.dat with 2 MiB of trailing comment lines (valid ones have 14 short lines)", "card.dat",
       [](const fs::path& p) { write_text(p, read_text(p) + std::string(2 << 20, '\n')); },
       "surgecast: card.dat: is too large: "},
      {"depth.txt beyond 64 bytes for each value (12 x 9 values) and 1 MiB", "depth.txt",
       [](const fs::path& p) { write_text(p, read_text(p) + std::string((1 << 20) + 64 * 12 * 9, ' ')); },
       "surgecast: depth.txt: is too large: "},
      {"a symlink to a regular file is fine", "TyphoonTrack.dat",
       [](const fs::path& p) {
         fs::rename(p, p.parent_path() / "track-elsewhere.dat");
         fs::create_symlink("track-elsewhere.dat", p);
       },
       ""},
  };
  for (const auto& c : cases) {
    ScratchDir d;
    small_bay(12, 8, 0.8f, 1.0f, 100000).write_to(d);
    c.make(d.path() / c.file);
    RunResult r = run_bounded(d.path());
    if (*c.error == 0) {
      EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << c.what << ": " << r.err;
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// The largest grid --large-grid takes, 8192 x 8192 cells, holds about 7 GB:
// under the 4 GB limit of run_bounded the grids cannot be had. That is an
// input error of the card's line 8, not an internal one.
TEST(Inputs, AGridBeyondTheMemoryTheRunMayUseIsAnInputError) {
  ScratchDir d;
  CaseFiles c = small_bay(12, 8, 0.8f, 1.0f, 100000);
  c.card = card_text(2.0f, 100, 100, 0.0f, 8192, 8192, 0, -1, 100000);
  c.write_to(d);
  RunResult r = run_bounded(d.path(), SURGECAST_EXE, {"--large-grid"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err,
            "surgecast: card.dat:8: a grid of 8192 x 8192 cells (IM x JM) needs more memory than the run may have\n");
  EXPECT_EQ(r.out, " IREG=           1\n");
}
#endif

TEST(Inputs, ErrorsQuoteOnlyAShortPieceOfABadToken) {
  ScratchDir d;
  CaseFiles c = small_bay(12, 8, 0.8f, 1.0f, 100000);
  // A 100 004-character token where the first elevation of row 1 belongs.
  const std::string token = "12.5" + std::string(100000, 'x');
  replace(c.depth, "elevations\n0 ", "elevations\n0 " + token + " ");
  c.write_to(d);
  RunResult r = run_bounded(d.path());
  EXPECT_EQ(r.status, 1);
  // The first 40 characters, then the length.
  EXPECT_EQ(r.err, "surgecast: depth.txt:2: expected a real number (elevation), found \"12.5" + std::string(36, 'x') +
                       "...\" (100004 characters)\n");
}

// A case of the small bay with records appended to the track or the series.
struct Beyond {
  const char* what;
  std::function<void(CaseFiles&)> spoil;
  const char* warning;  // the stderr line
};

TEST(Inputs, RecordsBeyondTheLimitsAreReportedOnce) {
  const Beyond cases[] = {
      {"a 101-point track: 100 read, the storm holds at point 100 from (100 - 1) x 60 min",
       [](CaseFiles& c) {
         c.track = "track interval\n60\nrecords\n";
         for (int k = 0; k < 101; ++k) c.track += std::to_string(60 * k) + " 35.70 139.80 960 0\n";
       },
       "surgecast: warning: TyphoonTrack.dat: 101 records, the first 100 read; the storm stays at point 100 from "
       "model time 5940 min on\n"},
      {"a 24-hour series of one-minute records (1441): the run ends at record 800's time, 799 min",
       [](CaseFiles& c) {
         c.series.clear();
         for (int t = 0; t <= 1440; ++t) c.series += std::to_string(t) + " 0.1\n";
       },
       "surgecast: warning: e_mon.out: 1441 records, the first 800 read; the run ends at model time 799 min (the "
       "time of record 800) instead of 1440 min\n"},
      {"801 series records, the last malformed: not read, so no error, but counted as far as they go",
       [](CaseFiles& c) {
         c.series.clear();
         for (int t = 0; t < 800; ++t) c.series += std::to_string(t) + " 0.1\n";
         c.series += "800 abc\n";
       },
       "surgecast: warning: e_mon.out: at least 801 records, the first 800 read; the run ends at model time 799 min "
       "(the time of record 800)\n"},
      {"exactly 100 track points and 800 records: nothing to report",
       [](CaseFiles& c) {
         c.track = "track interval\n60\nrecords\n";
         for (int k = 0; k < 100; ++k) c.track += std::to_string(60 * k) + " 35.70 139.80 960 0\n";
         c.series.clear();
         for (int t = 0; t < 800; ++t) c.series += std::to_string(t) + " 0.1\n";
       },
       ""},
  };
  for (const auto& c : cases) {
    ScratchDir d;
    CaseFiles files = small_bay(12, 8, 0.8f, 1.0f, 100000);
    c.spoil(files);
    files.write_to(d);
    RunResult r = run_bounded(d.path());
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    // The case check's other finding aside: the 4-hour track ends before the
    // long runs of the series cases.
    std::string err;
    for (const auto& l : lines_of(without_frame_warning(r.err)))
      if (l.find("but the track ends at") == std::string::npos) err += l + "\n";
    EXPECT_EQ(err, c.warning) << c.what;
    EXPECT_EQ(r.out.find("warning"), std::string::npos) << c.what;  // the transcript is unchanged
  }
}

TEST(Inputs, CentralPressuresOutsideTheStormFormulasAreRejected) {
  // track_rmax = 1000 max(0.769 p - 650.55, 1.633 p - 1471.35) is above 0
  // only for p > 650.55 / 0.769 = 845.9688 hPa; above 1013 hPa the gradient
  // wind takes the root of a negative number.
  const struct {
    const char* pressure;
    int line;  // of the record: line 4 is the first record, the bad one is the third
    const char* shown;
  } cases[] = {{"1013.5", 6, "1013.5"}, {"1100", 6, "1100"}, {"845.9", 6, "845.9"}, {"0", 6, "0"}, {"-960", 6, "-960"}};
  for (const auto& c : cases) {
    ScratchDir d;
    CaseFiles files = small_bay(12, 8, 0.8f, 1.0f, 100000);
    replace(files.track, "120 35.72 139.84 950 0", std::string("120 35.72 139.84 ") + c.pressure + " 0");
    files.write_to(d);
    RunResult r = run_bounded(d.path());
    EXPECT_EQ(r.status, 1) << c.pressure;
    EXPECT_EQ(r.err, "surgecast: TyphoonTrack.dat:" + std::to_string(c.line) +
                         ": track record 3: central pressure must lie above 845.9688 hPa (a radius of maximum wind "
                         "above 0) and at most 1013 hPa (the ambient pressure), found " +
                         c.shown + "\n")
        << c.pressure;
    // Nothing of the track is echoed: the transcript stops after the bathymetry.
    EXPECT_EQ(lines_of(r.out).size(), 4u) << c.pressure << "\n" << r.out;
  }
  // 1013 hPa exactly is a storm of zero depth, and valid.
  ScratchDir d;
  CaseFiles files = small_bay(12, 8, 0.8f, 1.0f, 100000);
  replace(files.track, "120 35.72 139.84 950 0", "120 35.72 139.84 1013 0");
  files.write_to(d);
  RunResult r = run_bounded(d.path());
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Inputs, MessagesPlaceCellsByMapLineAndColumn) {
  // Far beyond the stability limit (DT = 600 s): the run blows up. The cell
  // in the message must be the map.dat line and column of the internal cell
  // (i, j) = (line + 2, column + 2).
  ScratchDir d;
  small_bay(12, 8, 0.8f, 600.0f, 100000, 600.0f).write_to(d);
  RunResult r = run_bounded(d.path());
  EXPECT_NE(r.status, 0);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m,
                                std::regex(R"(the cell at map\.dat line (\d+), column (\d+) \[cell \((\d+), (\d+)\)\] is)")))
      << r.err;
  const int line = std::stoi(m[1]), column = std::stoi(m[2]);
  EXPECT_EQ(std::stoi(m[3]), line + 2);
  EXPECT_EQ(std::stoi(m[4]), column + 2);
  EXPECT_GE(line, 1);
  EXPECT_LE(line, 12);
  EXPECT_GE(column, 1);
  EXPECT_LE(column, 8);
}

}  // namespace
}  // namespace surgecast
