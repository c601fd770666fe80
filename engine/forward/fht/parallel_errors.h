// Carries exceptions out of OpenMP regions: each parallel body runs its work through Run, which keeps
// the first exception and lets the remaining items be skipped; Rethrow after the region.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

namespace inversion {

class ParallelErrors {
 public:
  template <class Work>
  void Run(Work&& work) noexcept {
    if (failed_.load(std::memory_order_relaxed)) return;
    try {
      work();
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!first_) first_ = std::current_exception();
      failed_.store(true, std::memory_order_relaxed);
    }
  }
  bool Failed() const { return failed_.load(std::memory_order_relaxed); }
  void Rethrow() const {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::exception_ptr first_;
};

}  // namespace inversion
