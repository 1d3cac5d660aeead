#pragma once
// Helpers shared by the tests: scratch case directories, running the real
// executable, and small models built in memory.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/driver.h"
#include "input/readers.h"
#include "state/model.h"

namespace surgecast::test {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary);
  out << s;
}

inline std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  std::string l;
  while (std::getline(in, l)) v.push_back(l);
  return v;
}

// The lines of a program's stderr other than its warnings about the case.
inline std::vector<std::string> non_warning_lines(const std::string& err) {
  std::vector<std::string> v;
  for (const auto& l : lines_of(err))
    if (l.find(": warning: ") == std::string::npos) v.push_back(l);
  return v;
}

// A program's stderr without the warning that a grid of another extent than
// the fixed frame's is stretched onto it (the small fixtures all are).
inline std::string without_frame_warning(const std::string& err) {
  std::string s;
  for (const auto& l : lines_of(err))
    if (l.find("lies in the fixed frame of") == std::string::npos) s += l + "\n";
  return s;
}

// A fresh directory under the system's temporary directory, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "surgecast-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  void write(const std::string& name, const std::string& text) const { write_text(path_ / name, text); }
  std::string read(const std::string& name) const { return read_text(path_ / name); }

 private:
  fs::path path_;
};

struct RunResult {
  int status = -1;
  std::string out, err;
};

// The streams a finished child left in the capture files, and its status.
inline RunResult collect_run(int wait_status, const fs::path& out, const fs::path& err) {
  RunResult r;
  r.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  r.out = read_text(out);
  r.err = read_text(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

// Runs a program in `dir` with arguments, capturing both output streams;
// `prefix` goes before the program in the shell command (limits, a timeout).
inline RunResult run_program(const std::string& exe, const fs::path& dir, const std::vector<std::string>& args = {},
                             const std::string& prefix = "") {
  fs::path out = dir / ".stdout.capture", err = dir / ".stderr.capture";
  std::string cmd = "cd '" + dir.string() + "' && " + prefix + "'" + exe + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " >'" + out.string() + "' 2>'" + err.string() + "' </dev/null";
  return collect_run(std::system(cmd.c_str()), out, err);
}

inline RunResult run_surgecast(const fs::path& dir, const std::vector<std::string>& args = {}) {
  return run_program(SURGECAST_EXE, dir, args);
}

// A long table of cases through the executable runs as a few ctest entries
// side by side: part p of `parts` takes cases p, p + parts, p + 2 parts, ...
template <int parts>
std::string part_name(const testing::TestParamInfo<int>& info) {
  return "Part" + std::to_string(info.param + 1) + "Of" + std::to_string(parts);
}

// The five input files of a small case.
struct CaseFiles {
  std::string card, map, depth, track, series;
  void write_to(const ScratchDir& d, bool with_output = true) const {
    d.write("card.dat", card);
    d.write("map.dat", map);
    d.write("depth.txt", depth);
    d.write("TyphoonTrack.dat", track);
    d.write("e_mon.out", series);
    if (with_output) fs::create_directories(d.path() / "output");
  }
};

inline std::string card_text(float dt, float dx, float dy, float tide, int im, int jm, int kdef1 = 0, int kdef2 = -1,
                             int kout = 100, int ireg = 1) {
  std::ostringstream s;
  s << "DT DX DY\n"
    << dt << " " << dx << " " << dy << "\n"
    << "IREG\n"
    << ireg << "\n"
    << "HWAVE TWAVE TIDE\n0 0 " << tide << "\n"
    << "KMAX IM JM\n0 " << im << " " << jm << "\n"
    << "KDEF1 KDEF2\n"
    << kdef1 << " " << kdef2 << "\n"
    << "KOUT\n"
    << kout << "\n"
    << "last\n0\n";
  return s.str();
}

// A model of IM x JM cells, allocated, with parameters for the solver and a
// flat sea of the given depth everywhere (code 0) unless changed afterwards.
inline Model small_model(int im, int jm, float depth = 5.0f, float dt = 1.0f, float dx = 100.0f, float dy = 100.0f) {
  Model m;
  m.p.IM = im;
  m.p.JM = jm;
  m.p.DT = dt;
  m.p.DX = dx;
  m.p.DY = dy;
  m.p.KOUT = 1000000;
  m.p.KDEF1 = 0;
  m.p.KDEF2 = -1;
  m.allocate();
  for (int j = 3; j <= jm + 2; ++j)
    for (int i = 3; i <= im + 2; ++i) {
      m.elevation_before(i, j) = m.elevation_after(i, j) = -depth;
      m.still_depth(i, j) = depth;
      m.bed_level(i, j) = -depth;
    }
  return m;
}

// The bit pattern of a float, to compare results exactly (-0 and NaN included).
inline uint32_t bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

// Flush-to-zero for the test thread, as the program sets it.
struct FtzGuard {
  FtzGuard() { enable_flush_to_zero(); }
};

}  // namespace surgecast::test

namespace surgecast::test {

// A small coastal case: IM x JM cells, land in the first `land_rows` rows
// rising from 0.3 m to higher ground, sea deepening toward the open edge
// beyond the last row; a storm passing; the edge series rising to `surge` m
// and falling back.
inline CaseFiles small_bay(int im = 12, int jm = 8, float surge = 0.8f, float hours = 3.0f, int kout = 200,
                           float dt = 2.0f) {
  CaseFiles c;
  c.card = card_text(dt, 100, 100, 0.0f, im, jm, 0, -1, kout);
  const int land_rows = im / 3;
  std::ostringstream map, depth;
  depth << "elevations\n";
  for (int r = 1; r <= im; ++r) {
    depth << "0";
    for (int k = 1; k <= jm; ++k) {
      float z;
      char code;
      if (r <= land_rows) {
        z = 0.3f + 0.4f * static_cast<float>(land_rows - r) + 0.05f * static_cast<float>(k % 3);
        code = (r == 1 && k == jm) ? '2' : '1';
      } else {
        z = -1.0f - 9.0f * static_cast<float>(r - land_rows) / static_cast<float>(im - land_rows);
        code = '0';
      }
      map << code;
      depth << " " << z;
    }
    map << "\n";
    depth << "\n";
  }
  c.map = map.str();
  c.depth = depth.str();
  c.track =
      "track interval (minutes)\n60\ntime lat lon pressure unused\n"
      "0 35.80 139.60 960 0\n60 35.76 139.72 955 0\n120 35.72 139.84 950 0\n180 35.68 139.96 955 0\n"
      "240 35.64 140.08 960 0\n";
  std::ostringstream s;
  const float end = hours * 60.0f;
  s << "0 0\n" << end * 0.2f << " 0\n" << end * 0.45f << " " << surge << "\n" << end * 0.6f << " " << surge << "\n"
    << end * 0.8f << " 0\n" << end << " 0\n";
  c.series = s.str();
  return c;
}

}  // namespace surgecast::test
