#include "SQLHlp/library_file_check.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/platform.h"

namespace {

// The fields read here, at their offsets, as the two formats lay them out: the ELF object file
// format of the System V ABI and Microsoft's PE/COFF image format.

// ELF: the identification bytes open every file, then the header of its class.
constexpr std::size_t kElfIdentBytes = 16;
constexpr std::size_t kElfClass = 4;    // EI_CLASS: 1 for 32-bit, 2 for 64-bit
constexpr std::size_t kElfData = 5;     // EI_DATA: 1 little-endian, 2 big-endian
constexpr std::size_t kElfVersion = 6;  // EI_VERSION: 1, the only version
constexpr std::size_t kElfType = 16;    // e_type, 2 bytes in both classes
constexpr std::size_t kElfMachine = 18;
constexpr std::size_t kElfFileVersion = 20;    // e_version, 4 bytes
constexpr std::uint64_t kElfSharedObject = 3;  // ET_DYN
constexpr std::uint64_t kElfLoadSegment = 1;   // PT_LOAD

// Where the fields of a class lie: the header and one program header; widths in bytes.
struct ElfLayout {
  std::size_t headerSize;
  std::size_t addressWidth;  // of e_phoff, e_shoff, p_offset, p_filesz
  std::size_t phoff, shoff, phentsize, phnum, shentsize, shnum;
  std::size_t programHeaderSize;
  std::size_t segmentOffset, segmentFileSize;  // p_offset, p_filesz in a program header
};
constexpr ElfLayout kElf32 = {52, 4, 28, 32, 42, 44, 46, 48, 32, 4, 16};
constexpr ElfLayout kElf64 = {64, 8, 32, 40, 54, 56, 58, 60, 56, 8, 32};

// PE: the MZ header, whose e_lfanew points to "PE\0\0" and the COFF header after it; the section
// table follows the optional header.
constexpr std::size_t kMzHeaderSize = 64;
constexpr std::size_t kMzPeOffset = 0x3c;  // e_lfanew, 4 bytes
constexpr std::size_t kPeSignatureAndCoffSize = 4 + 20;
constexpr std::size_t kCoffSectionCount = 4 + 2;         // NumberOfSections, 2 bytes
constexpr std::size_t kCoffOptionalHeaderSize = 4 + 16;  // SizeOfOptionalHeader, 2 bytes
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kSectionRawSize = 16;     // SizeOfRawData, 4 bytes
constexpr std::size_t kSectionRawPointer = 20;  // PointerToRawData, 4 bytes

constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();

// offset + length, or kNoEnd when the sum does not fit (a damaged header).
std::uint64_t endOf(std::uint64_t offset, std::uint64_t length) {
  return offset > kNoEnd - length ? kNoEnd : offset + length;
}

// The unsigned number of width bytes at bytes.
std::uint64_t numberAt(const unsigned char* bytes, std::size_t width, bool bigEndian) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value = (value << 8) | bytes[bigEndian ? i : width - 1 - i];
  }
  return value;
}

// "cut short or damaged: its segments need 2203456 bytes, the file has 5000".
std::string needs(const char* what, const char* verb, std::uint64_t end, std::uint64_t fileSize) {
  const std::string needed =
      end == kNoEnd ? std::string("more bytes than any file has") : std::to_string(end) + " bytes";
  return std::string("cut short or damaged: ") + what + " " + verb + " " + needed +
         ", the file has " + std::to_string(fileSize);
}

std::string elfFault(std::uint64_t fileSize, const LibraryBytesReader& read) {
  if (fileSize < kElfIdentBytes) return needs("its ELF header", "needs", kElfIdentBytes, fileSize);
  unsigned char header[64];
  if (!read(0, kElfIdentBytes, header)) return std::string();
  const unsigned elfClass = header[kElfClass];
  const unsigned byteOrder = header[kElfData];
  if (elfClass != 1 && elfClass != 2) {
    return "not a usable ELF library: unknown class " + std::to_string(elfClass);
  }
  if (byteOrder != 1 && byteOrder != 2) {
    return "not a usable ELF library: unknown byte order " + std::to_string(byteOrder);
  }
  if (header[kElfVersion] != 1) {
    return "not a usable ELF library: ELF version " + std::to_string(header[kElfVersion]);
  }
  const ElfLayout& layout = elfClass == 1 ? kElf32 : kElf64;
  const bool bigEndian = byteOrder == 2;
  if (fileSize < layout.headerSize) {
    return needs("its ELF header", "needs", layout.headerSize, fileSize);
  }
  if (!read(0, layout.headerSize, header)) return std::string();
  auto field = [&](std::size_t offset, std::size_t width) {
    return numberAt(header + offset, width, bigEndian);
  };
  const std::uint64_t type = field(kElfType, 2);
  if (type != kElfSharedObject) {
    return "not a shared library: its ELF type is " + std::to_string(type) + ", not " +
           std::to_string(kElfSharedObject) + " (a shared object)";
  }
  if (field(kElfMachine, 2) == 0) return "not a usable ELF library: it names no machine";
  if (field(kElfFileVersion, 4) != 1) {
    return "not a usable ELF library: ELF version " + std::to_string(field(kElfFileVersion, 4));
  }

  // The program headers: each loadable segment is mapped from the file as its header says.
  const std::uint64_t phoff = field(layout.phoff, layout.addressWidth);
  const std::uint64_t phentsize = field(layout.phentsize, 2);
  const std::uint64_t phnum = field(layout.phnum, 2);
  if (phentsize != layout.programHeaderSize) {
    return "not a usable ELF library: its program headers have " + std::to_string(phentsize) +
           " bytes each, not " + std::to_string(layout.programHeaderSize);
  }
  if (phnum == 0) return "not a usable ELF library: it has no program headers";
  const std::uint64_t tableEnd = endOf(phoff, phnum * phentsize);
  if (tableEnd > fileSize) return needs("its program headers", "need", tableEnd, fileSize);
  std::vector<unsigned char> table(static_cast<std::size_t>(phnum * phentsize));
  if (!read(phoff, table.size(), table.data())) return std::string();
  std::uint64_t segmentsEnd = 0;
  bool loadable = false;
  for (std::size_t at = 0; at < table.size(); at += layout.programHeaderSize) {
    const unsigned char* entry = table.data() + at;
    if (numberAt(entry, 4, bigEndian) != kElfLoadSegment) continue;
    loadable = true;
    const std::uint64_t fileBytes =
        numberAt(entry + layout.segmentFileSize, layout.addressWidth, bigEndian);
    if (fileBytes == 0) continue;  // all of it in memory alone (.bss): nothing read from the file
    const std::uint64_t end =
        endOf(numberAt(entry + layout.segmentOffset, layout.addressWidth, bigEndian), fileBytes);
    if (end > segmentsEnd) segmentsEnd = end;
  }
  if (!loadable) return "not a usable ELF library: it has no loadable segment";
  if (segmentsEnd > fileSize) return needs("its segments", "need", segmentsEnd, fileSize);

  // The section header table, where the header names one. A count of 0 with a table means that
  // the count is kept in the first entry, which is there in any case.
  const std::uint64_t shoff = field(layout.shoff, layout.addressWidth);
  if (shoff != 0) {
    const std::uint64_t shnum = field(layout.shnum, 2);
    const std::uint64_t sectionsEnd =
        endOf(shoff, (shnum == 0 ? 1 : shnum) * field(layout.shentsize, 2));
    if (sectionsEnd > fileSize) return needs("its section headers", "need", sectionsEnd, fileSize);
  }
  return std::string();
}

std::string peFault(std::uint64_t fileSize, const LibraryBytesReader& read) {
  if (fileSize < kMzHeaderSize) return needs("its MZ header", "needs", kMzHeaderSize, fileSize);
  unsigned char mz[kMzHeaderSize];
  if (!read(0, sizeof mz, mz)) return std::string();
  const std::uint64_t peOffset = numberAt(mz + kMzPeOffset, 4, false);
  const std::uint64_t coffEnd = endOf(peOffset, kPeSignatureAndCoffSize);
  if (coffEnd > fileSize) return needs("its PE header", "needs", coffEnd, fileSize);
  unsigned char coff[kPeSignatureAndCoffSize];
  if (!read(peOffset, sizeof coff, coff)) return std::string();
  if (std::memcmp(coff, "PE\0\0", 4) != 0) {
    return "not a shared library: its MZ header points to no PE header (offset " +
           std::to_string(peOffset) + ")";
  }
  const std::uint64_t sectionCount = numberAt(coff + kCoffSectionCount, 2, false);
  const std::uint64_t tableStart = coffEnd + numberAt(coff + kCoffOptionalHeaderSize, 2, false);
  const std::uint64_t tableEnd = endOf(tableStart, sectionCount * kSectionHeaderSize);
  if (tableEnd > fileSize) return needs("its section table", "needs", tableEnd, fileSize);
  std::vector<unsigned char> table(static_cast<std::size_t>(sectionCount * kSectionHeaderSize));
  if (!read(tableStart, table.size(), table.data())) return std::string();
  std::uint64_t sectionsEnd = 0;
  for (std::size_t at = 0; at < table.size(); at += kSectionHeaderSize) {
    const std::uint64_t rawSize = numberAt(table.data() + at + kSectionRawSize, 4, false);
    if (rawSize == 0) continue;  // uninitialized data: nothing read from the file
    const std::uint64_t end =
        endOf(numberAt(table.data() + at + kSectionRawPointer, 4, false), rawSize);
    if (end > sectionsEnd) sectionsEnd = end;
  }
  if (sectionsEnd > fileSize) return needs("its sections", "need", sectionsEnd, fileSize);
  return std::string();
}

}  // namespace

std::string libraryImageFault(std::uint64_t fileSize, const LibraryBytesReader& read) {
  if (fileSize == 0) return "not a shared library: the file is empty";
  unsigned char magic[4] = {};
  const std::size_t magicBytes =
      fileSize < sizeof magic ? static_cast<std::size_t>(fileSize) : sizeof magic;
  if (!read(0, magicBytes, magic)) return std::string();
  if (magicBytes == 4 && std::memcmp(magic,
                                     "\x7f"
                                     "ELF",
                                     4) == 0)
    return elfFault(fileSize, read);
  if (magicBytes >= 2 && magic[0] == 'M' && magic[1] == 'Z') return peFault(fileSize, read);
  return "not a shared library: it starts with neither an ELF nor a PE header";
}

bool libraryFileIsWhole(const std::string& path, std::string* reason) {
  // A folder or a device is left to the loader, which names it; a pipe is not opened here.
  if (!platform::isRegularFile(path.c_str())) return true;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return true;
  std::string fault;
  std::uint64_t size = 0;
  if (platform::regularFileSize(file, &size)) {
    fault = libraryImageFault(
        size, [file](std::uint64_t offset, std::size_t count, unsigned char* bytes) {
          // fseek takes a long, 32 bits on Windows: the headers of a library lie well before that.
          return offset <= static_cast<std::uint64_t>(std::numeric_limits<long>::max()) &&
                 std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 &&
                 std::fread(bytes, 1, count, file) == count;
        });
  }
  std::fclose(file);
  if (fault.empty()) return true;
  *reason = path + ": " + fault;
  return false;
}
