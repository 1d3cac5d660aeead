// The entry point of the results module, surgecast-results.so (see results_module.h).
#include "results/results_module.h"

namespace {

surgecast::results::ResultsModule* create(const surgecast::results::Options& o) {
  return surgecast::results::make_results_module(o).release();
}

}  // namespace

// Errors of create (a bad placement file) leave as surgecast::Error.
extern "C" __attribute__((visibility("default"))) const surgecast::results::ModuleEntry* surgecast_results_module() {
  static const surgecast::results::ModuleEntry entry = {surgecast::results::build_name(), create,
                                                               surgecast::results::shutdown_libraries,
                                                               surgecast::results::stage_grid_set};
  return &entry;
}
