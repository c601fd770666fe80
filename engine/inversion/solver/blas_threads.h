#pragma once

namespace inversion {

// Thread count of the BLAS (OpenBLAS) on which the sparse factorizations run. OpenBLAS keeps one process-wide
// count and has no dynamic adjustment of its own.
int BlasThreadCount();

// Sets the BLAS thread count for the lifetime of the scope and puts the previous count back when it ends. A count
// of 0 or less leaves the setting alone. Scopes nest: the damping loop holds one, and each one-shot solve inside it
// holds its own.
class BlasThreadScope {
 public:
  explicit BlasThreadScope(int threads);
  ~BlasThreadScope();
  BlasThreadScope(const BlasThreadScope&) = delete;
  BlasThreadScope& operator=(const BlasThreadScope&) = delete;

  bool active() const { return active_; }

 private:
  bool active_ = false;
  int previous_ = 0;
};

}  // namespace inversion
