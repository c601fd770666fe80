/*
 * Checks how the designer settings are read from the single comment line that starts with
 * ";[ProtocolDesigner]". Lines go through D::from_string and the whole resulting record is
 * compared, so a case also shows that settings absent from the line keep their defaults. Malformed
 * lines must raise ValueError, and number fields must remember whether they still hold a whole
 * default or a value that was read.
 */
#include <gtest/gtest.h>

#include "wqb_reader/file_readers/protocol/errors.h"
#include "wqb_reader/file_readers/protocol/fields.h"
#include "wqb_reader/file_readers/protocol/sections.h"

namespace wqb::protocol {
namespace {

using D = ProtocolDesignerSettings;

// Flags are compared as text: "True" switches one on, while "true" and "1" leave the default
// without an error. Older keys such as SignGate fill the field of the current name.
TEST(DesignerLine, ReadsPairsWithOlderKeysAndKeepsDefaults) {
  struct Case {
    const char* line;
    D expected;
  };
  const Case cases[] = {
      {";[ProtocolDesigner] SampleFrequencyMHz = 10, MinGWidx = 3",
       D{.SampleFrequencyMHz = 10.0, .MinimumGateWidthIdx = 3}},
      // An empty current value falls back to the older key.
      {";[ProtocolDesigner] MinimumGateWidthIdx =, MinGWidx = 3", D{.MinimumGateWidthIdx = 3}},
      {";[ProtocolDesigner] SignGateEnabled = True", D{.SignGateEnabled = true}},
      {";[ProtocolDesigner] SignGateEnabled = true", D{}},
      {";[ProtocolDesigner] SignGateEnabled = 1", D{}},
      {";[ProtocolDesigner] SignGate = True", D{.SignGateEnabled = true}},
      {";[ProtocolDesigner] MinimumGateTimeLM = 7", D{.MinimumGateTimeLM = 7.0}},
      // Keys are compared with case; unknown keys are ignored.
      {";[ProtocolDesigner] samplefrequencymhz = 10, Foo = bar", D{}},
      // The later of two equal keys counts.
      {";[ProtocolDesigner] NgateDecade = 10, NgateDecade = 12", D{.NumberOfGatesPerDecade = 12}},
      // Carriage-return line ends of embedded text still read.
      {";[ProtocolDesigner] UseFrontGateHM = True, SignGateTimeHM = 900\r",
       D{.SignGateTimeHM = 900, .UseFrontGateHM = true}},
      {";[ProtocolDesigner] SampleFrequencyMHz = 8.0\n", D{.SampleFrequencyMHz = 8.0}},
      // Without the marker at the very start the line is no designer line.
      {"[Meta]", D{}},
      {" ;[ProtocolDesigner] SampleFrequencyMHz = x", D{}},
      {"", D{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(D::from_string(c.line), c.expected) << c.line;
  }
}

// Since unknown keys are ignored elsewhere, the lines with key A fail for their shape: a pair
// without "=", with two of them, or an empty pair left by a stray comma. The first line differs
// from the accepted fallback case by one blank: "=," falls back to MinGWidx, "= ," is an error.
TEST(DesignerLine, MalformedLinesFail) {
  for (const char* line :
       {";[ProtocolDesigner] MinimumGateWidthIdx = , MinGWidx = 3", ";[ProtocolDesigner] MinimumGateWidthIdx = 1.5",
        ";[ProtocolDesigner] A = 1,", ";[ProtocolDesigner] A", ";[ProtocolDesigner] A = 1 = 2", ";[ProtocolDesigner]",
        ";[ProtocolDesigner] ", ";[ProtocolDesigner] A = 1,, B = 2", ";[ProtocolDesigner] SampleFrequencyMHz = fast"}) {
    EXPECT_THROW(D::from_string(line), ValueError) << line;
  }
}

// The text form tells a default from a read value although both compare equal: the default 4
// prints "4", the same number read from a line prints "4.0". Fields the line does not name keep
// the short form.
TEST(DesignerLine, WholeDefaultsPrintWithoutDecimalPointUntilRead) {
  const D defaults;
  EXPECT_EQ(defaults.SampleFrequencyMHz.to_string(), "4");
  EXPECT_EQ(defaults.MaximumGateTimeHM.to_string(), "20000");
  EXPECT_EQ(defaults.SampleFrequencyMHz, Decimal(4.0));
  const D read = D::from_string(";[ProtocolDesigner] SampleFrequencyMHz = 4");
  EXPECT_EQ(read.SampleFrequencyMHz.to_string(), "4.0");
  EXPECT_EQ(read.MinimumGateTimeLM.to_string(), "5");
  EXPECT_EQ(D::field_alternative_name("SignGatePadding"), "SignGatePad");
  EXPECT_EQ(D::field_alternative_name("SignGateWidth"), "SignGateWidth");
  // A name without an older key, known or not, comes back unchanged.
  EXPECT_EQ(D::field_alternative_name("Other"), "Other");
  EXPECT_FALSE(D::field_to_label("SampleFrequencyMHz"));
}

}  // namespace
}  // namespace wqb::protocol
