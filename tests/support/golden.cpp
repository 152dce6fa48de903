/*
 * Compares a text with a golden file under the source tree, or overwrites that file when
 * TARVEK_WRITE_GOLDEN is exactly "1". On a mismatch, it finds the first differing byte and shows
 * up to 400 bytes of each text, starting at that byte's line in the expected file.
 */
#include "tests/support/golden.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

std::string goldenPath(const std::string& name) {
  return std::string(TARVEK_SOURCE_DIR) + "/tests/golden/" + name;
}

// A text fit to show in a failure: bytes outside printable ASCII as \xNN, line ends as \n.
std::string shown(const std::string& text) {
  std::string out;
  for (char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if (c == '\n') {
      // The escaped line end also breaks the shown line, so the excerpt keeps its layout.
      out += "\\n\n";
    } else if (c < 0x20 || c > 0x7E) {
      // Room for a backslash, an x, two hex digits and the NUL.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

testing::AssertionResult matchesGolden(const std::string& actual, const std::string& name) {
  const std::string path = goldenPath(name);
  const char* write = std::getenv("TARVEK_WRITE_GOLDEN");
  if (write != nullptr && std::strcmp(write, "1") == 0) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << actual;
    return testing::AssertionSuccess();
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return testing::AssertionFailure() << "no golden file " << path;
  const std::string expected((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  if (actual == expected) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  // Searches from at - 1, so a difference just after a line end starts at that new line. For
  // expected "ab\ncd" and actual "ab\nce", at is 4, rfind gives 2 and both excerpts start at "c".
  // When at is 0, both start at 0.
  std::size_t lineStart = expected.rfind('\n', at == 0 ? 0 : at - 1);
  lineStart = lineStart == std::string::npos || at == 0 ? 0 : lineStart + 1;
  return testing::AssertionFailure()
         << "differs from " << path << " at byte " << at << " (" << actual.size() << " bytes, "
         << expected.size() << " expected)\n--- expected from there:\n"
         << shown(expected.substr(lineStart, 400)) << "\n--- actual from there:\n"
         << shown(actual.substr(lineStart, 400));
}
