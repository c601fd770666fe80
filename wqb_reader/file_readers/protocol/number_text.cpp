/*
 * Turns text into integers and doubles and back again, independently of the process locale. Both
 * integer readers share parse_int_checked, which tells bad syntax from overflow so that each can
 * choose its exception. parse_float checks the grammar itself and hands only a rebuilt plain text
 * to strtod_l. Formatting by a specification runs parse_spec, builds the digits of the magnitude
 * and lets finish add grouping, sign and padding, so the bodies never carry a sign. A float
 * specification with neither type nor precision uses the shortest form of format_double.
 */
#include "wqb_reader/file_readers/protocol/number_text.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "wqb_reader/file_readers/protocol/errors.h"

namespace wqb::protocol {
namespace {

// Besides the usual six white space characters, the control characters 0x1c to 0x1f count as space
// too. The fixed list keeps the result free of the locale.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || (c >= '\x1c' && c <= '\x1f');
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The result is a view into the caller's characters, so it is valid only as long as they are; text
// of white space alone gives an empty view.
std::string_view strip(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Only `a` is folded, and only its ASCII letters, so `b` must be given in lower case.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (c != b[i]) return false;
  }
  return true;
}

// Consumes digits with single "_" between them; appends the digits to `out`.
// Returns false when no digit was found or an "_" is misplaced.
bool take_digits(std::string_view s, std::size_t& pos, std::string& out) {
  // A misplaced "_" after a digit merely ends the scan: for "1__0" pos stops at 1 with "1" taken.
  // Callers therefore also have to compare pos with the end of the text or with the next character
  // they expect.
  std::size_t start = pos;
  while (pos < s.size()) {
    if (is_digit(s[pos])) {
      out.push_back(s[pos++]);
    } else if (s[pos] == '_' && pos > start && pos + 1 < s.size() && is_digit(s[pos + 1])) {
      ++pos;
    } else {
      break;
    }
  }
  return pos > start;
}

// An empty result with `overflow` false means bad syntax; with `overflow` true the syntax was good
// but the value does not fit.
std::optional<std::int64_t> parse_int_checked(std::string_view text, bool& overflow) {
  overflow = false;
  std::string_view s = strip(text);
  std::size_t pos = 0;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  std::string digits;
  if (!take_digits(s, pos, digits) || pos != s.size()) return std::nullopt;
  std::uint64_t magnitude = 0;
  // The negative side reaches one further than the positive: 2^63 against 2^63 - 1.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  for (char c : digits) {
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the product cannot wrap. With the positive limit
    // 9223372036854775807 and magnitude 922337203685477580, a next digit 7 passes because (limit -
    // 7) / 10 equals the magnitude, while 8 gives a quotient one smaller and overflows.
    if (magnitude > (limit - d) / 10) {
      overflow = true;
      return std::nullopt;
    }
    magnitude = magnitude * 10 + d;
  }
  // The magnitude 2^63 has no positive int64 counterpart to negate, so the minimum is returned
  // directly.
  if (negative)
    return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                 : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

locale_t c_locale() {
  // Created once on first use and kept for the life of the process.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

// Scientific shortest digits of a finite non-zero double: the significant
// digits and the decimal exponent of the first one.
void shortest_digits(double value, std::string& digits, int& exponent) {
  // The shortest form has at most 17 significant digits plus point and exponent, so 64 characters
  // suffice and the result code needs no check.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = s.find('e');
  digits.clear();
  // Drops the point, so "1.5e+20" gives digits "15" and exponent 20.
  for (char c : s.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
}

// Writes at least two exponent digits: 5 becomes "e+05", -120 becomes "e-120".
std::string exponent_text(int exponent) {
  std::string out = exponent < 0 ? "e-" : "e+";
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) out.push_back('0');
  out += std::to_string(magnitude);
  return out;
}

// A '\0' member or a precision of -1 means that the specification did not give that part.
struct Spec {
  char fill = ' ';
  char align = '\0';
  char sign = '-';
  int width = 0;
  char grouping = '\0';
  int precision = -1;
  char type = '\0';
};

Spec parse_spec(std::string_view spec) {
  Spec out;
  std::size_t pos = 0;
  auto is_align = [](char c) { return c == '<' || c == '>' || c == '=' || c == '^'; };
  // The fill form must be tried first, since the fill may itself be an alignment character: "<>8"
  // fills with "<" and aligns right.
  if (spec.size() >= 2 && is_align(spec[1])) {
    out.fill = spec[0];
    out.align = spec[1];
    pos = 2;
  } else if (!spec.empty() && is_align(spec[0])) {
    out.align = spec[0];
    pos = 1;
  }
  if (pos < spec.size() && (spec[pos] == '+' || spec[pos] == '-' || spec[pos] == ' ')) out.sign = spec[pos++];
  if (pos < spec.size() && spec[pos] == '0') {
    // A leading zero without an alignment pads between sign and digits, so -12 under "06" becomes
    // "-00012".
    if (out.align == '\0') {
      out.fill = '0';
      out.align = '=';
    }
    ++pos;
  }
  while (pos < spec.size() && is_digit(spec[pos])) out.width = out.width * 10 + (spec[pos++] - '0');
  if (pos < spec.size() && (spec[pos] == ',' || spec[pos] == '_')) out.grouping = spec[pos++];
  if (pos < spec.size() && spec[pos] == '.') {
    ++pos;
    if (pos >= spec.size() || !is_digit(spec[pos])) throw ValueError("Format specifier missing precision");
    out.precision = 0;
    while (pos < spec.size() && is_digit(spec[pos])) out.precision = out.precision * 10 + (spec[pos++] - '0');
  }
  if (pos < spec.size()) out.type = spec[pos++];
  // One type character at most is accepted; whatever follows it is an error. Whether the type
  // suits the number is decided later by the formatting functions.
  if (pos != spec.size()) throw ValueError("Invalid format specifier");
  return out;
}

// Groups only the leading run of digits, leaving fraction and exponent alone: "1234567.891" with
// "," becomes "1,234,567.891". A body such as "inf" has no leading digits and passes unchanged.
std::string group_digits(const std::string& body, char sep) {
  std::size_t end = body.find_first_not_of("0123456789");
  if (end == std::string::npos) end = body.size();
  std::string head = body.substr(0, end);
  std::string grouped;
  for (std::size_t i = 0; i < head.size(); ++i) {
    // Counts the digits still to come, so groups of three line up from the right.
    if (i > 0 && (head.size() - i) % 3 == 0) grouped.push_back(sep);
    grouped.push_back(head[i]);
  }
  return grouped + body.substr(end);
}

// Sign, grouping and padding around the digits of a formatted magnitude.
std::string finish(bool negative, std::string body, const Spec& spec) {
  // Grouping comes before the length is measured, so separators count towards the width.
  if (spec.grouping != '\0') body = group_digits(body, spec.grouping);
  std::string sign;
  if (negative) {
    sign = "-";
  } else if (spec.sign == '+') {
    sign = "+";
  } else if (spec.sign == ' ') {
    sign = " ";
  }
  const std::size_t len = sign.size() + body.size();
  // The width is a minimum; longer text is never cut.
  if (static_cast<std::size_t>(spec.width) <= len) return sign + body;
  const std::size_t pad = static_cast<std::size_t>(spec.width) - len;
  switch (spec.align == '\0' ? '>' : spec.align) {
    case '<':
      return sign + body + std::string(pad, spec.fill);
    case '^':
      // Odd padding puts the extra character on the right: 5 splits into 2 and 3.
      return std::string(pad / 2, spec.fill) + sign + body + std::string(pad - pad / 2, spec.fill);
    case '=':
      return sign + std::string(pad, spec.fill) + body;
    default:
      return std::string(pad, spec.fill) + sign + body;
  }
}

std::string to_chars_text(double value, std::chars_format format, int precision) {
  // The largest doubles have 309 integer digits, which with the point leaves room for 202
  // decimals. Larger requests end in the ValueError below.
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, value, format, precision);
  if (res.ec != std::errc()) throw ValueError("Number too long to format");
  return std::string(buf, res.ptr);
}

std::string format_float_body(double magnitude, const Spec& spec) {
  const bool upper = spec.type == 'E' || spec.type == 'F' || spec.type == 'G';
  if (std::isnan(magnitude)) return upper ? "NAN" : "nan";
  if (std::isinf(magnitude)) return (upper ? "INF" : "inf") + std::string(spec.type == '%' ? "%" : "");
  std::string out;
  switch (spec.type) {
    case 'f':
    case 'F':
      return to_chars_text(magnitude, std::chars_format::fixed, spec.precision < 0 ? 6 : spec.precision);
    case '%':
      return to_chars_text(magnitude * 100.0, std::chars_format::fixed, spec.precision < 0 ? 6 : spec.precision) + "%";
    case 'e':
    case 'E':
      out = to_chars_text(magnitude, std::chars_format::scientific, spec.precision < 0 ? 6 : spec.precision);
      break;
    case 'g':
    case 'G':
      out = to_chars_text(magnitude, std::chars_format::general,
                          spec.precision < 0 ? 6 : (spec.precision == 0 ? 1 : spec.precision));
      break;
    case '\0':
      // No type and no precision means the shortest text that reads back exactly, not six digits
      // as for the typed forms.
      if (spec.precision < 0) return format_double(magnitude);
      out = to_chars_text(magnitude, std::chars_format::general, spec.precision == 0 ? 1 : spec.precision);
      // Keeps a whole value recognisable as a float: 12.0 under ".3" gives "12" and then "12.0",
      // while "1.23e+03" is left as it is.
      if (out.find_first_of(".e") == std::string::npos) out += ".0";
      break;
    default:
      throw ValueError(std::string("Unknown format code '") + spec.type + "' for object of type 'float'");
  }
  if (upper) {
    for (char& c : out) {
      if (c == 'e') c = 'E';
    }
  }
  return out;
}

}  // namespace

std::int64_t parse_int(std::string_view text) {
  bool overflow = false;
  std::optional<std::int64_t> v = parse_int_checked(text, overflow);
  // Overflow must be tested first, because the optional is empty in that case as well.
  if (overflow) throw ValueError("integer out of the 64-bit range: " + quoted(text));
  if (!v) throw ValueError("invalid literal for int() with base 10: " + quoted(text));
  return *v;
}

std::int64_t parse_int_or_overflow(std::string_view text) {
  bool overflow = false;
  std::optional<std::int64_t> v = parse_int_checked(text, overflow);
  if (overflow) throw OverflowError("Python int too large to convert to C long: " + quoted(text));
  if (!v) throw ValueError("invalid literal for int() with base 10: " + quoted(text));
  return *v;
}

double parse_float(std::string_view text) {
  std::string_view s = strip(text);
  std::size_t pos = 0;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  const std::string_view word = s.substr(pos);
  if (iequals(word, "inf") || iequals(word, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (iequals(word, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // Rebuilds the number without "+" sign, white space and underscores: " 1_000.5e-3 " becomes
  // "1000.5e-3".
  std::string clean = negative ? "-" : "";
  const bool int_part = take_digits(s, pos, clean);
  bool frac_part = false;
  if (pos < s.size() && s[pos] == '.') {
    clean.push_back('.');
    ++pos;
    frac_part = take_digits(s, pos, clean);
  }
  // Digits on one side of the point are enough, so "5." and ".5" pass but "." does not.
  bool ok = int_part || frac_part;
  if (ok && pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    clean.push_back('e');
    ++pos;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) clean.push_back(s[pos++]);
    ok = take_digits(s, pos, clean);
  }
  if (!ok || pos != s.size()) throw ValueError("could not convert string to float: " + quoted(text));
  // The C locale fixes "." as the decimal point. No end pointer is needed because the whole text
  // has been checked already.
  return strtod_l(clean.c_str(), nullptr, c_locale());
}

std::string format_double(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The sign bit rather than a comparison with zero keeps the minus of -0.0.
  const std::string sign = std::signbit(value) ? "-" : "";
  if (value == 0.0) return sign + "0.0";
  std::string digits;
  int exponent = 0;
  shortest_digits(value, digits, exponent);
  // 1e15 is still written out as "1000000000000000.0", 1e16 becomes "1e+16"; 0.0001 stays plain,
  // 0.00001 becomes "1e-05".
  if (exponent < -4 || exponent >= 16) {
    std::string mantissa = digits.substr(0, 1);
    if (digits.size() > 1) mantissa += "." + digits.substr(1);
    return sign + mantissa + exponent_text(exponent);
  }
  // For 0.00123 the digits are "123" and the exponent is -3, so two zeros follow the point.
  if (exponent < 0) return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  const std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
  // For 1500.0 the digits "15" are filled up to four integer places, giving "1500.0"; 12.5 has
  // more digits than its two integer places and is split below.
  if (digits.size() <= int_len) return sign + digits + std::string(int_len - digits.size(), '0') + ".0";
  return sign + digits.substr(0, int_len) + "." + digits.substr(int_len);
}

std::string format_with_spec(double value, std::string_view spec_text) {
  const Spec spec = parse_spec(spec_text);
  // The sign travels apart from the magnitude, and a NaN never gets a minus.
  return finish(std::signbit(value) && !std::isnan(value), format_float_body(std::fabs(value), spec), spec);
}

std::string format_with_spec(std::int64_t value, std::string_view spec_text) {
  const Spec spec = parse_spec(spec_text);
  switch (spec.type) {
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case '%':
      // The cast to double rounds integers beyond 2^53 that a double cannot hold exactly.
      return format_with_spec(static_cast<double>(value), spec_text);
    case '\0':
    case 'd':
    case 'n':
      break;
    default:
      throw ValueError(std::string("Unknown format code '") + spec.type + "' for object of type 'int'");
  }
  if (spec.precision >= 0) throw ValueError("Precision not allowed in integer format specifier");
  // Adding 1 before negating keeps the smallest int64 in range; the 1 is given back in unsigned
  // arithmetic, which can hold 2^63.
  const std::uint64_t magnitude =
      value < 0 ? static_cast<std::uint64_t>(-(value + 1)) + 1 : static_cast<std::uint64_t>(value);
  return finish(value < 0, std::to_string(magnitude), spec);
}

}  // namespace wqb::protocol
