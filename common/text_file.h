// Reading text files the same way on every platform.
//
// A text file is read through TextReader, which applies the text-mode rules that the booking file
// and the settings file were written for:
//   - a CR LF pair is delivered as a single LF; a CR that is not followed by LF is an ordinary byte
//     (also a CR that is the very last byte of the file);
//   - a byte 0x1A (Ctrl-Z) ends the file: it and everything after it are never delivered;
//   - a read error ends the text at the point where it happens; readError() tells it from the end
//     of the file.
// Every other byte, NUL and bytes of 0x80 and above included, is delivered unchanged.
//
// The rules are applied to a whole block when it is read, so the reader's buffer holds exactly the
// text that get() delivers, and peek() can hand a stretch of it to a caller that scans it in place.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string_view>

class TextReader {
 public:
  // The longest stretch of text that peek() guarantees.
  static constexpr std::size_t kMaxPeek = 4096;

  // The bytes read from the file at a time.
  static constexpr std::size_t kBlockSize = 65536;

  // Takes an open FILE*; the reader neither opens nor closes it. blockSize: the bytes read at a
  // time, kBlockSize unless a test wants the ends of the blocks at places of its own.
  // REQUIRES: file != nullptr, blockSize > kMaxPeek.
  explicit TextReader(std::FILE* file, std::size_t blockSize = kBlockSize)
      : file_(file),
        blockSize_(blockSize),
        storage_(std::make_unique_for_overwrite<char[]>(blockSize)),
        buffer_(storage_.get()) {}
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // The next byte (0 to 255) after the text-mode rules, or EOF at the end of the text.
  int get() {
    if (pos_ < end_ || fill()) return static_cast<unsigned char>(buffer_[pos_++]);
    return EOF;
  }

  // Reads up to count bytes into out, as count calls of get() would, and returns how many it
  // stored; fewer than count only at the end of the text.
  std::size_t read(char* out, std::size_t count);

  // Reads one line the way fgets does: bytes up to and including the next LF, at most maxChars of
  // them (maxChars >= 1), followed by a NUL in out, which needs room for maxChars + 1 bytes.
  // Returns the number of bytes stored; 0 means nothing could be read (end of the text).
  std::size_t readLine(char* out, std::size_t maxChars);

  // The text from the current position on, without consuming it: at least count bytes, or all
  // that is left of the text when that is less. The view holds the bytes that get() would deliver
  // next and stays valid until the next call of any other member. REQUIRES: count <= kMaxPeek.
  std::string_view peek(std::size_t count);

  // Consumes count bytes of the text. REQUIRES: count <= the size of the view that the last
  // peek() returned.
  void skip(std::size_t count) { pos_ += count; }

  std::FILE* stream() const { return file_; }
  // The error number of a read that failed (the text ended there); 0 when none failed.
  int readError() const { return readError_; }
  // Whether a Ctrl-Z ended the text before the end of the file.
  bool endedAtCtrlZ() const { return endedAtCtrlZ_; }

 private:
  // Makes at least one byte available; false at the end of the text.
  bool fill();
  // Reads the next block of the file after the unread text and applies the text-mode rules to it.
  void refill();

  std::FILE* file_;
  std::size_t blockSize_;
  std::unique_ptr<char[]> storage_;
  // blockSize_ bytes. [pos_, end_) is text not yet delivered. A CR at the end of a block cannot be
  // judged before the next byte is known: it waits, as a raw byte, at end_ (then heldCr_ is set).
  char* buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool heldCr_ = false;
  bool atEnd_ = false;  // the file has no more bytes, or a Ctrl-Z was met
  bool endedAtCtrlZ_ = false;
  int readError_ = 0;
};
