// Error kinds of the system-file reader. Callers tell them apart by type:
// a value that does not convert, an INI text that does not parse, a missing
// section or option, a bad "%" interpolation, and the arithmetic errors of
// the value types.
#pragma once

#include <stdexcept>
#include <string>

namespace wqb::protocol {

// A text that does not convert to the asked type, or an argument outside
// the accepted set (for example a channel other than "ChA"/"ChB").
class ValueError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// An integer outside the signed 64-bit range where the reader cannot report
// it as a bad value.
class OverflowError : public std::overflow_error {
 public:
  using std::overflow_error::overflow_error;
};

// Division of a value type by zero.
class ZeroDivisionError : public std::domain_error {
 public:
  using std::domain_error::domain_error;
};

// Base of every error of the INI layer.
class IniError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class NoSectionError : public IniError {
 public:
  explicit NoSectionError(const std::string& section) : IniError("No section: '" + section + "'"), section_(section) {}
  const std::string& section() const { return section_; }

 private:
  std::string section_;
};

class NoOptionError : public IniError {
 public:
  NoOptionError(const std::string& option, const std::string& section)
      : IniError("No option '" + option + "' in section: '" + section + "'"), option_(option), section_(section) {}
  const std::string& option() const { return option_; }
  const std::string& section() const { return section_; }

 private:
  std::string option_;
  std::string section_;
};

class DuplicateSectionError : public IniError {
 public:
  using IniError::IniError;
};

class DuplicateOptionError : public IniError {
 public:
  using IniError::IniError;
};

// A line the INI reader cannot take: text before the first section header,
// a line without "=" or ":", or an option line with an empty name.
class ParsingError : public IniError {
 public:
  using IniError::IniError;
};

// A "%" in a value that is neither "%%" nor a valid "%(name)s" reference,
// a reference to a missing option, or references nested too deep.
class InterpolationError : public IniError {
 public:
  using IniError::IniError;
};

}  // namespace wqb::protocol
