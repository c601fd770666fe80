/*
 * Decides which engine build can run here, starting from an environment value and a processor
 * probe. An explicit sse2 request settles the matter at once; other values lead to CPUID and XCR0
 * checks made through the CpuProbe interface, so a scripted processor can replace the host. The
 * other functions locate the running program and set the calling thread's floating-point mode;
 * nothing is shared between calls.
 */
#include "launcher/engine_choice.h"

#include <cpuid.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <cctype>
#include <vector>

namespace launcher {

namespace {

constexpr uint32_t kLeaf1EcxMask = 0x38D83201;  // SSE3 SSSE3 FMA CX16 SSE4.1 SSE4.2 MOVBE POPCNT OSXSAVE AVX F16C
constexpr uint32_t kLeaf7EbxMask = 0x128;       // BMI1 AVX2 BMI2
constexpr uint32_t kExt1EcxMask = 0x21;         // LAHF/SAHF in 64-bit mode, LZCNT
constexpr uint64_t kXcr0SseAvx = 0x6;           // XMM and YMM state saved by the operating system

bool HasAll(uint64_t value, uint64_t mask) { return (value & mask) == mask; }

std::string LowerCase(std::string text) {
  // The cast matters because std::tolower is undefined for negative values other than EOF, which a
  // signed char can hold.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

CpuidResult HostCpuProbe::Cpuid(uint32_t leaf, uint32_t subleaf) const {
  CpuidResult r;
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

uint64_t HostCpuProbe::Xgetbv0() const {
  uint32_t eax = 0, edx = 0;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<uint64_t>(edx) << 32) | eax;
}

bool PassesX86_64_V3(const CpuProbe& cpu) {
  const uint32_t max_basic = cpu.Cpuid(0, 0).eax;
  if (max_basic == 0) return false;
  const uint32_t max_extended = cpu.Cpuid(0x80000000u, 0).eax;
  if (!HasAll(cpu.Cpuid(1, 0).ecx, kLeaf1EcxMask)) return false;
  // The maximum is compared first because some processors answer a leaf beyond it with another
  // leaf's data, which could look like the wanted bits.
  if (max_basic < 7 || !HasAll(cpu.Cpuid(7, 0).ebx, kLeaf7EbxMask)) return false;
  if (max_extended < 0x80000001u || !HasAll(cpu.Cpuid(0x80000001u, 0).ecx, kExt1EcxMask)) return false;
  // Must stay last: the leaf 1 mask includes OSXSAVE, so reaching this line proves XGETBV is
  // enabled.
  return HasAll(cpu.Xgetbv0(), kXcr0SseAvx);
}

EngineChoice ChooseEngineBuild(const char* orvex_isa, const CpuProbe& cpu) {
  EngineChoice choice;
  const std::string value = orvex_isa ? orvex_isa : "";
  const std::string lower = LowerCase(value);
  if (lower == "sse2") return choice;
  if (!(lower.empty() || lower == "auto" || lower == "avx2")) {
    choice.warning = "Ignoring unknown ORVEX_ISA value '" + value + "' (expected sse2 or auto)";
  }
  choice.build = PassesX86_64_V3(cpu) ? EngineBuild::kAvx2 : EngineBuild::kSse2;
  return choice;
}

const char* EngineLibraryName(EngineBuild build) {
  return build == EngineBuild::kAvx2 ? "OrvexInversionCore_avx2.so" : "OrvexInversionCore_sse2.so";
}

std::filesystem::path OwnExecutablePath() {
  std::vector<char> buffer(260);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0) return {};
    // readlink cuts silently and adds no terminator, so a full buffer is ambiguous: 260 bytes
    // returned for 260 leads to a retry with 520.
    if (static_cast<size_t>(n) < buffer.size()) return std::filesystem::path(std::string(buffer.data(), n));
    buffer.resize(buffer.size() * 2);  // the path was cut: try again with more room
  }
}

void EnableFlushToZeroAndDenormalsAreZero() { _mm_setcsr(_mm_getcsr() | 0x8040u); }

}  // namespace launcher
