// Number texts of the window, in the C locale: fixed decimals, exponent form,
// the shortest text that reads back, and rounding to decimals as the texts
// need it (ties on the exact binary value to even).
#pragma once

#include <string>

namespace quarvel {

// x rounded to `decimals` places: the double nearest to the correctly
// rounded decimal text.
double RoundTo(double x, int decimals);

// Fixed-point text with `decimals` places ("80.00", "300").
std::string FixedText(double x, int decimals);

// One digit before the point, `decimals` after, and a signed exponent of at
// least two digits ("1.0e-08").
std::string ExponentText(double x, int decimals);

// The shortest text that reads back as x, always with a decimal part
// ("40.0", "0.2", "7.000000000000001", "1e-05").
std::string PlainText(double x);

}  // namespace quarvel
