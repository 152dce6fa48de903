#include "common/text_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

void TextReader::refill() {
  // Keep the unread text and a held CR at the front.
  std::size_t kept = end_ - pos_ + (heldCr_ ? 1 : 0);
  if (pos_ != 0) std::memmove(buffer_, buffer_ + pos_, kept);
  end_ -= pos_;
  pos_ = 0;
  std::size_t got = std::fread(buffer_ + kept, 1, blockSize_ - kept, file_);
  if (got < blockSize_ - kept && std::ferror(file_) && readError_ == 0) {
    readError_ = errno != 0 ? errno : EIO;
  }
  if (got == 0) {
    // End of file or a read error: both end the text here, and a held CR is its last byte.
    atEnd_ = true;
    end_ = kept;
    heldCr_ = false;
    return;
  }
  std::size_t limit = kept + got;
  if (const void* ctrlZ = std::memchr(buffer_ + kept, 0x1A, got)) {
    // Ctrl-Z ends the text for good, whatever follows it.
    limit = static_cast<std::size_t>(static_cast<const char*>(ctrlZ) - buffer_);
    atEnd_ = true;
    endedAtCtrlZ_ = true;
  }
  // Turn each CR LF into LF, moving the text down over the dropped CRs. The bytes from end_ on are
  // raw: a held CR and the block just read.
  std::size_t in = end_;
  std::size_t out = end_;
  heldCr_ = false;
  for (;;) {
    const void* cr = std::memchr(buffer_ + in, '\r', limit - in);
    std::size_t plain =
        (cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - buffer_) : limit) - in;
    if (out != in) std::memmove(buffer_ + out, buffer_ + in, plain);
    in += plain;
    out += plain;
    if (cr == nullptr) break;
    if (in + 1 == limit && !atEnd_) {
      // The byte after this CR is still in the file.
      buffer_[out] = '\r';
      heldCr_ = true;
      break;
    }
    bool crLf = in + 1 < limit && buffer_[in + 1] == '\n';
    buffer_[out++] = crLf ? '\n' : '\r';
    in += crLf ? 2 : 1;
  }
  end_ = out;
}

bool TextReader::fill() {
  while (pos_ == end_) {
    if (atEnd_) return false;
    refill();
  }
  return true;
}

std::string_view TextReader::peek(std::size_t count) {
  while (end_ - pos_ < count && !atEnd_) refill();
  return std::string_view(buffer_ + pos_, end_ - pos_);
}

std::size_t TextReader::read(char* out, std::size_t count) {
  std::size_t stored = 0;
  while (stored < count && fill()) {
    std::size_t chunk = std::min(count - stored, end_ - pos_);
    std::memcpy(out + stored, buffer_ + pos_, chunk);
    pos_ += chunk;
    stored += chunk;
  }
  return stored;
}

std::size_t TextReader::readLine(char* out, std::size_t maxChars) {
  std::size_t stored = 0;
  while (stored < maxChars && fill()) {
    std::size_t chunk = std::min(maxChars - stored, end_ - pos_);
    if (const void* lineFeed = std::memchr(buffer_ + pos_, '\n', chunk)) {
      chunk = static_cast<std::size_t>(static_cast<const char*>(lineFeed) - (buffer_ + pos_)) + 1;
      std::memcpy(out + stored, buffer_ + pos_, chunk);
      pos_ += chunk;
      stored += chunk;
      break;
    }
    std::memcpy(out + stored, buffer_ + pos_, chunk);
    pos_ += chunk;
    stored += chunk;
  }
  out[stored] = '\0';
  return stored;
}
