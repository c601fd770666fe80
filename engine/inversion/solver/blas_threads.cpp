#include "engine/inversion/solver/blas_threads.h"

// OpenBLAS thread controls, declared here: the cblas.h on the include path may belong to another BLAS.
extern "C" {
void openblas_set_num_threads(int num_threads);
int openblas_get_num_threads(void);
}

namespace inversion {

int BlasThreadCount() { return openblas_get_num_threads(); }

BlasThreadScope::BlasThreadScope(int threads) {
  if (threads <= 0) return;
  previous_ = openblas_get_num_threads();
  openblas_set_num_threads(threads);
  active_ = true;
}

BlasThreadScope::~BlasThreadScope() {
  if (active_) openblas_set_num_threads(previous_);
}

}  // namespace inversion
