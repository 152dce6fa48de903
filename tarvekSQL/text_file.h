// Reading text files the same way on every platform.
//
// A text file is read through TextReader, which applies the text-mode rules that the booking file
// and the settings file were written for:
//   - a CR LF pair is delivered as a single LF; a CR that is not followed by LF is an ordinary byte
//     (also a CR that is the very last byte of the file);
//   - a byte 0x1A (Ctrl-Z) ends the file: it and everything after it are never delivered;
//   - a read error counts as the end of the file at the point where it happens.
// Every other byte, NUL and bytes of 0x80 and above included, is delivered unchanged.
#pragma once

#include <cstddef>
#include <cstdio>

class TextReader {
 public:
  // Takes an open FILE*; the reader neither opens nor closes it. REQUIRES: file != nullptr.
  explicit TextReader(std::FILE* file) : file_(file) {}
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // The next byte (0 to 255) after the text-mode rules, or EOF at the end of the text.
  int get() {
    if (pos_ + 1 < end_ && buffer_[pos_] != '\r' && buffer_[pos_] != 0x1A) {
      return static_cast<unsigned char>(buffer_[pos_++]);
    }
    return getSlow();
  }

  // Reads up to count bytes into out, as count calls of get() would, and returns how many it
  // stored; fewer than count only at the end of the text.
  std::size_t read(char* out, std::size_t count);

  // Reads one line the way fgets does: bytes up to and including the next LF, at most maxChars of
  // them (maxChars >= 1), followed by a NUL in out, which needs room for maxChars + 1 bytes.
  // Returns the number of bytes stored; 0 means nothing could be read (end of the text).
  std::size_t readLine(char* out, std::size_t maxChars);

  std::FILE* stream() const { return file_; }

 private:
  int getSlow();
  bool refill();

  std::FILE* file_;
  char buffer_[65536];
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool atEnd_ = false;  // the file has no more bytes, or a Ctrl-Z was met
};
