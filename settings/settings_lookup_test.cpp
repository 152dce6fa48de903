#include "settings/settings_lookup.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "settings/blowfish.h"
#include "tests/support/process.h"

namespace {

// The settings that the file at path gives; a file that cannot be read fails the test.
RunSettings settingsOf(const std::string& path) {
  RunSettings settings;
  const StepResult loaded = loadRunSettings(path.c_str(), &settings);
  EXPECT_TRUE(loaded.ok()) << loaded.text();
  return settings;
}

// The stored form of a plain text.
std::string hexOf(const std::string& plain) {
  std::vector<char> hex(encryptedCapacity(plain.size()));
  encryptValue(plain.c_str(), kSettingsCipherKey, hex.data());
  return hex.data();
}

TEST(FindSeparator, FindsTheNthOrTheLastOccurrence) {
  struct Row {
    const char* text;
    int n;
    int expected;
  };
  const Row rows[] = {
      {"a;b;c", 1, 1}, {"a;b;c", 2, 3}, {"a;b;c", 3, 3}, {"a;b", 2, 1},
      {";;", 2, 1},    {";", 1, 0},     {"abc", 1, -1},  {"", 1, -1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(findSeparator(row.text, ';', row.n), row.expected)
        << "\"" << row.text << "\", n = " << row.n;
  }
}

TEST(CopyField, CopiesWithinTheTextAndTheField) {
  struct Row {
    const char* text;
    int start;
    int length;
    std::size_t capacity;
    const char* expected;
  };
  const Row rows[] = {
      {"abcdef", 1, 3, 10, "bcd"},   // a part inside
      {"abcdef", 2, 0, 10, "cdef"},  // 0: up to the end of the text
      {"abcdef", 0, -1, 10, ""},     // negative: nothing
      {"abcdef", 4, 10, 10, "ef"},   // the text ends first
      {"abcdef", 6, 0, 10, ""},      // start at the end
      {"abc", 9, 0, 10, ""},         // start beyond the end: nothing read past the NUL
      {"abcdef", 0, 0, 4, "abc"},    // cut to the field
      {"abcdef", 0, 5, 1, ""},       // room for the NUL alone
  };
  for (const Row& row : rows) {
    std::vector<char> text(row.text, row.text + std::strlen(row.text) + 1);
    std::vector<char> field(row.capacity, '#');  // exactly the capacity, for the sanitizers
    copyField(text.data(), row.start, row.length, field.data(), field.size());
    EXPECT_STREQ(field.data(), row.expected)
        << "\"" << row.text << "\", start " << row.start << ", length " << row.length
        << ", capacity " << row.capacity;
  }
}

struct FieldsRow {
  const char* line1;
  const char* line2;
  const char* section;
  bool hasNumber;
  std::int32_t number;
  const char* key;
  const char* value;  // before deciphering
};

void checkFields(const FieldsRow& row) {
  SCOPED_TRACE(std::string("line 1 \"") + row.line1 + "\", line 2 \"" + row.line2 + "\"");
  SettingsRecord record;
  std::memset(&record, 0x55, sizeof record);
  char valueText[kValueTextCapacity];
  takeRecordFields(row.line1, row.line2, record, valueText);
  EXPECT_STREQ(record.section, row.section);
  EXPECT_EQ(record.hasNumber, row.hasNumber);
  if (row.hasNumber) {
    EXPECT_EQ(record.number, row.number);
  }
  EXPECT_STREQ(record.key, row.key);
  EXPECT_STREQ(valueText, row.value);
  EXPECT_STREQ(record.value, row.value);
}

TEST(TakeRecordFields, FollowsTheWorkedExamples) {
  const FieldsRow rows[] = {
      {"x;S1;y\n", "7;NET8;0123456789ABCDEF\n", "S1", true, 7, "NET8", "0123456789ABCDEF"},
      {"x;S1;\n", "8;PASS;0123456789ABCDEF;z\n", "S1", true, 8, "PASS", "0123456789ABCDEF;z"},
      {";S1\n", "9;LOGIN;0123456789ABCDEF\n", "", true, 9, "LOGIN", "0123456789ABCDEF"},
      {"S1\n", "9;LOGIN;0123456789ABCDEF\n", "", true, 9, "LOGIN", "0123456789ABCDEF"},
      {"x;;y\n", "10;;0123456789ABCDEF\n", ";y\n", true, 10, ";0123456789ABCDEF\n",
       "0123456789ABCDEF"},
      {"x;S1;y\n", "11;0123456789ABCDEF\n", "S1", true, 11, "", "0123456789ABCDEF"},
      {"x;S1;y\n", "0123456789ABCDEF\n", "S1", false, 0, "", "0123456789ABCDEF\n"},
      {"x;S1;y\n", "12;SCHEMA;\n", "S1", true, 12, "SCHEMA", "\n"},
      {"x;S1;y\n", ";NET8;0123456789ABCDEF\n", "S1", true, 0, "NET8", "0123456789ABCDEF"},
      {"x;S1;y\n", "abc;NET8;0123456789ABCDEF\n", "S1", true, 0, "NET8", "0123456789ABCDEF"},
      {"x;S1;y\n", "007;NET8;0123456789ABCDEF\n", "S1", true, 7, "NET8", "0123456789ABCDEF"},
  };
  for (const FieldsRow& row : rows) checkFields(row);
}

TEST(TakeRecordFields, TakesLinesWithoutLineFeedAsIfTheyHadOne) {
  const FieldsRow rows[] = {
      {"x;S1;y", "7;NET8;0123456789ABCDEF", "S1", true, 7, "NET8", "0123456789ABCDEF"},
      {"x;;", "10;;", ";", true, 10, ";\n", "\n"},
      {"x;S1;y", "0123456789ABCDEF", "S1", false, 0, "", "0123456789ABCDEF\n"},
      {"", "", "", false, 0, "", "\n"},
  };
  for (const FieldsRow& row : rows) checkFields(row);
}

TEST(TakeRecordFields, ReadsNumbersAsSignedDecimalsClampedTo32Bits) {
  const FieldsRow rows[] = {
      {"x;S;y\n", " \t+12;K;H\n", "S", true, 12, "K", "H"},
      {"x;S;y\n", "-5;K;H\n", "S", true, -5, "K", "H"},
      {"x;S;y\n", "12abc;K;H\n", "S", true, 12, "K", "H"},
      {"x;S;y\n", "- 5;K;H\n", "S", true, 0, "K", "H"},
      {"x;S;y\n", "2147483647;K;H\n", "S", true, INT32_MAX, "K", "H"},
      {"x;S;y\n", "2147483648;K;H\n", "S", true, INT32_MAX, "K", "H"},
      {"x;S;y\n", "-2147483648;K;H\n", "S", true, INT32_MIN, "K", "H"},
      {"x;S;y\n", "-2147483649;K;H\n", "S", true, INT32_MIN, "K", "H"},
      {"x;S;y\n", "123456789012345678901234567890;K;H\n", "S", true, INT32_MAX, "K", "H"},
      {"x;S;y\n", "-123456789012345678901234567890;K;H\n", "S", true, INT32_MIN, "K", "H"},
      {"x;S;y\n", "000000000000000000000000000007;K;H\n", "S", true, 7, "K", "H"},
  };
  for (const FieldsRow& row : rows) checkFields(row);
}

TEST(TakeRecordFields, CutsFieldsToTheirCapacityButKeepsTheWholeValueText) {
  const std::string longKey(300, 'K');
  const std::string longValue(390, 'A');
  SettingsRecord record;
  char valueText[kValueTextCapacity];
  takeRecordFields("x;S;y\n",
                   ("1;" + longKey + ";" + longValue + "\n").substr(0, kLine2Chars).c_str(), record,
                   valueText);
  EXPECT_EQ(record.key, longKey.substr(0, kFieldChars));
  EXPECT_EQ(std::string(record.value), std::string(kLine2Chars - 3 - 300, 'A'));

  takeRecordFields("x;S;y\n", ("1;K;" + longValue + "\n").c_str(), record, valueText);
  EXPECT_EQ(valueText, longValue);
  EXPECT_EQ(record.value, longValue.substr(0, kFieldChars));

  // A full line 2 without ';' and without line feed: the value is the line and the added line feed.
  std::string fullLine(kLine2Chars, 'B');
  takeRecordFields("x;S;y\n", fullLine.c_str(), record, valueText);
  EXPECT_EQ(valueText, fullLine + "\n");
}

// A settings file in a temporary folder, written from its lines.
class SettingsFileTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.file("settings.txt"); }

  void write(const std::vector<std::string>& lines, const std::string& lineEnd = "\n") {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + lineEnd;
    writeFile(path(), bytes);
  }

  // The example file: the four records in their usual order.
  static std::vector<std::string> exampleLines() {
    return {"x;S1;y", "1;NET8;" + hexOf("sqlite:/var/lib/tarvek"),
            "x;S1;y", "2;SCHEMA;" + hexOf("TARVEK."),
            "x;S1;y", "3;LOGIN;" + hexOf("scott"),
            "x;S1;y", "4;PASS;" + hexOf("tiger; with blanks")};
  }

  static void expectExampleSettings(const RunSettings& settings) {
    EXPECT_STREQ(settings.netService, "sqlite:/var/lib/tarvek");
    EXPECT_STREQ(settings.schema, "TARVEK");
    EXPECT_STREQ(settings.login, "scott");
    EXPECT_STREQ(settings.password, "tiger; with blanks");
  }

  static void expectEmptyRecord() {
    const SettingsRecord& record = settingsRecord();
    EXPECT_EQ(record.number, 0);
    EXPECT_FALSE(record.hasNumber);
    EXPECT_STREQ(record.section, "");
    EXPECT_STREQ(record.key, "");
    EXPECT_STREQ(record.value, "");
    EXPECT_EQ(record.lineNumber, 0);
  }

  TempDir dir_;
};

TEST_F(SettingsFileTest, ReadsTheSameSettingsFromEveryFormOfTheFile) {
  std::string lf;
  for (const std::string& line : exampleLines()) lf += line + "\n";
  std::string crlf;
  for (char byte : lf) crlf += byte == '\n' ? std::string("\r\n") : std::string(1, byte);
  struct Row {
    const char* name;
    std::string bytes;
  };
  const Row rows[] = {
      {"LF", lf},
      {"CR LF", crlf},
      {"no line end after the last line", lf.substr(0, lf.size() - 1)},
      {"no line end after the last line, CR LF", crlf.substr(0, crlf.size() - 2)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeFile(path(), row.bytes);
    expectExampleSettings(settingsOf(path()));
  }
}

// A file that cannot be read fails the loading with its errno value and a line that names it;
// the settings are empty then. A file without the records is read: its settings are empty.
TEST_F(SettingsFileTest, LoadingTellsAFileThatCannotBeRead) {
  const struct {
    const char* name;
    std::string path;
    bool fails;
  } kCases[] = {
      {"missing", dir_.file("missing.txt"), true},
      {"a folder", dir_.path(), true},  // read as a file (POSIX) or not opened (Windows)
      {"without the records", path(), false},
  };
  writeFile(path(), "x;S1;y\n1;OTHER;" + hexOf("value") + "\n");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RunSettings settings;
    std::memset(&settings, 'x', sizeof settings);
    const StepResult loaded = loadRunSettings(c.path.c_str(), &settings);
    EXPECT_EQ(loaded.ok(), !c.fails);
    if (c.fails) {
      EXPECT_EQ(loaded.source(), StepResult::Source::kSystem);
      EXPECT_NE(loaded.code(), 0);
      EXPECT_EQ(loaded.text(),
                "cannot read the settings file " + c.path + ": " + std::strerror(loaded.code()));
    }
    for (const char* value :
         {settings.netService, settings.schema, settings.login, settings.password}) {
      EXPECT_STREQ(value, "");
    }
  }
}

TEST_F(SettingsFileTest, KeepsNoCopyOfThePasswordInTheRecord) {
  std::string lf;
  for (const std::string& line : exampleLines()) lf += line + "\n";
  writeFile(path(), lf);
  RunSettings settings = settingsOf(path());
  ASSERT_NE(settings.password[0], '\0');
  // The last lookup was the password's; the record is cleared after it.
  const SettingsRecord& record = settingsRecord();
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
  for (std::size_t i = 0; i < sizeof record; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST_F(SettingsFileTest, DeliversTheFirstMatchingRecordWithItsFields) {
  std::vector<std::string> lines = exampleLines();
  lines.push_back("x;S2;y");
  lines.push_back("5;NET8;" + hexOf("second"));
  write(lines);

  lookupSetting("", "NET8", 0, path().c_str());
  const SettingsRecord& record = settingsRecord();
  EXPECT_STREQ(record.value, "sqlite:/var/lib/tarvek");
  EXPECT_STREQ(record.key, "NET8");
  EXPECT_STREQ(record.section, "S1");
  EXPECT_EQ(record.number, 1);
  EXPECT_EQ(record.lineNumber, 1);

  lookupSetting("S2", "", 99, path().c_str());
  EXPECT_STREQ(record.value, "second");
  EXPECT_EQ(record.lineNumber, 9);

  lookupSetting("none", "NONE", 4, path().c_str());
  EXPECT_STREQ(record.key, "PASS");
  EXPECT_EQ(record.lineNumber, 7);
}

TEST_F(SettingsFileTest, GivesTheEmptyRecordWhenNothingMatches) {
  // Each of these records would answer the lookup if it were read as a record.
  const std::string answersAll = "0;X;" + hexOf("a");
  std::vector<std::string> example = exampleLines();
  auto exampleAnd = [&example](std::vector<std::string> more) {
    std::vector<std::string> lines = example;
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  struct Row {
    const char* name;
    std::vector<std::string> lines;
    const char* lineEnd;
    const char* wantedKey;
  };
  const Row rows[] = {
      {"no such key", example, "\n", "NONE"},
      {"key in other case", {"x;S1;y", "1;net8;" + hexOf("a")}, "\n", "NET8"},
      {"key with a blank after it", {"x;S1;y", "1;NET8 ;" + hexOf("a")}, "\n", "NET8"},
      {"line 2 without ';' has no number", {"x;S1;y", hexOf("a")}, "\n", "NET8"},
      {"empty file", {}, "\n", "NET8"},
      {"odd line count: a last line 1 alone", exampleAnd({"S"}), "\n", "NONE"},
      {"record after Ctrl-Z", exampleAnd({"\x1AS", answersAll}), "\n", "NONE"},
      {"record after Ctrl-Z, CR LF", exampleAnd({"\x1AS", answersAll}), "\r\n", "NONE"},
      {"Ctrl-Z inside a line 1", exampleAnd({"S\x1A", answersAll}), "\n", "NONE"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write(row.lines, row.lineEnd);
    lookupSetting("", row.wantedKey, 0, path().c_str());
    expectEmptyRecord();
  }
}

TEST_F(SettingsFileTest, GivesTheEmptyRecordWithoutAFile) {
  EXPECT_EQ(lookupSetting("", "NET8", 0, path().c_str()), ENOENT);
  expectEmptyRecord();
}

TEST_F(SettingsFileTest, LetsARecordWithEmptySectionOrNumberZeroAnswerEveryLookup) {
  struct Row {
    const char* name;
    const char* line1;
    const char* line2Start;  // the enciphered value follows
    bool answersEveryLookup;
  };
  const Row rows[] = {
      {"number 0", "x;S9;y", "0;OTHER;", true},
      {"empty number", "x;S9;y", ";OTHER;", true},
      {"number not a number", "x;S9;y", "abc;OTHER;", true},
      {"line 1 without ';'", "S9", "9;OTHER;", true},
      {"line 1 with one ';'", "x;S9", "9;OTHER;", true},
      {"number 9, section S9", "x;S9;y", "9;OTHER;", false},
      {"empty section field", "x;;y", "9;OTHER;", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> lines = {row.line1, row.line2Start + hexOf("early.")};
    for (const std::string& line : exampleLines()) lines.push_back(line);
    write(lines);
    RunSettings settings = settingsOf(path());
    if (row.answersEveryLookup) {
      EXPECT_STREQ(settings.netService, "early.");
      EXPECT_STREQ(settings.schema, "early");
      EXPECT_STREQ(settings.login, "early.");
      EXPECT_STREQ(settings.password, "early.");
    } else {
      expectExampleSettings(settings);
    }
  }
}

TEST_F(SettingsFileTest, TakesTheSchemaWithoutItsLastCharacter) {
  struct Row {
    std::string line2;
    const char* expected;
  };
  const Row rows[] = {
      {"2;SCHEMA;" + hexOf("TARVEK."), "TARVEK"},
      {"2;SCHEMA;" + hexOf("AB"), "A"},
      {"2;SCHEMA;" + hexOf("."), ""},
      {"2;SCHEMA;" + hexOf(""), ""},  // the value is the line feed alone
  };
  for (const Row& row : rows) {
    write({"x;S1;y", row.line2});
    EXPECT_STREQ(settingsOf(path()).schema, row.expected) << row.line2;
  }
}

TEST_F(SettingsFileTest, PairsLinesAsRead) {
  const std::string net8 = "1;NET8;" + hexOf("service");
  const std::string login = "3;LOGIN;" + hexOf("scott");
  // Line 2 of exactly kLine2Chars - 1 characters: 24 blocks (192 plain characters) and an
  // incomplete block of 7 characters, which deciphers to nothing.
  const std::string longPlain(192, 's');
  const std::string fullLine2 = "1;NET8;" + hexOf(longPlain) + "0000000";
  ASSERT_EQ(fullLine2.size(), kLine2Chars - 1);
  struct Row {
    const char* name;
    std::vector<std::string> lines;
    bool loginFound;
  };
  const Row rows[] = {
      {"records in order", {"x;S1;y", net8, "x;S1;y", login}, true},
      {"blank line between records", {"x;S1;y", net8, "", "x;S1;y", login}, false},
      {"two blank lines between records", {"x;S1;y", net8, "", "", "x;S1;y", login}, true},
      {"line 1 of 198 characters", {"x;S1;" + std::string(193, 'y'), net8, "x;S1;y", login}, true},
      {"line 1 of 199 characters", {"x;S1;" + std::string(194, 'y'), net8, "x;S1;y", login}, false},
      {"line 2 of 398 characters", {"x;S1;y", fullLine2, "x;S1;y", login}, true},
      {"line 2 of 399 characters", {"x;S1;y", fullLine2 + "0", "x;S1;y", login}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write(row.lines);
    lookupSetting("S9", "LOGIN", 99, path().c_str());
    EXPECT_STREQ(settingsRecord().value, row.loginFound ? "scott" : "");
  }

  // The value of the longest line 2 is longer than a field, yet deciphers whole.
  write({"x;S1;y", fullLine2});
  EXPECT_EQ(std::string(settingsOf(path()).netService), longPlain);
}

TEST_F(SettingsFileTest, StaysWithinItsBuffersForOverlongLines) {
  const std::string longHex = hexOf(std::string(500, 'v'));  // 1000 characters
  write({std::string(1000, ';'), "1;NET8;" + longHex, "x;" + std::string(1000, 'S') + ";y",
         "123456789012345678901234567890;" + std::string(1000, 'K') + ";" + longHex, "x;S1;y",
         "0;" + longHex});
  RunSettings settings = settingsOf(path());
  EXPECT_LE(std::strlen(settings.netService), kFieldChars);
  EXPECT_LE(std::strlen(settings.schema), kFieldChars - 1);
  EXPECT_LE(std::strlen(settings.login), kFieldChars);
  EXPECT_LE(std::strlen(settings.password), kFieldChars);

  write({"x;S1;y", "123456789012345678901234567890;K;" + hexOf("big")});
  lookupSetting("S9", "NONE", INT32_MAX, path().c_str());
  EXPECT_STREQ(settingsRecord().value, "big");
}

}  // namespace
