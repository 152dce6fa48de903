#include "tarvekSQL/text_file.h"

#include <cstring>

bool TextReader::refill() {
  if (atEnd_) return false;
  // Keep the unread bytes (at most one: a CR waiting to see what follows it).
  std::size_t kept = end_ - pos_;
  std::memmove(buffer_, buffer_ + pos_, kept);
  pos_ = 0;
  end_ = kept;
  std::size_t got = std::fread(buffer_ + end_, 1, sizeof buffer_ - end_, file_);
  end_ += got;
  if (got == 0) atEnd_ = true;  // end of file or a read error: both end the text here
  return got != 0;
}

int TextReader::getSlow() {
  // Make sure a CR can see its successor, which may sit in the next block of the file.
  if (pos_ + 1 >= end_) refill();
  if (pos_ >= end_) return EOF;
  unsigned char byte = static_cast<unsigned char>(buffer_[pos_]);
  if (byte == 0x1A) {
    // Ctrl-Z ends the text for good, whatever follows it.
    atEnd_ = true;
    pos_ = end_ = 0;
    return EOF;
  }
  ++pos_;
  if (byte == '\r' && pos_ < end_ && buffer_[pos_] == '\n') {
    ++pos_;
    return '\n';
  }
  return byte;
}

std::size_t TextReader::read(char* out, std::size_t count) {
  std::size_t stored = 0;
  while (stored < count) {
    int c = get();
    if (c == EOF) break;
    out[stored++] = static_cast<char>(c);
  }
  return stored;
}

std::size_t TextReader::readLine(char* out, std::size_t maxChars) {
  std::size_t stored = 0;
  while (stored < maxChars) {
    int c = get();
    if (c == EOF) break;
    out[stored++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  out[stored] = '\0';
  return stored;
}
