#include "settings/blowfish.h"

#include <cstring>

namespace {

#include "blowfish_tables.inc"

constexpr int kRounds = 16;

BlowfishContext& sharedContext() {
  static BlowfishContext context;  // zero-initialised, like every object of static duration
  return context;
}

void clearContext(BlowfishContext& context) { std::memset(&context, 0, sizeof context); }

std::uint32_t roundFunction(const BlowfishContext& context, std::uint32_t x) {
  return ((context.S[0][x >> 24] + context.S[1][(x >> 16) & 0xFF]) ^
          context.S[2][(x >> 8) & 0xFF]) +
         context.S[3][x & 0xFF];
}

std::uint32_t loadLittleEndian(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

void storeLittleEndian(std::uint32_t word, unsigned char* bytes) {
  bytes[0] = static_cast<unsigned char>(word);
  bytes[1] = static_cast<unsigned char>(word >> 8);
  bytes[2] = static_cast<unsigned char>(word >> 16);
  bytes[3] = static_cast<unsigned char>(word >> 24);
}

unsigned hexValue(char character) {
  unsigned code = static_cast<unsigned char>(character);
  if (code >= 'A' && code <= 'F') return code - 55;
  return (code - 48) & 0xFF;
}

}  // namespace

void blowfishInit(BlowfishContext& context, const unsigned char* key, std::size_t keyLength) {
  std::memcpy(context.S, kInitialS, sizeof context.S);
  std::size_t keyPosition = 0;
  for (int i = 0; i < kRounds + 2; ++i) {
    std::uint32_t keyWord = 0;
    if (keyLength > 0) {
      for (int byte = 0; byte < 4; ++byte) {
        keyWord = keyWord << 8 | key[keyPosition];
        if (++keyPosition == keyLength) keyPosition = 0;
      }
    }
    context.P[i] = kInitialP[i] ^ keyWord;
  }
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  for (int i = 0; i < kRounds + 2; i += 2) {
    blowfishEncrypt(context, left, right);
    context.P[i] = left;
    context.P[i + 1] = right;
  }
  for (auto& box : context.S) {
    for (int i = 0; i < 256; i += 2) {
      blowfishEncrypt(context, left, right);
      box[i] = left;
      box[i + 1] = right;
    }
  }
}

void blowfishEncrypt(const BlowfishContext& context, std::uint32_t& left, std::uint32_t& right) {
  std::uint32_t l = left;
  std::uint32_t r = right;
  for (int i = 0; i < kRounds; i += 2) {
    l ^= context.P[i];
    r ^= roundFunction(context, l);
    r ^= context.P[i + 1];
    l ^= roundFunction(context, r);
  }
  // The rounds run in pairs, the second of each pair with l and r in each other's roles, which
  // replaces the exchange of the halves after every round. The last exchange is undone anyway, so
  // the halves leave crosswise: r becomes the left word.
  left = r ^ context.P[kRounds + 1];
  right = l ^ context.P[kRounds];
}

void blowfishDecrypt(const BlowfishContext& context, std::uint32_t& left, std::uint32_t& right) {
  std::uint32_t l = left;
  std::uint32_t r = right;
  for (int i = kRounds + 1; i > 1; i -= 2) {
    l ^= context.P[i];
    r ^= roundFunction(context, l);
    r ^= context.P[i - 1];
    l ^= roundFunction(context, r);
  }
  // As in blowfishEncrypt, the halves leave crosswise.
  left = r ^ context.P[0];
  right = l ^ context.P[1];
}

void hexToBytes(const char* text, std::size_t count, unsigned char* bytes) {
  for (std::size_t k = 0; k < count / 2; ++k) {
    bytes[k] = static_cast<unsigned char>(hexValue(text[2 * k]) * 16 + hexValue(text[2 * k + 1]));
  }
}

void decryptValue(const char* hexText, const char* key, char* plainText) {
  BlowfishContext& context = sharedContext();
  blowfishInit(context, reinterpret_cast<const unsigned char*>(key), std::strlen(key));
  const std::size_t hexLength = std::strlen(hexText);
  unsigned char* out = reinterpret_cast<unsigned char*>(plainText);
  std::size_t position = 0;
  for (; position + kBlockHexChars <= hexLength; position += kBlockHexChars) {
    unsigned char block[kBlockBytes];
    hexToBytes(hexText + position, kBlockHexChars, block);
    std::uint32_t left = loadLittleEndian(block);
    std::uint32_t right = loadLittleEndian(block + 4);
    blowfishDecrypt(context, left, right);
    storeLittleEndian(left, out + position / 2);
    storeLittleEndian(right, out + position / 2 + 4);
  }
  out[position / 2] = 0;
  clearContext(context);
}

void encryptValue(const char* plainText, const char* key, char* hexText) {
  static const char kDigits[] = "0123456789ABCDEF";
  BlowfishContext& context = sharedContext();
  blowfishInit(context, reinterpret_cast<const unsigned char*>(key), std::strlen(key));
  const std::size_t plainLength = std::strlen(plainText);
  std::size_t hexPosition = 0;
  for (std::size_t position = 0; position < plainLength; position += kBlockBytes) {
    unsigned char block[kBlockBytes] = {};
    std::size_t taken = plainLength - position < kBlockBytes ? plainLength - position : kBlockBytes;
    std::memcpy(block, plainText + position, taken);
    std::uint32_t left = loadLittleEndian(block);
    std::uint32_t right = loadLittleEndian(block + 4);
    blowfishEncrypt(context, left, right);
    storeLittleEndian(left, block);
    storeLittleEndian(right, block + 4);
    for (unsigned char byte : block) {
      hexText[hexPosition++] = kDigits[byte >> 4];
      hexText[hexPosition++] = kDigits[byte & 0x0F];
    }
  }
  hexText[hexPosition] = '\0';
  clearContext(context);
}

const BlowfishContext& sharedBlowfishContext() { return sharedContext(); }
