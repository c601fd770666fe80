#include "wqb_reader/file_readers/protocol/ini_document.h"

#include <gtest/gtest.h>

#include "wqb_reader/file_readers/protocol/errors.h"
#include "wqb_reader/file_readers/protocol/tests/test_support.h"

namespace wqb::protocol {
namespace {

IniDocument read(const std::string& text) {
  IniDocument doc;
  doc.read_string(text);
  return doc;
}

TEST(IniDialect, ValuesAndNamesAsTheFileFormatDefinesThem) {
  struct Case {
    const char* text;
    const char* section;
    const char* option;
    const char* value;
  };
  const Case cases[] = {
      // No end-of-line comments: the ";" belongs to the value.
      {"[Timing]\nLM_StackSize = 5 ; stacks\n", "Timing", "LM_StackSize", "5 ; stacks"},
      // Option names are compared without regard to case.
      {"[Timing]\nlm_stacksize = 4\n", "Timing", "LM_StackSize", "4"},
      // The first "=" or ":" divides; white space around name and value goes.
      {"[A]\n  key : a=b:c  \n", "A", "KEY", "a=b:c"},
      {"[A]\nkey =\n", "A", "key", ""},
      // Continuation lines join with a line feed; inner blank lines stay,
      // trailing ones go; full-line comments are skipped everywhere.
      {"[A]\nkey = one\n  two\n\n  three\n# note\n\n[B]\n", "A", "key", "one\ntwo\n\nthree"},
      {"; designer line\n[A]\n   ; indented comment\nkey = v\n", "A", "key", "v"},
      // A header is everything between "[" and the last "]".
      {"[a]b]\nk = 1\n", "a]b", "k", "1"},
      // An option only in DEFAULT is found in every section.
      {"[DEFAULT]\nshared = 7\n[Timing]\nx = 1\n", "Timing", "shared", "7"},
      {"[DEFAULT]\nshared = 7\n[Timing]\nshared = 8\n", "Timing", "shared", "8"},
      // Interpolation: "%%" is "%", "%(name)s" the option's value, also from DEFAULT.
      {"[A]\np = 50%%\n", "A", "p", "50%"},
      {"[DEFAULT]\nbase = /data\n[A]\nname = run\npath = %(base)s/%(NAME)s.wqb\n", "A", "path", "/data/run.wqb"},
      // In a text only "\n" ends a line; the "\r" before it is white space.
      {"[A]\r\nkey = value\r\n", "A", "key", "value"},
  };
  for (const Case& c : cases) {
    const IniDocument doc = read(c.text);
    EXPECT_EQ(doc.get(c.section, c.option), c.value) << c.text;
  }
}

TEST(IniDialect, SectionNamesAreExactAndDefaultIsNoSection) {
  const IniDocument doc = read("[DEFAULT]\nk = 1\n[timing]\nLM_StackSize = 5\n");
  EXPECT_TRUE(doc.has_section("timing"));
  EXPECT_FALSE(doc.has_section("Timing"));
  EXPECT_FALSE(doc.has_section("DEFAULT"));
  EXPECT_EQ(doc.sections(), std::vector<std::string>{"timing"});
  EXPECT_THROW(doc.get("Timing", "LM_StackSize"), NoSectionError);
  EXPECT_THROW(doc.get("timing", "HM_StackSize"), NoOptionError);
  EXPECT_EQ(doc.get("Timing", "LM_StackSize", "fallback"), "fallback");
  EXPECT_EQ(doc.get("timing", "HM_StackSize", "fallback"), "fallback");
  EXPECT_EQ(doc.getint("timing", "LM_STACKSIZE"), 5);
  EXPECT_THROW(doc.getfloat("Timing", "x"), NoSectionError);
}

TEST(IniDialect, TextsThatDoNotParse) {
  const std::pair<const char*, const char*> duplicates[] = {
      {"[A]\nkey = 1\nKEY = 2\n", "option in another case"},
      {"[DEFAULT]\nk = 1\nk = 2\n", "default option"},
  };
  for (const auto& [text, what] : duplicates) {
    EXPECT_THROW(read(text), DuplicateOptionError) << what;
  }
  EXPECT_THROW(read("[A]\n[A]\n"), DuplicateSectionError);
  for (const char* bad : {"key = 1\n[A]\n", "[A]\njust words\n", "[A]\n= value\n", "[]\n"}) {
    EXPECT_THROW(read(bad), ParsingError) << bad;
  }
  // A failed read leaves the document as it was.
  IniDocument doc = read("[A]\nk = 1\n");
  EXPECT_THROW(doc.read_string("[B]\nbroken\n"), ParsingError);
  EXPECT_EQ(doc.sections(), std::vector<std::string>{"A"});
}

TEST(IniDialect, InterpolationErrors) {
  const IniDocument doc = read(
      "[A]\nstray = 50%\nopen = %(x\nmissing = %(nothing)s\nloop = %(loop)s\nempty = %()s\n"
      "d0 = %(d1)s\nd1 = %(d2)s\nd2 = %(d3)s\nd3 = %(d4)s\nd4 = %(d5)s\nd5 = %(d6)s\nd6 = %(d7)s\n"
      "d7 = %(d8)s\nd8 = %(d9)s\nd9 = %(d10)s\nd10 = end\nover = %(d0)s\n");
  for (const char* option : {"stray", "open", "missing", "loop", "empty", "over"}) {
    EXPECT_THROW(doc.get("A", option), InterpolationError) << option;
  }
  EXPECT_THROW(doc.getint("A", "stray"), InterpolationError);
  // Ten values with references, one inside the other, resolve; an eleventh is too deep, as is a value that refers
  // to itself.
  EXPECT_EQ(doc.get("A", "d0"), "end");
  for (const std::string option : {"over", "loop"}) {
    try {
      doc.get("A", option);
    } catch (const InterpolationError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Recursion limit exceeded in value substitution: option '") +
                                           option +
                                           "' in section 'A' nests references more than 10 deep (or refers to itself)");
    }
  }
}

TEST(IniDialect, InterpolationThatExpandsWithoutBoundStops) {
  // Ten levels of ten references would expand to 10^10 bytes.
  std::string text = "[A]\na0 = xxxxxxxxxx\n";
  for (int level = 1; level < 10; ++level) {
    text += "a" + std::to_string(level) + " =";
    for (int i = 0; i < 10; ++i) text += " %(a" + std::to_string(level - 1) + ")s";
    text += "\n";
  }
  const IniDocument doc = read(text);
  EXPECT_THROW(doc.get("A", "a9"), InterpolationError);
  // Expansions within the bound still resolve, as do long values without references.
  EXPECT_EQ(doc.get("A", "a2").size(), 10u * (10 * 10 + 9) + 9);
  const std::string long_value(kMaxInterpolatedLength + 10, '7');
  EXPECT_EQ(read("[A]\nkey = " + long_value + "\n").get("A", "key"), long_value);
}

// References to empty values expand to nothing, so only a count of the references bounds the work: nine levels
// of 60 references each would be 60^9 expansions.
TEST(IniDialect, ReferencesAreCountedPerValueAndPerDocument) {
  const auto fan_out = [](int levels, int references) {
    return read("[A]\n" + testing_support::reference_fan_out(levels, references));
  };
  const auto error_of = [](const IniDocument& doc, const std::string& option) {
    try {
      doc.get("A", option);
    } catch (const InterpolationError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  const std::string per_value = "Value substitution expands more than 10000 references in option 'a9' in section 'A'";
  EXPECT_EQ(error_of(fan_out(9, 60), "a9"), per_value);
  EXPECT_EQ(error_of(fan_out(9, 3), "a9"), per_value);  // 3 + 9 + ... + 3^9 = 29523 references
  // One level less, 9840 references, stays within the bound and gives the blanks between them.
  EXPECT_EQ(fan_out(8, 3).get("A", "a8").find_first_not_of(' '), std::string::npos);

  // Values within the bound each, beyond it together: the document refuses the lookup that goes over.
  std::string text = "[A]\nempty =\n";
  for (int v = 0; v < 11; ++v) {
    text += "v" + std::to_string(v) + " =";
    for (int i = 0; i < 9500; ++i) text += "%(empty)s";
    text += "\n";
  }
  const IniDocument doc = read(text);
  for (int v = 0; v < 10; ++v) EXPECT_EQ(doc.get("A", "v" + std::to_string(v)), "") << v;
  EXPECT_EQ(error_of(doc, "v10"),
            "Value substitution expands more than 100000 references in the whole file, the last in option 'v10' in "
            "section 'A'");
  EXPECT_EQ(doc.get("A", "empty"), "") << "a value without references still reads";
}

TEST(IniDialect, ManyOptionsKeepFirstStoredOrderAndDuplicateRule) {
  std::string text = "[A]\n";
  for (int i = 0; i < 20000; ++i) text += "Key" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  IniDocument doc = read(text);
  EXPECT_EQ(doc.options("A").size(), 20000u);
  EXPECT_EQ(doc.options("A")[12345], "key12345");
  EXPECT_EQ(doc.getint("A", "KEY19999"), 19999);
  EXPECT_THROW(doc.read_string("[B]\nx = 1\nX = 2\n"), DuplicateOptionError);
  doc.set("A", "Key7", "changed");
  EXPECT_EQ(doc.get("A", "key7"), "changed");
  EXPECT_EQ(doc.options("A")[7], "key7");
}

TEST(IniDialect, CaseKeepingDocumentWritesBack) {
  IniDocument doc(false);
  doc.add_section("Timing");
  doc.set("Timing", "LM_StackSize", "5");
  doc.set("Timing", "Note", "two\nlines");
  doc.set("Timing", "LM_StackSize", "6");
  EXPECT_EQ(doc.to_text(), "[Timing]\nLM_StackSize = 6\nNote = two\n\tlines\n\n");
  EXPECT_EQ(doc.options("Timing"), (std::vector<std::string>{"LM_StackSize", "Note"}));
  EXPECT_THROW(doc.add_section("Timing"), DuplicateSectionError);
  EXPECT_THROW(doc.add_section("DEFAULT"), ValueError);
  EXPECT_THROW(doc.set("Gate", "x", "1"), NoSectionError);
  IniDocument back;
  back.read_string(doc.to_text());
  EXPECT_EQ(back.get("Timing", "note"), "two\nlines");
}

}  // namespace
}  // namespace wqb::protocol
