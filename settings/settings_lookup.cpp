#include "settings/settings_lookup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/text_file.h"
#include "platform/platform.h"
#include "settings/blowfish.h"
#include "settings/password_text.h"

namespace {

SettingsRecord& sharedRecord() {
  static SettingsRecord record;
  return record;
}

void clearRecord(SettingsRecord& record) { std::memset(&record, 0, sizeof record); }

// White space as atoi skips it: blank, tab, line feed, vertical tab, form feed, carriage return.
bool isAtoiWhiteSpace(char character) {
  return character == ' ' || (character >= '\t' && character <= '\r');
}

// The signed decimal integer at the start of text: white space skipped, an optional sign, then
// digits up to the first other character; 0 without digits. Out of range, clamped to the nearest
// 32-bit limit (the magnitude stops growing at 2^31, so no digit count can overflow it).
std::int32_t readNumber(const char* text) {
  while (isAtoiWhiteSpace(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  constexpr std::int64_t kMagnitudeLimit = std::int64_t{INT32_MAX} + 1;
  std::int64_t magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    magnitude = magnitude * 10 + (*text - '0');
    if (magnitude > kMagnitudeLimit) magnitude = kMagnitudeLimit;
  }
  if (negative) return static_cast<std::int32_t>(-magnitude);
  return magnitude > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(magnitude);
}

// Copies the field between the first and the second occurrence of ';'. The same expression covers
// the odd cases: with one ';' both positions coincide (length -1: empty), with none both are -1
// (length -1: empty), and with the two adjacent the length is 0, which takes the rest of the line.
void copySecondField(const char* line, char* field, std::size_t fieldCapacity) {
  int first = findSeparator(line, ';', 1);
  int second = findSeparator(line, ';', 2);
  copyField(line, first + 1, second - first - 1, field, fieldCapacity);
}

}  // namespace

int findSeparator(const char* text, char character, int n) {
  int found = -1;
  int count = 0;
  for (int position = 0; text[position] != '\0'; ++position) {
    if (text[position] != character) continue;
    found = position;
    if (++count == n) break;
  }
  return found;
}

void copyField(const char* text, int start, int length, char* field, std::size_t fieldCapacity) {
  field[0] = '\0';
  if (length < 0 || start < 0) return;
  for (int position = 0; position < start; ++position) {
    if (text[position] == '\0') return;
  }
  const char* source = text + start;
  std::size_t stored = 0;
  const std::size_t wanted = length == 0 ? SIZE_MAX : static_cast<std::size_t>(length);
  while (stored < wanted && stored + 1 < fieldCapacity && source[stored] != '\0') {
    field[stored] = source[stored];
    ++stored;
  }
  field[stored] = '\0';
}

void takeRecordFields(const char* line1, const char* line2, SettingsRecord& record,
                      char* valueText) {
  copySecondField(line1, record.section, sizeof record.section);

  char line[kLine2Chars + 2];
  copyField(line2, 0, 0, line, kLine2Chars + 1);
  if (std::strchr(line, '\n') == nullptr) std::strcat(line, "\n");

  const int first = findSeparator(line, ';', 1);
  const int second = findSeparator(line, ';', 2);
  record.hasNumber = first >= 0;
  // The digits end at the first ';' by themselves, since ';' is neither white space nor a digit.
  record.number = record.hasNumber ? readNumber(line) : 0;
  copySecondField(line, record.key, sizeof record.key);
  if (first < 0) {
    copyField(line, 0, 0, valueText, kValueTextCapacity);
  } else {
    // A value text of length 0 copies the rest of the line: the line feed alone.
    int valueLength = static_cast<int>(std::strcspn(line + second + 1, "\n"));
    copyField(line, second + 1, valueLength, valueText, kValueTextCapacity);
  }
  copyField(valueText, 0, 0, record.value, sizeof record.value);
}

int lookupSetting(const char* wantedSection, const char* wantedKey, std::int32_t wantedNumber,
                  const char* path) {
  SettingsRecord& record = sharedRecord();
  clearRecord(record);
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return errno != 0 ? errno : EIO;
  TextReader reader(file);
  char line1[kLine1Chars + 1];
  char line2[kLine2Chars + 1];
  char valueText[kValueTextCapacity];
  std::int64_t lineFeedsRead = 0;
  for (;;) {
    const std::int64_t line1Number = lineFeedsRead + 1;
    // Whether line 1 could be read does not matter: without it there is no line 2 either.
    std::size_t line1Length = reader.readLine(line1, kLine1Chars);
    if (line1Length > 0 && line1[line1Length - 1] == '\n') ++lineFeedsRead;
    std::size_t line2Length = reader.readLine(line2, kLine2Chars);
    if (line2Length == 0) break;
    if (line2[line2Length - 1] == '\n') ++lineFeedsRead;

    takeRecordFields(line1, line2, record, valueText);
    bool matches = std::strcmp(record.section, wantedSection) == 0 ||
                   std::strcmp(record.key, wantedKey) == 0 ||
                   (record.hasNumber && record.number == wantedNumber);
    if (!matches) {
      clearRecord(record);
      continue;
    }
    char plainText[decryptedCapacity(kValueTextCapacity - 1)];
    decryptValue(valueText, kSettingsCipherKey, plainText);
    copyField(plainText, 0, 0, record.value, sizeof record.value);
    platform::wipeSecret(plainText, sizeof plainText);
    record.lineNumber =
        line1Number > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(line1Number);
    break;
  }
  const int error = record.lineNumber == 0 ? reader.readError() : 0;
  std::fclose(file);
  return error;
}

const SettingsRecord& settingsRecord() { return sharedRecord(); }

StepResult loadRunSettings(const char* path, RunSettings* settings) {
  std::memset(settings, 0, sizeof *settings);
  const SettingsRecord& record = sharedRecord();
  int error = 0;
  // Each lookup reads the file anew; the first that cannot read it decides.
  auto look = [&](const char* key) {
    const int lookupError = lookupSetting("", key, 0, path);
    if (error == 0) error = lookupError;
  };

  look("NET8");
  copyField(record.value, 0, 0, settings->netService, sizeof settings->netService);

  look("SCHEMA");
  // The stored schema carries one character more than the schema; a value of one character or
  // none gives the empty schema (a length of 0 would mean "to the end" to copyField).
  int schemaLength = static_cast<int>(std::strlen(record.value)) - 1;
  if (schemaLength > 0) {
    copyField(record.value, 0, schemaLength, settings->schema, sizeof settings->schema);
  }

  look("LOGIN");
  copyField(record.value, 0, 0, settings->login, sizeof settings->login);

  look("PASS");
  copyField(record.value, 0, 0, settings->password, sizeof settings->password);
  // The record holds the password now; the caller's copy is the only one left.
  platform::wipeSecret(&sharedRecord(), sizeof(SettingsRecord));
  if (error == 0) return StepResult();
  return StepResult::systemError(
      error, std::string("cannot read the settings file ") + path + ": " + std::strerror(error));
}
