// The run record output/run.json: its reader refuses anything but a whole,
// well-formed record, and a run writes it last, as it ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "io/error.h"
#include "io/run_record.h"
#include "test_util.h"

namespace surgecast {
namespace {
using namespace test;

io::RunRecord sample() {
  io::RunRecord r;
  r.version = "0.1.0";
  r.commit = "unknown";
  r.started = "2026-12-20T10:00:00Z";
  r.ended = "2026-12-20T10:01:00Z";
  r.status = io::kRunCompleted;
  r.inputs = {{"card.dat", 235, std::string(64, 'a')}};
  r.KMAX = 4321;
  r.KOUT = 180;
  r.threads = 2;
  r.files = {"output/out001.dat", "tempE.dat", "output/time.csv"};
  return r;
}

// A result listed with its size and SHA-256 is checked by content: one byte
// changed (the size and the time kept, as touch -r leaves them) is refused by
// name, a copy with new times passes; a record without hashes (of an earlier
// version) still reads, its files checked by name alone.
TEST(RunRecord, ResultsAreTiedToTheirRecordByContent) {
  ScratchDir d;
  fs::create_directories(d.path() / "output");
  d.write("output/dmax.csv", " x,y,dmax\n1.0,2.0,   0.7\n");
  const std::string text = d.read("output/dmax.csv");
  io::RunRecord r = sample();
  r.files.push_back("output/dmax.csv");
  r.files_elsewhere = {"/abs/rasters/max_depth.tif"};
  r.results = {{"output/dmax.csv", text.size(), io::sha256_hex(text)},
               {"/abs/rasters/max_depth.tif", 9, std::string(64, 'b')}};
  const std::string json = io::run_record_text(r);
  EXPECT_NE(json.find("\"results\": ["), std::string::npos);
  const io::RunRecord back = io::parse_run_record(json);
  ASSERT_EQ(back.results.size(), 2u);
  EXPECT_EQ(back.results[1].name, "/abs/rasters/max_depth.tif");
  EXPECT_EQ(back.results[0].size, text.size());
  EXPECT_EQ(io::read_recorded_result(d.path(), back, "output/dmax.csv", 1 << 20), text);
  // Without hashes: no "results" in the text, and any bytes pass.
  io::RunRecord old = r;
  old.results.clear();
  EXPECT_EQ(io::run_record_text(old).find("results"), std::string::npos);
  const fs::path f = d.path() / "output" / "dmax.csv";
  const auto t = fs::last_write_time(f);
  d.write("output/dmax.csv", " x,y,dmax\n1.0,2.0,   9.7\n");  // the same size
  fs::last_write_time(f, t);
  const io::RunRecord old_back = io::parse_run_record(io::run_record_text(old));
  EXPECT_NO_THROW(io::check_recorded_file(d.path(), old_back, "output/dmax.csv"));
  EXPECT_NO_THROW(io::read_recorded_result(d.path(), old_back, "output/dmax.csv", 1 << 20));
  // With them: the same size passes the cheap check, not the content one.
  EXPECT_NO_THROW(io::check_recorded_file(d.path(), back, "output/dmax.csv"));
  try {
    io::read_recorded_result(d.path(), back, "output/dmax.csv", 1 << 20, "case");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "case/output/dmax.csv: changed since the run on record in case/output/run.json "
                                     "wrote it (its content differs); it is not that run's result");
  }
  d.write("output/dmax.csv", text + "\n");  // one byte longer
  EXPECT_THROW(io::check_recorded_file(d.path(), back, "output/dmax.csv"), Error);
  // A bad hash in the record is a bad record.
  std::string bad = json;
  bad.replace(bad.find(std::string(64, 'b')), 64, std::string(63, 'b'));
  EXPECT_THROW(io::parse_run_record(bad), Error);
}

TEST(RunRecord, TextReadsBackAsWritten) {
  const io::RunRecord r = sample();
  const io::RunRecord back = io::parse_run_record(io::run_record_text(r));
  EXPECT_EQ(back.format, "surgecast-run/1");
  EXPECT_EQ(back.program, "surgecast");
  EXPECT_EQ(back.started, r.started);
  EXPECT_EQ(back.status, "completed");
  ASSERT_EQ(back.inputs.size(), 1u);
  EXPECT_EQ(back.inputs[0].size, 235u);
  EXPECT_EQ(back.KMAX, 4321);
  EXPECT_EQ(back.threads, 2);
  EXPECT_EQ(back.files, r.files);
  // A placed run's storm: the latitude it turned at and |f|/2 there; a
  // record without them has no "storm".
  EXPECT_EQ(io::run_record_text(r).find("storm"), std::string::npos);
  EXPECT_TRUE(std::isnan(back.storm_latitude));
  EXPECT_TRUE(std::isnan(back.half_coriolis));
  io::RunRecord placed = r;
  placed.placed = true;
  placed.storm_latitude = -14.6;
  placed.half_coriolis = static_cast<double>(1.8381190e-5f);
  const io::RunRecord placed_back = io::parse_run_record(io::run_record_text(placed));
  EXPECT_EQ(placed_back.storm_latitude, -14.6);
  EXPECT_EQ(placed_back.half_coriolis, static_cast<double>(1.8381190e-5f));
  // A run of no steps has KMAX below 1.
  io::RunRecord none = r;
  none.KMAX = -3;
  EXPECT_EQ(io::parse_run_record(io::run_record_text(none)).KMAX, -3);
}

// A placed run's record says where the grid lies, and reads back as written.
TEST(RunRecord, PlacementReadsBackAsWritten) {
  io::RunRecord r = sample();
  r.placed = true;
  r.placement = {"EPSG:32651", 1615081.1420415232, 279163.93198871205, 250.0, 90.0};
  const io::RunRecord back = io::parse_run_record(io::run_record_text(r));
  EXPECT_TRUE(back.placed);
  EXPECT_EQ(back.placement.crs, "EPSG:32651");
  EXPECT_EQ(back.placement.north, 1615081.1420415232);
  EXPECT_EQ(back.placement.east, 279163.93198871205);
  EXPECT_EQ(back.placement.step_i, 250.0);
  EXPECT_EQ(back.placement.step_j, 90.0);
  EXPECT_EQ(io::run_record_text(sample()).find("placement"), std::string::npos);  // an unplaced run has none
}

TEST(RunRecord, ReaderRefusesBrokenRecords) {
  const std::string good = io::run_record_text(sample());
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  const struct {
    std::string text, expected;
  } cases[] = {
      {"", "not JSON"},
      {good.substr(0, good.size() / 2), "not JSON"},  // cut off while written by hand
      {"[1, 2]", "expected a JSON object"},
      {with("\"surgecast-run/1\"", "\"surgecast-run/2\""), "the format is \"surgecast-run/2\""},
      {with("\"status\": \"completed\"", "\"status\": \"done\""), "expected completed, failed or stopped"},
      {with("\"status\": \"completed\",", ""), "\"status\" is missing"},
      {with("\"KMAX\": 4321", "\"KMAX\": \"4321\""), "\"KMAX\" must be a whole number"},
      {with("\"KOUT\": 180", "\"KOUT\": -1"), "\"KOUT\" must be a whole number of at least 0"},
      {with("\"threads\": 2", "\"threads\": 2.5"), "\"threads\" must be a whole number"},
      {with("\"frame\": \"fixed\"", "\"frame\": \"placed\", \"storm\": 14.6"), "\"storm\" must be an object"},
      {with("\"frame\": \"fixed\"", "\"frame\": \"placed\", \"storm\": {\"latitude\": \"14.6\", \"half_coriolis\": 0}"),
       "storm: the field \"latitude\" must be a number"},
      {with("\"frame\": \"fixed\"", "\"frame\": \"placed\", \"storm\": {\"latitude\": 14.6}"),
       "storm: the field \"half_coriolis\" must be a number"},
      {with("\"size\": 235", "\"size\": -235"), "input 1: the field \"size\""},
      {with(std::string(64, 'a'), std::string(63, 'a')), "\"sha256\" must be 64 lower-case hex digits"},
      {with("\"output/time.csv\"", "\"../elsewhere/time.csv\""), "file 3 is not a name inside the case directory"},
      {with("\"output/time.csv\"", "\"/etc/passwd\""), "file 3 is not a name inside the case directory"},
      {with("\"output/time.csv\"", "3"), "file 3 must be a string"},
      // Where a placed run put its grid.
      {with("\"frame\": \"fixed\"", "\"frame\": \"placed\", \"placement\": {\"crs\": \"EPSG:32651\", \"northing_m\": "
                                    "1615000, \"easting_m\": 280000, \"step_i_m\": -100, \"step_j_m\": 80}"),
       "placement: the field \"step_i_m\" is out of range"},
      {with("\"frame\": \"fixed\"", "\"frame\": \"placed\", \"placement\": {\"northing_m\": 0}"),
       "placement: the field \"crs\" is missing"},
  };
  for (const auto& c : cases) {
    try {
      io::parse_run_record(c.text, "output/run.json");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const Error& e) {
      EXPECT_EQ(e.file(), "output/run.json");
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

TEST(RunRecord, Sha256OfKnownTexts) {
  // The test vectors of the SHA-256 standard.
  EXPECT_EQ(io::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(io::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(RunRecord, ListedFilesExistAndInputsAreComparedByContent) {
  ScratchDir d;
  fs::create_directories(d.path() / "output");
  d.write("output/time.csv", "x\n");
  d.write("card.dat", "card\n");
  io::RunRecord r = sample();
  r.inputs = {{"card.dat", 5, io::sha256_hex("card\n")}};
  io::write_run_record(d.path(), r);
  const io::RunRecord back = io::read_run_record(d.path());
  EXPECT_NO_THROW(io::check_recorded_file(d.path(), back, "output/time.csv"));
  // Not listed.
  d.write("output/dmax.csv", "x\n");
  EXPECT_THROW(io::check_recorded_file(d.path(), back, "output/dmax.csv"), Error);
  // Listed, missing.
  EXPECT_THROW(io::check_recorded_file(d.path(), back, "tempE.dat"), Error);
  // Newer than the record: times decide nothing.
  fs::last_write_time(d.path() / "output/time.csv",
                      fs::last_write_time(d.path() / "output/run.json") + std::chrono::seconds(5));
  EXPECT_NO_THROW(io::check_recorded_file(d.path(), back, "output/time.csv"));
  const struct {
    const char* what;
    const char* card;  // nullptr: removed
    const char* says;  // nullptr: unchanged
  } cases[] = {
      {"as the run read it", "card\n", nullptr},
      {"one byte changed, the same size", "cart\n", "card.dat: changed since the run on record in output/run.json read it"},
      {"longer", "card\n\n", "card.dat: changed since the run on record"},
      {"removed", nullptr, "card.dat: an input of the run on record in output/run.json, now unreadable: file not found"},
  };
  for (const auto& c : cases) {
    const auto t = fs::last_write_time(d.path() / "output/run.json") - std::chrono::seconds(60);
    fs::remove(d.path() / "card.dat");
    if (c.card) {
      d.write("card.dat", c.card);
      fs::last_write_time(d.path() / "card.dat", t);  // older than the record, as touch -r leaves it
    }
    try {
      io::check_inputs_unchanged(d.path(), back);
      EXPECT_EQ(c.says, nullptr) << c.what;
    } catch (const Error& e) {
      ASSERT_NE(c.says, nullptr) << c.what << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.what << ": " << e.what();
    }
  }
  // No record at all.
  fs::remove(d.path() / "output/run.json");
  EXPECT_THROW(io::read_run_record(d.path()), Error);
}

TEST(RunRecord, CompletedRunRecordsItsInputsAndFiles) {
  ScratchDir d;
  // 60 minutes at 2 s: KMAX = 1801, snapshots every 400 steps (4), tempE.dat
  // at steps 500, 1000, 1500.
  small_bay(12, 8, 0.8f, 1.0f, 400).write_to(d);
  // A snapshot of an earlier, longer run stays, but is not this run's.
  d.write("output/out007.dat", "earlier\n");
  RunResult r = run_surgecast(d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const io::RunRecord rec = io::read_run_record(d.path());
  EXPECT_EQ(rec.status, "completed");
  EXPECT_EQ(rec.message, "");
  EXPECT_EQ(rec.version, SURGECAST_VERSION);
  EXPECT_EQ(rec.KMAX, 1801);
  EXPECT_EQ(rec.KOUT, 400);
  EXPECT_GE(rec.threads, 1);
  EXPECT_EQ(rec.started.size(), 20u);
  EXPECT_LE(rec.started, rec.ended);
  const char* names[] = {"card.dat", "map.dat", "depth.txt", "TyphoonTrack.dat", "e_mon.out"};
  ASSERT_EQ(rec.inputs.size(), 5u);
  for (size_t n = 0; n < 5; ++n) {
    const std::string text = d.read(names[n]);
    EXPECT_EQ(rec.inputs[n].name, names[n]);
    EXPECT_EQ(rec.inputs[n].size, text.size());
    EXPECT_EQ(rec.inputs[n].sha256, io::sha256_hex(text));
  }
  std::vector<std::string> expected = {"output/out001.dat", "tempE.dat", "output/out002.dat", "output/out003.dat",
                                       "output/out004.dat", "output/time.csv", "output/dmax.csv", "output/Xmax.csv"};
  EXPECT_EQ(rec.files, expected);
  for (const auto& f : rec.files) EXPECT_NO_THROW(io::check_recorded_file(d.path(), rec, f)) << f;
  // The end-of-run set with its sizes and hashes (the snapshots and tempE.dat
  // without), each that of the file in place.
  ASSERT_EQ(rec.results.size(), 3u);
  for (size_t n = 0; n < 3; ++n) {
    const std::string name = expected[5 + n], text = d.read(name);
    EXPECT_EQ(rec.results[n].name, name);
    EXPECT_EQ(rec.results[n].size, text.size());
    EXPECT_EQ(rec.results[n].sha256, io::sha256_hex(text));
    EXPECT_EQ(io::read_recorded_result(d.path(), rec, name, 1 << 20), text);
  }
  EXPECT_EQ(rec.result("output/out004.dat"), nullptr);
  EXPECT_EQ(d.read("output/out007.dat"), "earlier\n");  // never deleted
  EXPECT_FALSE(rec.lists("output/out007.dat"));
}

TEST(RunRecord, FailedRunRecordsHowItStopped) {
  ScratchDir d;
  small_bay(12, 8, 0.8f, 1.0f, 400).write_to(d);
  // The second snapshot cannot replace a directory of its name.
  fs::create_directories(d.path() / "output" / "out002.dat");
  RunResult r = run_surgecast(d.path());
  ASSERT_NE(r.status, 0);
  const io::RunRecord rec = io::read_run_record(d.path());
  EXPECT_EQ(rec.status, "failed");
  EXPECT_EQ("surgecast: " + rec.message + "\n", without_frame_warning(r.err));
  EXPECT_NE(rec.message.find("output/out002.dat"), std::string::npos) << rec.message;
  // out001.dat at step 400, tempE.dat at 500, then the failure at 800.
  EXPECT_EQ(rec.files, (std::vector<std::string>{"output/out001.dat", "tempE.dat"}));
}

TEST(RunRecord, RunStoppedBySignalSaysSo) {
  ScratchDir d;
  // Long enough to be running when the signal comes: KMAX = 180001.
  small_bay(12, 8, 0.8f, 100.0f, 1000).write_to(d);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(d.path().c_str()) != 0) _exit(120);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl(SURGECAST_EXE, SURGECAST_EXE, static_cast<char*>(nullptr));
    _exit(121);
  }
  // Once the first snapshot is in place the run is in its loop (of 180001
  // steps: the signal comes long before its end).
  int st = 0;
  bool ended = false;
  while (!fs::exists(d.path() / "output" / "out001.dat") && !ended) {
    ended = waitpid(pid, &st, WNOHANG) == pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(ended) << "the run ended before its first snapshot";
  kill(pid, SIGTERM);
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 128 + SIGTERM);
  const io::RunRecord rec = io::read_run_record(d.path());
  EXPECT_EQ(rec.status, "stopped");
  EXPECT_NE(rec.message.find("stopped by a signal"), std::string::npos) << rec.message;
  EXPECT_TRUE(rec.lists("output/out001.dat"));
  EXPECT_FALSE(rec.lists("output/time.csv"));
}

TEST(RunRecord, RunFailingBeforeItsLoopKeepsTheEarlierRecord) {
  ScratchDir d;
  small_bay(12, 8, 0.8f, 1.0f, 400).write_to(d);
  ASSERT_EQ(run_surgecast(d.path()).status, 0);
  const std::string before = d.read("output/run.json");
  d.write("map.dat", "");
  RunResult r = run_surgecast(d.path());
  ASSERT_NE(r.status, 0);
  EXPECT_EQ(d.read("output/run.json"), before);
}

}  // namespace
}  // namespace surgecast
