// tarvek-admin settings, show and encrypt: writing and checking settings files.
//
// The file that `settings` writes holds four records, each with the section "DATABASE" and its own
// non-zero number, so that none of them answers a lookup for another key:
//   tarVek;DATABASE;
//   1;NET8;<hex>
//   tarVek;DATABASE;
//   2;SCHEMA;<hex of the schema and one '.'>   (the run drops the last character of SCHEMA)
//   tarVek;DATABASE;
//   3;LOGIN;<hex>
//   tarVek;DATABASE;
//   4;PASS;<hex>
// with LF line ends, mode 0600, written to a temporary file beside it and renamed over it; the new
// file keeps the old one's owner and group, and a symbolic link is written through to its target.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "SQLHlp/backend_registry.h"
#include "SQLHlp/session_statements.h"
#include "admin/admin_commands.h"
#include "common/console.h"
#include "common/durable_file.h"
#include "platform/platform.h"
#include "settings/blowfish.h"
#include "settings/password_text.h"
#include "settings/settings_lookup.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr char kSectionLine[] = "tarVek;DATABASE;";
constexpr char kSchemaFill = '.';
// Input lines (passwords, lines to encipher) are kept up to this length; a longer line is refused.
constexpr std::size_t kMaxInputLine = 4096;

enum SettingIndex { kNet8, kSchema, kLogin, kPass, kSettingCount };

struct StoredSetting {
  const char* key;     // the settings key; the record number is the index + 1
  const char* option;  // the command-line option, or nullptr for the password
  const char* label;   // for messages
};

const StoredSetting kStoredSettings[kSettingCount] = {
    {"NET8", "--net8", "the service name"},
    {"SCHEMA", "--schema", "the schema"},
    {"LOGIN", "--login", "the login"},
    {"PASS", nullptr, "the password"},
};

// The longest plain text that the record of setting `index` can carry: line 2 holds kLine2Chars
// characters with its line feed, and only whole 16-character blocks of the hex text decipher.
std::size_t maxStoredChars(int index) {
  std::size_t prefix =
      std::to_string(index + 1).size() + 1 + std::strlen(kStoredSettings[index].key) + 1;
  std::size_t hexRoom = kLine2Chars - 1 - prefix;
  std::size_t plain = hexRoom / kBlockHexChars * kBlockBytes;
  return plain < kFieldChars ? plain : kFieldChars;
}

// The longest value that a user may give for setting `index`. A run sets the schema with a
// statement that must fit its buffer, so the schema is held to what the run can use.
std::size_t maxValueChars(int index) {
  if (index == kSchema) return std::min(maxStoredChars(index) - 1, kMaxConnectSchemaChars);
  return maxStoredChars(index);
}

// Overwrites a text that held a secret and empties it.
void wipe(std::string& text) {
  platform::wipeSecret(text.data(), text.size());
  text.clear();
}

// Reads the next line of file into line, without its line feed and without a carriage return
// directly before it. Returns false at the end of the file when no byte was read. Sets tooLong
// when the line had more than maxChars bytes (line then holds the first maxChars) and hasNul when
// it held a NUL byte.
bool readInputLine(std::FILE* file, std::size_t maxChars, std::string& line, bool& tooLong,
                   bool& hasNul) {
  line.clear();
  tooLong = false;
  hasNul = false;
  bool readAny = false;
  int byte;
  while ((byte = std::fgetc(file)) != EOF) {
    readAny = true;
    if (byte == '\n') break;
    if (byte == '\0') hasNul = true;
    if (line.size() < maxChars + 1) {
      line.push_back(static_cast<char>(byte));
    } else {
      tooLong = true;
    }
  }
  if (!line.empty() && line.back() == '\r' && byte == '\n') line.pop_back();
  if (line.size() > maxChars) {
    tooLong = true;
    line.resize(maxChars);
  }
  return readAny;
}

// ---------------------------------------------------------------------------------------------
// Reading the password without echo on a terminal.

// Asks with prompt on standard error and reads one line from the terminal on standard input with
// echo off. Returns false when the terminal cannot be set up or gives no line.
bool askWithoutEcho(const char* prompt, std::string& answer) {
  writeDiagnosticText(prompt);
  return platform::withoutEcho([&answer] {
    bool tooLong;
    bool hasNul;
    return readInputLine(stdin, kMaxInputLine, answer, tooLong, hasNul);
  });
}

// Reads the password: the first line of standard input, or, on a terminal, asked for twice
// without echo. Refused when none is given.
StepResult readPassword(const char* login, std::string& password) {
  if (platform::isTerminal(stdin)) {
    std::string prompt = std::string("Password for ") + login + ": ";
    std::string repeated;
    bool given = askWithoutEcho(prompt.c_str(), password) &&
                 askWithoutEcho("Repeat the password: ", repeated);
    bool same = given && password == repeated;
    wipe(repeated);
    if (!given) return StepResult::refused("no password given");
    if (!same) return StepResult::refused("the two passwords differ");
    return StepResult();
  }
  // A NUL byte or a line cut at kMaxInputLine is left to the checks of acceptValue, which refuse
  // both.
  bool tooLong;
  bool hasNul;
  if (!readInputLine(stdin, kMaxInputLine, password, tooLong, hasNul)) {
    return StepResult::refused("no password on standard input (give it as the first line)");
  }
  return StepResult();
}

// ---------------------------------------------------------------------------------------------
// Writing the file.

bool sameSettings(const RunSettings& a, const std::string (&values)[kSettingCount]) {
  return values[kNet8] == a.netService && values[kSchema] == a.schema &&
         values[kLogin] == a.login && values[kPass] == a.password;
}

// Writes content to a new temporary file beside the file that path names (the target of a
// symbolic link, which stays a link; a dangling link's target is created), created exclusively
// with mode 0600 and given the owner and group of the file it replaces, makes it durable, checks
// that it reads back as values, and renames it over that file (replaceFileDurably). Fails with the
// line to report; the temporary file is then removed and an existing file is left as it was. An
// account that cannot give the new file the old one's owner and group (not the administrator,
// replacing another account's file) is refused: the file's own account could no longer read it.
StepResult replaceSettingsFile(const char* path, const std::string& content,
                               const std::string (&values)[kSettingCount]) {
  platform::SystemResult followed;
  const std::string target = platform::writeThroughPath(path, &followed);
  if (target.empty()) {
    const std::string cause = followed.text();
    return StepResult::systemError(
        followed.error(), std::string("cannot follow the symbolic link ") + path + ": " + cause,
        cause);
  }
  // A refusal of either hook is the whole line; one of replaceFileDurably's own steps gets the
  // system's reason after it.
  bool hookRefused = false;
  DurableReplaceOptions options;
  options.temporaryInfix = ".new-";
  options.prepare = [&](platform::FileHandle file, const std::string&) {
    const platform::SystemResult taken = platform::takeOwnerOf(target.c_str(), file);
    if (taken) return StepResult();
    hookRefused = true;
    const std::string cause = taken.text();
    return StepResult::systemError(
        taken.error(),
        "cannot give the new " + target + " the owner and group of the one it replaces (" + cause +
            "); not replaced, so that it stays its account's: run this as the file's owner or as "
            "root",
        cause);
  };
  options.check = [&](const std::string& temporary) {
    RunSettings readBack;
    const bool same =
        loadRunSettings(temporary.c_str(), &readBack).ok() && sameSettings(readBack, values);
    platform::wipeSecret(readBack.password, sizeof readBack.password);
    if (same) return StepResult();
    hookRefused = true;
    return StepResult::refused(temporary + " does not read back as written; not replaced");
  };
  const StepResult replaced = replaceFileDurably(target, content, options);
  if (replaced.ok() || hookRefused) return replaced;
  return StepResult::systemError(replaced.code(), replaced.text() + ": " + replaced.cause(),
                                 replaced.cause());
}

// Refuses a value that would not come back unchanged from the file.
StepResult acceptValue(int index, const std::string& value) {
  const StoredSetting& setting = kStoredSettings[index];
  if (value.find_first_of("\r\n") != std::string::npos) {
    return StepResult::refused(std::string(setting.label) + " holds a line break");
  }
  if (value.find('\0') != std::string::npos) {
    return StepResult::refused(std::string(setting.label) + " holds a NUL byte");
  }
  if (value.size() > maxValueChars(index)) {
    std::string limit = index == kSchema
                            ? std::string("a run can set as its schema")
                            : std::string("a settings file carries for ") + setting.key;
    return StepResult::refused(std::string(setting.label) + " is longer than " +
                               std::to_string(maxValueChars(index)) +
                               " characters, the most that " + limit);
  }
  return StepResult();
}

void printSettingsUsage() {
  writeDiagnosticText(
      "usage: tarvek-admin settings FILE --net8 SERVICE --schema SCHEMA --login USER\n  The "
      "password is read from the first line of standard input, or asked for when\n  standard input "
      "is a terminal; it is never taken from the command line.\n");
}

// ---------------------------------------------------------------------------------------------
// Showing a file.

// Prints value with its control bytes and bytes above 0x7E as \xNN, or "(empty)".
void printShownValue(const char* name, const char* value) {
  printMessage("%-8s", name);
  if (value[0] == '\0') {
    printMessage("(empty)\n");
    return;
  }
  for (const char* at = value; *at != '\0'; ++at) {
    unsigned char byte = static_cast<unsigned char>(*at);
    if (byte < 0x20 || byte > 0x7E) {
      printMessage("\\x%02X", byte);
    } else {
      printMessage("%c", byte);
    }
  }
  printMessage("\n");
}

// Warns on standard error when the lookup of key is answered by a record with another key, or by
// none at all.
void warnAboutLookup(const char* path, const char* key) {
  lookupSetting("", key, 0, path);
  const SettingsRecord& record = settingsRecord();
  if (record.lineNumber == 0) {
    reportProblem("warning: %s has no record for %s; a run gets it empty", path, key);
    return;
  }
  if (std::strcmp(record.key, key) == 0) return;
  const char* reason = record.section[0] == '\0' ? "its section is empty" : "its number is 0";
  reportProblem(
      "warning: %s line %d: this record answers every lookup (%s), so a run takes %s from it "
      "instead of from a record with the key %s",
      path, static_cast<int>(record.lineNumber), reason, key, key);
}

}  // namespace

bool askSecretOnTerminal(const char* prompt, std::string& answer) {
  return askWithoutEcho(prompt, answer);
}

int runSettingsCommand(int argCount, char** args) {
  setDiagnosticPrefix("tarvek-admin settings: ");
  const char* path = nullptr;
  const char* given[kSettingCount] = {};
  for (int i = 0; i < argCount; ++i) {
    const char* arg = args[i];
    if (std::strncmp(arg, "--", 2) != 0) {
      if (path != nullptr) {
        reportProblem("more than one FILE: %s", arg);
        printSettingsUsage();
        return kExitUsage;
      }
      path = arg;
      continue;
    }
    int index = 0;
    while (index < kPass && std::strcmp(arg, kStoredSettings[index].option) != 0) ++index;
    if (index == kPass) {
      if (std::strncmp(arg, "--pass", 6) == 0) {
        reportProblem("the password is not taken from the command line; give it on standard input");
      } else {
        reportProblem("unknown option %s", arg);
      }
      printSettingsUsage();
      return kExitUsage;
    }
    if (given[index] != nullptr || i + 1 == argCount) {
      reportProblem("%s %s", arg, given[index] != nullptr ? "given twice" : "needs a value");
      printSettingsUsage();
      return kExitUsage;
    }
    given[index] = args[++i];
  }
  if (path == nullptr || given[kNet8] == nullptr || given[kSchema] == nullptr ||
      given[kLogin] == nullptr) {
    printSettingsUsage();
    return kExitUsage;
  }

  std::string values[kSettingCount];
  for (int index = 0; index < kPass; ++index) {
    values[index] = given[index];
    if (StepResult accepted = acceptValue(index, values[index]); !accepted.ok()) {
      reportFailure(accepted);
      return kExitFailure;
    }
  }
  StepResult result = readPassword(given[kLogin], values[kPass]);
  if (result.ok()) result = acceptValue(kPass, values[kPass]);

  std::string content;
  for (int index = 0; result.ok() && index < kSettingCount; ++index) {
    std::string stored = values[index];
    if (index == kSchema) stored += kSchemaFill;
    std::vector<char> hex(encryptedCapacity(stored.size()));
    encryptValue(stored.c_str(), kSettingsCipherKey, hex.data());
    wipe(stored);
    content += kSectionLine;
    content += '\n';
    content +=
        std::to_string(index + 1) + ";" + kStoredSettings[index].key + ";" + hex.data() + "\n";
  }
  if (result.ok()) result = replaceSettingsFile(path, content, values);
  wipe(values[kPass]);
  reportFailure(result);
  return result.ok() ? 0 : kExitFailure;
}

int runShowCommand(int argCount, char** args) {
  setDiagnosticPrefix("tarvek-admin show: ");
  if (argCount != 1 || std::strncmp(args[0], "--", 2) == 0) {
    writeDiagnosticText("usage: tarvek-admin show FILE\n");
    return kExitUsage;
  }
  const char* path = args[0];
  RunSettings settings;
  if (StepResult loaded = loadRunSettings(path, &settings); !loaded.ok()) {
    reportFailure(loaded);
    return kExitFailure;
  }
  // A value that is the password (a record that answers every lookup gives it to every key) is
  // masked like the password itself.
  auto shown = [&settings](const char* value) {
    return showsPassword(value, settings.password) ? kPasswordMask : value;
  };
  const std::string service = shownService(shown(settings.netService));
  printShownValue("NET8", service.c_str());
  printShownValue("SCHEMA", shown(settings.schema));
  printShownValue("LOGIN", shown(settings.login));
  printShownValue("PASS", settings.password[0] == '\0' ? "" : kPasswordMask);
  platform::wipeSecret(settings.password, sizeof settings.password);
  for (const StoredSetting& setting : kStoredSettings) warnAboutLookup(path, setting.key);
  // The fixed key only obscures the values: the file's permissions are what protects them.
  unsigned mode = 0;
  if (platform::othersMayAccess(path, &mode)) {
    reportProblem(
        "warning: %s can be read by other accounts (mode %03o); it holds the database password, "
        "make it readable by the transfer's account alone (chmod 600)",
        path, mode);
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : kExitFailure;
}

int runEncryptCommand(int argCount, char** /*args*/) {
  if (argCount != 0) {
    writeDiagnosticText("usage: tarvek-admin encrypt < PLAIN-TEXT-LINES\n");
    return kExitUsage;
  }
  std::string line;
  bool tooLong;
  bool hasNul;
  std::vector<char> hex;
  for (long lineNumber = 1; readInputLine(stdin, kMaxInputLine, line, tooLong, hasNul);
       ++lineNumber) {
    if (hasNul || tooLong) {
      reportProblem("line %ld %s", lineNumber, hasNul ? "holds a NUL byte" : "is too long");
      wipe(line);
      return kExitFailure;
    }
    if (line.size() > maxStoredChars(kNet8)) {
      reportProblem(
          "warning: line %ld is longer than %zu characters, more than a settings record carries",
          lineNumber, maxStoredChars(kNet8));
    }
    hex.assign(encryptedCapacity(line.size()), '\0');
    encryptValue(line.c_str(), kSettingsCipherKey, hex.data());
    printMessage("%s\n", hex.data());
    wipe(line);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    reportProblem("cannot write standard output");
    return kExitFailure;
  }
  return 0;
}
