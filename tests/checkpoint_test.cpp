// Checkpoints: a run killed or stopped and then resumed gives every file and
// the transcript of a run never stopped; a resume refuses other inputs, a
// damaged file or another build, and then changes nothing; a hot start takes
// the water of another run and nothing else.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <regex>
#include <sstream>

#include "cal/cal.h"
#include "cal/checkpoint.h"
#include "io/build_name.h"
#include "io/error.h"
#include "io/run_record.h"
#include "test_util.h"

namespace surgecast {
namespace {
using namespace test;

const fs::path kBay = fs::path(SURGECAST_SOURCE_DIR) / "examples" / "bay";
// Wetting and drying along a ragged shore: several wet segments on many lines.
const fs::path kCrossBay = fs::path(SURGECAST_TEST_DATA) / "crosscheck" / "bay-9001";
const char* const kInputs[] = {"card.dat", "map.dat", "depth.txt", "TyphoonTrack.dat", "e_mon.out"};

// The name of another build of the same version and commit: the random part
// of `build` replaced.
std::string other_build(const std::string& build) {
  return std::regex_replace(build, std::regex("build [0-9a-f]{32}\\)$"), "build " + std::string(32, '0') + ")");
}

void copy_inputs(const fs::path& from, const fs::path& to) {
  fs::create_directories(to / "output");
  for (const char* name : kInputs) fs::copy_file(from / name, to / name);
}

// The program in `dir` with `args` and OMP_NUM_THREADS = threads, its
// transcript on a pipe read line by line: the test acts on what the run has
// printed, never on how long it has taken.
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
  std::string transcript;
  // Reads until the n-th progress line; false when the run ended before.
  bool wait_for_progress(int n) {
    char line[512];
    int seen = 0;
    while (std::fgets(line, sizeof line, out)) {
      transcript += line;
      if (std::strncmp(line, " Step=", 6) == 0 && ++seen == n) return true;
    }
    return false;
  }
  // Signals the run, reads the rest of its transcript, and returns its exit
  // status (128 + the signal when it was killed by one).
  int stop(int sig) {
    if (sig != 0) kill(pid, sig);
    char line[512];
    while (std::fgets(line, sizeof line, out)) transcript += line;
    std::fclose(out);
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
};

Child start(const fs::path& dir, const std::vector<std::string>& args, int threads, const fs::path& err) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    if (!freopen(err.c_str(), "w", stderr)) _exit(122);
    setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(SURGECAST_EXE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(SURGECAST_EXE, argv.data());
    _exit(121);
  }
  ::close(fds[1]);
  return {pid, fdopen(fds[0], "r"), ""};
}

RunResult run_with_threads(const fs::path& dir, const std::vector<std::string>& args, int threads) {
  return run_program(SURGECAST_EXE, dir, args, "OMP_NUM_THREADS=" + std::to_string(threads) + " ");
}

// Every file of the uninterrupted run under `ref` (output/ and tempE.dat)
// equals the one in `dir` byte for byte, `dir` has none besides them (but its
// checkpoint and run record), and the transcripts are equal.
void expect_same_run(const fs::path& ref, const std::string& ref_transcript, const fs::path& dir,
                     const std::string& transcript, const std::string& what) {
  EXPECT_TRUE(transcript == ref_transcript) << what << ": the transcript differs";
  int compared = 0;
  for (const auto& e : fs::directory_iterator(ref / "output")) {
    const std::string name = e.path().filename().string();
    if (name == "run.json" || name == "checkpoint.bin" || name[0] == '.') continue;
    ASSERT_TRUE(fs::exists(dir / "output" / name)) << what << ": output/" << name << " missing";
    EXPECT_TRUE(read_text(e.path()) == read_text(dir / "output" / name)) << what << ": output/" << name << " differs";
    ++compared;
  }
  EXPECT_GE(compared, 4) << what;  // snapshots and the three tables
  for (const auto& e : fs::directory_iterator(dir / "output")) {
    const std::string name = e.path().filename().string();
    if (name == "run.json" || name == "checkpoint.bin" || name[0] == '.') continue;
    EXPECT_TRUE(fs::exists(ref / "output" / name)) << what << ": output/" << name << " not written by the reference";
  }
  EXPECT_EQ(fs::exists(ref / "tempE.dat"), fs::exists(dir / "tempE.dat")) << what;
  if (fs::exists(ref / "tempE.dat")) {
    EXPECT_TRUE(read_text(ref / "tempE.dat") == read_text(dir / "tempE.dat")) << what << ": tempE.dat differs";
  }
}

// One case of the kill table: the inputs, the checkpoint interval, the
// progress lines after which the run is killed, and where the uninterrupted
// run's files are (empty: run it here without options).
struct KillCase {
  const char* name;
  fs::path inputs;
  int every;
  std::vector<int> lines;
  // Of them, those taken with 3 threads (a slower run on a busy machine).
  std::vector<int> lines_3_threads;
  bool crosscheck;
};

// Progress line n is printed at the start of step 100 (n - 1) + 1, after the
// checkpoint of step 100 (n - 1) when that is a multiple of the interval:
// with checkpoints every 1000 steps, line 11 comes just after the checkpoint
// of step 1000, line 20 in the last hundred steps before that of 2000.
const KillCase kKillCases[] = {
    // 120 x 60, KMAX = 14401.
    {"bay", kBay, 1000, {11, 20, 21, 90}, {11, 20}, false},
    // 68 x 30, KMAX = 2459; its expected files come from the independent
    // implementation.
    {"crossbay", kCrossBay, 500, {6, 10, 11, 20}, {6, 10, 11, 20}, true},
};

class KilledAndResumed : public testing::TestWithParam<int> {};

TEST_P(KilledAndResumed, GiveTheFilesAndTranscriptOfARunNeverStopped) {
  const KillCase& c = kKillCases[GetParam() / 2];
  const int threads = GetParam() % 2 == 0 ? 1 : 3;
  ScratchDir ref;
  std::string ref_transcript;
  fs::path ref_root = ref.path();
  if (c.crosscheck) {
    ref_root = c.inputs / "expected";
    ref_transcript = read_text(ref_root / "stdout.txt");
  } else {
    // (With one thread: a run's results do not depend on its threads.)
    copy_inputs(c.inputs, ref.path());
    const RunResult r = run_with_threads(ref.path(), {}, 1);
    ASSERT_EQ(r.status, 0) << r.err;
    ref_transcript = r.out;
  }
  for (int line : threads == 1 ? c.lines : c.lines_3_threads) {
    const std::string what = std::string(c.name) + ", " + std::to_string(threads) + " threads, killed after line " +
                             std::to_string(line);
    ScratchDir d;
    copy_inputs(c.inputs, d.path());
    Child child = start(d.path(), {"--checkpoint-every", std::to_string(c.every)}, threads, "/dev/null");
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(child.wait_for_progress(line)) << what;
    EXPECT_EQ(child.stop(SIGKILL), 128 + SIGKILL) << what;
    const RunResult r = run_with_threads(d.path(), {"--resume"}, threads);
    ASSERT_EQ(r.status, 0) << what << ": " << r.err;
    EXPECT_TRUE(non_warning_lines(r.err).empty()) << what << ": " << r.err;
    expect_same_run(ref_root, ref_transcript, d.path(), r.out, what);
    // It went on from a checkpoint of the schedule, at or after the last one
    // before the line it was killed after.
    const io::RunRecord rec = io::read_run_record(d.path());
    EXPECT_TRUE(rec.completed()) << what;
    EXPECT_EQ(rec.resumed_from % c.every, 0) << what;
    EXPECT_GE(rec.resumed_from, (100 * (line - 1)) / c.every * c.every) << what;
    EXPECT_TRUE(rec.lists(kCheckpointPath)) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(Checkpoints, KilledAndResumed, testing::Range(0, 4),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(kKillCases[info.param / 2].name) + "_" +
                                  (info.param % 2 == 0 ? "1Thread" : "3Threads");
                         });

// Every checkpoint of a run, inside the bed window (steps 1 to 139) and
// after it, resumed, gives the files of the independent implementation: the
// run is in this process, which keeps a copy of each checkpoint as written.
TEST(Checkpoints, EachCheckpointInAndAfterTheBedWindowResumes) {
  const fs::path c = fs::path(SURGECAST_TEST_DATA) / "crosscheck" / "edge-9008";
  ScratchDir full;
  copy_inputs(c, full.path());
  std::vector<int> saved;
  {
    Model m;
    std::ostringstream transcript;
    io::Transcript out(transcript);
    Checkpoints checkpoints;
    checkpoints.every = 50;
    CalHooks hooks;
    hooks.checkpoints = &checkpoints;
    int k = 0;
    hooks.step_done = [&](int step, int, float) { k = step; };
    hooks.wrote = [&](const std::string& name) {
      if (name != kCheckpointPath) return;
      fs::copy_file(full.path() / name, full.path() / ("checkpoint-" + std::to_string(k)));
      saved.push_back(k);
    };
    run(m, full.path(), out, hooks);
    EXPECT_EQ(transcript.str(), read_text(c / "expected" / "stdout.txt"));
  }
  EXPECT_EQ(saved, (std::vector<int>{50, 100, 150, 200, 250, 300, 350}));
  for (int k : saved) {
    ScratchDir d;
    fs::copy(full.path(), d.path(), fs::copy_options::recursive);
    fs::copy_file(full.path() / ("checkpoint-" + std::to_string(k)), d.path() / kCheckpointPath,
                  fs::copy_options::overwrite_existing);
    const RunResult r = run_with_threads(d.path(), {"--resume"}, 1);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_same_run(c / "expected", read_text(c / "expected" / "stdout.txt"), d.path(), r.out,
                    "resumed from step " + std::to_string(k));
    EXPECT_EQ(io::read_run_record(d.path()).resumed_from, k);
  }
}

// SIGTERM: a checkpoint of the step the run is in, a distinct status, one
// line on stderr, a record that says it stopped; its resume equals the run
// never stopped.
TEST(Checkpoints, StoppedBySigtermResumesFromTheStepItStopped) {
  const fs::path expected = kCrossBay / "expected";
  ScratchDir d;
  copy_inputs(kCrossBay, d.path());
  // Checkpoints only every 100000 steps: the one written is that of the stop.
  Child child = start(d.path(), {"--checkpoint-every", "100000"}, 3, d.path() / "err.txt");
  ASSERT_TRUE(child.wait_for_progress(8));
  EXPECT_EQ(child.stop(SIGTERM), 75);
  const auto err = non_warning_lines(read_text(d.path() / "err.txt"));
  fs::remove(d.path() / "err.txt");
  ASSERT_EQ(err.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err[0], m, std::regex("stopped by SIGTERM after step ([0-9]+) of 2459; its state is in "
                                                      "output/checkpoint.bin")))
      << err[0];
  const int step = std::stoi(m[1]);
  EXPECT_GE(step, 701);
  io::RunRecord rec = io::read_run_record(d.path());
  EXPECT_EQ(rec.status, io::kRunStopped);
  EXPECT_NE(rec.message.find("SIGTERM"), std::string::npos);
  const RunResult r = run_with_threads(d.path(), {"--resume"}, 1);
  ASSERT_EQ(r.status, 0) << r.err;
  expect_same_run(expected, read_text(expected / "stdout.txt"), d.path(), r.out, "resumed after SIGTERM");
  rec = io::read_run_record(d.path());
  EXPECT_EQ(rec.resumed_from, step);
}

// SIGUSR1: a checkpoint of the current step, and the run goes on to the end
// with the files of a run without it.
TEST(Checkpoints, Sigusr1WritesOneAndTheRunGoesOn) {
  const fs::path expected = kCrossBay / "expected";
  ScratchDir d;
  copy_inputs(kCrossBay, d.path());
  // Only --resume's own interval would write more: none here.
  Child child = start(d.path(), {"--checkpoint-every", "100000"}, 1, "/dev/null");
  ASSERT_TRUE(child.wait_for_progress(5));
  kill(child.pid, SIGUSR1);
  EXPECT_EQ(child.stop(0), 0);
  expect_same_run(expected, read_text(expected / "stdout.txt"), d.path(), child.transcript, "SIGUSR1");
  const CheckpointData c = read_checkpoint(d.path() / kCheckpointPath, "checkpoint");
  EXPECT_GE(c.step, 401);
  EXPECT_LE(c.step, 2459);
}

// The state of a directory: every file's bytes and time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> state_of(const fs::path& dir) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> s;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) s[fs::relative(e.path(), dir).string()] = {read_text(e.path()), e.last_write_time()};
  return s;
}

void replace_once(const fs::path& file, const std::string& from, const std::string& to) {
  std::string text = read_text(file);
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  write_text(file, text);
}

TEST(Checkpoints, RefusalsNameTheFileAndTheReasonAndChangeNothing) {
  // A complete run of the cross-check bay with checkpoints every 1000 steps
  // leaves that of step 2000.
  ScratchDir done;
  copy_inputs(kCrossBay, done.path());
  ASSERT_EQ(run_with_threads(done.path(), {"--checkpoint-every", "1000"}, 1).status, 0);
  ScratchDir tiny;  // 6 x 1 cells
  copy_inputs(fs::path(SURGECAST_TEST_DATA) / "crosscheck" / "tiny-9006", tiny.path());
  const std::string checkpoint = (done.path() / kCheckpointPath).string();
  struct Refusal {
    const char* what;
    std::function<void(const fs::path&)> change;
    std::vector<std::string> args;
    bool in_tiny;
    std::string message;  // the whole line on stderr
  } refusals[] = {
      {"a changed track",
       [](const fs::path& d) { replace_once(d / "TyphoonTrack.dat", "931.6", "931.7"); },
       {"--resume"},
       false,
       "surgecast: output/checkpoint.bin: made from another TyphoonTrack.dat \\(SHA-256 [0-9a-f]{12}\\.\\.\\., now "
       "[0-9a-f]{12}\\.\\.\\.\\); refusing to resume: start the run again"},
      {"a changed card.dat (KOUT 409 to 410)",
       [](const fs::path& d) { replace_once(d / "card.dat", "409", "410"); },
       {"--resume"},
       false,
       "surgecast: output/checkpoint.bin: made from another card.dat .*refusing to resume.*"},
      {"a truncated checkpoint",
       [](const fs::path& d) { fs::resize_file(d / kCheckpointPath, fs::file_size(d / kCheckpointPath) / 2); },
       {"--resume"},
       false,
       "surgecast: output/checkpoint.bin: damaged checkpoint: its checksum does not match its contents \\(truncated "
       "or changed\\)"},
      {"a bit flipped in the checkpoint",
       [](const fs::path& d) {
         std::string b = read_text(d / kCheckpointPath);
         b[b.size() * 2 / 3] ^= 0x10;
         write_text(d / kCheckpointPath, b);
       },
       {"--resume"},
       false,
       "surgecast: output/checkpoint.bin: damaged checkpoint: its checksum does not match its contents \\(truncated "
       "or changed\\)"},
      {"a checkpoint of another build",
       [](const fs::path& d) {
         CheckpointData c = read_checkpoint(d / kCheckpointPath, "checkpoint");
         c.build = "surgecast 0.0.1 (commit 0123abc)";
         write_text(d / kCheckpointPath, checkpoint_bytes(c));
       },
       {"--resume"},
       false,
       "surgecast: output/checkpoint.bin: made by surgecast 0\\.0\\.1 \\(commit 0123abc\\), not by this build .*"},
      {"a checkpoint of another build of the same version and commit",
       [](const fs::path& d) {
         CheckpointData c = read_checkpoint(d / kCheckpointPath, "checkpoint");
         c.build = other_build(c.build);
         write_text(d / kCheckpointPath, checkpoint_bytes(c));
       },
       {"--resume"},
       false,
       "surgecast: output/checkpoint.bin: made by surgecast .*, build 0{32}\\), not by this build .*"},
      {"no checkpoint", [](const fs::path& d) { fs::remove(d / kCheckpointPath); }, {"--resume"}, false,
       "surgecast: output/checkpoint.bin: no checkpoint to resume from .*"},
      {"a hot start from a checkpoint of another grid", [](const fs::path&) {}, {"--hot-start", checkpoint}, true,
       "surgecast: " + std::regex_replace(checkpoint, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
           ": a checkpoint of a grid of 68 x 30 cells \\(IM x JM\\), but card.dat has 6 x 1"},
  };
  for (const Refusal& f : refusals) {
    ScratchDir d;
    fs::copy(f.in_tiny ? tiny.path() : done.path(), d.path(), fs::copy_options::recursive);
    f.change(d.path());
    const auto before = state_of(d.path());
    const RunResult r = run_with_threads(d.path(), f.args, 1);
    EXPECT_EQ(r.status, 1) << f.what;
    EXPECT_EQ(r.out, "") << f.what << ": a refused run prints no transcript";
    const auto err = lines_of(r.err);
    ASSERT_EQ(err.size(), 1u) << f.what << ": " << r.err;
    EXPECT_TRUE(std::regex_match(err[0], std::regex(f.message))) << f.what << ": " << err[0];
    EXPECT_TRUE(state_of(d.path()) == before) << f.what << ": a file changed";
  }
}

// The file's layout, worked by hand for a grid of 7 x 4 cells (arrays of
// 12 x 9), and every damage of it refused.
TEST(Checkpoints, LayoutAndEveryDamageRefused) {
  Model m = small_model(7, 4);
  m.p.KMAX = 50;
  for (int j = 1; j <= m.nj(); ++j)
    for (int i = 1; i <= m.ni(); ++i) {
      m.eta(i, j) = 0.25f * static_cast<float>(i) - static_cast<float>(j);
      m.flux_y(i, j) = static_cast<float>(i * 100 + j);
    }
  CheckpointData c = checkpoint_header(m, 37, 3);
  c.inputs = {{"card.dat", 123, std::string(64, 'a')}};
  c.files = {"output/out001.dat"};
  c.every = 10;
  const std::string b = checkpoint_bytes(c, m);
  const std::string build = checkpoint_build_id();
  // 8 magic + 4 version + 32 digest; build: 4 + its length; inputs: 4 + (4 + 8)
  // + 8 + (4 + 64); five i32 and the snapshot count: 24; files: 4 + 4 + 17;
  // the options' state: 4 + 0; grids: 4, then per grid 4 + name + 8 + 12 * 9 * 4 = 432 bytes of values.
  size_t names = 0;
  for (const char* n : {"eta", "flux_x", "flux_y", "bed_level", "t00", "t01", "t02", "t03", "t04", "t05", "dmax",
                        "Xmax"})
    names += std::strlen(n);
  const size_t expected = 44 + (4 + build.size()) + (4 + 12 + 8 + 68) + 24 + (4 + 21) + 4 + 4 + 12 * (4 + 8 + 432) + names;
  EXPECT_EQ(b.size(), expected);
  EXPECT_EQ(b.substr(0, 12), std::string("SURGECKP\x01\0\0\0", 12));
  const CheckpointData back = parse_checkpoint(b, "x");
  EXPECT_EQ(back.step, 37);
  EXPECT_EQ(back.snapshots, 3);
  EXPECT_EQ(back.every, 10);
  EXPECT_EQ(back.IM, 7);
  EXPECT_EQ(back.JM, 4);
  EXPECT_EQ(back.build, build);
  ASSERT_EQ(back.grids.size(), 12u);
  EXPECT_EQ(back.grids[0].name, "eta");
  EXPECT_EQ(back.value(back.grids[0], 5, 3), 0.25f * 5.0f - 3.0f);
  EXPECT_EQ(back.value(back.grids[2], 12, 9), 1209.0f);  // flux_y
  // The values of a grid lie at its offset, i fastest: (5, 3) of eta is
  // float 4 + 12 * 2.
  float v = 0;
  std::memcpy(&v, b.data() + back.grids[0].offset + 4 * (4 + 12 * 2), 4);
  EXPECT_EQ(v, 0.25f * 5.0f - 3.0f);
  // Written back, the same bytes.
  EXPECT_TRUE(checkpoint_bytes(back) == b);
  // Any single bit flipped, at every 7th byte, and every shorter file.
  for (size_t at = 0; at < b.size(); at += 7) {
    std::string f = b;
    f[at] = static_cast<char>(f[at] ^ (1 << (at % 8)));
    EXPECT_THROW(parse_checkpoint(f, "x"), Error) << "bit flipped at byte " << at;
  }
  for (size_t n = 0; n < b.size(); n += 5) EXPECT_THROW(parse_checkpoint(b.substr(0, n), "x"), Error) << n;
  try {
    parse_checkpoint(b.substr(0, b.size() - 1), "output/checkpoint.bin");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.file(), "output/checkpoint.bin");
  }
}

// A hot start carries the water (level and fluxes) and nothing else: the
// bed, the statistics and the step count are the run's own start.
TEST(Checkpoints, HotStartCarriesLevelsAndFluxesOnly) {
  Model from = small_model(9, 5, 4.0f);
  from.p.KMAX = 300;
  initial_state(from);
  for (int j = 1; j <= from.nj(); ++j)
    for (int i = 1; i <= from.ni(); ++i) {
      from.eta(i, j) = 0.01f * static_cast<float>(i + 3 * j);
      from.flux_x(i, j) = static_cast<float>(i) - 0.5f;
      from.flux_y(i, j) = static_cast<float>(j) + 0.5f;
      from.bed_level(i, j) = -7.0f;
      from.dmax(i, j) = 2.0f;
      from.arrival[3](i, j) = 12.0f;
    }
  ScratchDir d;
  write_text(d.path() / "spinup.bin", checkpoint_bytes(checkpoint_header(from, 250, 2), from));
  Model m = small_model(9, 5, 4.0f);
  m.p.KMAX = 80;
  initial_state(m);
  Checkpoints c;
  c.hot_start = (d.path() / "spinup.bin").string();
  std::vector<io::RunInput> inputs;
  c.inputs = &inputs;
  c.open(d.path());
  c.check_case(m);
  std::ostringstream transcript;
  io::Transcript out(transcript);
  int snapshots = -1;
  EXPECT_EQ(c.start(m, out, snapshots), 1);
  EXPECT_EQ(snapshots, 0);
  EXPECT_EQ(transcript.str(), "");
  EXPECT_EQ(c.resumed_from(), 0);
  for (int j = 1; j <= m.p.JM + 4; ++j)
    for (int i = 1; i <= m.p.IM + 4; ++i) {
      ASSERT_EQ(bits(m.eta(i, j)), bits(0.01f * static_cast<float>(i + 3 * j)));
      ASSERT_EQ(m.flux_x(i, j), static_cast<float>(i) - 0.5f);
      ASSERT_EQ(m.flux_y(i, j), static_cast<float>(j) + 0.5f);
      ASSERT_EQ(m.dmax(i, j), 0.0f);
      ASSERT_EQ(m.arrival[3](i, j), kNever);
    }
  EXPECT_EQ(m.bed_level(5, 4), -4.0f);  // its own bed
  // The total depth follows the new level: level 0.01 (5 + 12) = 0.17 on a
  // bed of -4 m.
  EXPECT_EQ(m.total_depth(5, 4), 0.01f * 17.0f + 4.0f);
}

// A member of a study stopped by SIGTERM (as a batch system stops a task
// at its time limit) is taken up by run --local from its checkpoint, and
// comes out as the base case's run.
TEST(Checkpoints, EnsembleMemberGoesOnFromItsCheckpoint) {
  const fs::path base = fs::path(SURGECAST_TEST_DATA) / "regression" / "small-bay";
  ScratchDir d;
  d.write("members.txt", "# name cross along dp speed\ncalm 0 0 0 1\n");
  RunResult p = run_program(SURGECAST_ENSEMBLE_EXE, d.path(), {"prepare", (base / "case").string(), "members.txt", "ens"});
  ASSERT_EQ(p.status, 0) << p.err;
  const fs::path member = d.path() / "ens" / "calm";
  Child child = start(member, {"--checkpoint-every", "1000"}, 1, "/dev/null");
  ASSERT_TRUE(child.wait_for_progress(15));
  ASSERT_EQ(child.stop(SIGTERM), 75);
  const int stopped_at = read_checkpoint(member / kCheckpointPath, "checkpoint").step;
  EXPECT_EQ(resume_problem(member), "");
  // A changed input: the checkpoint cannot be taken up, and a runner would
  // start the member afresh.
  const std::string track = read_text(member / "TyphoonTrack.dat");
  replace_once(member / "TyphoonTrack.dat", "\n", " \n");
  EXPECT_EQ(resume_problem(member), "output/checkpoint.bin: made from another TyphoonTrack.dat");
  write_text(member / "TyphoonTrack.dat", track);
  const RunResult r = run_program(SURGECAST_ENSEMBLE_EXE, d.path(), {"run", "ens", "--local"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(member / "surgecast.status"), "done\n");
  EXPECT_EQ(io::read_run_record(member).resumed_from, stopped_at);
  expect_same_run(base / "expected", read_text(base / "expected" / "stdout.txt"), member,
                  read_text(member / "transcript.txt"), "the member");
  // Done, the member needs its checkpoint no more: the runner removed it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(member / kCheckpointPath)));
}

// Every finished member's checkpoint goes (members of 4321 steps write one at
// step 2000 and keep it to the end). A link planted at its name leads
// nowhere: the run puts its checkpoint in place over the link, the runner
// removes that, and the file the link led to is untouched.
TEST(Checkpoints, AFinishedMembersCheckpointGoesALinkAtItsNameIsNotFollowed) {
  const fs::path base = fs::path(SURGECAST_TEST_DATA) / "regression" / "small-bay";
  ScratchDir d;
  d.write("members.txt", "calm 0 0 0 1\nfast 0 0 0 2\n");
  ASSERT_EQ(run_program(SURGECAST_ENSEMBLE_EXE, d.path(), {"prepare", (base / "case").string(), "members.txt", "ens"})
                .status,
            0);
  d.write("precious.bin", "not the member's\n");
  fs::create_symlink(d.path() / "precious.bin", d.path() / "ens" / "calm" / kCheckpointPath);
  const RunResult r = run_program(SURGECAST_ENSEMBLE_EXE, d.path(), {"run", "ens", "--local"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* m : {"calm", "fast"}) {
    EXPECT_EQ(read_text(d.path() / "ens" / m / "surgecast.status"), "done\n") << m;
    EXPECT_EQ(io::read_run_record(d.path() / "ens" / m).KMAX, 4321) << m;
    EXPECT_TRUE(io::read_run_record(d.path() / "ens" / m).lists(kCheckpointPath)) << m;
    EXPECT_FALSE(fs::exists(fs::symlink_status(d.path() / "ens" / m / kCheckpointPath))) << m;
  }
  EXPECT_EQ(d.read("precious.bin"), "not the member's\n");
}

// A checkpoint carries the build's link-time name, the one the program and
// its module share and surgecast-ensemble links too: the runner resumes a
// member's checkpoint of this build (in its own process it checks the
// checkpoint that surgecast will take), and one of another build of the same
// commit it leaves alone and runs the member from step 1.
TEST(Checkpoints, AMemberOfAnotherBuildsCheckpointIsRunFromStepOne) {
  const fs::path base = fs::path(SURGECAST_TEST_DATA) / "regression" / "small-bay";
  ScratchDir d;
  d.write("members.txt", "calm 0 0 0 1\n");
  ASSERT_EQ(run_program(SURGECAST_ENSEMBLE_EXE, d.path(), {"prepare", (base / "case").string(), "members.txt", "ens"})
                .status,
            0);
  const fs::path member = d.path() / "ens" / "calm";
  Child child = start(member, {"--checkpoint-every", "1000"}, 1, "/dev/null");
  ASSERT_TRUE(child.wait_for_progress(15));
  ASSERT_EQ(child.stop(SIGTERM), 75);
  CheckpointData c = read_checkpoint(member / kCheckpointPath, "checkpoint");
  // The name of this build, with its random part: not only version and commit.
  EXPECT_EQ(c.build, io::build_name());
  EXPECT_EQ(c.build, checkpoint_build_id());
  EXPECT_TRUE(std::regex_match(c.build, std::regex("surgecast " SURGECAST_VERSION
                                                   " \\(commit ([0-9a-f]+|unknown), build [0-9a-f]{32}\\)")))
      << c.build;
  c.build = other_build(c.build);
  write_text(member / kCheckpointPath, checkpoint_bytes(c));
  EXPECT_EQ(resume_problem(member), "output/checkpoint.bin: made by " + c.build);
  const RunResult r = run_program(SURGECAST_ENSEMBLE_EXE, d.path(), {"run", "ens", "--local"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(member / "surgecast.status"), "done\n");
  EXPECT_EQ(io::read_run_record(member).resumed_from, 0);  // from step 1
  expect_same_run(base / "expected", read_text(base / "expected" / "stdout.txt"), member,
                  read_text(member / "transcript.txt"), "the member");
}

// The Slurm task of a member, as the array script runs it: SIGTERM (the
// signal the script asks for before the time limit) stops the member with a
// checkpoint and requeues the task; the requeued task goes on from it.
TEST(Checkpoints, SlurmTaskStoppedBeforeItsLimitIsRequeuedAndGoesOn) {
  ScratchDir d;
  fs::create_directories(d.path() / "bin");
  d.write("bin/sbatch", "#!/bin/sh\necho 4242\n");
  d.write("bin/scontrol", "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/../scontrol.log\"\n");
  for (const char* f : {"bin/sbatch", "bin/scontrol"}) fs::permissions(d.path() / f, fs::perms::owner_all);
  d.write("members.txt", "calm 0 0 0 1\n");
  ASSERT_EQ(run_program(SURGECAST_ENSEMBLE_EXE, d.path(), {"prepare", kBay.string(), "members.txt", "ens"}).status, 0);
  const RunResult sub =
      run_program(SURGECAST_ENSEMBLE_EXE, d.path(), {"run", "ens", "--slurm"}, "PATH=\"$PWD/bin:$PATH\" ");
  ASSERT_EQ(sub.status, 0) << sub.err;
  const std::string script = read_text(d.path() / "ens" / "slurm-array.sh");
  EXPECT_NE(script.find("\n#SBATCH --signal=B:TERM@120\n"), std::string::npos);
  EXPECT_NE(script.find("\n#SBATCH --requeue\n"), std::string::npos);
  fs::path list;
  for (const auto& e : fs::directory_iterator(d.path() / "ens"))
    if (e.path().filename().string().rfind("slurm-tasks-", 0) == 0) list = e.path();
  ASSERT_FALSE(list.empty());
  const fs::path member = d.path() / "ens" / "calm";
  auto task = [&]() {
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("SLURM_ARRAY_TASK_ID", "0", 1);
      setenv("SLURM_JOB_ID", "4243", 1);
      setenv("OMP_NUM_THREADS", "1", 1);
      setenv("PATH", ((d.path() / "bin").string() + ":" + getenv("PATH")).c_str(), 1);
      if (!freopen("/dev/null", "w", stderr)) _exit(122);
      execl("/bin/sh", "sh", (d.path() / "ens" / "slurm-array.sh").c_str(), list.c_str(), SURGECAST_ENSEMBLE_EXE,
            static_cast<char*>(nullptr));
      _exit(121);
    }
    return pid;
  };
  auto wait_exit = [](pid_t pid) {
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  };
  const pid_t first = task();
  // Until the member has printed its third progress line.
  while (true) {
    const std::string t = fs::exists(member / "transcript.txt") ? read_text(member / "transcript.txt") : "";
    size_t lines = 0;
    for (size_t at = t.find(" Step="); at != std::string::npos; at = t.find(" Step=", at + 1)) ++lines;
    if (lines >= 3) break;
    ASSERT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "the task ended before the signal";
    usleep(2000);
  }
  kill(first, SIGTERM);
  EXPECT_EQ(wait_exit(first), 0);
  EXPECT_EQ(read_text(d.path() / "scontrol.log"), "requeue 4243\n");
  const int stopped_at = read_checkpoint(member / kCheckpointPath, "checkpoint").step;
  EXPECT_NE(read_text(member / "surgecast.status").find("stopped"), std::string::npos);
  // The requeued task.
  EXPECT_EQ(wait_exit(task()), 0);
  EXPECT_EQ(read_text(member / "surgecast.status"), "done\n");
  EXPECT_EQ(io::read_run_record(member).resumed_from, stopped_at);
  ScratchDir ref;
  copy_inputs(member, ref.path());
  const RunResult r = run_with_threads(ref.path(), {}, 1);
  ASSERT_EQ(r.status, 0);
  expect_same_run(ref.path(), r.out, member, read_text(member / "transcript.txt"), "the requeued member");
}

// With --place and --gauges: the gauges' rows so far travel in the
// checkpoint, and the resumed run's gauges.csv and tables are those of the
// run never stopped; a resume with other option files, or without them, is
// refused.
TEST(Checkpoints, GaugesAndPlacementResume) {
  const std::vector<std::string> options = {"--place", "place.txt", "--gauges", "gauges.txt", "--gauge-every", "7"};
  auto prepare = [&](const fs::path& dir) {
    copy_inputs(kCrossBay, dir);
    write_text(dir / "place.txt", "latitude = 35.2\nlongitude = 139.3\n");
    write_text(dir / "gauges.txt", "shore cell 20 12\nbay cell 40 25\n");
  };
  ScratchDir ref;
  prepare(ref.path());
  const RunResult whole = run_with_threads(ref.path(), options, 1);
  ASSERT_EQ(whole.status, 0) << whole.err;
  ScratchDir d;
  prepare(d.path());
  std::vector<std::string> args = options;
  args.insert(args.end(), {"--checkpoint-every", "500"});
  Child child = start(d.path(), args, 1, "/dev/null");
  ASSERT_TRUE(child.wait_for_progress(11));
  EXPECT_EQ(child.stop(SIGKILL), 128 + SIGKILL);
  {
    const auto before = state_of(d.path());
    const RunResult without = run_with_threads(d.path(), {"--resume"}, 1);
    EXPECT_EQ(without.status, 1);
    EXPECT_EQ(non_warning_lines(without.err),
              std::vector<std::string>{"surgecast: output/checkpoint.bin: made with --place place.txt; refusing to "
                                       "resume without it"});
    write_text(d.path() / "gauges2.txt", "shore cell 20 12\n");
    std::vector<std::string> other = options;
    other[3] = "gauges2.txt";
    other.push_back("--resume");
    const RunResult changed = run_with_threads(d.path(), other, 1);
    EXPECT_EQ(changed.status, 1);
    ASSERT_EQ(non_warning_lines(changed.err).size(), 1u) << changed.err;
    EXPECT_NE(changed.err.find("made with --gauge-every 7 --gauges gauges.txt; refusing to resume without it"),
              std::string::npos)
        << changed.err;
    fs::remove(d.path() / "gauges2.txt");
    EXPECT_TRUE(state_of(d.path()) == before);
  }
  args = options;
  args.push_back("--resume");
  const RunResult r = run_with_threads(d.path(), args, 1);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GT(io::read_run_record(d.path()).resumed_from, 0);
  expect_same_run(ref.path(), whole.out, d.path(), r.out, "--place and --gauges");
  EXPECT_GT(lines_of(read_text(d.path() / "output" / "gauges.csv")).size(), 300u);
}

// A run hot-started from the last checkpoint of another: it runs its own
// steps from step 1 (its transcript is that of a plain run), from the other
// run's water, so its levels are not those of a start from rest; the record
// names the file.
TEST(Checkpoints, HotStartRunsFromStepOneOnTheOtherRunsWater) {
  const fs::path expected = kCrossBay / "expected";
  ScratchDir spinup, d;
  copy_inputs(kCrossBay, spinup.path());
  copy_inputs(kCrossBay, d.path());
  ASSERT_EQ(run_with_threads(spinup.path(), {"--checkpoint-every", "2459"}, 1).status, 0);
  const fs::path from = spinup.path() / kCheckpointPath;
  EXPECT_EQ(read_checkpoint(from, "checkpoint").step, 2459);
  const RunResult r = run_with_threads(d.path(), {"--hot-start", from.string()}, 1);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == read_text(expected / "stdout.txt"));
  EXPECT_FALSE(fs::exists(d.path() / kCheckpointPath));
  EXPECT_NE(read_text(d.path() / "output" / "out001.dat"), read_text(expected / "output" / "out001.dat"));
  const io::RunRecord rec = io::read_run_record(d.path());
  EXPECT_EQ(rec.hot_start, from.string());
  EXPECT_EQ(rec.resumed_from, 0);
}

}  // namespace
}  // namespace surgecast
