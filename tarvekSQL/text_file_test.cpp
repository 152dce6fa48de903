#include "tarvekSQL/text_file.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

std::string readAll(const std::string& bytes) {
  std::FILE* file = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  TextReader reader(file);
  std::string text;
  for (int c; (c = reader.get()) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(file);
  return text;
}

TEST(TextReaderTest, TextModeRules) {
  struct Case {
    const char* name;
    std::string bytes, text;
  };
  const std::vector<Case> cases = {
      {"plain", "ab\ncd", "ab\ncd"},
      {"CR LF becomes LF", "ab\r\ncd\r\n", "ab\ncd\n"},
      {"a lone CR stays", "a\rb\r", "a\rb\r"},
      {"CR CR LF keeps the first CR", "a\r\r\nb", "a\r\nb"},
      {"Ctrl-Z ends the text", "ab\x1A" "cd\r\n", "ab"},
      {"NUL and high bytes pass", std::string("a\0\xFC\x80", 4), std::string("a\0\xFC\x80", 4)},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(readAll(c.bytes), c.text) << c.name;
}

TEST(TextReaderTest, CrLfAcrossBufferBoundary) {
  // The reader fills 64 KiB at a time; a CR at the end of one block must still see the LF of the
  // next.
  for (std::size_t before : {65534u, 65535u, 65536u, 131071u}) {
    std::string bytes(before, 'x');
    bytes += "\r\ny";
    EXPECT_EQ(readAll(bytes), std::string(before, 'x') + "\ny") << before;
  }
}

TEST(TextReaderTest, ReadLineLikeFgets) {
  std::string bytes = "first\r\nsecond line\nlast";
  std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
  TextReader reader(file);
  char line[8];
  EXPECT_EQ(reader.readLine(line, 7), 6u);
  EXPECT_STREQ(line, "first\n");
  EXPECT_EQ(reader.readLine(line, 7), 7u);  // cut at its capacity; the rest is the next line
  EXPECT_STREQ(line, "second ");
  EXPECT_EQ(reader.readLine(line, 7), 5u);
  EXPECT_STREQ(line, "line\n");
  EXPECT_EQ(reader.readLine(line, 7), 4u);
  EXPECT_STREQ(line, "last");
  EXPECT_EQ(reader.readLine(line, 7), 0u);
  std::fclose(file);
}

}  // namespace
