/*
 * Tests the build choice against a scripted processor, so the results don't depend on the machine
 * running them. ScriptedCpu starts out fully capable, and the processor tests take away one
 * feature, leaf or state bit at a time, which ties a failure to a single check. It also counts its
 * calls, which lets tests prove that a query was not made at all. The path and floating-point
 * tests use the real process instead, and the latter puts the thread's MXCSR back before it
 * asserts.
 */
#include "launcher/engine_choice.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cfloat>
#include <cstring>
#include <map>
#include <utility>

namespace launcher {
namespace {

// A processor described by its CPUID leaves and XCR0; records whether XGETBV was executed.
class ScriptedCpu final : public CpuProbe {
 public:
  // A processor with the full x86-64-v3 feature set and an operating system that saves the AVX state.
  ScriptedCpu() {
    // Aggregate order is eax, ebx, ecx, edx. Leaf 0 and leaf 0x80000000 report the highest basic
    // and extended leaf in eax, here 0xD and 0x80000008, so leaves 7 and 0x80000001 count as
    // present.
    leaves_[{0, 0}] = {0xD, 0, 0, 0};
    leaves_[{0x80000000u, 0}] = {0x80000008u, 0, 0, 0};
    // The masks are written out again rather than shared with the implementation, so an accidental
    // change to a constant there makes these tests fail.
    leaves_[{1, 0}] = {0, 0, 0x38D83201u, 0};
    leaves_[{7, 0}] = {0, 0x128u, 0, 0};
    leaves_[{0x80000001u, 0}] = {0, 0, 0x21u, 0};
  }
  CpuidResult Cpuid(uint32_t leaf, uint32_t subleaf) const override {
    ++cpuid_calls;
    auto it = leaves_.find({leaf, subleaf});
    // A leaf that was not scripted reads as all zeros, that is, with no features.
    return it == leaves_.end() ? CpuidResult{} : it->second;
  }
  uint64_t Xgetbv0() const override {
    xgetbv_called = true;
    return xcr0;
  }
  // Gives write access so that a test can alter one register; it uses subleaf 0 and creates a
  // zeroed leaf if none exists.
  CpuidResult& Leaf(uint32_t leaf) { return leaves_[{leaf, 0}]; }

  // Bits 0, 1 and 2 set: x87, SSE and AVX state. The check needs just the last two.
  uint64_t xcr0 = 0x7;
  // The recorders are mutable because the probe's methods are const.
  mutable bool xgetbv_called = false;
  mutable int cpuid_calls = 0;

 private:
  std::map<std::pair<uint32_t, uint32_t>, CpuidResult> leaves_;
};

TEST(ProcessorTest, FullFeatureSetPasses) {
  ScriptedCpu cpu;
  EXPECT_TRUE(PassesX86_64_V3(cpu));
  EXPECT_TRUE(cpu.xgetbv_called);
}

TEST(ProcessorTest, EveryRequiredBitIsChecked) {
  struct Register {
    uint32_t leaf;
    // A pointer to member lets one loop clear bits in ecx for leaves 1 and 0x80000001 and in ebx
    // for leaf 7.
    uint32_t CpuidResult::*reg;
    uint32_t mask;
  };
  const Register registers[] = {
      {1, &CpuidResult::ecx, 0x38D83201u}, {7, &CpuidResult::ebx, 0x128u}, {0x80000001u, &CpuidResult::ecx, 0x21u}};
  for (const Register& r : registers) {
    for (int bit = 0; bit < 32; ++bit) {
      // Bits outside the mask are skipped, which leaves 11, 3 and 2 bits for the three registers:
      // 16 processors, each lacking exactly one feature.
      if (!(r.mask & (1u << bit))) continue;
      ScriptedCpu cpu;
      cpu.Leaf(r.leaf).*r.reg &= ~(1u << bit);
      EXPECT_FALSE(PassesX86_64_V3(cpu)) << "leaf 0x" << std::hex << r.leaf << " bit " << std::dec << bit;
    }
  }
}

TEST(ProcessorTest, LeafLimitsAreChecked) {
  ScriptedCpu no_basic;
  no_basic.Leaf(0).eax = 0;
  EXPECT_FALSE(PassesX86_64_V3(no_basic));

  ScriptedCpu basic_below_7;  // leaf 7 bits present, but the processor says leaf 7 does not exist
  basic_below_7.Leaf(0).eax = 6;
  EXPECT_FALSE(PassesX86_64_V3(basic_below_7));

  ScriptedCpu no_extended;
  // The highest extended leaf is now 0x80000000, one short of the leaf holding LAHF and LZCNT,
  // although that leaf's bits are still scripted.
  no_extended.Leaf(0x80000000u).eax = 0x80000000u;
  EXPECT_FALSE(PassesX86_64_V3(no_extended));
}

TEST(ProcessorTest, OperatingSystemMustSaveSseAndAvxState) {
  // 0x1 lacks both state bits, 0x3 lacks AVX (bit 2) and 0x5 lacks SSE (bit 1), so testing for a
  // nonzero overlap with 0x6 would not be enough.
  for (uint64_t xcr0 : {0x1ull, 0x3ull, 0x5ull}) {
    ScriptedCpu cpu;
    cpu.xcr0 = xcr0;
    EXPECT_FALSE(PassesX86_64_V3(cpu)) << "XCR0 " << xcr0;
  }
}

TEST(ProcessorTest, NoXgetbvWithoutOsxsave) {
  ScriptedCpu cpu;
  // Bit 27 of leaf 1 ecx is OSXSAVE. On a real processor, executing XGETBV without it would end
  // the program.
  cpu.Leaf(1).ecx &= ~(1u << 27);
  EXPECT_FALSE(PassesX86_64_V3(cpu));
  EXPECT_FALSE(cpu.xgetbv_called);
}

TEST(EngineChoice, IsaRequestTable) {
  struct Case {
    const char* value;  // nullptr: unset
    bool capable;
    EngineBuild expected;
    bool warned;
  };
  // Matching ignores case but does not trim: " sse2" with its leading blank is unknown, so it
  // warns and the processor decides. "avx2" on an incapable processor gives the baseline build
  // without a warning.
  const Case cases[] = {
      {"sse2", true, EngineBuild::kSse2, false},  {"SSE2", true, EngineBuild::kSse2, false},
      {"Sse2", true, EngineBuild::kSse2, false},  {nullptr, true, EngineBuild::kAvx2, false},
      {"", true, EngineBuild::kAvx2, false},      {"auto", true, EngineBuild::kAvx2, false},
      {"AVX2", true, EngineBuild::kAvx2, false},  {"avx2", false, EngineBuild::kSse2, false},
      {"", false, EngineBuild::kSse2, false},     {" sse2", true, EngineBuild::kAvx2, true},
      {" sse2", false, EngineBuild::kSse2, true}, {"avx512", true, EngineBuild::kAvx2, true},
  };
  for (const Case& c : cases) {
    ScriptedCpu cpu;
    // Clearing leaf 7 ebx removes AVX2, BMI1 and BMI2, enough to fail the processor test.
    if (!c.capable) cpu.Leaf(7).ebx = 0;
    const EngineChoice choice = ChooseEngineBuild(c.value, cpu);
    const std::string label = c.value ? std::string("'") + c.value + "'" : "unset";
    EXPECT_EQ(choice.build, c.expected) << label;
    EXPECT_EQ(!choice.warning.empty(), c.warned) << label;
  }
}

TEST(EngineChoice, Sse2RequestSkipsTheProcessorTest) {
  ScriptedCpu cpu;
  ChooseEngineBuild("SsE2", cpu);
  EXPECT_EQ(cpu.cpuid_calls, 0);
}

TEST(EngineChoice, WarningQuotesTheValueAsSet) {
  ScriptedCpu cpu;
  EXPECT_EQ(ChooseEngineBuild(" SSE2", cpu).warning,
            "Ignoring unknown ORVEX_ISA value ' SSE2' (expected sse2 or auto)");
}

TEST(EngineChoice, LibraryNames) {
  EXPECT_STREQ(EngineLibraryName(EngineBuild::kSse2), "OrvexInversionCore_sse2.so");
  EXPECT_STREQ(EngineLibraryName(EngineBuild::kAvx2), "OrvexInversionCore_avx2.so");
}

TEST(OwnPath, IsTheRunningProgram) {
  const std::filesystem::path self = OwnExecutablePath();
  EXPECT_TRUE(self.is_absolute());
  // Ties the test to its executable's name: renaming the build target requires changing this
  // string too.
  EXPECT_EQ(self.filename(), "launcher_choice_test");
}

TEST(FloatingPointControl, DenormalsAreFlushed) {
  const unsigned saved = _mm_getcsr();
  EnableFlushToZeroAndDenormalsAreZero();
  const unsigned set = _mm_getcsr();
  // The volatile operands keep the compiler from folding the arithmetic at build time, where the
  // MXCSR setting would have no effect.
  volatile double tiny = DBL_MIN;
  volatile double half = 0.5;
  const double product = tiny * half;  // a denormal without flush-to-zero
  volatile double denormal_bits = 0;
  {
    // A denormal operand reads as zero with denormals-are-zero.
    uint64_t bits = 1;  // smallest positive denormal
    double d;
    std::memcpy(&d, &bits, sizeof d);
    denormal_bits = d;
  }
  const double scaled = denormal_bits * 4.0;
  // Restored only after both results are computed, and before the assertions, so a failure can't
  // leave the changed mode to later tests.
  _mm_setcsr(saved);
  EXPECT_EQ(set & 0x8040u, 0x8040u);
  EXPECT_EQ(set & ~0x8040u, saved & ~0x8040u) << "other MXCSR bits must stay";
  EXPECT_EQ(product, 0.0);
  EXPECT_EQ(scaled, 0.0);
}

}  // namespace
}  // namespace launcher
