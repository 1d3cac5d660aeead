#pragma once
// Checkpoints: the whole state a later step of the time loop depends on, in
// one file (output/checkpoint.bin), so that a run stopped or killed can go
// on where it was (--resume) and give the files and the transcript of a run
// never stopped, and a run can start from another run's water (--hot-start).
//
// Layout (little-endian; str = u32 length and the bytes):
//   magic "SURGECKP", u32 format version, 32 bytes SHA-256 of everything
//   after them, then the header: str build, u32 n and n inputs (str name,
//   u64 size, str sha256 hex), i32 step, KMAX, IM, JM, checkpoint interval;
//   then the payload: i32 snapshots written, u32 n and n output names
//   written so far, str the state of the options (the gauges' rows so far),
//   u32 n and n grids (str name, i32 ni, i32 nj, ni nj f32,
//   i fastest).
//
// What a step carries to the next and the file holds: the level, both
// fluxes, the bed, the flood statistics, the step number, the snapshot
// count, the files written. The rest follows from these and the inputs and
// is recomputed exactly: the previous level (continuity hands the level
// over), the total depth, the held typhoon forcing and open-edge level
// (recomputed for the time of the last refresh), the ramp, the segments.
// Nothing else is carried: a sweep writes every face of its new flux before
// anything reads it, and the bed window sets the bed change of each step
// that reads it (it is 0 in the others).
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "io/output_file.h"
#include "io/run_record.h"
#include "io/transcript.h"
#include "state/model.h"

namespace surgecast {

inline constexpr const char* kCheckpointPath = "output/checkpoint.bin";  // in the case directory
inline constexpr std::uint32_t kCheckpointFormat = 1;

// The build a checkpoint belongs to: a resume refuses a checkpoint of
// another. It is the build's name made at link time (io::build_name), so a
// checkpoint of another build of the same commit is refused too; every
// program that checks checkpoints (surgecast, surgecast-ensemble) links the
// one name of its build.
std::string checkpoint_build_id();

// A grid in a checkpoint: its values are ni nj floats at `offset` of the
// file's bytes.
struct CheckpointGrid {
  std::string name;
  int ni = 0, nj = 0;
  size_t offset = 0;
};

struct CheckpointData {
  std::uint32_t format = kCheckpointFormat;
  std::string build;
  std::vector<io::RunInput> inputs;
  int step = 0, KMAX = 0, IM = 0, JM = 0, every = 0;
  int snapshots = 0;
  std::vector<std::string> files;
  std::string extras;
  std::vector<CheckpointGrid> grids;
  std::string bytes;  // the whole file, when read

  const CheckpointGrid* grid(const std::string& name) const;
  // Value (i, j) of a grid, 1-based.
  float value(const CheckpointGrid& g, int i, int j) const;
};

// The header of a checkpoint of model `m` after step k.
CheckpointData checkpoint_header(const Model& m, int k, int snapshots);
// The file's bytes: of the header and the grids of `m`, or of a checkpoint
// read (its grids from its bytes). parse throws Error naming `display` when
// the bytes are not a checkpoint, of another format, truncated or damaged.
std::string checkpoint_bytes(const CheckpointData& header, const Model& m);
std::string checkpoint_bytes(const CheckpointData& read);
CheckpointData parse_checkpoint(std::string bytes, const std::string& display);
// Reads and parses `path` (the regular-file and size checks of every input).
CheckpointData read_checkpoint(const std::filesystem::path& path, const std::string& display);
// Writes the checkpoint of the header and the grids of `m` to `target`
// through the one writer, a piece at a time (no copy of the grids in memory).
void write_checkpoint(const CheckpointData& header, const Model& m, const std::filesystem::path& target,
                      const std::string& display);

// Empty when the checkpoint of the case in `dir` can be resumed: whole, of
// this build, and made from the inputs now there; else why not (a runner of
// many cases starts those afresh).
std::string resume_problem(const std::filesystem::path& dir);

// The run option a checkpoint cannot go on with, or "": a checkpoint does not
// carry what --rasters and --tables-csv accumulate over a run.
std::string option_checkpoints_exclude(bool rasters, bool tables_csv);

// What the run does with checkpoints: given to the time loop (CalHooks).
class Checkpoints {
 public:
  // Steps between checkpoints (0: only when asked by a signal).
  int every = 0;
  // Set by SIGUSR1: write one after the current step, and go on.
  volatile std::sig_atomic_t* request = nullptr;
  // --resume: continue from the case's checkpoint. --hot-start FILE: start
  // from the levels and fluxes of another run's checkpoint.
  bool resume = false;
  std::string hot_start;
  // The run's inputs and the files it has written, as its record keeps them.
  std::vector<io::RunInput>* inputs = nullptr;
  std::vector<std::string>* files = nullptr;
  // The files the options read (named with the options), checked like the
  // inputs; what the options have accumulated, and its restoring.
  std::vector<io::RunInput> option_inputs;
  std::function<std::string()> extras_state;
  std::function<void(const std::string&)> resume_extras;

  bool active() const { return every > 0 || resume || !hot_start.empty() || request != nullptr; }
  // Before the inputs are read: reads and checks the checkpoint to start
  // from, if any. Throws Error naming it and why.
  void open(const std::filesystem::path& dir);
  // After the inputs are read: a resume refuses a checkpoint made from other
  // inputs or by another build, a hot start one of another grid.
  void check_case(const Model& m) const;
  // At the start of the loop (initial state set, KMAX known): puts the state
  // of the checkpoint in place and repeats the transcript of the steps
  // before it. Returns the first step to compute; sets `snapshots`.
  int start(Model& m, io::Transcript& out, int& snapshots);
  // After step k: writes a checkpoint when it is due, asked for, or the run
  // stops by SIGTERM (`stop_signal`), once the snapshots are in place and
  // `complete` (when set) has made the state of step k whole.
  void after_step(const Model& m, const std::filesystem::path& dir, int k, int snapshots, int stop_signal,
                  io::DeferredCommits& snapshot_files, const std::function<void(const std::string&)>& wrote,
                  const std::function<void()>& complete = {});

  // The step a resume started from (0: none), the step of a checkpoint
  // written because of SIGTERM (0: none).
  int resumed_from() const { return resumed_from_; }
  int stopped_at() const { return stopped_at_; }

 private:
  std::vector<io::RunInput> all_inputs() const;
  std::optional<CheckpointData> from_;
  std::string from_display_;
  int resumed_from_ = 0, stopped_at_ = 0;
};

}  // namespace surgecast
