// The results module: a plain run and --version map neither GDAL, PROJ nor
// NetCDF; the options that need them load surgecast-results.so, and when it
// cannot be loaded the run stops with one line naming the option, the path
// and the loader's reason, before it reads or writes anything.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "results/results_module.h"
#include "results/grids.h"
#include "test_util.h"

namespace surgecast {
namespace {

using namespace test;

// The file names of the shared objects a run of surgecast mapped, as the
// dynamic loader reports them with LD_DEBUG=files (lines "file=PATH [0];
// needed by ..." and "file=PATH [0];  dynamically loaded by ...").
std::set<std::string> objects_loaded(const fs::path& dir, const std::vector<std::string>& args, RunResult& r) {
  const fs::path log_dir = dir / ".ld";
  fs::create_directories(log_dir);
  r = run_program(SURGECAST_EXE, dir, args, "LD_DEBUG=files LD_DEBUG_OUTPUT='" + (log_dir / "log").string() + "' ");
  std::set<std::string> names;
  for (const auto& f : fs::directory_iterator(log_dir))  // log.PID
    for (const auto& line : lines_of(read_text(f.path()))) {
      const size_t at = line.find("file=");
      if (at == std::string::npos) continue;
      const std::string path = line.substr(at + 5, line.find_first_of(" \t", at) - at - 5);
      names.insert(fs::path(path).filename().string());
    }
  fs::remove_all(log_dir);
  return names;
}

bool has_prefix(const std::set<std::string>& names, const std::string& prefix) {
  for (const auto& n : names)
    if (n.rfind(prefix, 0) == 0) return true;
  return false;
}

TEST(ResultsModule, OnlyTheOptionsThatNeedThemMapTheGisLibraries) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool gis;
  } cases[] = {
      {"--version", {"--version"}, false},
      {"a plain run", {}, false},
      {"--gauges of cells only (no projection, but the module)", {"--gauges", "gauges.txt"}, true},
      {"--rasters", {"--rasters", "r"}, true},
  };
  for (const auto& tc : cases) {
    ScratchDir d;
    small_bay(12, 8, 0.8f, 1.0f, 300, 2.0f).write_to(d);
    d.write("gauges.txt", "a cell 4 3\n");
    RunResult r;
    const auto names = objects_loaded(d.path(), tc.args, r);
    ASSERT_EQ(r.status, 0) << tc.what << "\n" << r.err;
    // The loader's log is there at all: every run maps the C library.
    ASSERT_TRUE(has_prefix(names, "libc.so")) << tc.what;
    for (const char* lib : {"libgdal.so", "libproj.so", "libnetcdf.so", results::kModuleFile})
      EXPECT_EQ(has_prefix(names, lib), tc.gis) << tc.what << ": " << lib;
  }
  // And the option's files are there.
  ScratchDir d;
  small_bay(12, 8, 0.8f, 1.0f, 300, 2.0f).write_to(d);
  ASSERT_EQ(run_surgecast(d.path(), {"--rasters", "r"}).status, 0);
  EXPECT_TRUE(fs::exists(d.path() / "r" / "max_depth.tif"));
  EXPECT_TRUE(fs::exists(d.path() / "r" / results::kNetcdfName));
}

// What dlopen() says of `path` in this process: the reason the program must
// give for the same file.
std::string dlopen_error(const fs::path& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h) {
    dlclose(h);
    return "";
  }
  return dlerror();
}

TEST(ResultsModule, WithoutTheModuleAPlainRunGoesOnAndTheOptionsStopInOneLine) {
  // The program alone in DIR/bin: neither DIR/bin/surgecast-results.so nor
  // DIR/lib/surgecast/surgecast-results.so exists.
  ScratchDir d;
  fs::create_directories(d.path() / "bin");
  const fs::path exe = d.path() / "bin" / "surgecast";
  fs::copy_file(SURGECAST_EXE, exe);
  const fs::path beside = d.path() / "bin" / results::kModuleFile;
  const fs::path installed = d.path() / "lib" / "surgecast" / results::kModuleFile;

  {
    ScratchDir c;
    small_bay().write_to(c);
    const RunResult r = run_program(exe.string(), c.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(c.path() / "output" / "dmax.csv"));
  }

  const struct {
    std::vector<std::string> args;
    const char* option;  // the option named
    const char* module;  // the file beside the program, or nullptr for none
  } cases[] = {
      {{"--rasters", "r"}, "--rasters", nullptr},
      {{"--tables-csv", "--place", "place.txt"}, "--place", nullptr},
      {{"--gauges", "gauges.txt"}, "--gauges", nullptr},
      {{"--tables-csv"}, "--tables-csv", nullptr},
      {{"--rasters", "r"}, "--rasters", "not a shared object\n"},
  };
  for (const auto& tc : cases) {
    fs::remove(beside);
    std::string reason = dlopen_error(beside);
    if (tc.module) {
      write_text(beside, tc.module);
      reason = dlopen_error(beside);
    } else {
      reason += " (nor is it at " + installed.string() + ")";
    }
    ASSERT_FALSE(reason.empty());
    ScratchDir c;
    small_bay().write_to(c);
    c.write("place.txt", "latitude = 35.7\nlongitude = 139.7\n");
    c.write("gauges.txt", "a cell 4 3\n");
    const RunResult r = run_program(exe.string(), c.path(), tc.args);
    EXPECT_EQ(r.status, 1) << tc.option;
    EXPECT_EQ(r.out, "") << tc.option;
    EXPECT_EQ(non_warning_lines(r.err),
              std::vector<std::string>{"surgecast: " + beside.string() + ": cannot load the results module that " +
                                       tc.option + " needs: " + reason})
        << r.err;
    // Stopped before anything was read or written.
    EXPECT_TRUE(fs::is_empty(c.path() / "output")) << tc.option;
    EXPECT_FALSE(fs::exists(c.path() / "r")) << tc.option;
  }
}

TEST(ResultsModule, AModuleOfAnotherBuildOrCutShortIsRefusedInOneLine) {
  // The program and a changed copy of its module in DIR/bin: the module of
  // another build of the same sources (its build name differs only in the
  // random part), and the module cut short at several places (the loader
  // would map it beyond its end).
  const std::string module = read_text(fs::path(SURGECAST_EXE).parent_path() / results::kModuleFile);
  const std::regex name("build ([0-9a-f]{32})\\)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(module, m, name)) << "the module names no build";
  std::string other = module;
  for (size_t at = static_cast<size_t>(m.position(1)), n = 0; n < 32; ++n)
    other[at + n] = other[at + n] == '0' ? '1' : '0';
  const struct {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"another build", other, "it belongs to surgecast "},
      {"cut to half", module.substr(0, module.size() / 2), "the file is cut short"},
      {"cut by 100 bytes", module.substr(0, module.size() - 100), "the file is cut short"},
      {"only its header", module.substr(0, 64), "the file is cut short"},
  };
  ScratchDir d;
  fs::create_directories(d.path() / "bin");
  const fs::path exe = d.path() / "bin" / "surgecast";
  fs::copy_file(SURGECAST_EXE, exe);
  for (const auto& tc : cases) {
    write_text(d.path() / "bin" / results::kModuleFile, tc.bytes);
    ScratchDir c;
    small_bay().write_to(c);
    const RunResult r = run_program(exe.string(), c.path(), {"--tables-csv"});
    EXPECT_EQ(r.status, 1) << tc.what;
    EXPECT_EQ(r.out, "") << tc.what;
    const auto lines = non_warning_lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << tc.what << "\n" << r.err;
    EXPECT_NE(lines[0].find("cannot load the results module that --tables-csv needs: " + std::string(tc.reason)),
              std::string::npos)
        << tc.what << ": " << lines[0];
    EXPECT_TRUE(fs::is_empty(c.path() / "output")) << tc.what;
  }
}

}  // namespace
}  // namespace surgecast
