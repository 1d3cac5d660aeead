#include "driver/module_library.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "io/error.h"

namespace surgecast {

namespace fs = std::filesystem;
namespace res = results;

namespace {

// The loader maps a module's segments from the file: a file cut short
// would be mapped beyond its end, and the first touch of such a page ends
// the process (SIGBUS). An ELF file's header, program headers, segments
// and section headers must therefore lie within it. (What is no ELF file
// at all, or missing, the loader itself refuses.)
template <class Fail>
void check_module_file(const fs::path& path, const Fail& fail) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw fail("not a regular file");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  Elf64_Ehdr eh{};
  if (::pread(fd, &eh, sizeof eh, 0) != static_cast<ssize_t>(sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64)
    return;
  const auto within = [&](std::uint64_t offset, std::uint64_t length) {
    return offset <= size && length <= size - offset;
  };
  const std::string cut = "the file is cut short (" + std::to_string(size) + " bytes)";
  if (eh.e_phentsize != sizeof(Elf64_Phdr) ||
      !within(eh.e_phoff, std::uint64_t{eh.e_phnum} * sizeof(Elf64_Phdr)) ||
      !within(eh.e_shoff, std::uint64_t{eh.e_shnum} * eh.e_shentsize))
    throw fail(cut);
  for (unsigned n = 0; n < eh.e_phnum; ++n) {
    Elf64_Phdr ph{};
    if (::pread(fd, &ph, sizeof ph, static_cast<off_t>(eh.e_phoff + n * sizeof ph)) != static_cast<ssize_t>(sizeof ph))
      throw fail(cut);
    if (ph.p_type == PT_LOAD && !within(ph.p_offset, ph.p_filesz)) throw fail(cut);
  }
}

}  // namespace

ModuleLibrary::ModuleLibrary(const std::string& option) {
#ifdef SURGECAST_NO_RESULTS_MODULE
  throw Error("", option + " needs the results module, which this build of surgecast leaves out "
                             "(configured with -DSURGECAST_GIS=OFF)");
#endif
  std::error_code ec;
  const fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec || !dir.is_absolute())
    throw Error("/proc/self/exe", option + " needs the results module beside this program, but its "
                                             "directory is unknown: " + ec.message());
  const fs::path beside = dir / res::kModuleFile;
  const fs::path installed = (dir / SURGECAST_MODULE_FROM_BIN / res::kModuleFile).lexically_normal();
  const bool at_install = !fs::exists(beside, ec) && fs::exists(installed, ec);
  const fs::path path = at_install ? installed : beside;
  auto fail = [&](const std::string& why) {
    return Error(path.string(), "cannot load the results module that " + option + " needs: " + why);
  };
  check_module_file(path, fail);
  handle_.reset(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
  if (!handle_) {
    const std::string why = dlerror();
    if (!at_install && !fs::exists(beside, ec)) throw fail(why + " (nor is it at " + installed.string() + ")");
    throw fail(why);
  }
  const auto entry = reinterpret_cast<res::ModuleEntryFunction>(dlsym(handle_.get(), res::kModuleEntry));
  if (!entry) throw fail(dlerror());
  entry_ = entry();
  if (std::strcmp(entry_->build, res::build_name()) != 0)
    throw fail(std::string("it belongs to ") + entry_->build + ", not to " + res::build_name());
}

ModuleLibrary::~ModuleLibrary() {
  if (entry_) entry_->shutdown();
}

void ModuleLibrary::Close::operator()(void* h) const { dlclose(h); }

}  // namespace surgecast
