// The look at a library's headers before the loader maps it: the stand-in client library of this
// build (ELF on Linux, a PE DLL on Windows) cut as an interrupted copy leaves it, and small images
// of both formats built here with one fault each. The expected sizes are worked out here from the
// formats' descriptions, not by the code under test.
#include "SQLHlp/library_file_check.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/process.h"

namespace {

// What the check says of bytes stored as a file: "" when it lets the file through, else the
// reason after the file's name.
std::string verdictOnFile(const std::string& bytes) {
  TempDir dir;
  const std::string path = dir.file("library");
  writeFile(path, bytes);
  std::string reason;
  if (libraryFileIsWhole(path, &reason)) return std::string();
  const std::string prefix = path + ": ";
  EXPECT_EQ(reason.rfind(prefix, 0), 0u) << reason;
  return reason.substr(prefix.size());
}

std::string cutShort(const std::string& part, std::uint64_t needed, std::uint64_t size) {
  return "cut short or damaged: " + part + " " + std::to_string(needed) + " bytes, the file has " +
         std::to_string(size);
}

// A little-endian or big-endian number of width bytes.
std::uint64_t numberIn(const std::string& bytes, std::size_t offset, std::size_t width,
                       bool bigEndian = false) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value = (value << 8) |
            static_cast<unsigned char>(bytes.at(offset + (bigEndian ? i : width - 1 - i)));
  }
  return value;
}

void putNumber(std::string& bytes, std::size_t offset, std::uint64_t value, std::size_t width,
               bool bigEndian = false) {
  for (std::size_t i = 0; i < width; ++i) {
    bytes.at(offset + (bigEndian ? width - 1 - i : i)) = static_cast<char>(value >> (8 * i));
  }
}

// ---------------------------------------------------------------------------------------------
// The stand-in client library of this build, cut and damaged.

// Where the stand-in's parts end, by the format it has: ELF (64-bit, little-endian) or PE.
struct Layout {
  std::string headers;  // "its program headers need" / "its PE header needs"
  std::size_t headerOffsetField, headerOffsetWidth;  // e_phoff / e_lfanew
  std::uint64_t headerOffset, headerBytes;           // where the headers lie and how long they are
  std::string parts;                                 // "its segments need" / "its sections need"
  std::uint64_t partsEnd;  // the end of the last segment or section in the file
  std::string tail;        // "its section headers need", or "" when nothing follows the parts
  std::uint64_t tailEnd;
};

Layout layoutOf(const std::string& bytes) {
  Layout layout{};
  if (bytes.compare(0, 4,
                    "\x7f"
                    "ELF") == 0) {
    EXPECT_EQ(bytes[4], 2) << "a 64-bit library";
    EXPECT_EQ(bytes[5], 1) << "a little-endian library";
    const std::uint64_t phoff = numberIn(bytes, 32, 8), phnum = numberIn(bytes, 56, 2);
    layout.headers = "its program headers need";
    layout.headerOffsetField = 32;
    layout.headerOffsetWidth = 8;
    layout.headerOffset = phoff;
    layout.headerBytes = phnum * 56;
    layout.parts = "its segments need";
    for (std::uint64_t i = 0; i < phnum; ++i) {
      const std::size_t entry = static_cast<std::size_t>(phoff + i * 56);
      if (numberIn(bytes, entry, 4) != 1) continue;  // PT_LOAD
      const std::uint64_t fileBytes = numberIn(bytes, entry + 32, 8);
      const std::uint64_t end = numberIn(bytes, entry + 8, 8) + fileBytes;
      if (fileBytes != 0 && end > layout.partsEnd) layout.partsEnd = end;
    }
    layout.tail = "its section headers need";
    layout.tailEnd = numberIn(bytes, 40, 8) + numberIn(bytes, 60, 2) * numberIn(bytes, 58, 2);
  } else {
    EXPECT_EQ(bytes.compare(0, 2, "MZ"), 0) << "neither ELF nor PE";
    const std::uint64_t peOffset = numberIn(bytes, 0x3c, 4);
    layout.headers = "its PE header needs";
    layout.headerOffsetField = 0x3c;
    layout.headerOffsetWidth = 4;
    layout.headerOffset = peOffset;
    layout.headerBytes = 24;
    layout.parts = "its sections need";
    const std::uint64_t sections = numberIn(bytes, peOffset + 6, 2);
    const std::uint64_t table = peOffset + 24 + numberIn(bytes, peOffset + 20, 2);
    for (std::uint64_t i = 0; i < sections; ++i) {
      const std::size_t entry = static_cast<std::size_t>(table + i * 40);
      const std::uint64_t rawBytes = numberIn(bytes, entry + 16, 4);
      const std::uint64_t end = numberIn(bytes, entry + 20, 4) + rawBytes;
      if (rawBytes != 0 && end > layout.partsEnd) layout.partsEnd = end;
    }
  }
  return layout;
}

// What the check says of the library cut to its first cut bytes (64 or more): the first part of
// it, in the order checked, that lies beyond the cut.
std::string faultOfCut(const Layout& layout, std::uint64_t cut) {
  const std::uint64_t headersEnd = layout.headerOffset + layout.headerBytes;
  if (headersEnd > cut) return cutShort(layout.headers, headersEnd, cut);
  if (layout.partsEnd > cut) return cutShort(layout.parts, layout.partsEnd, cut);
  if (!layout.tail.empty() && layout.tailEnd > cut)
    return cutShort(layout.tail, layout.tailEnd, cut);
  return std::string();
}

TEST(LibraryFileCheckTest, StandInLibraryCutOrDamaged) {
  const std::string library = readFile(TARVEK_OCI_STANDIN);
  ASSERT_GT(library.size(), 10000u) << TARVEK_OCI_STANDIN;
  const Layout layout = layoutOf(library);
  const std::uint64_t size = library.size();
  ASSERT_LT(layout.headerOffset + layout.headerBytes, 5000u) << "the headers lie before the cuts";
  ASSERT_GT(layout.partsEnd, 5000u);
  ASSERT_LE(layout.partsEnd, size);

  std::string headersAtTheEnd = library;
  putNumber(headersAtTheEnd, layout.headerOffsetField, size, layout.headerOffsetWidth);
  std::string headersFarIn = library;
  putNumber(headersFarIn, layout.headerOffsetField, 0x7fffffff, layout.headerOffsetWidth);

  struct Case {
    const char* name;
    std::string bytes;
    std::string fault;  // "" when the file is let through
  };
  std::vector<Case> cases = {
      {"the whole file", library, ""},
      {"headers said to lie at the file's end", headersAtTheEnd,
       cutShort(layout.headers, size + layout.headerBytes, size)},
      {"headers said to lie 2 GiB in", headersFarIn,
       cutShort(layout.headers, 0x7fffffffu + layout.headerBytes, size)},
  };
  const struct {
    const char* name;
    std::uint64_t size;
  } cuts[] = {
      {"cut at 64 bytes", 64},
      {"cut at 5,000 bytes", 5000},
      {"cut at half", size / 2},
      {"one byte short of the last part's end", layout.partsEnd - 1},
      {"cut at the last part's end", layout.partsEnd},
      {"one byte short", size - 1},
  };
  for (const auto& cut : cuts) {
    cases.push_back({cut.name, library.substr(0, cut.size), faultOfCut(layout, cut.size)});
  }
  // Cut at 5,000 bytes and one byte short of the last part, the parts are what is missing.
  EXPECT_EQ(cases[4].fault, cutShort(layout.parts, layout.partsEnd, 5000));
  EXPECT_EQ(cases[6].fault, cutShort(layout.parts, layout.partsEnd, layout.partsEnd - 1));
  for (const Case& c : cases) EXPECT_EQ(verdictOnFile(c.bytes), c.fault) << c.name;
}

// ---------------------------------------------------------------------------------------------
// Small images built here.

// An ELF shared object with two loadable segments (0..0x200 and 0x200..0x300 of the file) and two
// section headers at 0x300, in the class and byte order asked for; 0x350 bytes (32-bit) or 0x380
// (64-bit).
std::string elfImage(bool is64, bool bigEndian) {
  const std::size_t header = is64 ? 64 : 52, phentsize = is64 ? 56 : 32, shentsize = is64 ? 64 : 40,
                    width = is64 ? 8 : 4;
  std::string bytes(0x300 + 2 * shentsize, '\0');
  bytes.replace(0, 4,
                "\x7f"
                "ELF");
  bytes[4] = is64 ? 2 : 1;
  bytes[5] = bigEndian ? 2 : 1;
  bytes[6] = 1;
  auto put = [&](std::size_t offset, std::uint64_t value, std::size_t size) {
    putNumber(bytes, offset, value, size, bigEndian);
  };
  put(16, 3, 2);                       // e_type: ET_DYN
  put(18, is64 ? 62 : 3, 2);           // e_machine: x86-64, i386
  put(20, 1, 4);                       // e_version
  put(is64 ? 32 : 28, header, width);  // e_phoff
  put(is64 ? 40 : 32, 0x300, width);   // e_shoff
  put(is64 ? 52 : 40, header, 2);      // e_ehsize
  put(is64 ? 54 : 42, phentsize, 2);   // e_phentsize
  put(is64 ? 56 : 44, 2, 2);           // e_phnum
  put(is64 ? 58 : 46, shentsize, 2);   // e_shentsize
  put(is64 ? 60 : 48, 2, 2);           // e_shnum
  for (std::size_t i = 0; i < 2; ++i) {
    const std::size_t entry = header + i * phentsize;
    put(entry, 1, 4);                                              // PT_LOAD
    put(entry + (is64 ? 8 : 4), i == 0 ? 0 : 0x200, width);        // p_offset
    put(entry + (is64 ? 32 : 16), i == 0 ? 0x200 : 0x100, width);  // p_filesz
  }
  return bytes;
}

// The ELF64 image's fields changed by change (a little-endian image).
std::string elfWith(const std::function<void(std::string&)>& change) {
  std::string bytes = elfImage(true, false);
  change(bytes);
  return bytes;
}

constexpr std::size_t kSecondSegment = 64 + 56;  // its program header in the ELF64 image

TEST(LibraryFileCheckTest, ElfImages) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string fault;
  };
  const std::string elf64 = elfImage(true, false), elf32 = elfImage(false, true);
  const std::vector<Case> cases = {
      {"64-bit little-endian, whole", elf64, ""},
      {"32-bit big-endian, whole", elf32, ""},
      {"32-bit big-endian, its second segment cut", elf32.substr(0, 0x2ff),
       cutShort("its segments need", 0x300, 0x2ff)},
      {"32-bit big-endian, its section headers cut", elf32.substr(0, 0x34f),
       cutShort("its section headers need", 0x350, 0x34f)},
      {"only the magic", elf64.substr(0, 4), cutShort("its ELF header needs", 16, 4)},
      {"cut in the 64-bit header", elf64.substr(0, 40), cutShort("its ELF header needs", 64, 40)},
      {"cut in the program headers", elf64.substr(0, 64 + 56),
       cutShort("its program headers need", 64 + 2 * 56, 64 + 56)},
      {"an unknown class", elfWith([](std::string& b) { b[4] = 7; }),
       "not a usable ELF library: unknown class 7"},
      {"an unknown byte order", elfWith([](std::string& b) { b[5] = 0; }),
       "not a usable ELF library: unknown byte order 0"},
      {"an unknown identification version", elfWith([](std::string& b) { b[6] = 2; }),
       "not a usable ELF library: ELF version 2"},
      {"an executable, not a shared object",
       elfWith([](std::string& b) { putNumber(b, 16, 2, 2); }),
       "not a shared library: its ELF type is 2, not 3 (a shared object)"},
      {"no machine", elfWith([](std::string& b) { putNumber(b, 18, 0, 2); }),
       "not a usable ELF library: it names no machine"},
      {"program headers of a wrong size", elfWith([](std::string& b) { putNumber(b, 54, 32, 2); }),
       "not a usable ELF library: its program headers have 32 bytes each, not 56"},
      {"no program headers", elfWith([](std::string& b) { putNumber(b, 56, 0, 2); }),
       "not a usable ELF library: it has no program headers"},
      {"no loadable segment", elfWith([](std::string& b) {
         putNumber(b, 64, 6, 4);              // PT_PHDR
         putNumber(b, kSecondSegment, 4, 4);  // PT_NOTE
       }),
       "not a usable ELF library: it has no loadable segment"},
      {"a segment beyond the end",
       elfWith([](std::string& b) { putNumber(b, kSecondSegment + 8, 0x10000, 8); }),
       cutShort("its segments need", 0x10100, 0x380)},
      {"a segment whose end does not fit in 64 bits",
       elfWith([](std::string& b) { putNumber(b, kSecondSegment + 32, ~std::uint64_t{0}, 8); }),
       "cut short or damaged: its segments need more bytes than any file has, the file has 896"},
      {"program headers whose end does not fit in 64 bits",
       elfWith([](std::string& b) { putNumber(b, 32, ~std::uint64_t{0} - 8, 8); }),
       "cut short or damaged: its program headers need more bytes than any file has, the file "
       "has 896"},
      {"a segment of memory alone beyond the end", elfWith([](std::string& b) {
         putNumber(b, kSecondSegment + 8, 0x10000, 8);
         putNumber(b, kSecondSegment + 32, 0, 8);
       }),
       ""},
      {"one section header more than the file holds",
       elfWith([](std::string& b) { putNumber(b, 60, 3, 2); }),
       cutShort("its section headers need", 0x300 + 3 * 64, 0x380)},
      {"no section header table, the file ending with the segments", elfWith([](std::string& b) {
         putNumber(b, 40, 0, 8);
         b.resize(0x300);
       }),
       ""},
      {"the section count kept in the first section header, which is cut",
       elfWith([](std::string& b) {
         putNumber(b, 60, 0, 2);
         b.resize(0x300 + 32);
       }),
       cutShort("its section headers need", 0x340, 0x320)},
  };
  for (const Case& c : cases) EXPECT_EQ(verdictOnFile(c.bytes), c.fault) << c.name;
}

// A PE DLL: the MZ header, the PE header at 0x40, a PE32+ optional header (240 bytes) and two
// sections whose raw data lie at 0x200 and 0x400, 0x200 bytes each; 0x600 bytes.
constexpr std::size_t kPeHeader = 0x40;
constexpr std::size_t kSectionTable = kPeHeader + 24 + 240;
std::string peImage() {
  std::string bytes(0x600, '\0');
  bytes.replace(0, 2, "MZ");
  putNumber(bytes, 0x3c, kPeHeader, 4);
  bytes.replace(kPeHeader, 4, std::string("PE\0\0", 4));
  putNumber(bytes, kPeHeader + 4, 0x8664, 2);   // Machine: x64
  putNumber(bytes, kPeHeader + 6, 2, 2);        // NumberOfSections
  putNumber(bytes, kPeHeader + 20, 240, 2);     // SizeOfOptionalHeader
  putNumber(bytes, kPeHeader + 22, 0x2022, 2);  // Characteristics: a DLL, executable
  putNumber(bytes, kPeHeader + 24, 0x20b, 2);   // the optional header's magic: PE32+
  for (std::size_t i = 0; i < 2; ++i) {
    const std::size_t entry = kSectionTable + i * 40;
    bytes.replace(entry, 5, i == 0 ? ".text" : ".data");
    putNumber(bytes, entry + 16, 0x200, 4);            // SizeOfRawData
    putNumber(bytes, entry + 20, 0x200 * (i + 1), 4);  // PointerToRawData
  }
  return bytes;
}

std::string peWith(const std::function<void(std::string&)>& change) {
  std::string bytes = peImage();
  change(bytes);
  return bytes;
}

TEST(LibraryFileCheckTest, PeImages) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string fault;
  };
  const std::string pe = peImage();
  const std::size_t secondSection = kSectionTable + 40;
  const std::vector<Case> cases = {
      {"whole", pe, ""},
      {"only the letters MZ", pe.substr(0, 2), cutShort("its MZ header needs", 64, 2)},
      {"cut at 64 bytes", pe.substr(0, 64), cutShort("its PE header needs", kPeHeader + 24, 64)},
      {"cut in the section table", pe.substr(0, kSectionTable + 40),
       cutShort("its section table needs", kSectionTable + 80, kSectionTable + 40)},
      {"cut at half", pe.substr(0, 0x300), cutShort("its sections need", 0x600, 0x300)},
      {"one byte short of the last section's end", pe.substr(0, 0x5ff),
       cutShort("its sections need", 0x600, 0x5ff)},
      {"e_lfanew beyond the end", peWith([](std::string& b) { putNumber(b, 0x3c, 0x10000, 4); }),
       cutShort("its PE header needs", 0x10000 + 24, 0x600)},
      {"no PE signature", peWith([](std::string& b) { b[kPeHeader + 1] = 'X'; }),
       "not a shared library: its MZ header points to no PE header (offset 64)"},
      {"a section's raw data beyond the end",
       peWith([&](std::string& b) { putNumber(b, secondSection + 20, 0x10000, 4); }),
       cutShort("its sections need", 0x10200, 0x600)},
      {"a section of uninitialized data only", peWith([&](std::string& b) {
         putNumber(b, secondSection + 16, 0, 4);
         putNumber(b, secondSection + 20, 0xffffffff, 4);
       }),
       ""},
      {"a section table larger than the file",
       peWith([](std::string& b) { putNumber(b, kPeHeader + 6, 0xffff, 2); }),
       cutShort("its section table needs", kSectionTable + 0xffff * 40, 0x600)},
  };
  for (const Case& c : cases) EXPECT_EQ(verdictOnFile(c.bytes), c.fault) << c.name;
}

TEST(LibraryFileCheckTest, FilesThatAreNoLibrary) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {"an empty file", "", "not a shared library: the file is empty"},
      {"a text file", "not a library at all\n",
       "not a shared library: it starts with neither an ELF nor a PE header"},
      {"one byte", "\x7f", "not a shared library: it starts with neither an ELF nor a PE header"},
      {"a linker script", "/* GNU ld script */\nGROUP ( libc.so.6 )\n",
       "not a shared library: it starts with neither an ELF nor a PE header"},
  };
  for (const Case& c : cases) EXPECT_EQ(verdictOnFile(c.bytes), c.fault) << c.name;
}

// What cannot be read here is left to the loader, which gives its own reason.
TEST(LibraryFileCheckTest, WhatIsNoReadableFileIsLeftToTheLoader) {
  TempDir dir;
  std::string reason = "unchanged";
  EXPECT_TRUE(libraryFileIsWhole(dir.file("missing.so"), &reason));
  EXPECT_TRUE(libraryFileIsWhole(dir.path(), &reason));
  EXPECT_EQ(reason, "unchanged");
}

}  // namespace
