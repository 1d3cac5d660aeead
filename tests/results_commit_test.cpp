// The files of a run with every option, as one set: put in place under the
// case lock before the run record, never through a name another process
// planted, never mixed with an earlier run's, and a record that never claims
// files it did not write. A run with a bad option leaves the earlier run's
// files and record as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <set>

#include "io/run_record.h"
#include "test_util.h"

namespace surgecast {
namespace {

using namespace test;

const std::vector<std::string> kAllOptions = {"--rasters", "rasters", "--gauges", "gauges.txt", "--tables-csv"};
const std::vector<std::string> kTables = {"output/time.csv", "output/dmax.csv", "output/Xmax.csv"};
// Before a traced run: the leak checker of a sanitizer build cannot work
// under a tracer.
const std::string kUntraced = "ASAN_OPTIONS=detect_leaks=0 ";
// Files of the end of a run that are the same for the same inputs (the
// rasters carry the run's name, so they are told apart by it).
const std::vector<std::string> kEndFiles = {"output/time.csv", "output/dmax.csv", "output/Xmax.csv",
                                            "output/gauges.csv", "output/cells.csv"};
// The eleven GeoTIFFs of the fields, the land mask, the style and the NetCDF file.
constexpr size_t kRasterFiles = 14;

// Two storms on the small bay that flood it differently (storm B's surge is
// higher), half an hour each: 901 steps, 3 snapshots, tempE.dat once.
CaseFiles storm(float surge) { return small_bay(12, 8, surge, 0.5f, 300, 2.0f); }

// The names of the temporaries and kept old files of the writer in `dir`.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> v;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    if (n.find(".partial-") != std::string::npos || n.find(".old-") != std::string::npos) v.push_back(n);
  }
  return v;
}

bool contains(const fs::path& file, const std::string& text) { return read_text(file).find(text) != std::string::npos; }

// Scratch directories on a memory file system when there is one: the runs
// flush every file to the disk, which costs nothing there.
class FastDir {
 public:
  FastDir() {
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                              ? fs::path("/dev/shm")
                              : fs::temp_directory_path();
    std::string tmpl = (base / "surgecast-commit-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~FastDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void copy_dir(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

void write_case(const fs::path& dir, const CaseFiles& f) {
  fs::create_directories(dir / "output");
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"card.dat", f.card}, {"map.dat", f.map}, {"depth.txt", f.depth}, {"TyphoonTrack.dat", f.track},
           {"e_mon.out", f.series}, {"gauges.txt", "g cell 4 3\nh cell 2 5\n"}})
    write_text(dir / name, text);
}

// A case in `dir` after a completed run of storm A with every option.
void completed_storm_a(const fs::path& dir) {
  write_case(dir, storm(0.8f));
  const RunResult r = run_program(SURGECAST_EXE, dir, kAllOptions);
  ASSERT_EQ(r.status, 0) << r.err;
}

std::string sha_of_input(const io::RunRecord& r, const std::string& name) {
  for (const auto& in : r.inputs)
    if (in.name == name) return in.sha256;
  return "";
}

// ----- the kill points -----

// What the two storms leave when they complete.
struct Reference {
  FastDir dir;
  fs::path a, b;
  std::map<std::string, std::string> a_files, b_files;
  std::string a_series, b_series;  // sha256 of e_mon.out
  // The renames and links of storm B's run over storm A's results, in
  // order: the system call and which of its calls it is.
  std::vector<std::pair<std::string, int>> events;
};

const Reference& reference() {
  // (Destroyed at the exit of the test process, which removes its directory.)
  static const std::unique_ptr<Reference> ref = [] {
    auto r = std::make_unique<Reference>();
    r->a = r->dir.path() / "a";
    r->b = r->dir.path() / "b";
    completed_storm_a(r->a);
    copy_dir(r->a, r->b);
    const std::string b_series = storm(1.2f).series;
    write_text(r->b / "e_mon.out", b_series);
    // The run traced: every rename and link it makes.
    const fs::path trace = r->dir.path() / "trace.txt";
    const RunResult t = run_program(SURGECAST_EXE, r->b, kAllOptions,
                                    "OMP_NUM_THREADS=1 " + kUntraced + "strace --seccomp-bpf -f -qq -e trace=rename,renameat,renameat2,"
                                    "link,linkat -o '" + trace.string() + "' ");
    EXPECT_EQ(t.status, 0) << t.err;
    std::map<std::string, int> count;
    std::set<std::string> threads;
    const std::regex call("^([0-9]+) +(rename|renameat|renameat2|link|linkat)\\(");
    for (const std::string& line : lines_of(read_text(trace))) {
      std::smatch m;
      if (!std::regex_search(line, m, call)) continue;
      threads.insert(m[1]);
      r->events.emplace_back(m[2], ++count[m[2]]);
    }
    // The counts of strace's injection are per thread: all in one.
    EXPECT_EQ(threads.size(), 1u);
    for (const std::string& f : kEndFiles) {
      r->a_files[f] = read_text(r->a / f);
      r->b_files[f] = read_text(r->b / f);
    }
    r->a_series = io::sha256_hex(read_text(r->a / "e_mon.out"));
    r->b_series = io::sha256_hex(b_series);
    return r;
  }();
  return *ref;
}

constexpr int kKillParts = 6;
class KilledAtEveryRename : public testing::TestWithParam<int> {};

TEST_P(KilledAtEveryRename, NoSetMixesTwoRunsAndTheRecordNeverLies) {
  const Reference& ref = reference();
  // At least a rename for each file: 3 snapshots, tempE.dat, the 3 tables,
  // the gauges, the tidy table, the raster files and the record.
  ASSERT_GE(ref.events.size(), 3u + 1 + 3 + 2 + kRasterFiles + 1);
  for (size_t e = static_cast<size_t>(GetParam()); e < ref.events.size(); e += kKillParts) {
    SCOPED_TRACE("killed at " + ref.events[e].first + " call " + std::to_string(ref.events[e].second) + " (event " +
                 std::to_string(e + 1) + " of " + std::to_string(ref.events.size()) + ")");
    FastDir scratch;
    const fs::path k = scratch.path() / "k";
    copy_dir(ref.a, k);
    write_text(k / "e_mon.out", storm(1.2f).series);
    const auto& [call, n] = ref.events[e];
    const RunResult killed = run_program(SURGECAST_EXE, k, kAllOptions,
                                         "OMP_NUM_THREADS=1 OMP_WAIT_POLICY=passive " + kUntraced + "strace -f -qq -o /dev/null -e trace=" + call +
                                             " -e inject=" + call + ":signal=KILL:when=" + std::to_string(n) + " ");
    ASSERT_NE(killed.status, 0);

    // The record is whole, and names the run of one of the two storms.
    const io::RunRecord r = io::read_run_record(k);
    const std::string series = sha_of_input(r, "e_mon.out");
    ASSERT_TRUE(series == ref.a_series || series == ref.b_series);
    const auto& files = series == ref.a_series ? ref.a_files : ref.b_files;
    if (r.completed()) {
      // Every file it lists is in place and the one of its run.
      for (const std::string& f : kEndFiles) {
        EXPECT_TRUE(r.lists(f)) << f;
        EXPECT_EQ(read_text(k / f), files.at(f)) << f;
      }
      size_t rasters = 0;
      for (const std::string& f : r.files)
        if (f.rfind("rasters/", 0) == 0 && f.size() > 4 && f.substr(f.size() - 4) != ".qml") {
          ++rasters;
          EXPECT_TRUE(contains(k / f, r.run)) << f << " is not of the run on record";
        }
      EXPECT_EQ(rasters, kRasterFiles - 1);
    } else {
      // A run that did not complete claims none of the results.
      for (const std::string& f : kTables) EXPECT_FALSE(r.lists(f)) << f;
      EXPECT_EQ(series, ref.b_series);
    }
    // The tables are one run's; while a set is half replaced, the old ones
    // are kept for the next run to put back.
    int from_a = 0, from_b = 0;
    for (const std::string& f : kTables) {
      from_a += read_text(k / f) == ref.a_files.at(f);
      from_b += read_text(k / f) == ref.b_files.at(f);
    }
    EXPECT_EQ(from_a + from_b, 3);
    if (from_a != 3 && from_b != 3) {
      EXPECT_FALSE(r.completed());
      EXPECT_FALSE(leftovers(k / "output").empty());
    }

    // The next run cleans up and writes the set whole.
    const RunResult again = run_program(SURGECAST_EXE, k, kAllOptions, "OMP_NUM_THREADS=1 ");
    ASSERT_EQ(again.status, 0) << again.err;
    const io::RunRecord r2 = io::read_run_record(k);
    EXPECT_TRUE(r2.completed());
    for (const std::string& f : kEndFiles) EXPECT_EQ(read_text(k / f), ref.b_files.at(f)) << f;
    for (const auto& e2 : fs::directory_iterator(k / "rasters"))
      if (e2.path().extension() != ".qml") {
        EXPECT_TRUE(contains(e2.path(), r2.run)) << e2.path().filename() << " is not of the run on record";
      }
    for (const fs::path& d : {k, k / "output", k / "rasters"})
      EXPECT_EQ(leftovers(d), std::vector<std::string>{}) << d;
  }
}

INSTANTIATE_TEST_SUITE_P(RunOutputs, KilledAtEveryRename, testing::Range(0, kKillParts), part_name<kKillParts>);

// ----- the kept old files of a killed run -----

TEST(RunOutputs, AKeptOldTableIsRemovedAndPutBackOnlyForARunThatDidNotComplete) {
  // A run killed before its first table rename leaves each table and a
  // second link to the same file (".NAME.old-..."). Renaming one link over
  // the other does nothing; the kept name must go all the same, or a later
  // run would put this old table back over newer ones.
  for (const bool completed : {true, false}) {
    SCOPED_TRACE(completed ? "record completed" : "record failed");
    FastDir d;
    const fs::path c = d.path() / "c";
    completed_storm_a(c);
    for (const std::string& f : kTables) {
      const fs::path p = c / f;
      fs::create_hard_link(p, p.parent_path() / ("." + p.filename().string() + ".old-0123456789abcdef"));
    }
    if (!completed) {
      io::RunRecord r = io::read_run_record(c);
      r.status = io::kRunFailed;
      r.files.clear();
      write_text(c / io::kRunRecordPath, io::run_record_text(r));
    }
    // The next run (of another storm) and the one after it.
    write_text(c / "e_mon.out", storm(1.2f).series);
    for (int run = 0; run < 2; ++run) {
      const RunResult r = run_program(SURGECAST_EXE, c, kAllOptions, "OMP_NUM_THREADS=1 ");
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(leftovers(c / "output"), std::vector<std::string>{});
      EXPECT_NE(read_text(c / "output/dmax.csv"), reference().a_files.at("output/dmax.csv"));
    }
  }
}

// ----- a bad option -----

TEST(RunOutputs, ABadOptionLeavesTheEarlierRecordAndResults) {
  struct Case {
    std::vector<std::string> args;
    std::string file, text;  // a file the option names
  };
  const std::vector<Case> cases = {
      {{"--rasters", "card.dat"}, "", ""},
      {{"--gauges", "missing.txt"}, "", ""},
      {{"--gauges", "off.txt"}, "off.txt", "far cell 13 3\n"},  // 12 map lines
      {{"--gauges", "off.txt", "--rasters", "rasters"}, "off.txt", "g cell 4 3\nfar cell 4 9\n"},  // 8 columns
      {{"--place", "place.txt", "--rasters", "rasters"}, "place.txt", "latitude = 95\nlongitude = 139\n"},
  };
  FastDir base;
  completed_storm_a(base.path() / "a");
  for (const Case& t : cases) {
    std::string shown;
    for (const auto& a : t.args) shown += a + " ";
    SCOPED_TRACE(shown);
    FastDir d;
    const fs::path c = d.path() / "c";
    copy_dir(base.path() / "a", c);
    if (!t.file.empty()) write_text(c / t.file, t.text);
    write_text(c / "e_mon.out", storm(1.2f).series);
    const std::string record = read_text(c / io::kRunRecordPath);
    const RunResult r = run_program(SURGECAST_EXE, c, t.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(non_warning_lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(read_text(c / io::kRunRecordPath), record);
    for (const std::string& f : kEndFiles) EXPECT_EQ(read_text(c / f), reference().a_files.at(f)) << f;
    for (const auto& e : fs::directory_iterator(c / "output")) {
      const std::string n = e.path().filename().string();
      if (n.rfind("out", 0) == 0) {
        EXPECT_EQ(read_text(e.path()), read_text(base.path() / "a/output" / n)) << n;
      }
    }
  }
}

TEST(RunOutputs, AResultThatCannotBePutInPlaceLeavesTheWholeEarlierSet) {
  // cells.csv, then one of the rasters, blocked by a directory of the name:
  // nothing of the set is renamed, the record does not say completed, and the
  // tables and rasters are all the earlier run's.
  for (const std::string blocked : {"output/cells.csv", "rasters/max_speed.tif"}) {
    SCOPED_TRACE(blocked);
    FastDir d;
    const fs::path c = d.path() / "c";
    completed_storm_a(c);
    std::map<std::string, std::string> rasters;
    for (const auto& e : fs::directory_iterator(c / "rasters")) rasters[e.path().filename()] = read_text(e.path());
    fs::remove(c / blocked);
    fs::create_directories(c / blocked / "x");
    write_text(c / "e_mon.out", storm(1.2f).series);
    const RunResult r = run_program(SURGECAST_EXE, c, kAllOptions, "OMP_NUM_THREADS=1 ");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(non_warning_lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(blocked.substr(blocked.find('/') + 1)), std::string::npos) << r.err;
    EXPECT_FALSE(io::read_run_record(c).completed());
    for (const std::string& f : kEndFiles)
      if (f != blocked) {
        EXPECT_EQ(read_text(c / f), reference().a_files.at(f)) << f;
      }
    for (const auto& [name, text] : rasters)
      if ("rasters/" + name != blocked) {
        EXPECT_EQ(read_text(c / "rasters" / name), text) << name;
      }
    for (const fs::path& dir : {c / "output", c / "rasters"})
      EXPECT_EQ(leftovers(dir), std::vector<std::string>{}) << dir;
  }
}

// ----- the raster directory -----

TEST(RunOutputs, RasterTemporariesFollowNoPlantedName) {
  // Names a run by process id would use, planted as symlinks to files
  // outside the case before the program starts (exec keeps the shell's id).
  FastDir d;
  const fs::path c = d.path() / "c";
  completed_storm_a(c);
  write_text(d.path() / "victim", "not the run's\n");
  std::string plant;
  for (const char* name : {"surgecast.nc", "max_depth.tif", "max_depth.tif.ovr.tmp"})
    plant += "ln -s '" + (d.path() / "victim").string() + "' rasters/." + name + ".partial-$$ && ";
  const RunResult r = run_program(SURGECAST_EXE, c, kAllOptions, plant + "exec ");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(d.path() / "victim"), "not the run's\n");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c / "rasters/surgecast.nc")));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c / "rasters/max_depth.tif")));
}

TEST(RunOutputs, TheRasterDirectoryOfAnotherLiveCaseIsRefused) {
  // Another case whose run is live (the test holds its lock, as a run
  // does), with a temporary of that run in its output/.
  FastDir d;
  const fs::path other = d.path() / "other", c = d.path() / "c";
  fs::create_directories(other / "output");
  const fs::path temp = other / "output" / ".out001.dat.partial-0123456789abcdef";
  write_text(temp, "half a snapshot");
  const int fd = ::open(other.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  write_case(c, storm(0.8f));
  for (const fs::path& rasters : {other / "output", other}) {
    SCOPED_TRACE(rasters);
    const RunResult r = run_program(SURGECAST_EXE, c, {"--rasters", rasters.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("another surgecast run"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(temp));
    EXPECT_FALSE(fs::exists(c / io::kRunRecordPath));  // it failed before its first step
  }
  ::close(fd);
}

TEST(RunOutputs, TheRecordListsEveryFileAndIsWrittenAfterThem) {
  FastDir d;
  const fs::path c = d.path() / "c", outside = d.path() / "elsewhere";
  completed_storm_a(c);
  const RunResult r = run_program(SURGECAST_EXE, c, {"--rasters", outside.string(), "--gauges", "gauges.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  const io::RunRecord rec = io::read_run_record(c);
  const auto record_time = fs::last_write_time(c / io::kRunRecordPath);
  size_t listed = 0;
  for (const auto& e : fs::directory_iterator(outside)) {
    const std::string f = e.path().string();
    EXPECT_NE(std::find(rec.files_elsewhere.begin(), rec.files_elsewhere.end(), f), rec.files_elsewhere.end()) << f;
    EXPECT_LE(fs::last_write_time(e.path()), record_time) << f;
    ++listed;
  }
  EXPECT_EQ(listed, kRasterFiles);
  EXPECT_EQ(rec.files_elsewhere.size(), kRasterFiles);
  for (const std::string& f : rec.files) EXPECT_LE(fs::last_write_time(c / f), record_time) << f;
  // The option's file is an input of the run, with its hash.
  EXPECT_EQ(sha_of_input(rec, "gauges.txt"), io::sha256_hex(read_text(c / "gauges.txt")));
  // Every file of the end-of-run set (tables, gauges, rasters, NetCDF) with
  // the size and SHA-256 of the file in place; nothing else.
  std::vector<std::string> expected = {"output/time.csv", "output/dmax.csv", "output/Xmax.csv", "output/gauges.csv"};
  expected.insert(expected.end(), rec.files_elsewhere.begin(), rec.files_elsewhere.end());
  std::vector<std::string> names;
  for (const io::RunInput& f : rec.results) {
    names.push_back(f.name);
    const std::string text = read_text(f.name.front() == '/' ? fs::path(f.name) : c / f.name);
    EXPECT_EQ(f.size, text.size()) << f.name;
    EXPECT_EQ(f.sha256, io::sha256_hex(text)) << f.name;
  }
  EXPECT_EQ(names, expected);
}

// ----- what the record says -----

TEST(RunOutputs, TheRecordGivesTheThreadsUsedAndTheOptionsFiles) {
  // 4096 threads asked for on a grid of 12 map lines of 8 cells with sweeps
  // of 4 lanes: the x sweep has 8 / 4 = 2 groups of lines and the y sweep
  // (12 + 31) / 32 = 1 block, so a step has 2 shares of work and no pass
  // uses more than 2 threads.
  FastDir d;
  const fs::path c = d.path() / "c";
  write_case(c, storm(0.8f));
  write_text(c / "place.txt", "latitude = 35.7656\nlongitude = 139.7347\n");
  const RunResult r = run_program(SURGECAST_EXE, c, {"--place", "place.txt", "--gauges", "gauges.txt"},
                                  "OMP_NUM_THREADS=4096 SURGECAST_LANES=4 ");
  ASSERT_EQ(r.status, 0) << r.err;
  const io::RunRecord rec = io::read_run_record(c);
  EXPECT_EQ(rec.threads, 2);
  for (const char* f : {"place.txt", "gauges.txt"})
    EXPECT_EQ(sha_of_input(rec, f), io::sha256_hex(read_text(c / f))) << f;
}

TEST(RunOutputs, StaleRasterTemporariesOfAKilledRunAreRemoved) {
  // What GDAL left beside a temporary named by a process id that is gone,
  // and a temporary of the writer's own naming.
  FastDir d;
  const fs::path c = d.path() / "c";
  completed_storm_a(c);
  for (const char* n : {".max_depth.tif.partial-999999999.ovr.tmp", ".max_depth.tif.partial-999999999",
                        ".arrival_1m.tif.partial-0123456789abcdef"})
    write_text(c / "rasters" / n, "left by a killed run");
  ASSERT_EQ(run_program(SURGECAST_EXE, c, kAllOptions).status, 0);
  EXPECT_EQ(leftovers(c / "rasters"), std::vector<std::string>{});
}

TEST(RunOutputs, ASnapshotOfALaterRunThatWasKilledIsNotDrawnUnderTheRecord) {
  // Storm B's run, killed as it puts its second snapshot in place, has
  // replaced the first: out001.dat is not the recorded run's.
  FastDir d;
  const fs::path c = d.path() / "c", t = d.path() / "t";
  completed_storm_a(c);
  write_text(c / "e_mon.out", storm(1.2f).series);
  copy_dir(c, t);
  const fs::path trace = d.path() / "trace.txt";
  ASSERT_EQ(run_program(SURGECAST_EXE, t, {},
                        "OMP_NUM_THREADS=1 " + kUntraced + "strace --seccomp-bpf -qq -e trace=rename -o '" + trace.string() + "' ")
                .status,
            0);
  int n = 0, at = 0;
  for (const std::string& line : lines_of(read_text(trace)))
    if (line.rfind("rename(", 0) == 0 && (++n, line.find("out002.dat") != std::string::npos)) at = n;
  ASSERT_GT(at, 0);
  const std::string out001 = read_text(c / "output/out001.dat");
  const RunResult killed = run_program(
      SURGECAST_EXE, c, {},
      "OMP_NUM_THREADS=1 OMP_WAIT_POLICY=passive " + kUntraced + "strace -qq -o /dev/null -e trace=rename -e inject=rename:signal=KILL:when=" +
          std::to_string(at) + " ");
  ASSERT_NE(killed.status, 0);
  ASSERT_NE(read_text(c / "output/out001.dat"), out001);  // storm B's
  const RunResult r = run_program(SURGECAST_MAP_EXE, c, {"level", ".", "--snapshot", "out001.dat", "-o", "x.png"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("output/out001.dat"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(c / "x.png"));
}

// ----- a full disk -----

TEST(RunOutputs, AFullDiskEndsInOneErrorLineAndStatusOne) {
  // The case on a small memory file system, at sizes from too small for the
  // first snapshot to enough for everything: the run ends with status 0, or
  // with 1 and one line (never a crash in a library's exit handler), leaves
  // no temporary, and its record never says completed without its files.
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  ScratchDir d;
  const fs::path mnt = d.path() / "mnt";
  fs::create_directories(mnt);
  const CaseFiles a = storm(0.8f);
  int full = 0, fitted = 0;
  for (int kb = 16; kb <= 304; kb += 32) {
    SCOPED_TRACE(std::to_string(kb) + " KiB");
    const std::string mount = "mount -t tmpfs -o size=" + std::to_string(kb) + "k tmpfs '" + mnt.string() + "'";
    if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount a memory file system here";
    const fs::path c = mnt / "c";
    write_case(c, a);
    // (The streams are caught outside the full file system.)
    std::string cmd = "cd '" + c.string() + "' && OMP_NUM_THREADS=1 '" SURGECAST_EXE "'";
    for (const std::string& arg : kAllOptions) cmd += " '" + arg + "'";
    const fs::path out = d.path() / "out", err = d.path() / "err";
    cmd += " >'" + out.string() + "' 2>'" + err.string() + "' </dev/null";
    const RunResult r = collect_run(std::system(cmd.c_str()), out, err);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << " " << r.err;
    if (r.status == 1) {
      EXPECT_EQ(non_warning_lines(r.err).size(), 1u) << r.err;
      ++full;
    } else {
      ++fitted;
    }
    for (const fs::path& dir : {c, c / "output", c / "rasters"})
      EXPECT_EQ(leftovers(dir), std::vector<std::string>{}) << dir;
    if (fs::exists(c / io::kRunRecordPath)) {
      const io::RunRecord rec = io::read_run_record(c);
      EXPECT_EQ(rec.completed(), r.status == 0);
      for (const std::string& f : rec.files) EXPECT_TRUE(fs::exists(c / f)) << f;
    }
    const std::string umount = "umount '" + mnt.string() + "'";
    ASSERT_EQ(std::system(umount.c_str()), 0);
  }
  EXPECT_GT(full, 3);
  EXPECT_GT(fitted, 0);
}

}  // namespace
}  // namespace surgecast
