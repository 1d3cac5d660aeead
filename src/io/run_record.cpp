#include "io/run_record.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>

#include "io/error.h"
#include "io/format.h"
#include "io/output_file.h"
#include "io/text_file.h"

namespace surgecast::io {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A record lists a few thousand names at most; anything far larger is not one.
constexpr std::uintmax_t kMaxRecordBytes = std::uintmax_t{16} << 20;

std::string shown_name(const std::string& shown, const std::string& file) {
  return shown.empty() ? file : shown + "/" + file;
}

class Fields {
 public:
  Fields(const json& j, std::string display, std::string where)
      : j_(j), display_(std::move(display)), where_(std::move(where)) {}

  const json& get(const char* key, json::value_t kind, const char* kind_name) const {
    auto it = j_.find(key);
    if (it == j_.end()) fail(std::string("the field \"") + key + "\" is missing");
    const bool ok = kind == json::value_t::number_unsigned
                        ? it->is_number_unsigned() || (it->is_number_integer() && it->get<long long>() >= 0)
                    : kind == json::value_t::number_integer ? it->is_number_integer()
                                                            : it->type() == kind;
    if (!ok) fail(std::string("the field \"") + key + "\" must be " + kind_name);
    return *it;
  }
  std::string text(const char* key) const { return get(key, json::value_t::string, "a string").get<std::string>(); }
  int integer(const char* key) const {
    const json& v = get(key, json::value_t::number_unsigned, "a whole number of at least 0");
    const auto n = v.get<unsigned long long>();
    if (n > 2147483647ull) fail(std::string("the field \"") + key + "\" is too large");
    return static_cast<int>(n);
  }
  std::uintmax_t size(const char* key) const {
    return get(key, json::value_t::number_unsigned, "a whole number of at least 0").get<std::uintmax_t>();
  }
  [[noreturn]] void fail(const std::string& what) const {
    throw Error(display_, "not a valid run record: " + where_ + what);
  }

 private:
  const json& j_;
  std::string display_, where_;
};

}  // namespace

// A name inside the case directory: relative, without "..".
bool inside_case(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  for (const auto& part : fs::path(name))
    if (part == "..") return false;
  return true;
}

std::string new_run_name() { return random_hex(32, "the run's name"); }

bool RunRecord::lists(std::string_view file) const {
  return std::find(files.begin(), files.end(), file) != files.end();
}

const RunInput* RunRecord::result(std::string_view file) const {
  for (const RunInput& f : results)
    if (f.name == file) return &f;
  return nullptr;
}

std::string run_record_text(const RunRecord& r) {
  // Keys in the documented order.
  nlohmann::ordered_json o;
  o["format"] = r.format;
  o["program"] = r.program;
  o["version"] = r.version;
  o["commit"] = r.commit;
  o["started"] = r.started;
  o["ended"] = r.ended;
  o["status"] = r.status;
  o["message"] = r.message;
  // Files by name, size and SHA-256: the inputs, and the results.
  auto hashed = [](const std::vector<RunInput>& files) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const RunInput& f : files) {
      nlohmann::ordered_json e;
      e["name"] = f.name;
      e["size"] = f.size;
      e["sha256"] = f.sha256;
      list.push_back(e);
    }
    return list;
  };
  o["inputs"] = hashed(r.inputs);
  o["KMAX"] = r.KMAX;
  o["KOUT"] = r.KOUT;
  o["threads"] = r.threads;
  o["frame"] = r.placed ? "placed" : "fixed";
  if (r.placed && !r.placement.crs.empty()) {
    nlohmann::ordered_json p;
    p["crs"] = r.placement.crs;
    p["northing_m"] = r.placement.north;
    p["easting_m"] = r.placement.east;
    p["step_i_m"] = r.placement.step_i;
    p["step_j_m"] = r.placement.step_j;
    if (r.placement.azimuth != 180.0) p["azimuth_deg"] = r.placement.azimuth;
    o["placement"] = p;
  }
  if (std::isfinite(r.storm_latitude)) {
    o["storm"]["latitude"] = r.storm_latitude;
    o["storm"]["half_coriolis"] = r.half_coriolis;
  }
  o["files"] = r.files;
  if (r.resumed_from > 0) o["resumed_from_step"] = r.resumed_from;
  if (!r.hot_start.empty()) o["hot_start"] = r.hot_start;
  if (!r.files_elsewhere.empty()) o["files_elsewhere"] = r.files_elsewhere;
  if (!r.run.empty()) o["run"] = r.run;
  if (!r.results.empty()) o["results"] = hashed(r.results);
  // Messages may quote bytes of a bad input: never let them break the JSON.
  return o.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

RunRecord parse_run_record(const std::string& text, const std::string& display) {
  json j;
  try {
    j = json::parse(text);
  } catch (const json::exception& e) {
    // A syntax error, or a number beyond a double (out_of_range).
    throw Error(display, std::string("not a valid run record: not JSON (") + e.what() + ")");
  }
  if (!j.is_object()) throw Error(display, "not a valid run record: expected a JSON object");
  const Fields f(j, display, "");
  RunRecord r;
  r.format = f.text("format");
  if (r.format != kRunRecordFormat)
    f.fail("the format is \"" + r.format.substr(0, 40) + "\", expected \"" + kRunRecordFormat + "\"");
  r.program = f.text("program");
  r.version = f.text("version");
  r.commit = f.text("commit");
  r.started = f.text("started");
  r.ended = f.text("ended");
  r.status = f.text("status");
  if (r.status != kRunCompleted && r.status != kRunFailed && r.status != kRunStopped)
    f.fail("the status is \"" + r.status.substr(0, 40) + "\", expected completed, failed or stopped");
  r.message = f.text("message");
  // A list of {"name", "size", "sha256"}: the inputs (inside the case
  // directory), the results (there or, for rasters, elsewhere).
  auto hashed_files = [&](const char* key, const char* what, bool in_case) {
    std::vector<RunInput> v;
    const json& list = f.get(key, json::value_t::array, "a list");
    for (size_t n = 0; n < list.size(); ++n) {
      if (!list[n].is_object()) f.fail(std::string(what) + " " + std::to_string(n + 1) + " must be an object");
      const Fields g(list[n], display, std::string(what) + " " + std::to_string(n + 1) + ": ");
      RunInput in;
      in.name = g.text("name");
      if (in_case ? !inside_case(in.name) : in.name.empty())
        g.fail("the field \"name\" is not a name inside the case directory");
      in.size = g.size("size");
      in.sha256 = g.text("sha256");
      if (in.sha256.size() != 64 || in.sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
        g.fail("the field \"sha256\" must be 64 lower-case hex digits");
      v.push_back(std::move(in));
    }
    return v;
  };
  r.inputs = hashed_files("inputs", "input", true);
  r.KMAX = [&] {
    // KMAX may be below 1 (a run of no steps).
    const json& v = f.get("KMAX", json::value_t::number_integer, "a whole number");
    if (v.is_number_unsigned() && v.get<unsigned long long>() > 2147483647ull) f.fail("the field \"KMAX\" is out of range");
    const auto n = v.get<long long>();
    if (n < -2147483648ll || n > 2147483647ll) f.fail("the field \"KMAX\" is out of range");
    return static_cast<int>(n);
  }();
  r.KOUT = f.integer("KOUT");
  r.threads = f.integer("threads");
  // (Records of earlier versions have no frame: theirs was the fixed one.)
  if (j.contains("frame")) {
    const std::string frame = f.text("frame");
    if (frame != "fixed" && frame != "placed")
      f.fail("the frame is \"" + frame.substr(0, 40) + "\", expected fixed or placed");
    r.placed = frame == "placed";
  }
  if (r.placed && j.contains("placement")) {
    const json& p = f.get("placement", json::value_t::object, "an object");
    const Fields g(p, display, "placement: ");
    auto metres = [&](const char* key, bool positive) {
      auto it = p.find(key);
      if (it == p.end() || !it->is_number()) g.fail(std::string("the field \"") + key + "\" must be a number");
      const double v = it->get<double>();
      if (!std::isfinite(v) || (positive && !(v > 0))) g.fail(std::string("the field \"") + key + "\" is out of range");
      return v;
    };
    r.placement.crs = g.text("crs");
    if (r.placement.crs.empty()) g.fail("the field \"crs\" is empty");
    r.placement.north = metres("northing_m", false);
    r.placement.east = metres("easting_m", false);
    r.placement.step_i = metres("step_i_m", true);
    r.placement.step_j = metres("step_j_m", true);
    if (p.contains("azimuth_deg")) {
      r.placement.azimuth = metres("azimuth_deg", false);
      if (!(r.placement.azimuth >= 0.0 && r.placement.azimuth < 360.0))
        g.fail("the field \"azimuth_deg\" must lie in 0..360");
    }
  }
  if (j.contains("storm")) {
    const json& storm = f.get("storm", json::value_t::object, "an object");
    const Fields g(storm, display, "storm: ");
    for (const char* key : {"latitude", "half_coriolis"})
      if (!storm.contains(key) || !storm[key].is_number()) g.fail(std::string("the field \"") + key + "\" must be a number");
    r.storm_latitude = storm["latitude"].get<double>();
    r.half_coriolis = storm["half_coriolis"].get<double>();
  }
  const json& files = f.get("files", json::value_t::array, "a list");
  for (size_t n = 0; n < files.size(); ++n) {
    if (!files[n].is_string()) f.fail("file " + std::to_string(n + 1) + " must be a string");
    std::string name = files[n].get<std::string>();
    if (!inside_case(name)) f.fail("file " + std::to_string(n + 1) + " is not a name inside the case directory");
    r.files.push_back(std::move(name));
  }
  if (j.contains("resumed_from_step")) r.resumed_from = f.integer("resumed_from_step");
  if (j.contains("hot_start")) r.hot_start = f.text("hot_start");
  if (j.contains("files_elsewhere")) {
    const json& elsewhere = f.get("files_elsewhere", json::value_t::array, "a list");
    for (size_t n = 0; n < elsewhere.size(); ++n) {
      if (!elsewhere[n].is_string()) f.fail("file elsewhere " + std::to_string(n + 1) + " must be a string");
      r.files_elsewhere.push_back(elsewhere[n].get<std::string>());
    }
  }
  if (j.contains("run")) r.run = f.text("run");
  if (j.contains("results")) r.results = hashed_files("results", "result", false);
  return r;
}

void write_run_record(const fs::path& case_dir, const RunRecord& r) {
  write_file(case_dir / kRunRecordPath, kRunRecordPath, run_record_text(r));
}

RunRecord read_run_record(const fs::path& case_dir, const std::string& shown) {
  const std::string display = shown_name(shown, kRunRecordPath);
  std::string text;
  try {
    text = read_regular_file(case_dir / kRunRecordPath, display, kMaxRecordBytes);
  } catch (const Error& e) {
    std::error_code ec;
    if (!fs::exists(case_dir / kRunRecordPath, ec))
      throw Error(display, "run record not found: the results cannot be told apart from an earlier run's or a "
                           "partial run's (run surgecast again in this directory)");
    throw;
  }
  return parse_run_record(text, display);
}

bool last_run_completed(const fs::path& case_dir) {
  try {
    return read_run_record(case_dir).completed();
  } catch (const Error&) {
    return false;
  }
}

void check_recorded_file(const fs::path& case_dir, const RunRecord& r, const std::string& file,
                         const std::string& shown) {
  const std::string display = shown_name(shown, file);
  const std::string record = shown_name(shown, kRunRecordPath);
  if (!r.lists(file)) throw Error(display, "not written by the run on record in " + record);
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(case_dir / file, ec);
  if (!fs::exists(st))
    throw Error(display, "listed in " + record + " but missing" + (ec ? ": " + ec.message() : std::string()));
  // (What is no regular file is left to the reader's own check.)
  const RunInput* wrote = r.result(file);
  if (wrote && fs::is_regular_file(st) && fs::file_size(case_dir / file, ec) != wrote->size && !ec)
    throw Error(display, "changed since the run on record in " + record +
                             " wrote it (its size differs); it is not that run's result");
}

std::string read_recorded_result(const fs::path& case_dir, const RunRecord& r, const std::string& file,
                                 std::uintmax_t max_bytes, const std::string& shown) {
  check_recorded_file(case_dir, r, file, shown);
  const std::string display = shown_name(shown, file);
  std::string text = read_regular_file(case_dir / file, display, max_bytes);
  const RunInput* wrote = r.result(file);
  if (wrote && (text.size() != wrote->size || sha256_hex(text) != wrote->sha256))
    throw Error(display, "changed since the run on record in " + shown_name(shown, kRunRecordPath) +
                             " wrote it (its content differs); it is not that run's result");
  return text;
}

void check_inputs_unchanged(const fs::path& case_dir, const RunRecord& r, const std::string& shown) {
  const std::string record = shown_name(shown, kRunRecordPath);
  for (const RunInput& in : r.inputs) {
    const std::string display = shown_name(shown, in.name);
    std::string text;
    try {
      // As large as the run read it (a large grid's depth.txt may pass the default bound).
      text = read_regular_file(case_dir / in.name, display,
                               std::max<std::uintmax_t>(TextFile::kDefaultMaxBytes, in.size));
    } catch (const Error& e) {
      throw Error(display, "an input of the run on record in " + record + ", now unreadable: " + e.message());
    }
    if (text.size() != in.size || sha256_hex(text) != in.sha256)
      throw Error(display, "changed since the run on record in " + record +
                               " read it (its content differs); its results are not those of this input");
  }
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw Error("", "SHA-256 failed");
  return hex_digits(digest, length);
}

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace surgecast::io
