/*
 * Formats doubles through the protocol library, and rounds by formatting to text and parsing it
 * back, so a rounded number agrees with the text shown for it.
 */
#include "gui/Quarvel/number_forms.h"

#include "wqb_reader/file_readers/protocol/number_text.h"

namespace quarvel {

namespace protocol = wqb::protocol;

namespace {

// ".<decimals><type>", built in steps (g++ 12 warns wrongly on "." + text).
std::string spec(int decimals, char type) {
  std::string s(1, '.');
  s += std::to_string(decimals);
  s += type;
  return s;
}

}  // namespace

// A tie goes to the even digit: 0.125 with 2 decimals becomes "0.12" and then 0.12.
double RoundTo(double x, int decimals) { return protocol::parse_float(FixedText(x, decimals)); }

std::string FixedText(double x, int decimals) { return protocol::format_with_spec(x, spec(decimals, 'f')); }

std::string ExponentText(double x, int decimals) { return protocol::format_with_spec(x, spec(decimals, 'e')); }

std::string PlainText(double x) { return protocol::format_double(x); }

}  // namespace quarvel
