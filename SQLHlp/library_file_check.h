// A look at a shared library's file before the system's loader maps it. The loader trusts the
// sizes in a library's headers: a file cut short (an interrupted copy) is mapped beyond its end,
// and the first touch of the missing pages ends the process with SIGBUS, without a word and
// before the run can clean up. The check reads the headers and compares what they need with the
// file's size, on both formats, whatever the platform: ELF (the file header, the program headers,
// every loadable segment, the section header table) and PE (the MZ header, the PE header, the
// section table, every section's raw data). It leaves to the loader what the loader reports
// itself (a wrong machine, missing symbols).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Reads size bytes at offset into bytes; false when they cannot be read.
using LibraryBytesReader =
    std::function<bool(std::uint64_t offset, std::size_t size, unsigned char* bytes)>;

// What is wrong with the library image of fileSize bytes that read reaches: empty when its headers
// are whole and everything they point to lies within fileSize bytes (or when a header cannot be
// read, which the loader then reports); else the fault in a few words, such as "cut short or
// damaged: its segments need 2203456 bytes, the file has 5000" or "not a shared library: it starts
// with neither an ELF nor a PE header".
std::string libraryImageFault(std::uint64_t fileSize, const LibraryBytesReader& read);

// Whether the file at path may be handed to the loader. True when its headers are whole (see
// libraryImageFault), and also when path names no regular file that can be read here: the loader
// then gives its own reason. False, with *reason "PATH: " followed by the fault, when the file is
// cut short, damaged or no shared library at all.
bool libraryFileIsWhole(const std::string& path, std::string* reason);
