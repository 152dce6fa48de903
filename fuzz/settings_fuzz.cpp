// Any bytes as a settings file: every lookup ends with a terminated record within its fields, and
// value decryption takes any text; whatever a text deciphers to enciphers to a text that deciphers
// to it again.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "settings/blowfish.h"
#include "settings/settings_lookup.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "settings fuzz: %s\n", what);
    std::abort();
  }
}

bool terminatedWithin(const char* field, std::size_t capacity) {
  return std::memchr(field, '\0', capacity) != nullptr;
}

void checkRecord(const SettingsRecord& record) {
  require(terminatedWithin(record.section, sizeof record.section), "section terminated");
  require(terminatedWithin(record.key, sizeof record.key), "key terminated");
  require(terminatedWithin(record.value, sizeof record.value), "value terminated");
  require(record.lineNumber >= 0, "line number");
}

// decryptValue, then encryptValue of the plain text and decryptValue of that: the same plain text.
void checkDecryption(const std::string& hexText) {
  std::vector<char> plain(decryptedCapacity(hexText.size()));
  decryptValue(hexText.c_str(), kSettingsCipherKey, plain.data());
  const std::size_t plainLength = std::strlen(plain.data());
  require(plainLength < plain.size(), "plain text terminated");
  std::vector<char> hexAgain(encryptedCapacity(plainLength));
  encryptValue(plain.data(), kSettingsCipherKey, hexAgain.data());
  require(std::strlen(hexAgain.data()) == hexAgain.size() - 1, "hex text fills its room");
  std::vector<char> plainAgain(decryptedCapacity(hexAgain.size() - 1));
  decryptValue(hexAgain.data(), kSettingsCipherKey, plainAgain.data());
  require(std::strcmp(plain.data(), plainAgain.data()) == 0, "enciphered text deciphers back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The lookup opens a path; an in-memory file spares the disk.
  static const int file = memfd_create("settings", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(file);
  require(file >= 0, "memfd_create");
  require(ftruncate(file, 0) == 0 && pwrite(file, data, size, 0) == static_cast<ssize_t>(size),
          "writing the settings file");

  RunSettings run;
  require(loadRunSettings(path.c_str(), &run).ok(), "an in-memory settings file reads");
  require(terminatedWithin(run.netService, sizeof run.netService) &&
              terminatedWithin(run.schema, sizeof run.schema) &&
              terminatedWithin(run.login, sizeof run.login) &&
              terminatedWithin(run.password, sizeof run.password),
          "run settings terminated");
  checkRecord(settingsRecord());
  lookupSetting("DATABASE", "", 3, path.c_str());
  checkRecord(settingsRecord());
  lookupSetting("", "", -1, path.c_str());
  checkRecord(settingsRecord());

  std::string text(reinterpret_cast<const char*>(data), size);
  checkDecryption(text.c_str());  // as a value text: up to its first NUL
  return 0;
}
