/*
 * Turns a layered model into the bytes of a text file and back. Saving formats the layers in
 * memory and hands the whole text to an atomic write. Loading reads a size-capped file, decodes it
 * to code points, splits lines into fields, converts the first two fields of a line to numbers and
 * then checks layer count, resistivities and thicknesses against the settings. The parser returns
 * a model only when these checks have passed; otherwise it throws ModelFileError, so callers never
 * see a partial one.
 */
#include "gui/Quarvel/model_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <optional>
#include <system_error>

#include "gui/App_functions/json_text.h"
#include "gui/App_functions/paths.h"

namespace quarvel {

namespace fs = std::filesystem;

namespace {

// Fixed-point with two decimals, whatever the process locale.
std::string TwoDecimals(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Large enough for the longest case: the largest double has 309 integer digits, and sign, point
  // and two decimals make 313, so the conversion cannot run out of room.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  return std::string(buf, r.ptr);
}

// Strict UTF-8 to code points; ModelFileError at the first bad byte.
std::u32string DecodeUtf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = byte(i);
    size_t len = 0;
    // Bounds of the second byte, narrowed below for four lead bytes: after e0 and f0 they shut out
    // overlong forms, after ed the surrogates, after f4 values above 0x10ffff.
    unsigned char lo = 0x80, hi = 0xbf;
    char32_t code = 0;
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    } else if (c >= 0xc2 && c <= 0xdf) {
      len = 2, code = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3, code = c & 0x0f;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4, code = c & 0x07;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    }
    // len is still 0 for a byte that cannot start a sequence, such as 0x80 or 0xc0; the length
    // test also keeps byte() inside the input.
    bool valid = len > 0 && i + len <= bytes.size();
    for (size_t k = 1; valid && k < len; ++k) {
      const unsigned char cc = byte(i + k);
      valid = cc >= (k == 1 ? lo : 0x80) && cc <= (k == 1 ? hi : 0xbf);
      // Each further byte adds six bits: e2 82 ac gives 0x02, then 0x82, then 0x20ac.
      code = (code << 6) | (cc & 0x3f);
    }
    if (!valid) {
      char msg[120];
      std::snprintf(msg, sizeof msg, "The file is not UTF-8 text: the byte 0x%02x at position %zu cannot be decoded.",
                    c, i);
      throw ModelFileError(msg);
    }
    out.push_back(code);
    i += len;
  }
  return out;
}

// White space as Python's str.split() and str.strip() see it.
bool IsSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::vector<std::u32string> Fields(const std::u32string& line) {
  std::vector<std::u32string> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !IsSpace(line[i])) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal or exponent number with an optional sign, or inf, infinity, nan
// in any letter case with an optional sign.
std::optional<double> ParseNumber(const std::u32string& field) {
  std::string s;
  for (char32_t c : field) {
    if (c > 0x7f) return std::nullopt;
    s.push_back(static_cast<char>(c));
  }
  bool negative = false;
  std::string body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    // The sign comes off because from_chars accepts no plus; a second sign, as in "+-5", then
    // fails for want of a digit.
    negative = body[0] == '-';
    body.erase(0, 1);
  }
  std::string lower;
  for (char c : body) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  double value;
  if (lower == "inf" || lower == "infinity") {
    value = std::numeric_limits<double>::infinity();
  } else if (lower == "nan") {
    value = std::numeric_limits<double>::quiet_NaN();
  } else {
    // This scan settles the accepted form before from_chars converts: "5." and ".5" pass, while a
    // lone point, "5e" and "5,0" do not.
    size_t i = 0;
    std::string digits;  // integer and fraction digits
    while (i < body.size() && IsDigit(body[i])) digits.push_back(body[i++]);
    const size_t int_digits = digits.size();
    if (i < body.size() && body[i] == '.') {
      ++i;
      while (i < body.size() && IsDigit(body[i])) digits.push_back(body[i++]);
    }
    if (digits.empty()) return std::nullopt;
    long exponent = 0;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
      ++i;
      bool exp_negative = false;
      if (i < body.size() && (body[i] == '+' || body[i] == '-')) exp_negative = body[i++] == '-';
      const size_t exp_start = i;
      while (i < body.size() && IsDigit(body[i])) {
        // Stops growing once it reaches 100000, so a long run of exponent digits cannot overflow;
        // the largest possible value is 999999.
        if (exponent < 100000) exponent = exponent * 10 + (body[i] - '0');
        ++i;
      }
      if (i == exp_start) return std::nullopt;
      if (exp_negative) exponent = -exponent;
    }
    if (i != body.size()) return std::nullopt;
    const auto r = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
      // Beyond the double range: infinity when the leading digit's power of ten is positive, else zero.
      const size_t lead = digits.find_first_not_of('0');
      // 1e400 gives 400 + 1 - 0 - 1 = 400 and becomes infinity; 0.001e-400 gives -400 + 1 - 3 - 1
      // = -403 and becomes zero.
      const long power = exponent + static_cast<long>(int_digits) - static_cast<long>(lead) - 1;
      value = lead != std::string::npos && power > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
      return std::nullopt;
    }
  }
  return negative ? -value : value;
}

// A header's two fields are words: neither is a number nor holds a digit, so
// a first layer written "5,0 70" or "80 thick" is never dropped as a header.
bool IsHeader(const std::vector<std::u32string>& fields) {
  const auto has_digit = [](const std::u32string& f) {
    return std::any_of(f.begin(), f.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
  };
  // The caller has made sure of two fields; further ones are not looked at. The ParseNumber test
  // catches nan and inf, which hold no digit.
  return std::none_of(fields.begin(), fields.begin() + 2,
                      [&](const std::u32string& f) { return ParseNumber(f) || has_digit(f); });
}

}  // namespace

std::string SettingText(const DefaultClass& limits, const char* name) {
  return DumpJsonText(limits.fields().at(name), 0);
}

std::string ModelFileText(const std::vector<double>& Res_start, const std::vector<double>& Thk_start) {
  std::string text = "Resistivity  Thickness\r\n";
  for (size_t i = 0; i < Res_start.size(); ++i) {
    std::string res = TwoDecimals(Res_start[i]);
    // 80.00 is padded to 12 characters and one space follows, so the second column starts under
    // the word Thickness; a longer number keeps its full length.
    if (res.size() < 12) res.resize(12, ' ');
    text += res + " " + TwoDecimals(i < Thk_start.size() ? Thk_start[i] : 9999.0) + "\r\n";
  }
  return text;
}

fs::path CompleteModelFileName(const fs::path& file_name) {
  const std::string name = file_name.string();
  // "Model.TXT" keeps its name and "model.dat" becomes "model.dat.txt"; a name under four
  // characters is compared whole and gets the suffix.
  std::string tail = name.size() >= 4 ? name.substr(name.size() - 4) : name;
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".txt" ? file_name : fs::path(name + ".txt");
}

void SaveModelFile(const fs::path& file_name, const TrueModClass& model) {
  WriteFileAtomically(file_name, ModelFileText(model.Res_start, model.Thk_start));
}

ModelFileContent ParseModelText(std::string_view bytes, const DefaultClass& limits) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const std::u32string text = DecodeUtf8(bytes);
  const std::string too_many = "Number of model layers must be <= " + SettingText(limits, "TrueMod_LayerMax");
  std::vector<double> res, thk;
  size_t line_number = 0;
  for (size_t pos = 0; pos < text.size();) {
    ++line_number;
    size_t end = pos;
    while (end < text.size() && text[end] != U'\n' && text[end] != U'\r') ++end;
    const std::u32string line = text.substr(pos, end - pos);
    pos = end;
    // CR LF is one line end; taken as two it would add a blank line, and blank lines count towards
    // the line number in messages.
    if (pos < text.size()) pos += text[pos] == U'\r' && pos + 1 < text.size() && text[pos + 1] == U'\n' ? 2 : 1;

    const std::vector<std::u32string> fields = Fields(line);
    if (fields.empty()) continue;
    const std::string at_line = std::to_string(line_number);
    if (fields.size() < 2) throw ModelFileError("Invalid model file format at line " + at_line);
    const auto r = ParseNumber(fields[0]);
    const auto t = ParseNumber(fields[1]);
    if (!r || !t) {
      // Only the very first line can be a header; a blank line before it makes the header an
      // error.
      if (line_number == 1 && IsHeader(fields)) continue;
      throw ModelFileError("Invalid numeric value in model file at line " + at_line);
    }
    res.push_back(*r);
    thk.push_back(*t);
    // Tested in the loop so that an overlong file stops early. The max with 0 keeps a negative
    // limit from turning into a huge unsigned one.
    if (res.size() > static_cast<size_t>(std::max(limits.TrueMod_LayerMax, 0))) throw ModelFileError(too_many);
  }
  const size_t n = res.size();
  if (n > static_cast<size_t>(std::max(limits.TrueMod_LayerMax, 0))) throw ModelFileError(too_many);
  if (n < static_cast<size_t>(std::max(limits.TrueMod_LayerMin, 0))) {
    throw ModelFileError("Number of model layers must be >= " + SettingText(limits, "TrueMod_LayerMin"));
  }
  // The last layer is the half-space: its thickness must be a number, but is dropped before the
  // limits are tested, so 9999 passes whatever TrueMod_ThkMax is.
  if (!thk.empty()) thk.pop_back();
  for (double r : res) {
    // Written as a negation so that NaN, which compares false with any limit, is refused too.
    if (!(r >= limits.TrueMod_ResMin)) {
      throw ModelFileError("Resistivity must be >= " + SettingText(limits, "TrueMod_ResMin"));
    }
  }
  // A separate pass: with one value too high and a later one too low, the minimum is the limit
  // reported.
  for (double r : res) {
    if (!(r <= limits.TrueMod_ResMax)) {
      throw ModelFileError("Resistivity must be <= " + SettingText(limits, "TrueMod_ResMax"));
    }
  }
  for (double t : thk) {
    if (!(t >= limits.TrueMod_ThkMin)) {
      throw ModelFileError("Thickness must be >= " + SettingText(limits, "TrueMod_ThkMin"));
    }
  }
  for (double t : thk) {
    if (!(t <= limits.TrueMod_ThkMax)) {
      throw ModelFileError("Thickness must be <= " + SettingText(limits, "TrueMod_ThkMax"));
    }
  }
  return {std::move(res), std::move(thk)};
}

ModelFileContent LoadModelFile(const fs::path& file_name, const DefaultClass& limits) {
  // The guarded read refuses a FIFO, a device or a folder unread, so a chosen name never blocks the window.
  std::string bytes;
  try {
    bytes = ReadGuardedFile(file_name, kMaxModelFileBytes);
  } catch (const std::runtime_error& e) {
    throw ModelFileError("The file " + file_name.string() + " cannot be read: " + e.what() + ".");
  }
  // Outside the try: ModelFileError is itself a runtime_error, and a format error would otherwise
  // be reported as a file that cannot be read.
  return ParseModelText(bytes, limits);
}

}  // namespace quarvel
