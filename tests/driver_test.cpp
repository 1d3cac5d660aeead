// The whole program through its executable: transcript, exit status, and what
// a failing run leaves behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <regex>

#include "io/error.h"
#include "io/text_file.h"
#include "test_util.h"

namespace surgecast {
namespace {
using namespace test;

// Contents and modification times of every file in a directory tree.
std::map<std::string, std::pair<std::string, long long>> snapshot_dir(const fs::path& dir) {
  std::map<std::string, std::pair<std::string, long long>> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    struct stat st {};
    ::stat(e.path().c_str(), &st);
    files[fs::relative(e.path(), dir).string()] = {read_text(e.path()),
                                                    st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
  }
  return files;
}

TEST(Driver, ValidRunPrintsTheTranscript) {
  ScratchDir d;
  small_bay(12, 8, 0.8f, 1.0f, 100000).write_to(d);
  RunResult r = run_surgecast(d.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(without_frame_warning(r.err), "");
  auto lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 20u);
  EXPECT_EQ(lines[0], " IREG=           1");
  EXPECT_EQ(lines[1], " :::CREAD END:::");
  EXPECT_EQ(lines[2], " :::MPREAD END:::");
  EXPECT_EQ(lines[3], " :::DPREAD END:::");
  for (int k = 4; k < 9; ++k) EXPECT_EQ(lines[static_cast<size_t>(k)].size(), 76u) << lines[static_cast<size_t>(k)];
  EXPECT_EQ(lines[9], "      0.00      0.00");
  EXPECT_EQ(lines[14], "     60.00      0.00");
  EXPECT_EQ(lines[15], " iteta=           6");
  EXPECT_EQ(lines[16], " :::ERIC END:::");
  EXPECT_EQ(lines[17], " :::CAL START:::");
  // 60 minutes at 2 s: trunc(1800) + 1 steps, a progress line every 100.
  EXPECT_EQ(lines[18], " KMAX=        1801");
  EXPECT_EQ(lines[19], " Step=           0 /        1801   t(min)=  0.0000000E+00  0.0000000E+00");
  EXPECT_EQ(lines[20], " Step=         100 /        1801   t(min)=   3.333333      0.1902640E-02");
  ASSERT_EQ(lines.size(), 19u + 19u + 1u);
  EXPECT_EQ(lines[37], " Step=        1800 /        1801   t(min)=   60.00000      0.5000000    ");
  EXPECT_EQ(lines.back(), " :::CAL END:::");
}

TEST(Driver, MissingMapStopsAfterTheControlFile) {
  ScratchDir d;
  small_bay().write_to(d);
  fs::remove(d.path() / "map.dat");
  RunResult r = run_surgecast(d.path());
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, " IREG=           1\n :::CREAD END:::\n");
  EXPECT_EQ(r.err, "surgecast: map.dat: file not found (expected in the working directory)\n");
  EXPECT_FALSE(fs::exists(d.path() / "map.dat"));
}

// The table below runs as four ctest entries.
constexpr int kBadInputParts = 4;
class BadInputs : public testing::TestWithParam<int> {};

// Each bad input stops the run with the markers so far, one error line naming
// the file (and the line), a non-zero status, and no file created or changed.
TEST_P(BadInputs, StopCleanly) {
  const CaseFiles good = small_bay();
  auto replace = [](std::string& text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
  };
  // Transcript lines before each reader: IREG 1, markers, 5 track points.
  constexpr int kMap = 2, kDepth = 3, kTrack = 4, kSeries = 9;
  struct Case {
    std::string name;
    std::function<void(CaseFiles&)> spoil;
    int markers;  // transcript lines before the error; -1: any, before ":::CAL END:::"
    std::string error;
  } cases[] = {
      {"missing card", [](CaseFiles& c) { c.card = "<missing>"; }, 0,
       "surgecast: card.dat: file not found (expected in the working directory)"},
      {"missing map", [](CaseFiles& c) { c.map = "<missing>"; }, kMap, "surgecast: map.dat: file not found"},
      {"missing depth", [](CaseFiles& c) { c.depth = "<missing>"; }, kDepth, "surgecast: depth.txt: file not found"},
      {"missing track", [](CaseFiles& c) { c.track = "<missing>"; }, kTrack,
       "surgecast: TyphoonTrack.dat: file not found"},
      {"missing series", [](CaseFiles& c) { c.series = "<missing>"; }, kSeries, "surgecast: e_mon.out: file not found"},
      {"empty card", [](CaseFiles& c) { c.card.clear(); }, 0,
       "surgecast: card.dat:1: expected a header line (line 1), found end of file"},
      {"card cut short", [](CaseFiles& c) { c.card = c.card.substr(0, c.card.find("KDEF1")); }, 1,
       "surgecast: card.dat:9: expected a header line (line 9), found end of file"},
      {"fraction for IM", [&](CaseFiles& c) { replace(c.card, "\n0 12 8\n", "\n0 12.5 8\n"); }, 1,
       "surgecast: card.dat:8: expected an integer (IM), found \"12.5\""},
      {"DT beyond float", [&](CaseFiles& c) { replace(c.card, "\n2 100 100\n", "\n2e39 100 100\n"); }, 0,
       "surgecast: card.dat:2: expected a real number within the 32-bit float range (DT), found \"2e39\""},
      {"text for TIDE", [&](CaseFiles& c) { replace(c.card, "\n0 0 0\n", "\n0 0 inf\n"); }, 1,
       "surgecast: card.dat:6: expected a real number (TIDE), found \"inf\""},
      {"grid too large", [](CaseFiles& c) { c.card = card_text(2, 100, 100, 0, 900, 8); }, 1,
       "surgecast: card.dat:8: IM must lie in 1..896, found 900"},
      {"JM zero", [](CaseFiles& c) { c.card = card_text(2, 100, 100, 0, 12, 0); }, 1,
       "surgecast: card.dat:8: JM must lie in 1..896, found 0"},
      {"KOUT zero", [](CaseFiles& c) { c.card = card_text(2, 100, 100, 0, 12, 8, 0, -1, 0); }, 1,
       "surgecast: card.dat:12: KOUT must be at least 1, found 0"},
      {"DT negative", [](CaseFiles& c) { c.card = card_text(-2, 100, 100, 0, 12, 8); }, 1,
       "surgecast: card.dat:2: DT must be a finite time step above 0"},
      {"DX zero", [](CaseFiles& c) { c.card = card_text(2, 0, 100, 0, 12, 8); }, 1,
       "surgecast: card.dat:2: DX must be a finite spacing above 0"},
      {"DY subnormal", [](CaseFiles& c) { c.card = card_text(2, 100, 1e-40f, 0, 12, 8); }, 1,
       "surgecast: card.dat:2: DY must be a finite spacing above 0"},
      {"bad map character", [](CaseFiles& c) { c.map[3] = 'x'; }, kMap,
       "surgecast: map.dat:1: column 4: expected a digit 0-9 or a blank, found \"x\""},
      {"tab in map", [](CaseFiles& c) { c.map[9 + 2] = '\t'; }, kMap,
       "surgecast: map.dat:2: column 3: expected a digit 0-9 or a blank, found a tab"},
      {"map short", [](CaseFiles& c) { c.map = c.map.substr(0, 9 * 5); }, kMap,
       "surgecast: map.dat:6: expected the codes of row 6 of 12, found end of file"},
      {"depth short", [](CaseFiles& c) { c.depth = c.depth.substr(0, c.depth.size() / 2); }, kDepth,
       "surgecast: depth.txt:"},
      {"depth text", [&](CaseFiles& c) { replace(c.depth, "\n0 ", "\n0 12.5x "); }, kDepth,
       "surgecast: depth.txt:2: expected a real number (elevation), found \"12.5x\""},
      {"TRACK_DT zero", [&](CaseFiles& c) { replace(c.track, "\n60\n", "\n0\n"); }, kTrack,
       "surgecast: TyphoonTrack.dat:2: TRACK_DT must be a finite interval above 0 minutes"},
      {"no track record", [](CaseFiles& c) { c.track = "h\n60\nh\n"; }, kTrack,
       "surgecast: TyphoonTrack.dat:4: expected at least one track record, found end of file"},
      {"track record cut", [](CaseFiles& c) { c.track = "h\n60\nh\n0 35.8 139.6 960 0\n60 35.7\n"; }, kTrack,
       "surgecast: TyphoonTrack.dat:6: expected a real number (longitude), found end of file"},
      {"empty series", [](CaseFiles& c) { c.series = ""; }, kSeries + 1,
       "surgecast: e_mon.out:1: expected at least one record (time, level), found none"},
      {"series record cut", [](CaseFiles& c) { c.series = "0 0\n60\n"; }, kSeries + 1,
       "surgecast: e_mon.out:3: expected a real number (water level), found end of file"},
      {"unordered series", [](CaseFiles& c) { c.series = "0 0\n60 1\n30 1\n"; }, kSeries + 4,
       "surgecast: e_mon.out:3: record 3: times must increase strictly"},
      {"series past 99999", [](CaseFiles& c) { c.series = "0 0\n60 1\n99999 1\n"; }, kSeries + 4,
       "surgecast: e_mon.out:3: record 3: time must be below 99999 minutes"},
      {"blow-up", [](CaseFiles& c) { c = small_bay(12, 8, 0.8f, 600.0f, 100000, 600.0f); }, -1,
       "surgecast: the run blew up at step "},
  };
  for (size_t n = static_cast<size_t>(GetParam()); n < std::size(cases); n += kBadInputParts) {
    const Case& c = cases[n];
    ScratchDir d;
    CaseFiles files = good;
    c.spoil(files);
    files.write_to(d);
    for (const char* name : {"card.dat", "map.dat", "depth.txt", "TyphoonTrack.dat", "e_mon.out"})
      if (d.read(name) == "<missing>") fs::remove(d.path() / name);
    const auto before = snapshot_dir(d.path());
    RunResult r = run_surgecast(d.path());
    EXPECT_NE(r.status, 0) << c.name;
    if (c.markers >= 0) {
      EXPECT_EQ(lines_of(r.out).size(), static_cast<size_t>(c.markers)) << c.name << "\n" << r.out;
    }
    EXPECT_EQ(r.out.find(":::CAL END:::"), std::string::npos) << c.name;
    const std::vector<std::string> err = non_warning_lines(r.err);
    ASSERT_EQ(err.size(), 1u) << c.name << "\n" << r.err;
    EXPECT_EQ(err[0].rfind(c.error, 0), 0u) << c.name << ": " << r.err;
    const auto after = snapshot_dir(d.path());
    for (const auto& [name, file] : before) EXPECT_EQ(after.at(name), file) << c.name << ": " << name << " changed";
    if (c.markers >= 0) {
      EXPECT_EQ(after.size(), before.size()) << c.name << ": a file was created";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Driver, BadInputs, testing::Range(0, kBadInputParts), part_name<kBadInputParts>);

TEST(Driver, OutputDirectoryMustExistAndBeWritable) {
  for (bool as_file : {false, true}) {
    ScratchDir d;
    small_bay().write_to(d, false);
    if (as_file) d.write("output", "not a directory\n");
    RunResult r = run_surgecast(d.path());
    EXPECT_NE(r.status, 0);
    auto lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().substr(0, 6), " KMAX=");  // stopped before the first step
    EXPECT_EQ(r.err.rfind("surgecast: output: ", 0), 0u) << r.err;
    EXPECT_EQ(fs::is_directory(d.path() / "output"), false);
  }
}

TEST(Driver, ArgumentsHelpVersionAndUsageErrors) {
  ScratchDir d;
  RunResult help = run_surgecast(d.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("card.dat"), std::string::npos);
  EXPECT_NE(help.out.find("output"), std::string::npos);
  // What a new user needs beside the inputs: threads, statuses, the check,
  // and where the programs are.
  for (const char* s : {"OMP_NUM_THREADS", "EXIT STATUS", "2 for a wrong argument", "3 after an internal error",
                        "surgecast check [--place FILE] [--large-grid] [DIR]", "surgecast [CASE_DIR]", "surgecast-map", "surgecast-ensemble"})
    EXPECT_NE(help.out.find(s), std::string::npos) << s;
  EXPECT_NE(help.out.find("are in " + fs::path(SURGECAST_EXE).parent_path().string() + "\n"), std::string::npos)
      << help.out;
  RunResult version = run_surgecast(d.path(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(std::regex_match(version.out, std::regex("surgecast [0-9]+\\.[0-9]+\\.[0-9]+ \\(commit ([0-9a-f]{40}|unknown)\\)\n")));
  RunResult bad = run_surgecast(d.path(), {"--fast"});
  EXPECT_NE(bad.status, 0);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(lines_of(bad.err).size(), 1u);
  EXPECT_TRUE(fs::is_empty(d.path()));  // nothing read, nothing written
}

}  // namespace
}  // namespace surgecast

namespace surgecast {
namespace {
using namespace test;

// A file the run looks for is named with the directory it looked in.
TEST(Driver, MissingFilesNameTheDirectoryLookedIn) {
  EXPECT_THROW(
      {
        try {
          io::TextFile::open("/nonexistent/case", "card.dat");
        } catch (const Error& e) {
          EXPECT_STREQ(e.what(), "card.dat: file not found (expected in /nonexistent/case)");
          throw;
        }
      },
      Error);
}

// The example's generator makes output/ and, for the finest grid, a time step
// within the stable limit (6 s there blew up at step 6: a Courant number of 6).
TEST(Driver, ExampleGeneratorPicksAStableTimeStep) {
  ScratchDir d;
  const std::string cmd = "python3 '" SURGECAST_SOURCE_DIR "/examples/bay/make_case.py' --im 896 --jm 896 --hours 1 --out '" +
                          (d.path() / "fine").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_TRUE(fs::is_directory(d.path() / "fine" / "output"));
  RunResult check = run_surgecast(d.path() / "fine", {"check"});
  // DX = 250 * 120 / 896 = 33.48 m, DY = 250 * 60 / 896 = 16.74 m; the sea
  // is 30 m deep at the open edge: DT <= 0.5 * 16.74 / sqrt(9.8 * 30) = 0.488 s,
  // rounded down to 0.48 s, a Courant number of 0.49.
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("Courant number 0.49"), std::string::npos) << check.out;
  EXPECT_EQ(lines_of(d.read("fine/card.dat"))[1].rfind("0.48 ", 0), 0u);
}


// `surgecast DIR` is the run of `cd DIR && surgecast`: the same transcript
// and files, written in DIR, the options' files taken from there; a
// directory that is not there is a wrong argument.
TEST(Driver, ACaseDirectoryOnTheCommandLineIsRunThere) {
  ScratchDir here, there;
  const CaseFiles c = small_bay(12, 8, 0.8f, 1.0f, 100000);
  c.write_to(here);
  fs::create_directories(there.path() / "bay" / "output");
  for (const auto& [name, text] : {std::pair{"card.dat", c.card}, {"map.dat", c.map}, {"depth.txt", c.depth},
                                   {"TyphoonTrack.dat", c.track}, {"e_mon.out", c.series}, {"gauges.txt", "g cell 5 2\n"}})
    there.write(std::string("bay/") + name, text);
  here.write("gauges.txt", "g cell 5 2\n");
  const RunResult plain = run_surgecast(here.path(), {"--gauges", "gauges.txt"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const RunResult b = run_surgecast(there.path(), {"bay", "--gauges", "gauges.txt"});
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.out, plain.out);
  for (const char* f : {"output/time.csv", "output/dmax.csv", "output/Xmax.csv", "output/gauges.csv", "tempE.dat"})
    EXPECT_EQ(there.read(std::string("bay/") + f), here.read(f)) << f;
  EXPECT_FALSE(fs::exists(there.path() / "output"));
  const RunResult missing = run_surgecast(there.path(), {"nowhere"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "surgecast: nowhere: no such case directory (see surgecast --help)\n");
  EXPECT_EQ(run_surgecast(there.path(), {"bay", "bay"}).status, 2);
}

// A name from the command line may hold a line end (a shell's $'a\nb', a
// script's unquoted variable): the message that quotes it stays one line,
// the line end written as \x0A.
TEST(Driver, NamesWithLineEndsStayOnOneLineOfAMessage) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char* err;  // the whole of stderr
  } cases[] = {
      {{"--fa\nst"}, 2, "surgecast: unknown argument \"--fa\\x0Ast\" (see surgecast --help)\n"},
      {{"no\nwhere"}, 2, "surgecast: no\\x0Awhere: no such case directory (see surgecast --help)\n"},
      {{"--gauges", "g\r\nx.txt"}, 1,
       "surgecast: g\\x0D\\x0Ax.txt: file not found (expected in the working directory)\n"},
      {{"--hot-start", "h\nx"}, 1, "surgecast: h\\x0Ax: file not found (expected in the working directory)\n"},
      {{"check", "--bo\ngus"}, 2, "surgecast check: unknown option \"--bo\\x0Agus\" (see surgecast check --help)\n"},
  };
  for (const auto& c : cases) {
    ScratchDir d;
    small_bay(12, 8, 0.8f, 1.0f, 100000).write_to(d);
    const RunResult r = run_surgecast(d.path(), c.args);
    EXPECT_EQ(r.status, c.status) << c.err;
    std::string err;
    for (const auto& l : non_warning_lines(r.err)) err += l + "\n";
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(r.out, "") << c.err;
  }
  // The check's report names the directory on stdout, one line a problem.
  ScratchDir d;
  const RunResult r = run_surgecast(d.path(), {"check", "no\nwhere"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "case: no\\x0Awhere\nerror: card.dat: file not found (expected in no\\x0Awhere)\n1 error, 0 warnings\n");
}

}  // namespace
}  // namespace surgecast
