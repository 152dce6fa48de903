// Any bytes as a library's file: the header check never reads outside the file, and a file it lets
// through stays let through with more bytes after it (only a cut can make a file too short).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SQLHlp/library_file_check.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "library file fuzz: %s\n", what);
    std::abort();
  }
}

// The check of data as a file of size bytes, of which the bytes after data's end are zeros.
std::string faultOf(const uint8_t* data, std::size_t dataSize, std::uint64_t size) {
  return libraryImageFault(
      size, [&](std::uint64_t offset, std::size_t count, unsigned char* bytes) {
        require(offset <= size && count <= size - offset, "reads lie within the file");
        for (std::size_t i = 0; i < count; ++i) {
          bytes[i] = offset + i < dataSize ? data[offset + i] : 0;
        }
        return true;
      });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string fault = faultOf(data, size, size);
  if (fault.empty()) require(faultOf(data, size, size + 4096).empty(), "a longer file stays whole");
  return 0;
}
