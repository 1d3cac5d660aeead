#pragma once
// Crash-safe output: a file is written to a dot-named temporary beside it
// (".NAME.partial-" and 16 random hex digits, created exclusively and never
// through a symlink), flushed to the disk and closed, and then renamed over
// NAME, and the directory is flushed after the rename. A run killed at any
// moment, or a power cut, leaves NAME either as it was or complete.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;

namespace surgecast::io {

// `digits` hex digits of the system's random numbers, which no other process
// can predict or share; `what` names their use in the error when there are none.
std::string random_hex(size_t digits, const std::string& what);

// A file as it was put in place: its name in messages (and in the run
// record), its size and its SHA-256 (64 lower-case hex digits).
struct FileDigest {
  std::string display;
  std::uintmax_t size = 0;
  std::string sha256;
};

class StagedFile {
 public:
  // `display` is the name used in error messages (e.g. "output/out001.dat").
  StagedFile(std::filesystem::path target, std::string display);
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  StagedFile(StagedFile&& o) noexcept;
  ~StagedFile();  // removes the temporary if never committed

  // Writes the whole contents to the temporary, flushes and closes it.
  void write(const std::string& contents);
  // Or piece by piece: create the temporary, append, close. `sync` false
  // leaves the flush to the disk to the caller (see DeferredCommits).
  // What digest() will give: the bytes appended hashed on their way, the
  // file read back by close() through the descriptor that wrote it (for
  // pieces written with write_at), or nothing (files written often and never
  // hashed: snapshots, checkpoints).
  enum class Digest { kAppended, kReadBack, kNone };
  void create(Digest digest = Digest::kAppended);
  void append(std::string_view data);
  // Or in pieces at their places (pieces of different threads may be written
  // at once).
  // (Pieces at their places make digest() read the file back.)
  void write_at(std::string_view data, std::uint64_t offset) const;
  void close(bool sync = true);
  // Renames the temporary over the target (replacing whatever has the name,
  // a symlink included; nothing is opened through the name).
  void commit();

  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temp_path() const { return temp_; }
  const std::string& display() const { return display_; }
  // The size and SHA-256 of what was written, once closed (see Digest;
  // throws when there is none).
  FileDigest digest() const;

 private:
  std::filesystem::path target_, temp_;
  std::string display_;
  bool pending_ = false;
  int fd_ = -1;
  // The digest of the bytes appended in order (none once write_at is used).
  evp_md_ctx_st* sha_ = nullptr;
  std::uint64_t appended_ = 0;
  mutable std::atomic<bool> in_order_{true};  // write_at may be called from several threads at once
  Digest digest_kind_ = Digest::kAppended;
  FileDigest digest_;  // set by close()
};

// Writes one file through a StagedFile, then flushes its directory.
void write_file(const std::filesystem::path& target, const std::string& display, const std::string& contents);

// A file that a library writes by name (GDAL, NetCDF): a private directory
// (mode 0700, created exclusively beside the target as ".NAME.partial-" and 16
// random hex digits) that only this process can put anything into, and the
// name path() inside it, which does not exist yet: the library creates it
// (exclusively, when it can). commit() flushes the file to the disk, renames
// it over the target and removes the directory.
class NamedTemp {
 public:
  NamedTemp(std::filesystem::path target, std::string display);
  NamedTemp(const NamedTemp&) = delete;
  NamedTemp& operator=(const NamedTemp&) = delete;
  NamedTemp(NamedTemp&& o) noexcept;
  ~NamedTemp();  // removes the file and the directory if never committed

  const std::filesystem::path& path() const { return file_; }
  const std::filesystem::path& target() const { return target_; }
  const std::string& display() const { return display_; }
  // The file must be a regular file of this process's making, closed. Its
  // size and SHA-256 are taken from the descriptor that flushes it.
  void commit();
  // After commit().
  const FileDigest& digest() const { return digest_; }

 private:
  std::filesystem::path target_, dir_, file_;
  std::string display_;
  FileDigest digest_;
};

// The files of a run that are put in place together: each is complete (and
// on the disk) in its temporary when added; commit() checks and keeps every
// destination (the old file under a hard-linked ".NAME.old-" name), renames
// them all, and on a failure puts the earlier ones back. A process killed
// between the renames leaves the kept names, which remove_stale_partials puts
// back. The kept names are removed once every file is in place.
class OutputSet {
 public:
  OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;
  ~OutputSet();
  void add(StagedFile file);  // closed
  void add(NamedTemp file);   // closed by its library
  void commit();
  // The display names, in the order added.
  std::vector<std::string> displays() const;
  // After commit(): the size and SHA-256 of each file, in the order added.
  std::vector<FileDigest> digests() const;

 private:
  struct Entry;
  std::vector<std::unique_ptr<Entry>> entries_;
};

// Writes several files as one set: creates every temporary first, lets
// `fill(n, file)` append file n's contents, flushes and closes them all, then
// renames them. Every destination is checked before the first rename (and the
// old files are kept as hard links), so that a failure in the middle puts the
// earlier ones back: the set on disk is always either the old one or the new.
void write_files_together(const std::vector<std::filesystem::path>& targets, const std::vector<std::string>& displays,
                          const std::function<void(size_t, StagedFile&)>& fill);
void write_files_together(const std::vector<std::filesystem::path>& targets, const std::vector<std::string>& displays,
                          const std::vector<std::string>& contents);

// Files written often (the snapshots): each is complete in its temporary, and
// the renames are done in batches, so that one flush to the disk and one of
// the directory serve many files. `committed(display)` is called after each
// rename, in order.
class DeferredCommits {
 public:
  explicit DeferredCommits(std::function<void(const std::string&)> committed = {});
  DeferredCommits(const DeferredCommits&) = delete;
  DeferredCommits& operator=(const DeferredCommits&) = delete;
  // Renames what is pending, errors swallowed (a run that is failing).
  ~DeferredCommits();

  // Writes `contents` to a temporary of `target` and queues its rename;
  // renames the queue at once when the last flush is a second old, else
  // with a later file or at flush().
  void write(const std::filesystem::path& target, const std::string& display, const std::string& contents);
  // Flushes the pending files to the disk, renames them, flushes their directories.
  void flush();

 private:
  std::function<void(const std::string&)> committed_;
  std::vector<StagedFile> files_;
  std::chrono::steady_clock::time_point last_flush_{};
};

// Flushes a directory's entries to the disk (after renames into it).
void sync_directory(const std::filesystem::path& dir);

// Removes the temporaries that a run of this program left in `dir` when it
// was killed (and the private directories of NamedTemp, with what is in
// them). The kept old files of a set it was replacing are put back when
// `restore_kept` (the run that replaced them did not complete: the old set is
// the last complete one), and removed otherwise; the kept name goes either
// way. Call it holding the lock of `dir`: then no other run can own them.
// Only regular files (and the private directories) with the names given here
// are touched.
void remove_stale_partials(const std::filesystem::path& dir, bool restore_kept = true);

}  // namespace surgecast::io
