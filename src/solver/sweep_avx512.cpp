// The sweep kernels in 16 lanes. This file alone is compiled for AVX-512
// (-mavx512f, no FMA); the dispatch runs them only where the processor has it.
#include "solver/sweep_lines.h"

namespace surgecast {

const SweepKernels kSweepKernels16 = {16, &sweep_group<Lane16, AlongX>, &sweep_group<Lane16, AlongY>};

}  // namespace surgecast
