#pragma once
// The results module (see results/results_module.h), loaded when an option
// needs it: from beside this executable (the build directory), or else from
// where the installation puts it, and only when it belongs to this build. The
// handle belongs to this object; the module stays mapped until the process
// ends, as the libraries it brings start threads and exit handlers of their
// own. surgecast and surgecast-ensemble load it the same way.
#include <memory>
#include <string>

#include "results/results_module.h"

namespace surgecast {

class ModuleLibrary {
 public:
  // `option` is the option that needs it, for the message when it cannot be
  // loaded (a build configured with -DSURGECAST_GIS=OFF has none).
  explicit ModuleLibrary(const std::string& option);
  ModuleLibrary(const ModuleLibrary&) = delete;
  ModuleLibrary& operator=(const ModuleLibrary&) = delete;
  ~ModuleLibrary();
  std::unique_ptr<results::ResultsModule> create(const results::Options& o) const {
    return std::unique_ptr<results::ResultsModule>(entry_->create(o));
  }
  const results::ModuleEntry& entry() const { return *entry_; }

 private:
  struct Close {
    void operator()(void* h) const;
  };
  std::unique_ptr<void, Close> handle_;
  const results::ModuleEntry* entry_ = nullptr;
};

}  // namespace surgecast
