// Value decryption: the Blowfish block cipher and the hexadecimal value texts of the settings file.
//
// Every value in the settings file is uppercase hexadecimal text of Blowfish ciphertext in
// electronic codebook mode (independent 8-byte blocks, no chaining, no initialisation vector).
// A block is 16 hex characters, which make 8 bytes, which make two 32-bit words in this system's
// byte order: the left word L from bytes 0 to 3 and the right word R from bytes 4 to 7, each
// little-endian (byte 0 is the least significant byte of L). The cipher itself is the published
// 16-round Blowfish on word pairs; fed words in the published big-endian notation it reproduces
// the published test vectors, but a byte-block Blowfish routine gives other results than this
// system's texts.
//
// Threading: one thread. decryptValue and encryptValue set up, use and clear the one process-wide
// context; only one of them may run at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct BlowfishContext {
  std::uint32_t P[18];
  std::uint32_t S[4][256];
};

// Hex characters per block, and the bytes they make.
constexpr std::size_t kBlockHexChars = 16;
constexpr std::size_t kBlockBytes = 8;

// Bytes that decryptValue writes for a hex text of hexLength characters: 8 per complete block and
// the terminating zero byte.
constexpr std::size_t decryptedCapacity(std::size_t hexLength) {
  return hexLength / kBlockHexChars * kBlockBytes + 1;
}

// Bytes that encryptValue writes for a plain text of plainLength bytes: 16 hex characters per
// started 8-byte block and the terminating NUL.
constexpr std::size_t encryptedCapacity(std::size_t plainLength) {
  return (plainLength + kBlockBytes - 1) / kBlockBytes * kBlockHexChars + 1;
}

// Sets up context from the start tables (the hexadecimal digits of pi) and the key: the key bytes
// are folded into P four at a time, big-endian, cycling through the key, so a key longer than 72
// bytes contributes only its first 72; then P and S are replaced by a chain of 521 encryptions.
// REQUIRES: keyLength >= 1 (a key of length 0 leaves P at its start values before the chain).
void blowfishInit(BlowfishContext& context, const unsigned char* key, std::size_t keyLength);

// Enciphers / deciphers the word pair (left, right) in place with 16 rounds.
void blowfishEncrypt(const BlowfishContext& context, std::uint32_t& left, std::uint32_t& right);
void blowfishDecrypt(const BlowfishContext& context, std::uint32_t& left, std::uint32_t& right);

// Converts the first count characters of text, taken in pairs with the high half first, into
// count / 2 bytes (an odd last character is not used); reads exactly count characters. No
// character is rejected: 'A' to 'F' count 10 to 15 and every other character c counts
// (c - 48) mod 256, so lowercase letters are not hexadecimal digits here ("0a" gives 0x31).
// REQUIRES: text holds at least count characters; bytes has room for count / 2 bytes.
void hexToBytes(const char* text, std::size_t count, unsigned char* bytes);

// Deciphers hexText with the NUL-terminated key (used with its length, the NUL not included) into
// plainText, 8 bytes per block of 16 characters, and writes one zero byte after the last block;
// the plain text is that output up to its first zero byte. An incomplete last block (fewer than
// 16 characters left) is ignored: it yields no bytes, so a one-character text such as the line
// feed of an empty settings value deciphers to the empty text, and nothing after the hex text's
// terminating NUL is read. Reports no failure: any text deciphers to some bytes.
// REQUIRES: plainText has room for decryptedCapacity(strlen(hexText)) bytes; key is not empty.
void decryptValue(const char* hexText, const char* key, char* plainText);

// The inverse of decryptValue: enciphers the NUL-terminated plainText, filled with zero bytes up
// to a multiple of 8 bytes, and writes it to hexText as uppercase hex characters followed by a
// NUL. A text whose length is already a multiple of 8 gets no extra block, since decryptValue
// terminates its output after the last block; an empty text gives the empty hex text.
// REQUIRES: hexText has room for encryptedCapacity(strlen(plainText)) bytes; key is not empty.
void encryptValue(const char* plainText, const char* key, char* hexText);

// The one context that decryptValue and encryptValue use. It is all zeros outside those calls, so
// that no key-dependent state outlives them.
const BlowfishContext& sharedBlowfishContext();
