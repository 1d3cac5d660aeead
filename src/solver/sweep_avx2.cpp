// The sweep kernels in 8 lanes. This file alone is compiled for AVX2
// (-mavx2, no FMA); the dispatch runs them only where the processor has it.
#include "solver/sweep_lines.h"

namespace surgecast {

const SweepKernels kSweepKernels8 = {8, &sweep_group<Lane8, AlongX>, &sweep_group<Lane8, AlongY>};

}  // namespace surgecast
