#include "settings/blowfish.h"

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace generated {
#include "blowfish_tables.inc"
}  // namespace generated

namespace {

const char kSystemKey[] = "BRAMKOL";
const char kAlphabetKey[] = "abcdefghijklmnopqrstuvwxyz";

// The bytes of a hex text written with proper hex digits (either case).
std::vector<unsigned char> bytesOf(const std::string& hex) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::uint32_t wordOf(const std::string& hex) {
  return static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
}

std::string hexOf(std::uint32_t left, std::uint32_t right) {
  char text[17];
  std::snprintf(text, sizeof text, "%08X%08X", static_cast<unsigned>(left),
                static_cast<unsigned>(right));
  return text;
}

bool contextIsZero() {
  const BlowfishContext& context = sharedBlowfishContext();
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&context);
  for (std::size_t i = 0; i < sizeof context; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Enciphers whole 8-byte blocks in this system's byte order with the block routine itself, as a
// reference that does not go through encryptValue.
std::string encipherBlocks(const char* key, const std::string& plainBytes) {
  BlowfishContext context;
  blowfishInit(context, reinterpret_cast<const unsigned char*>(key), std::strlen(key));
  std::string hex;
  for (std::size_t block = 0; block + 8 <= plainBytes.size(); block += 8) {
    std::uint32_t half[2] = {};
    for (int word = 0; word < 2; ++word) {
      for (int byte = 3; byte >= 0; --byte) {
        half[word] =
            half[word] << 8 | static_cast<unsigned char>(plainBytes[block + 4 * word + byte]);
      }
    }
    blowfishEncrypt(context, half[0], half[1]);
    for (std::uint32_t word : half) {
      char pair[3];
      for (int byte = 0; byte < 4; ++byte) {
        std::snprintf(pair, sizeof pair, "%02X",
                      static_cast<unsigned>((word >> (8 * byte)) & 0xFF));
        hex += pair;
      }
    }
  }
  return hex;
}

// decryptValue on a copy of hex in a buffer of exactly its size, into an output buffer of exactly
// decryptedCapacity bytes, so that the sanitizers catch any access beyond either.
std::string decrypt(const std::string& hex, const char* key = kSystemKey) {
  std::vector<char> text(hex.begin(), hex.end());
  text.push_back('\0');
  std::vector<char> plain(decryptedCapacity(hex.size()), '\x7F');
  decryptValue(text.data(), key, plain.data());
  return plain.data();
}

std::string encrypt(const std::string& plain, const char* key = kSystemKey) {
  std::vector<char> hex(encryptedCapacity(plain.size()), '\x7F');
  encryptValue(plain.c_str(), key, hex.data());
  return hex.data();
}

TEST(BlowfishTables, HoldTheDigitsOfPi) {
  struct Row {
    const char* name;
    std::uint32_t actual;
    std::uint32_t expected;
  };
  const Row rows[] = {
      {"P[0]", generated::kInitialP[0], 0x243F6A88},
      {"P[1]", generated::kInitialP[1], 0x85A308D3},
      {"P[17]", generated::kInitialP[17], 0x8979FB1B},
      {"S[0][0]", generated::kInitialS[0][0], 0xD1310BA6},
      {"S[1][0]", generated::kInitialS[1][0], 0x4B7A70E9},
      {"S[2][0]", generated::kInitialS[2][0], 0xE93D5A68},
      {"S[3][0]", generated::kInitialS[3][0], 0x3A39CE37},
      {"S[3][255]", generated::kInitialS[3][255], 0x3AC372E6},
  };
  for (const Row& row : rows) EXPECT_EQ(row.actual, row.expected) << row.name;
}

// Published vectors in the standard's notation: key bytes in order, the block as two big-endian
// words.
struct VectorRow {
  const char* key;
  const char* plain;
  const char* cipher;
};

void checkVectors(const VectorRow* rows, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const VectorRow& row = rows[i];
    SCOPED_TRACE(std::string("key ") + row.key + ", plain " + row.plain);
    std::vector<unsigned char> key = bytesOf(row.key);
    BlowfishContext context;
    blowfishInit(context, key.data(), key.size());
    std::string plain = row.plain;
    std::uint32_t left = wordOf(plain.substr(0, 8));
    std::uint32_t right = wordOf(plain.substr(8, 8));
    blowfishEncrypt(context, left, right);
    EXPECT_EQ(hexOf(left, right), row.cipher);
    blowfishDecrypt(context, left, right);
    EXPECT_EQ(hexOf(left, right), row.plain);
  }
}

TEST(BlowfishCipher, ReproducesPublishedVectors) {
  const VectorRow rows[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
      // "abcdefghijklmnopqrstuvwxyz" and "BLOWFISH"
      {"6162636465666768696A6B6C6D6E6F707172737475767778797A", "424C4F5746495348",
       "324ED0FEF413A203"},
  };
  checkVectors(rows, std::size(rows));
}

TEST(BlowfishCipher, ReproducesPublishedVectorsForKeysOfEveryLength) {
  // The first n bytes of F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677 as the key.
  const VectorRow rows[] = {
      {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
      {"F0E1", "FEDCBA9876543210", "E91D21C1D961A6D6"},
      {"F0E1D2", "FEDCBA9876543210", "E9C2B70A1BC65CF3"},
      {"F0E1D2C3", "FEDCBA9876543210", "BE1E639408640F05"},
      {"F0E1D2C3B4", "FEDCBA9876543210", "B39E44481BDB1E6E"},
      {"F0E1D2C3B4A5", "FEDCBA9876543210", "9457AA83B1928C0D"},
      {"F0E1D2C3B4A596", "FEDCBA9876543210", "8BB77032F960629D"},
      {"F0E1D2C3B4A59687", "FEDCBA9876543210", "E87A244E2CC85E82"},
      {"F0E1D2C3B4A5968778695A4B3C2D1E0F", "FEDCBA9876543210", "93142887EE3BE15C"},
      {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
  };
  checkVectors(rows, std::size(rows));
}

TEST(BlowfishCipher, UsesOnlyTheFirst72KeyBytes) {
  std::vector<unsigned char> longKey(80);
  for (std::size_t i = 0; i < longKey.size(); ++i) longKey[i] = static_cast<unsigned char>(i * 7);
  BlowfishContext first;
  BlowfishContext second;
  blowfishInit(first, longKey.data(), 72);
  blowfishInit(second, longKey.data(), longKey.size());
  EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
  blowfishInit(second, longKey.data(), 71);
  EXPECT_NE(std::memcmp(&first, &second, sizeof first), 0);
}

TEST(HexToBytes, ReadsPairsHighHalfFirstWithoutRejectingAnything) {
  struct Row {
    const char* text;
    unsigned expected;
  };
  const Row rows[] = {
      {"00", 0x00},
      {"09", 0x09},
      {"9A", 0x9A},
      {"FF", 0xFF},
      {"A0", 0xA0},
      // lowercase letters count 49 to 54: not hexadecimal digits
      {"0a", 0x31},
      {"a0", 0x10},
      {"ff", 0x96},
      // other characters count (c - 48) mod 256: 'G' 23, ' ' 240, '\n' 218
      {"G0", 0x70},
      {"0 ", 0xF0},
      {"\n0", 0xA0},
  };
  for (const Row& row : rows) {
    unsigned char byte = 0;
    hexToBytes(row.text, 2, &byte);
    EXPECT_EQ(byte, row.expected) << "pair \"" << row.text << "\"";
  }
}

TEST(HexToBytes, IgnoresAnOddLastCharacter) {
  unsigned char bytes[3] = {0xEE, 0xEE, 0xEE};
  hexToBytes("12345", 5, bytes);
  EXPECT_EQ(bytes[0], 0x12);
  EXPECT_EQ(bytes[1], 0x34);
  EXPECT_EQ(bytes[2], 0xEE);
}

TEST(DecryptValue, UsesThisSystemsByteOrder) {
  // 324ED0FEF413A203 in the standard's notation, each 4-byte half reversed.
  EXPECT_EQ(decrypt("FED04E3203A213F4", kAlphabetKey), "WOLBHSIF");
  EXPECT_NE(decrypt("fed04e3203a213f4", kAlphabetKey), "WOLBHSIF");
  EXPECT_EQ(encrypt("WOLBHSIF", kAlphabetKey), "FED04E3203A213F4");
}

TEST(DecryptValue, EndsThePlainTextAtTheFirstZeroByte) {
  struct Row {
    const char* name;
    std::string plainBytes;  // whole blocks
    std::string expected;
  };
  const Row rows[] = {
      {"no zero byte", std::string("ABCDEFGH"), "ABCDEFGH"},
      {"fill after the text", std::string("ABC\0\0\0\0\0", 8), "ABC"},
      {"zero inside the block", std::string("AB\0CDEFG", 8), "AB"},
      {"zero in the second block", std::string("ABCDEFGHIJ\0KLMNO", 16), "ABCDEFGHIJ"},
      {"first byte zero", std::string("\0BCDEFGHIJKLMNOP", 16), ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(decrypt(encipherBlocks(kSystemKey, row.plainBytes)), row.expected) << row.name;
  }
}

TEST(DecryptValue, IgnoresAnIncompleteLastBlock) {
  const std::string block = encipherBlocks(kSystemKey, "ABCDEFGH");
  struct Row {
    const char* name;
    std::string hex;
    std::string expected;
  };
  const Row rows[] = {
      {"empty text", "", ""},
      {"line feed alone", "\n", ""},
      {"15 characters", block.substr(0, 15), ""},
      {"block and 1 character", block + "\n", "ABCDEFGH"},
      {"block and 15 characters", block + block.substr(0, 15), "ABCDEFGH"},
  };
  for (const Row& row : rows) EXPECT_EQ(decrypt(row.hex), row.expected) << row.name;
}

TEST(DecryptValue, LeavesTheContextAllZero) {
  for (const char* hex : {"", "\n", "FED04E3203A213F4", "0123456789ABCDEF0123"}) {
    decryptValue(hex, kSystemKey, std::vector<char>(decryptedCapacity(std::strlen(hex))).data());
    EXPECT_TRUE(contextIsZero()) << "after deciphering \"" << hex << "\"";
  }
  encrypt("some text");
  EXPECT_TRUE(contextIsZero()) << "after enciphering";
}

TEST(EncryptValue, IsUndoneByDecryptValue) {
  const std::string rows[] = {
      "",
      "a",
      "exactly8",
      "sixteen chars!!!",
      "with blanks ; and ;semicolons;",
      "sqlite:/var/lib/tarvek",
      std::string(100, 'x') + "end",
      "\x80\xFC\xFF bytes above 0x7F",
  };
  for (const std::string& plain : rows) {
    std::string hex = encrypt(plain);
    EXPECT_EQ(hex.size() + 1, encryptedCapacity(plain.size())) << plain;
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
    EXPECT_EQ(decrypt(hex), plain);
    EXPECT_EQ(hex,
              encipherBlocks(kSystemKey, plain + std::string((8 - plain.size() % 8) % 8, '\0')))
        << plain;
  }
}

}  // namespace
