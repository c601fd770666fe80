#pragma once
// Choice of the engine build for this processor and the launcher's own folder. Kept apart from main() so the
// choice can be tested with a scripted processor.

#include <cstdint>
#include <filesystem>
#include <string>

namespace launcher {

enum class EngineBuild { kSse2, kAvx2 };

struct CpuidResult {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// What the x86-64-v3 test asks of the processor. The host implementation uses CPUID and XGETBV.
class CpuProbe {
 public:
  virtual ~CpuProbe() = default;
  virtual CpuidResult Cpuid(uint32_t leaf, uint32_t subleaf) const = 0;
  // XCR0 (XGETBV with ECX 0). Called only after CPUID reported OSXSAVE, since it faults otherwise.
  virtual uint64_t Xgetbv0() const = 0;
};

class HostCpuProbe final : public CpuProbe {
 public:
  CpuidResult Cpuid(uint32_t leaf, uint32_t subleaf) const override;
  uint64_t Xgetbv0() const override;
};

// True when the processor has the x86-64-v3 feature set and the operating system saves the SSE and AVX state.
bool PassesX86_64_V3(const CpuProbe& cpu);

struct EngineChoice {
  EngineBuild build = EngineBuild::kSse2;
  std::string warning;  // one line (without newline) for standard error, empty when there is nothing to say
};

// Picks the build from the ORVEX_ISA value (nullptr when unset): "sse2" in any case forces the baseline build;
// unset, empty, "auto" or "avx2" run the processor test; anything else is warned about and runs the test.
EngineChoice ChooseEngineBuild(const char* orvex_isa, const CpuProbe& cpu);

// "OrvexInversionCore_sse2.so" or "OrvexInversionCore_avx2.so".
const char* EngineLibraryName(EngineBuild build);

// Absolute path of the running program from /proc/self/exe (links resolved); empty when it cannot be read.
std::filesystem::path OwnExecutablePath();

// Sets flush-to-zero (bit 15) and denormals-are-zero (bit 6) in MXCSR for the calling thread.
void EnableFlushToZeroAndDenormalsAreZero();

}  // namespace launcher
