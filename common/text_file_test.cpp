#include "common/text_file.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"

namespace {

std::string readAll(const std::string& bytes, std::size_t blockSize = TextReader::kBlockSize) {
  std::FILE* file = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  TextReader reader(file, blockSize);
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
      {"Ctrl-Z ends the text",
       "ab\x1A"
       "cd\r\n",
       "ab"},
      {"NUL and high bytes pass", std::string("a\0\xFC\x80", 4), std::string("a\0\xFC\x80", 4)},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(readAll(c.bytes), c.text) << c.name;
}

TEST(TextReaderTest, CrAcrossBufferBoundary) {
  // The reader fills a block at a time (64 KiB in a run, the smallest it allows below); a CR at
  // the end of one block must still see the byte that follows it in the next block, or learn that
  // the file ends there.
  struct Case {
    const char* name;
    std::string tail, text;
  };
  const std::vector<Case> cases = {
      {"CR LF", "\r\ny", "\ny"},
      {"a lone CR", "\ry", "\ry"},
      {"CR CR LF", "\r\r\ny", "\r\ny"},
      {"CR as the last byte", "\r", "\r"},
      {"CR before Ctrl-Z", "\r\x1A\n", "\r"},
  };
  for (const Case& c : cases) {
    for (std::size_t block : {TextReader::kBlockSize, TextReader::kMaxPeek + 1}) {
      for (std::size_t before : {block - 2, block - 1, block, 2 * block - 1}) {
        EXPECT_EQ(readAll(std::string(before, 'x') + c.tail, block),
                  std::string(before, 'x') + c.text)
            << c.name << " after " << before << " in blocks of " << block;
      }
    }
  }
}

// peek() and skip() deliver the same text as get(), also where a view has to reach into the next
// block of the file.
TEST(TextReaderTest, PeekAndSkipAgreeWithGet) {
  std::string bytes;
  for (int i = 0; bytes.size() < 200000; ++i) {
    bytes += std::string(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26));
    bytes += i % 3 ? "\r\n" : "\r";
  }
  std::string expected = readAll(bytes);
  std::FILE* file = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  TextReader reader(file);
  std::string text;
  for (std::size_t step = 1;; step = step * 7 % TextReader::kMaxPeek + 1) {
    std::string_view view = reader.peek(step);
    ASSERT_TRUE(view.size() >= step || expected.size() - text.size() == view.size());
    if (view.empty()) break;
    std::size_t taken = std::min(step, view.size());
    text.append(view.substr(0, taken));
    reader.skip(taken);
    if (step % 5 == 0) {
      int c = reader.get();
      if (c == EOF) break;
      text.push_back(static_cast<char>(c));
    }
  }
  EXPECT_EQ(reader.get(), EOF);
  std::fclose(file);
  EXPECT_EQ(text, expected);
}

TEST(TextReaderTest, ReadLineLikeFgets) {
  std::string bytes = "first\r\nsecond line\nlast";
  std::FILE* file = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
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
