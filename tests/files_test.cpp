// What a run does to the file system, through the executable: it writes only
// files it created for the purpose, never through a symlink, makes them
// durable before they replace the old ones, replaces the three tables as a
// set, holds its case directory alone, and fails early when it cannot write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <set>

#include "io/error.h"
#include "io/output_file.h"
#include "io/run_record.h"
#include "test_util.h"

namespace surgecast {
namespace {
using namespace test;

// Runs the program in `dir` in a child that first calls `setup(pid)` with its
// own process id (which the program keeps after exec).
RunResult run_in_child(const fs::path& dir, const std::function<void(pid_t)>& setup) {
  const fs::path out = dir / ".stdout.capture", err = dir / ".stderr.capture";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    setup(getpid());
    if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(122);
    execl(SURGECAST_EXE, SURGECAST_EXE, static_cast<char*>(nullptr));
    _exit(121);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return collect_run(st, out, err);
}

// A case of 1801 steps: 4 snapshots (KOUT 400) and tempE.dat at 500, 1000, 1500.
CaseFiles short_case() { return small_bay(12, 8, 0.8f, 1.0f, 400); }

TEST(OutputFiles, SymlinksAtTemporaryNamesAreNotFollowed) {
  // Today's predictable names were the target name and the process id.
  const struct {
    const char* what;
    std::vector<std::string> links;  // planted before the run, each to its own victim
  } cases[] = {
      {"the temporary of tempE.dat", {".tempE.dat.partial-PID"}},
      {"the temporaries of a snapshot and the tables",
       {"output/.out001.dat.partial-PID", "output/.time.csv.partial-PID", "output/.Xmax.csv.partial-PID"}},
      {"the final name itself (replaced, never opened)", {"tempE.dat", "output/out002.dat", "output/dmax.csv"}},
  };
  for (const auto& c : cases) {
    ScratchDir d, victims;
    short_case().write_to(d);
    RunResult r = run_in_child(d.path(), [&](pid_t pid) {
      int n = 0;
      for (std::string link : c.links) {
        const size_t at = link.find("PID");
        if (at != std::string::npos) link.replace(at, 3, std::to_string(pid));
        const fs::path victim = victims.path() / ("victim" + std::to_string(n++));
        write_text(victim, "keep me\n");
        if (symlink(victim.c_str(), link.c_str()) != 0) _exit(123);
      }
    });
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    for (const auto& e : fs::directory_iterator(victims.path()))
      EXPECT_EQ(read_text(e.path()), "keep me\n") << c.what << ": " << e.path();
    for (const char* f : {"tempE.dat", "output/out001.dat", "output/out002.dat", "output/time.csv",
                          "output/dmax.csv", "output/Xmax.csv", "output/run.json"})
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d.path() / f))) << c.what << ": " << f;
  }
}

TEST(OutputFiles, NewFilesTakeTheUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{002}, mode_t{077}}) {
    ScratchDir d;
    short_case().write_to(d);
    RunResult r = run_in_child(d.path(), [&](pid_t) { umask(mask); });
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* f : {"tempE.dat", "output/out001.dat", "output/time.csv", "output/run.json"}) {
      struct stat st {};
      ASSERT_EQ(lstat((d.path() / f).c_str(), &st), 0) << f;
      EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << f << " with umask " << std::oct << mask;
    }
  }
}

TEST(OutputFiles, TemporaryNamesAreNeverReused) {
  // Two writers of one name in one process (or two processes of the same
  // id in separate PID namespaces) must not share a temporary.
  ScratchDir d;
  io::StagedFile a(d.path() / "x.dat", "x.dat"), b(d.path() / "x.dat", "x.dat");
  a.create();
  b.create();
  EXPECT_NE(a.temp_path(), b.temp_path());
  EXPECT_TRUE(std::regex_match(a.temp_path().filename().string(), std::regex(R"(\.x\.dat\.partial-[0-9a-f]{16})")));
  a.append("a\n");
  b.append("b\n");
  a.close();
  b.close();
  a.commit();
  EXPECT_EQ(d.read("x.dat"), "a\n");
  b.commit();
  EXPECT_EQ(d.read("x.dat"), "b\n");
}

// The system calls of a run, with file names (strace -f -y).
std::vector<std::string> traced_calls(const fs::path& dir, const std::string& args = "") {
  const fs::path log = dir / ".trace";
  // (The leak checker of a sanitizer build cannot work under a tracer.)
  const std::string cmd = "cd '" + dir.string() + "' && ASAN_OPTIONS=detect_leaks=0 strace -f -y -qq -o '" + log.string() +
                          "' -e trace=openat,fsync,fdatasync,syncfs,rename,renameat,renameat2 '" SURGECAST_EXE "' " +
                          args + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  std::vector<std::string> calls = lines_of(read_text(log));
  fs::remove(log);
  return calls;
}

TEST(OutputFiles, DataReachTheDiskBeforeTheRenameAndTheDirectoryAfter) {
  if (std::system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
  // A plain run, and one with rasters (GeoTIFFs that GDAL makes in memory,
  // and the NetCDF file that the library writes in a private directory).
  for (const bool rasters : {false, true}) {
    SCOPED_TRACE(rasters ? "--rasters" : "plain");
    ScratchDir d;
    short_case().write_to(d);
    const std::vector<std::string> calls = traced_calls(d.path(), rasters ? "--rasters r" : "");
    ASSERT_FALSE(calls.empty()) << "the traced run failed";
    // The temporary: ".NAME.partial-HEX" or, for a library's file,
    // ".NAME.partial-HEX/NAME".
    const std::regex rename_re(
        R"re(rename\w*\(.*?"(?:[^"]*/)?(\.[^"/]*\.partial-[0-9a-f]+(?:/[^"/]+)?)", .*"([^"]*)"\) = 0)re");
    const std::string dir = fs::canonical(d.path()).string();
    std::set<std::string> renamed;
    for (size_t n = 0; n < calls.size(); ++n) {
      std::smatch m;
      if (!std::regex_search(calls[n], m, rename_re)) continue;
      const std::string temp = m[1], target = m[2];
      std::string parent = (fs::path(dir) / fs::path(target).parent_path()).lexically_normal().string();
      while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
      renamed.insert(fs::path(target).filename().string());
      // Before: an fsync of the temporary, or a flush of the whole file system
      // after it was opened.
      bool synced = false;
      for (size_t b = n; b-- > 0 && !synced;) {
        if (calls[b].find("openat(") != std::string::npos && calls[b].find(temp) != std::string::npos) break;
        synced = (calls[b].find("sync(") != std::string::npos && calls[b].find(temp) != std::string::npos) ||
                 calls[b].find("syncfs(") != std::string::npos;
      }
      EXPECT_TRUE(synced) << "not flushed before its rename: " << target;
      // After: an fsync of its directory.
      bool dir_synced = false;
      for (size_t a = n + 1; a < calls.size() && !dir_synced; ++a)
        dir_synced = calls[a].find("fsync(") != std::string::npos && calls[a].find("<" + parent + ">") != std::string::npos;
      EXPECT_TRUE(dir_synced) << "directory not flushed after the rename of " << target;
    }
    for (const char* f : {"out001.dat", "out004.dat", "tempE.dat", "time.csv", "dmax.csv", "Xmax.csv", "run.json"})
      EXPECT_EQ(renamed.count(f), 1u) << f << " not seen renamed";
    if (rasters) {
      for (const char* f : {"max_depth.tif", "arrival_3m.tif", "max_depth.qml", "surgecast.nc"})
        EXPECT_EQ(renamed.count(f), 1u) << f << " not seen renamed";
    }
  }
}

// Each input, the options' files included, is opened once: what the run
// checks, hashes into its record and checkpoints and computes from is one
// text, which a file changed while the run starts cannot split.
TEST(InputFiles, EachIsOpenedOnce) {
  if (std::system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
  ScratchDir d;
  const char* const inputs[] = {"card.dat", "map.dat", "depth.txt", "TyphoonTrack.dat", "e_mon.out"};
  fs::create_directories(d.path() / "output");
  for (const char* name : inputs)
    fs::copy_file(fs::path(SURGECAST_TEST_DATA) / "crosscheck" / "bay-9001" / name, d.path() / name);
  d.write("place.txt", "latitude = 35.2\nlongitude = 139.3\n");
  d.write("gauges.txt", "shore cell 20 12\nbay cell 40 25\n");
  const std::vector<std::string> calls =
      traced_calls(d.path(), "--place place.txt --gauges gauges.txt --checkpoint-every 500");
  ASSERT_FALSE(calls.empty()) << "the traced run failed";
  std::vector<std::string> files(std::begin(inputs), std::end(inputs));
  files.insert(files.end(), {"place.txt", "gauges.txt"});
  for (const std::string& f : files) {
    const std::regex open_re(std::string(R"(openat\(.*"(\./)?)") + f + R"(".* = [0-9]+)");
    size_t opened = 0;
    for (const std::string& c : calls) opened += std::regex_search(c, open_re) ? 1 : 0;
    EXPECT_EQ(opened, 1u) << f;
  }
}

// Tries to make `p` unchangeable by the run (root ignores permissions, not
// the immutable attribute). False when this file system or user cannot.
bool make_immutable(const fs::path& p) {
  return std::system(("chattr +i '" + p.string() + "' 2>/dev/null").c_str()) == 0;
}
void make_mutable(const fs::path& p) { std::system(("chattr -i '" + p.string() + "' 2>/dev/null").c_str()); }

TEST(OutputFiles, TablesAreReplacedAsASet) {
  const struct {
    const char* what;
    bool immutable;  // else a directory of the name
  } cases[] = {{"a directory named Xmax.csv", false}, {"an unreplaceable Xmax.csv", true}};
  for (const auto& c : cases) {
    ScratchDir d;
    short_case().write_to(d);
    d.write("output/time.csv", "old time\n");
    d.write("output/dmax.csv", "old dmax\n");
    if (c.immutable) {
      d.write("output/Xmax.csv", "old Xmax\n");
      if (!make_immutable(d.path() / "output" / "Xmax.csv")) {
        std::printf("skipped %s: chattr +i is not available here\n", c.what);
        continue;
      }
    } else {
      fs::create_directories(d.path() / "output" / "Xmax.csv");
    }
    RunResult r = run_surgecast(d.path());
    if (c.immutable) make_mutable(d.path() / "output" / "Xmax.csv");
    EXPECT_NE(r.status, 0) << c.what;
    EXPECT_NE(r.err.find("output/Xmax.csv"), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(d.read("output/time.csv"), "old time\n") << c.what;
    EXPECT_EQ(d.read("output/dmax.csv"), "old dmax\n") << c.what;
    for (const auto& e : fs::directory_iterator(d.path() / "output"))
      EXPECT_NE(e.path().filename().string()[0], '.') << c.what << ": left behind " << e.path();
    // A directory is seen before the first step (the fixture's first
    // snapshot comes at step 400 of 1800), not after the last.
    if (!c.immutable) {
      EXPECT_FALSE(fs::exists(d.path() / "output" / "out001.dat")) << c.what;
      EXPECT_EQ(r.err, "surgecast: output/Xmax.csv: is a directory; the run writes its table there after the last "
                       "step: move it away first\n");
    }
  }
}

TEST(OutputFiles, ASetCutShortByAKillIsPutBackByTheNextRun) {
  // A run killed between the renames of its tables left time.csv new and the
  // old one kept beside it; the next run restores it before anything else
  // (here it then fails at its first snapshot, so the tables stay as restored),
  // and removes a killed run's temporaries.
  ScratchDir d;
  short_case().write_to(d);
  d.write("output/time.csv", "new, of the killed run\n");
  d.write("output/.time.csv.old-0123456789abcdef", "old time\n");
  d.write("output/dmax.csv", "old dmax\n");
  d.write("output/.dmax.csv.partial-fedcba9876543210", "half a ");
  fs::create_directories(d.path() / "output" / "out001.dat");
  RunResult r = run_surgecast(d.path());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("output/out001.dat"), std::string::npos) << r.err;
  EXPECT_EQ(d.read("output/time.csv"), "old time\n");
  EXPECT_EQ(d.read("output/dmax.csv"), "old dmax\n");
  for (const auto& e : fs::directory_iterator(d.path() / "output"))
    EXPECT_NE(e.path().filename().string()[0], '.') << "left behind " << e.path();
}

TEST(OutputFiles, SecondRunInTheCaseDirectoryStopsAtOnce) {
  ScratchDir d;
  short_case().write_to(d);
  // The lock a running run holds: an flock on the directory itself.
  const int fd = ::open(d.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  RunResult r = run_surgecast(d.path());
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");  // not even the first reader ran
  EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find(fs::canonical(d.path()).string()), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("another surgecast run"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(d.path() / "output"));
  ::close(fd);  // released: the next run goes ahead
  RunResult again = run_surgecast(d.path());
  EXPECT_EQ(again.status, 0) << again.err;
  // No lock file is left behind.
  for (const auto& e : fs::directory_iterator(d.path()))
    EXPECT_FALSE(e.path().filename().string().find("lock") != std::string::npos) << e.path();
}

TEST(OutputFiles, UnwritableCaseDirectoryFailsBeforeTheFirstStep) {
  ScratchDir d;
  short_case().write_to(d);
  // Make the case directory (not output/) unwritable: permissions for a
  // normal user, the immutable attribute for root.
  bool locked = false;
  if (geteuid() == 0) {
    locked = make_immutable(d.path());
  } else {
    fs::permissions(d.path(), fs::perms::owner_write, fs::perm_options::remove);
    locked = ::access(d.path().c_str(), W_OK) != 0;
  }
  if (!locked) GTEST_SKIP() << "cannot make a directory unwritable here";
  fs::path out_capture = d.path() / "output" / "stdout.txt", err_capture = d.path() / "output" / "stderr.txt";
  const std::string cmd = "cd '" + d.path().string() + "' && '" SURGECAST_EXE "' >'" + out_capture.string() +
                          "' 2>'" + err_capture.string() + "'";
  const int rc = std::system(cmd.c_str());
  if (geteuid() == 0)
    make_mutable(d.path());
  else
    fs::permissions(d.path(), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_NE(rc, 0);
  const std::string out = read_text(out_capture), err = read_text(err_capture);
  EXPECT_EQ(out.find("Step="), std::string::npos) << "the run started its steps:\n" << out;
  EXPECT_NE(out.find("KMAX="), std::string::npos) << out;
  EXPECT_NE(err.find("the case directory (where tempE.dat is written) is not writable"), std::string::npos) << err;
  // A run of fewer than 500 steps writes nothing there, and needs nothing.
}

TEST(OutputFiles, StandardOutputThatCannotBeWrittenFailsTheRun) {
  const struct {
    const char* what;
    const char* redirect;
  } cases[] = {{"a full device", ">/dev/full"}, {"a closed stream", ">&-"}};
  for (const auto& c : cases) {
    ScratchDir d;
    short_case().write_to(d);
    const fs::path err = d.path() / "stderr.txt";
    const std::string cmd =
        "cd '" + d.path().string() + "' && '" SURGECAST_EXE "' " + c.redirect + " 2>'" + err.string() + "'";
    const int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) != 0) << c.what;
    const std::string text = read_text(err);
    EXPECT_EQ(lines_of(text).size(), 1u) << c.what << ": " << text;
    EXPECT_NE(text.find("standard output"), std::string::npos) << c.what << ": " << text;
  }
}

}  // namespace
}  // namespace surgecast
