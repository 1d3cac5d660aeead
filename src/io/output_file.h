#pragma once
// Crash-safe output: a file is written to a dot-named temporary beside it
// (".NAME.partial-PID"), flushed and closed, and then renamed over NAME, so a
// run killed at any moment leaves NAME either as it was or complete.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace surgecast::io {

class StagedFile {
 public:
  // `display` is the name used in error messages (e.g. "output/out001.dat").
  StagedFile(std::filesystem::path target, std::string display);
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  StagedFile(StagedFile&& o) noexcept;
  ~StagedFile();  // removes the temporary if never committed

  // Writes the whole contents to the temporary and closes it.
  void write(const std::string& contents);
  // Or piece by piece: create the temporary, append, close.
  void create();
  void append(std::string_view data);
  void close();
  // Renames the temporary over the target.
  void commit();

  const std::filesystem::path& temp_path() const { return temp_; }

 private:
  std::filesystem::path target_, temp_;
  std::string display_;
  bool pending_ = false;
  int fd_ = -1;
};

// Writes one file through a StagedFile.
void write_file(const std::filesystem::path& target, const std::string& display, const std::string& contents);

// Writes several files and renames them only when all are complete: creates
// every temporary first, lets `fill(n, file)` append file n's contents, then
// closes and renames them all.
void write_files_together(const std::vector<std::filesystem::path>& targets, const std::vector<std::string>& displays,
                          const std::function<void(size_t, StagedFile&)>& fill);
void write_files_together(const std::vector<std::filesystem::path>& targets, const std::vector<std::string>& displays,
                          const std::vector<std::string>& contents);

// Removes temporaries that an earlier run of this program with the given pid
// pattern left in `dir` (those of processes that no longer exist).
void remove_stale_partials(const std::filesystem::path& dir);

}  // namespace surgecast::io
