#include "cal/checkpoint.h"

#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <iterator>

#include "cal/cal.h"
#include "forcing/forcing.h"
#include "io/build_name.h"
#include "io/error.h"
#include "io/text_file.h"
#include "solver/solver.h"

namespace surgecast {
namespace fs = std::filesystem;

static_assert(std::endian::native == std::endian::little, "checkpoints are written little-endian");

std::string checkpoint_build_id() { return io::build_name(); }

namespace {

constexpr char kMagic[8] = {'S', 'U', 'R', 'G', 'E', 'C', 'K', 'P'};
constexpr size_t kDigestAt = 12, kBodyAt = 44;  // after the magic and the version; after the digest

// The grids a step carries to the next, in the file's order.
template <Grid<float> Model::*G>
const Grid<float>& member(const Model& m) {
  return m.*G;
}
template <size_t N>
const Grid<float>& arrival(const Model& m) {
  return m.arrival[N];
}
struct Carried {
  const char* name;
  const Grid<float>& (*grid)(const Model&);
  Grid<float>& of(Model& m) const { return const_cast<Grid<float>&>(grid(m)); }
};
constexpr Carried kCarried[] = {
    {"eta", member<&Model::eta>},    {"flux_x", member<&Model::flux_x>}, {"flux_y", member<&Model::flux_y>},
    {"bed_level", member<&Model::bed_level>},
    {"t00", arrival<0>},             {"t01", arrival<1>},                {"t02", arrival<2>},
    {"t03", arrival<3>},             {"t04", arrival<4>},                {"t05", arrival<5>},
    {"dmax", member<&Model::dmax>},  {"Xmax", member<&Model::Xmax>}};
// The largest grid's payload (with --large-grid), with room for the header
// and the file names.
constexpr std::uintmax_t kMaxBytes =
    std::size(kCarried) * std::uintmax_t{kMaxCellsLarge + 5} * std::uintmax_t{kMaxCellsLarge + 5} * sizeof(float) +
    (std::uintmax_t{1} << 20);
// Of them, what a hot start takes: the water and its motion.
constexpr const char* kHotStart[] = {"eta", "flux_x", "flux_y"};

// Little-endian fields into a string.
struct Fields {
  std::string s;
  template <class T>
  void raw(const T& v) {
    s.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  void u32(std::uint32_t v) { raw(v); }
  void i32(std::int32_t v) { raw(v); }
  void u64(std::uint64_t v) { raw(v); }
  void str(const std::string& v) {
    u32(static_cast<std::uint32_t>(v.size()));
    s += v;
  }
};

class Reader {
 public:
  Reader(const std::string& s, size_t at, const std::string& display) : s_(s), at_(at), display_(display) {}
  void need(std::uint64_t n) const {
    if (n > s_.size() - at_) throw Error(display_, "damaged checkpoint: it ends early");
  }
  template <class T>
  T raw() {
    need(sizeof(T));
    T v;
    std::memcpy(&v, s_.data() + at_, sizeof v);
    at_ += sizeof v;
    return v;
  }
  std::uint32_t u32() { return raw<std::uint32_t>(); }
  std::int32_t i32() { return raw<std::int32_t>(); }
  std::uint64_t u64() { return raw<std::uint64_t>(); }
  std::string str() {
    const std::uint32_t n = u32();
    need(n);
    std::string v = s_.substr(at_, n);
    at_ += n;
    return v;
  }
  size_t skip(std::uint64_t n) {
    need(n);
    const size_t at = at_;
    at_ += static_cast<size_t>(n);
    return at;
  }
  bool done() const { return at_ == s_.size(); }

 private:
  const std::string& s_;
  size_t at_;
  const std::string& display_;
};

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) throw Error("", "SHA-256 failed");
  }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view d) {
    if (EVP_DigestUpdate(ctx_, d.data(), d.size()) != 1) throw Error("", "SHA-256 failed");
  }
  std::string digest() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx_, out, &n) != 1 || n != 32) throw Error("", "SHA-256 failed");
    return std::string(reinterpret_cast<const char*>(out), n);
  }

 private:
  EVP_MD_CTX* ctx_;
};

// A grid to write: its name, size and columns j = 1..nj of ni floats.
struct GridSource {
  std::string name;
  int ni, nj;
  std::function<const float*(int j)> column;
};

// Emits the file piece by piece through `sink`, the digest left as zeros;
// returns the digest.
std::string emit(const CheckpointData& c, const std::vector<GridSource>& grids,
                 const std::function<void(std::string_view)>& sink) {
  Sha256 sha;
  Fields f;
  f.s.append(kMagic, sizeof kMagic);
  f.u32(c.format);
  f.s.append(32, '\0');
  f.str(c.build);
  f.u32(static_cast<std::uint32_t>(c.inputs.size()));
  for (const io::RunInput& in : c.inputs) {
    f.str(in.name);
    f.u64(in.size);
    f.str(in.sha256);
  }
  for (int v : {c.step, c.KMAX, c.IM, c.JM, c.every}) f.i32(v);
  f.i32(c.snapshots);
  f.u32(static_cast<std::uint32_t>(c.files.size()));
  for (const std::string& name : c.files) f.str(name);
  f.str(c.extras);
  f.u32(static_cast<std::uint32_t>(grids.size()));
  sha.update(std::string_view(f.s).substr(kBodyAt));
  sink(f.s);
  for (const GridSource& g : grids) {
    Fields h;
    h.str(g.name);
    h.i32(g.ni);
    h.i32(g.nj);
    sha.update(h.s);
    sink(h.s);
    for (int j = 1; j <= g.nj; ++j) {
      const std::string_view col(reinterpret_cast<const char*>(g.column(j)), static_cast<size_t>(g.ni) * sizeof(float));
      sha.update(col);
      sink(col);
    }
  }
  return sha.digest();
}

std::vector<GridSource> model_grids(const Model& m) {
  std::vector<GridSource> v;
  for (const Carried& e : kCarried) {
    const Grid<float>& g = e.grid(m);
    v.push_back({e.name, g.ni(), g.nj(), [&g](int j) { return g.column(j); }});
  }
  return v;
}

// Copies the grid `name` of the checkpoint into g (same size, checked).
void restore(Grid<float>& g, const CheckpointData& c, const char* name, const std::string& display) {
  const CheckpointGrid* s = c.grid(name);
  if (!s || s->ni != g.ni() || s->nj != g.nj())
    throw Error(display, std::string("damaged checkpoint: the grid ") + name + " is missing or of another size");
  const size_t column = static_cast<size_t>(s->ni) * sizeof(float);
  for (int j = 1; j <= g.nj(); ++j)
    std::memcpy(g.column(j), c.bytes.data() + s->offset + column * static_cast<size_t>(j - 1), column);
}

std::string short_hash(const std::string& h) { return h.substr(0, 12); }

}  // namespace

const CheckpointGrid* CheckpointData::grid(const std::string& name) const {
  for (const CheckpointGrid& g : grids)
    if (g.name == name) return &g;
  return nullptr;
}

float CheckpointData::value(const CheckpointGrid& g, int i, int j) const {
  float v;
  std::memcpy(&v,
              bytes.data() + g.offset +
                  (static_cast<size_t>(i - 1) + static_cast<size_t>(g.ni) * static_cast<size_t>(j - 1)) * sizeof v,
              sizeof v);
  return v;
}

CheckpointData checkpoint_header(const Model& m, int k, int snapshots) {
  CheckpointData c;
  c.build = checkpoint_build_id();
  c.step = k;
  c.KMAX = m.p.KMAX;
  c.IM = m.p.IM;
  c.JM = m.p.JM;
  c.snapshots = snapshots;
  return c;
}

namespace {

std::string bytes_of(const CheckpointData& c, const std::vector<GridSource>& grids) {
  std::string s;
  const std::string digest = emit(c, grids, [&](std::string_view d) { s += d; });
  s.replace(kDigestAt, 32, digest);
  return s;
}

}  // namespace

std::string checkpoint_bytes(const CheckpointData& header, const Model& m) { return bytes_of(header, model_grids(m)); }

std::string checkpoint_bytes(const CheckpointData& read) {
  std::vector<GridSource> grids;
  for (const CheckpointGrid& g : read.grids)
    grids.push_back({g.name, g.ni, g.nj, [&read, g](int j) {
                       return reinterpret_cast<const float*>(read.bytes.data() + g.offset +
                                                             static_cast<size_t>(g.ni) * sizeof(float) *
                                                                 static_cast<size_t>(j - 1));
                     }});
  return bytes_of(read, grids);
}

void write_checkpoint(const CheckpointData& header, const Model& m, const fs::path& target,
                      const std::string& display) {
  io::StagedFile f(target, display);
  f.create(io::StagedFile::Digest::kNone);  // it carries its own checksum
  // Pieces gathered into writes of a few MB.
  std::string buffer;
  constexpr size_t kChunk = size_t{4} << 20;
  const std::string digest = emit(header, model_grids(m), [&](std::string_view d) {
    buffer += d;
    if (buffer.size() >= kChunk) {
      f.append(buffer);
      buffer.clear();
    }
  });
  f.append(buffer);
  f.write_at(digest, kDigestAt);
  f.close();
  f.commit();
  io::sync_directory(target.parent_path());
}

CheckpointData parse_checkpoint(std::string bytes, const std::string& display) {
  if (bytes.size() < kBodyAt || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    if (bytes.size() >= sizeof kMagic && std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0)
      throw Error(display, "damaged checkpoint: it ends early");
    throw Error(display, "not a checkpoint of this program");
  }
  CheckpointData c;
  std::memcpy(&c.format, bytes.data() + sizeof kMagic, sizeof c.format);
  if (c.format != kCheckpointFormat)
    throw Error(display, "a checkpoint of format " + std::to_string(c.format) + "; this build reads format " +
                             std::to_string(kCheckpointFormat));
  {
    Sha256 sha;
    sha.update(std::string_view(bytes).substr(kBodyAt));
    if (sha.digest() != bytes.substr(kDigestAt, 32))
      throw Error(display, "damaged checkpoint: its checksum does not match its contents (truncated or changed)");
  }
  Reader r(bytes, kBodyAt, display);
  c.build = r.str();
  for (std::uint32_t n = r.u32(); n > 0; --n) {
    io::RunInput in;
    in.name = r.str();
    in.size = r.u64();
    in.sha256 = r.str();
    c.inputs.push_back(std::move(in));
  }
  for (int* v : {&c.step, &c.KMAX, &c.IM, &c.JM, &c.every}) *v = r.i32();
  c.snapshots = r.i32();
  for (std::uint32_t n = r.u32(); n > 0; --n) c.files.push_back(r.str());
  c.extras = r.str();
  for (std::uint32_t n = r.u32(); n > 0; --n) {
    CheckpointGrid g;
    g.name = r.str();
    g.ni = r.i32();
    g.nj = r.i32();
    if (g.ni < 0 || g.nj < 0) throw Error(display, "damaged checkpoint: a grid of negative size");
    g.offset = r.skip(static_cast<std::uint64_t>(g.ni) * static_cast<std::uint64_t>(g.nj) * sizeof(float));
    c.grids.push_back(std::move(g));
  }
  if (!r.done()) throw Error(display, "damaged checkpoint: bytes after its end");
  c.bytes = std::move(bytes);
  return c;
}

CheckpointData read_checkpoint(const fs::path& path, const std::string& display) {
  return parse_checkpoint(io::read_regular_file(path, display, kMaxBytes), display);
}

std::string resume_problem(const fs::path& dir) {
  try {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir / kCheckpointPath, ec))) return "no checkpoint";
    const CheckpointData c = read_checkpoint(dir / kCheckpointPath, kCheckpointPath);
    if (c.build != checkpoint_build_id()) return std::string(kCheckpointPath) + ": made by " + c.build;
    if (c.inputs.empty()) return std::string(kCheckpointPath) + ": made without inputs";
    for (const io::RunInput& in : c.inputs) {
      // As large as the run read it (a large grid's depth.txt may pass the default bound).
      const std::string text =
          io::read_regular_file(dir / in.name, in.name, std::max<std::uintmax_t>(io::TextFile::kDefaultMaxBytes, in.size));
      if (text.size() != in.size || io::sha256_hex(text) != in.sha256)
        return std::string(kCheckpointPath) + ": made from another " + in.name;
    }
    return "";
  } catch (const Error& e) {
    return e.what();
  }
}

void Checkpoints::open(const fs::path& dir) {
  if (resume) {
    from_display_ = kCheckpointPath;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir / kCheckpointPath, ec)))
      throw Error(from_display_, "no checkpoint to resume from (a run writes them with --checkpoint-every N)");
    from_ = read_checkpoint(dir / kCheckpointPath, from_display_);
    if (from_->build != checkpoint_build_id())
      throw Error(from_display_, "made by " + from_->build + ", not by this build (" + checkpoint_build_id() +
                                     "); finish it with that build or start the run again");
  } else if (!hot_start.empty()) {
    from_display_ = hot_start;
    from_ = read_checkpoint(hot_start, from_display_);
  }
}

void Checkpoints::check_case(const Model& m) const {
  if (!from_) return;
  const CheckpointData& c = *from_;
  if (c.IM != m.p.IM || c.JM != m.p.JM)
    throw Error(from_display_, "a checkpoint of a grid of " + std::to_string(c.IM) + " x " + std::to_string(c.JM) +
                                   " cells (IM x JM), but card.dat has " + std::to_string(m.p.IM) + " x " +
                                   std::to_string(m.p.JM));
  if (!resume) return;
  const std::vector<io::RunInput> current = all_inputs();
  for (const io::RunInput& then : c.inputs)
    if (std::none_of(current.begin(), current.end(), [&](const io::RunInput& in) { return in.name == then.name; }))
      throw Error(from_display_, "made with " + then.name + "; refusing to resume without it");
  for (const io::RunInput& now : current) {
    const io::RunInput* then = nullptr;
    for (const io::RunInput& in : c.inputs)
      if (in.name == now.name) then = &in;
    if (!then)
      throw Error(from_display_, "made without " + now.name + "; refusing to resume");
    if (then->sha256 != now.sha256 || then->size != now.size)
      throw Error(from_display_, "made from another " + now.name + " (SHA-256 " + short_hash(then->sha256) +
                                     "..., now " + short_hash(now.sha256) +
                                     "...); refusing to resume: start the run again");
  }
}

std::vector<io::RunInput> Checkpoints::all_inputs() const {
  // The record lists the options' files too, by their names alone, once the
  // results module has read them; here they come under their options (with
  // the values that change what a run makes of them), and once.
  auto option_file = [&](const io::RunInput& in) {
    for (const io::RunInput& o : option_inputs)
      if (o.name.size() > in.name.size() && o.name.compare(o.name.size() - in.name.size(), in.name.size(), in.name) == 0 &&
          o.name[o.name.size() - in.name.size() - 1] == ' ')
        return true;
    return false;
  };
  std::vector<io::RunInput> v;
  if (inputs)
    for (const io::RunInput& in : *inputs)
      if (!option_file(in)) v.push_back(in);
  v.insert(v.end(), option_inputs.begin(), option_inputs.end());
  return v;
}

int Checkpoints::start(Model& m, io::Transcript& out, int& snapshots) {
  snapshots = 0;
  if (!from_) return 1;
  const CheckpointData& c = *from_;
  if (!resume) {
    // Water and its motion from the file; bed, forcing, statistics and
    // schedule those of the start of this run.
    for (const char* name : kHotStart)
      for (const Carried& e : kCarried)
        if (std::strcmp(e.name, name) == 0) restore(e.of(m), c, name, from_display_);
    update_total_depth(m);
    from_.reset();
    return 1;
  }
  if (c.KMAX != m.p.KMAX || c.step < 1 || c.step > m.p.KMAX)
    throw Error(from_display_, "damaged checkpoint: step " + std::to_string(c.step) + " of " +
                                   std::to_string(c.KMAX) + " steps, but this run has " + std::to_string(m.p.KMAX));
  for (const Carried& e : kCarried) restore(e.of(m), c, e.name, from_display_);
  update_total_depth(m);
  // The forcing held since the last refresh, recomputed for its time.
  const int refresh = (c.step - 1) / 100 * 100 + 1;
  const float t = step_time(m, refresh);
  TYPHOON(m, t);
  BNDLEV(m, t);
  // The transcript of the steps before, as they printed it.
  for (int k = 1; k <= c.step; k += 100) {
    const float tk = step_time(m, k);
    out.line(progress_line(m, k, tk, ramp_at(tk)));
  }
  snapshots = c.snapshots;
  if (files) *files = c.files;
  if (resume_extras) resume_extras(c.extras);
  if (every == 0) every = c.every;
  resumed_from_ = c.step;
  from_.reset();
  return c.step + 1;
}

void Checkpoints::after_step(const Model& m, const fs::path& dir, int k, int snapshots, int stop_signal,
                             io::DeferredCommits& snapshot_files,
                             const std::function<void(const std::string&)>& wrote,
                             const std::function<void()>& complete) {
  bool asked = false;
  if (request && *request) {
    *request = 0;
    asked = true;
  }
  const bool stopping = stop_signal == SIGTERM;
  if (!asked && !stopping && !(every > 0 && k % every == 0)) return;
  if (complete) complete();
  // The files a resume takes as written must be in place first.
  snapshot_files.flush();
  CheckpointData c = checkpoint_header(m, k, snapshots);
  c.every = every;
  c.inputs = all_inputs();
  if (extras_state) c.extras = extras_state();
  if (files) {
    c.files = *files;
    if (std::find(c.files.begin(), c.files.end(), kCheckpointPath) == c.files.end()) c.files.push_back(kCheckpointPath);
  }
  write_checkpoint(c, m, dir / kCheckpointPath, kCheckpointPath);
  if (wrote) wrote(kCheckpointPath);
  if (stopping) stopped_at_ = k;
}

std::string option_checkpoints_exclude(bool rasters, bool tables_csv) {
  return rasters ? "--rasters" : tables_csv ? "--tables-csv" : "";
}

}  // namespace surgecast
