// The settings file: finding the connection settings of a run.
//
// A settings file is a text file of two-line records, read with the text-mode rules of TextReader
// (CR LF read as LF, Ctrl-Z ends the file). Fields are separated by ';':
//   line 1 (read with room for 199 characters, the line feed included):
//     section = the text between the first and the second ';'
//   line 2 (read with room for 399 characters, the line feed included):
//     number;key;value    value = hexadecimal Blowfish ciphertext up to the line feed, further ';'
//                         included
// A line longer than its room is split, and its rest is read as the next line. Every value is
// stored enciphered and is deciphered with the key kSettingsCipherKey when its record matches.
// Malformed lines are not rejected; takeRecordFields says what they yield.
//
// Threading: one thread. The one SettingsRecord and the one cipher context of the process serve
// one lookup at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/step_result.h"

// The key with which every settings value is enciphered, used with its length 7.
constexpr char kSettingsCipherKey[] = "BRAMKOL";

// Characters read for line 1 and line 2 of a record, the line feed included.
constexpr std::size_t kLine1Chars = 199;
constexpr std::size_t kLine2Chars = 399;

// Characters that a section, key or value field holds; longer field texts are cut to this length.
constexpr std::size_t kFieldChars = 200;

// Room for the whole value text of a line 2: the line, a line feed added to it, and the NUL.
constexpr std::size_t kValueTextCapacity = kLine2Chars + 2;

struct SettingsRecord {
  // The integer value of the number field: decimal digits after optional white space and sign.
  // Longer than 11 characters, it is still read whole; a value outside the signed 32-bit range is
  // clamped to INT32_MIN or INT32_MAX, so that an overlong number never reads as 0 unless all its
  // digits are 0.
  std::int32_t number;
  // false when line 2 holds no ';': the record has no number and never matches by number.
  bool hasNumber;
  char section[kFieldChars + 1];
  char key[kFieldChars + 1];
  // The value field (ciphertext); after a match, the deciphered plain text up to its first zero
  // byte. An incomplete last block of 1 to 15 hex characters deciphers to nothing, so an empty
  // value field, which is taken as the line feed alone, gives the empty text.
  char value[kFieldChars + 1];
  // For a matching record, the line of the file (1 + the line feeds before it) at which its line 1
  // begins; 0 in the empty record.
  std::int32_t lineNumber;
};

struct RunSettings {
  char netService[201];  // NET8: the service name used as the connect identifier
  char schema[200];      // SCHEMA, without the last character of its value
  char login[201];       // LOGIN
  char password[201];    // PASS
};

// Scans the settings file at path for the first record whose section equals wantedSection, or
// whose key equals wantedKey, or which has a number equal to wantedNumber (texts compared byte for
// byte), and leaves it in settingsRecord() with its value deciphered. When no record matches or
// the file cannot be opened, settingsRecord() is the empty record (number 0, hasNumber false,
// three empty texts, lineNumber 0). Prints nothing; opens and closes the file within the call.
// Returns 0, or the errno value when the file could not be opened, or could not be read before a
// record matched.
int lookupSetting(const char* wantedSection, const char* wantedKey, std::int32_t wantedNumber,
                  const char* path);

// The one record of the process that lookupSetting fills; valid until the next lookup.
const SettingsRecord& settingsRecord();

// The four settings of a run: NET8, SCHEMA, LOGIN and PASS looked up in this order with the wanted
// section empty and the wanted number 0, so that a record with an empty section or the number 0
// ahead of the wanted one answers every lookup. A setting that the file does not give is empty.
// Prints nothing. Leaves settingsRecord() empty, so that settings hold the only copy of the
// password; the caller clears it after use. A file that cannot be opened or read (a folder) fails
// with its errno value and "cannot read the settings file PATH: REASON"; the settings are then
// what it gave, usually nothing.
StepResult loadRunSettings(const char* path, RunSettings* settings);

// The position (from 0) of the n-th occurrence of character in text; of its last occurrence when
// text holds it fewer than n but at least once; -1 when text is empty or does not hold it.
// REQUIRES: n >= 1.
int findSeparator(const char* text, char character, int n);

// Copies length characters of text from position start into field and terminates it; a length of
// 0 copies everything from start to the end of text, a negative length leaves field empty. Never
// reads beyond the NUL of text (a start beyond it copies nothing) and stores at most
// fieldCapacity - 1 characters, cutting off the rest. REQUIRES: fieldCapacity >= 1.
void copyField(const char* text, int start, int length, char* field, std::size_t fieldCapacity);

// Takes the fields of one record from its lines as read (line1 at most kLine1Chars characters,
// line2 at most kLine2Chars): section, number, hasNumber and key into record, record.value cut to
// kFieldChars, and the whole value text into valueText (room for kValueTextCapacity bytes), from
// which a match is deciphered, so that a value of more than 200 hex characters still deciphers to
// its whole plain text. A line 2 without a line feed is taken as if it ended in one.
//   section: between the first and second ';' of line 1; with the two adjacent, the rest of line 1
//            from the second ';' to its end; with fewer than two ';', empty.
//   number:  the text before the first ';' of line 2; with no ';', none (hasNumber false).
//   key:     like section, from line 2 (the rest then ends with the line feed).
//   value:   the text after the second ';' (after the only ';' if there is one) up to the line
//            feed, or the line feed alone when that is empty; with no ';', all of line 2 with its
//            line feed.
// Does not touch record.lineNumber.
void takeRecordFields(const char* line1, const char* line2, SettingsRecord& record,
                      char* valueText);
