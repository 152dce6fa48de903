// End-to-end tests of tarvek-admin settings, show and encrypt, run as built.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "settings/blowfish.h"
#include "settings/settings_lookup.h"
#include "tests/support/process.h"

namespace {

// The settings that the file at path gives; a file that cannot be read fails the test.
RunSettings settingsOf(const std::string& path) {
  // A file that cannot be loaded is reported through EXPECT, and the default settings are
  // returned, so the caller's comparisons fail too instead of the test stopping.
  RunSettings settings;
  const StepResult loaded = loadRunSettings(path.c_str(), &settings);
  EXPECT_TRUE(loaded.ok()) << loaded.text();
  return settings;
}

ProgramResult runAdmin(const std::vector<std::string>& args, const std::string& input = "") {
  return runProgram(builtProgram("tarvek-admin"), args, input);
}

std::string hexOf(const std::string& plain) {
  // The buffer is sized by encryptedCapacity, and the result is read up to its first NUL, so the
  // enciphered text stored in the file must end with one.
  std::vector<char> hex(encryptedCapacity(plain.size()));
  encryptValue(plain.c_str(), kSettingsCipherKey, hex.data());
  return hex.data();
}

std::string decipher(const std::string& hex) {
  // The reverse of hexOf, with the same key the settings file uses.
  std::vector<char> plain(decryptedCapacity(hex.size()));
  decryptValue(hex.c_str(), kSettingsCipherKey, plain.data());
  return plain.data();
}

// The owner and group of path, or -1 and -1.
struct Owner {
  long uid = -1;
  long gid = -1;
  friend bool operator==(const Owner&, const Owner&) = default;
};
std::ostream& operator<<(std::ostream& stream, const Owner& owner) {
  return stream << owner.uid << ":" << owner.gid;
}
Owner ownerOf(const std::string& path) {
  struct stat info;
  // stat follows symbolic links, so a link reports the owner of its target.
  if (stat(path.c_str(), &info) != 0) return {};
  return {static_cast<long>(info.st_uid), static_cast<long>(info.st_gid)};
}

// The account nobody (and its group nogroup on Debian): a service account for the tests that
// root runs.
constexpr uid_t kOtherUid = 65534;
constexpr gid_t kOtherGid = 65534;

// An exit status that no run of tarvek-admin gives: the account could not reach the program or
// the folder it is to write in.
constexpr int kUnreachable = 125;

// Runs tarvek-admin with args as the account uid and group gid (no supplementary groups), from a
// process of root, with input from a file. Standard output and error go to files in folder, which
// uid must be able to write in.
ProgramResult runAdminAs(uid_t uid, gid_t gid, const std::string& folder,
                         const std::vector<std::string>& args, const std::string& input) {
  const std::string program = builtProgram("tarvek-admin");
  // The input and output files sit in folder, and all three are removed before returning.
  const std::string inputPath = folder + "/.input";
  const std::string outPath = folder + "/.out";
  const std::string errPath = folder + "/.err";
  writeFile(inputPath, input);
  // argv points into program and args, which the child's copy of memory still holds when it calls
  // execv.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ProgramResult result;
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return result;
  }
  if (pid == 0) {
    // The files are opened while the child is still root, so the output files are root's, with
    // mode 0600. Only after that are the extra groups, the group and the user dropped, in that
    // order, because after setuid the process could no longer change its group.
    int in = open(inputPath.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
      _exit(kUnreachable);
    }
    // Checked as uid after the switch. An account that cannot run the program, or cannot enter and
    // write in folder, gives kUnreachable, which the caller turns into a skip.
    if (access(program.c_str(), X_OK) != 0 || access(folder.c_str(), W_OK | X_OK) != 0) {
      _exit(kUnreachable);
    }
    // The suite set SIGPIPE to ignored, and an ignored signal stays ignored across execv.
    // Restoring the default gives the program its usual behaviour.
    signal(SIGPIPE, SIG_DFL);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails.
    _exit(kUnreachable);
  }
  // The parent waits before it reads the files, so they hold all of the child's output.
  result.exitStatus = waitForProgram(pid);
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  // Removed so that namesIn(folder) afterwards sees only the settings file.
  for (const std::string& path : {inputPath, outPath, errPath}) unlink(path.c_str());
  return result;
}

// Whether path is a symbolic link whose text is linkText.
::testing::AssertionResult isLinkTo(const std::string& path, const std::string& linkText) {
  struct stat info;
  // lstat does not follow the link, so a link that was replaced by a regular file fails here.
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
    return ::testing::AssertionFailure() << path << " is no symbolic link";
  }
  std::vector<char> text(4096);
  // readlink does not end the text with a NUL. length gives its size, and a failure (-1) becomes
  // an empty text.
  ssize_t length = readlink(path.c_str(), text.data(), text.size());
  std::string found(text.data(), length < 0 ? 0 : static_cast<std::size_t>(length));
  if (found != linkText) {
    return ::testing::AssertionFailure() << path << " links to " << found << ", not " << linkText;
  }
  return ::testing::AssertionSuccess();
}

class AdminSettingsTest : public ::testing::Test {
 protected:
  // A command that stops before it has read all of its input (a refused command line) must not
  // end the test program when the rest of the input is fed to it.
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

  std::string settingsPath() const { return dir_.file("settings.txt"); }
  const TempDir& dir() const { return dir_; }

  // Writes settings.txt in the test's folder and returns the whole result, so that tests can check
  // refusals as well as success.
  ProgramResult writeSettings(const std::string& net8, const std::string& schema,
                              const std::string& login, const std::string& input) {
    return runAdmin(
        {"settings", settingsPath(), "--net8", net8, "--schema", schema, "--login", login}, input);
  }

 private:
  TempDir dir_;
};

TEST_F(AdminSettingsTest, WritesAFileThatARunReadsBackAsGiven) {
  struct Row {
    const char* name;
    std::string net8;
    std::string schema;
    std::string login;
    std::string input;
    std::string password;
  };
  // Each row is written with the settings command and read back with loadRunSettings, the reader a
  // run uses. password is what the input should give: "secret\r\n" gives "secret", and " pw \n"
  // keeps both blanks.
  const Row rows[] = {
      {"plain values", "sqlite:/var/lib/tarvek", "TARVEK", "scott", "tiger\n", "tiger"},
      {"blanks and ';'", "sqlite:/tmp/a folder;x", "MY SCHEMA;", "a;b c", "pass word;;\n",
       "pass word;;"},
      {"100-character service name", std::string(100, 'n'), "S", "u", "p\n", "p"},
      // The schema is held to the 67 characters whose statement fits the run's buffer.
      {"longest values", std::string(192, 'n'), std::string(67, 's'), std::string(192, 'l'),
       std::string(192, 'p') + "\n", std::string(192, 'p')},
      {"lengths of whole blocks", std::string(8, 'n'), std::string(7, 's'), std::string(16, 'l'),
       std::string(24, 'p') + "\n", std::string(24, 'p')},
      {"bytes above 0x7F", "Schl\xFCssel", "\xFC", "\xE4\xF6", "\xFF\n", "\xFF"},
      {"empty password", "n", "s", "l", "\n", ""},
      {"password with CR LF", "n", "s", "l", "secret\r\n", "secret"},
      {"password without line end", "n", "s", "l", "secret", "secret"},
      {"only the first line is the password", "n", "s", "l", "first\nsecond\n", "first"},
      {"blanks around the password kept", "n", "s", "l", " pw \n", " pw "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProgramResult result = writeSettings(row.net8, row.schema, row.login, row.input);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "");
    RunSettings settings = settingsOf(settingsPath());
    EXPECT_EQ(settings.netService, row.net8);
    EXPECT_EQ(settings.schema, row.schema);
    EXPECT_EQ(settings.login, row.login);
    EXPECT_EQ(settings.password, row.password);
    // The file is left readable and writable by its owner only.
    EXPECT_EQ(permissionsOf(settingsPath()), 0600u);
    // No temporary file is left beside it.
    EXPECT_EQ(namesIn(dir().path()), std::vector<std::string>{"settings.txt"});
  }
}

TEST_F(AdminSettingsTest, WritesFourRecordsOfWhichNoneAnswersOtherLookups) {
  ASSERT_EQ(writeSettings("service", "SCHEMA", "login", "password\n").exitStatus, 0);
  std::string content = readFile(settingsPath());
  // Lines end with a line feed only.
  EXPECT_EQ(content.find('\r'), std::string::npos);
  const char* keys[] = {"NET8", "SCHEMA", "LOGIN", "PASS"};
  for (int record = 0; record < 4; ++record) {
    lookupSetting("", keys[record], 0, settingsPath().c_str());
    const SettingsRecord& found = settingsRecord();
    EXPECT_STREQ(found.key, keys[record]);
    EXPECT_EQ(found.lineNumber, 2 * record + 1);
    // A record with number 0 or an empty section answers every lookup (see
    // ShowWarnsAboutRecordsThatAnswerEveryLookup); the written file must have neither.
    EXPECT_NE(found.number, 0) << keys[record];
    EXPECT_STRNE(found.section, "") << keys[record];
  }
  lookupSetting("", "NONE", 0, settingsPath().c_str());
  // An unknown key must find nothing.
  EXPECT_EQ(settingsRecord().lineNumber, 0) << "a record answers every lookup";
}

TEST_F(AdminSettingsTest, ReplacesAnExistingFileAtomically) {
  writeFile(settingsPath(), "old content\n");
  // The old mode is 0644, so the 0600 checked below shows that the new file does not take over the
  // old file's mode.
  chmod(settingsPath().c_str(), 0644);
  // A second name for the old file keeps its content only if the new file is a new one renamed
  // into place, not the old one rewritten.
  const std::string oldName = dir().file("old-link");
  ASSERT_EQ(link(settingsPath().c_str(), oldName.c_str()), 0);

  ProgramResult result = writeSettings("service", "SCHEMA", "login", "password\n");
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(readFile(oldName), "old content\n");
  EXPECT_STREQ(settingsOf(settingsPath()).netService, "service");
  EXPECT_EQ(permissionsOf(settingsPath()), 0600u);
  // Only the second name and the new file: no temporary file remains.
  EXPECT_EQ(namesIn(dir().path()), (std::vector<std::string>{"old-link", "settings.txt"}));
}

TEST_F(AdminSettingsTest, KeepsTheOwnerAndGroupOfTheFileItReplaces) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another account takes root (the tests run as root in CI)";
  }
  // Root rewrites the file of the account that runs the transfer: that account must still read it.
  struct Row {
    const char* name;
    Owner owner;
  };
  // Every pairing of nobody and root as owner and group, given with chown and mode 0640 before
  // each write.
  const Row rows[] = {
      {"another account and its group", {kOtherUid, kOtherGid}},
      {"another account, root's group", {kOtherUid, 0}},
      {"root, another group", {0, kOtherGid}},
      {"root's own", {0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeFile(settingsPath(), "old content\n");
    ASSERT_EQ(chown(settingsPath().c_str(), static_cast<uid_t>(row.owner.uid),
                    static_cast<gid_t>(row.owner.gid)),
              0);
    ASSERT_EQ(chmod(settingsPath().c_str(), 0640), 0);
    ProgramResult result = writeSettings("service", "SCHEMA", "login", "password\n");
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The new file takes the old file's owner and group even though root wrote it.
    EXPECT_EQ(ownerOf(settingsPath()), row.owner);
    EXPECT_EQ(permissionsOf(settingsPath()), 0600u);
    EXPECT_STREQ(settingsOf(settingsPath()).netService, "service");
    EXPECT_EQ(namesIn(dir().path()), std::vector<std::string>{"settings.txt"});
  }
  // A new file is the writer's.
  ASSERT_EQ(unlink(settingsPath().c_str()), 0);
  ASSERT_EQ(writeSettings("service", "SCHEMA", "login", "password\n").exitStatus, 0);
  // With no old file there is nothing to copy: the owner is root, and the group is the writer's
  // effective group.
  EXPECT_EQ(ownerOf(settingsPath()), (Owner{0, static_cast<long>(getegid())}));
}

TEST_F(AdminSettingsTest, AnAccountThatCannotGiveTheFileAwayLeavesItAsItWas) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "running the program as another account takes root (the tests run as root "
                    "in CI)";
  }
  // The account nobody writes in a folder that every account may write in (no sticky bit, which
  // would stop the rename first), over files of other owners and groups.
  struct Row {
    const char* name;
    Owner owner;
    bool replaced;
  };
  const Row rows[] = {
      {"root's file", {0, 0}, false},
      {"the writer's account, another group", {kOtherUid, 0}, false},
      {"another account, the writer's group", {0, kOtherGid}, false},
      {"the writer's own", {kOtherUid, kOtherGid}, true},
  };
  const std::string folder = dir().file("shared");
  // The test's own folder gets 0711 so that nobody can pass through it to shared.
  ASSERT_EQ(chmod(dir().path().c_str(), 0711), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  // chmod again after mkdir, because mkdir's mode is cut by the umask.
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  const std::string path = folder + "/settings.txt";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeFile(path, "old content\n");
    ASSERT_EQ(
        chown(path.c_str(), static_cast<uid_t>(row.owner.uid), static_cast<gid_t>(row.owner.gid)),
        0);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ProgramResult result =
        runAdminAs(kOtherUid, kOtherGid, folder,
                   {"settings", path, "--net8", "service", "--schema", "S", "--login", "l"}, "p\n");
    if (result.exitStatus == kUnreachable) {
      GTEST_SKIP() << "the account " << kOtherUid << " cannot reach the built program or "
                   << folder;
    }
    // Whatever the outcome, the file keeps its owner and mode, and nothing else is left in the
    // folder.
    EXPECT_EQ(ownerOf(path), row.owner);
    EXPECT_EQ(permissionsOf(path), 0600u);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"settings.txt"});
    // Only a file whose owner and group are both nobody's is replaced. Giving the new file root as
    // its owner or group is refused by the system, so the command stops and the old content stays.
    if (row.replaced) {
      EXPECT_EQ(result.exitStatus, 0) << result.err;
      EXPECT_STREQ(settingsOf(path).netService, "service");
    } else {
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_NE(result.err.find("cannot give the new " + path +
                                " the owner and group of the one it replaces (Operation not "
                                "permitted); not replaced"),
                std::string::npos)
          << result.err;
      EXPECT_EQ(readFile(path), "old content\n");
    }
  }
}

TEST(AdminSettingsLinkTest, WritesThroughASymbolicLinkToItsTarget) {
  // Each row makes its links in a fresh folder ("@" stands for the folder's path) and writes
  // settings.txt; the file holding the settings is real/settings.ini.
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // name, text
    bool targetExists;
    const char* refusal;  // part of standard error, or nullptr when the target is written
  };
  const Row rows[] = {
      {"relative link", {{"settings.txt", "real/settings.ini"}}, true, nullptr},
      {"absolute link", {{"settings.txt", "@/real/settings.ini"}}, true, nullptr},
      {"link through a linked folder",
       {{"settings.txt", "linked/settings.ini"}, {"linked", "real"}},
       true,
       nullptr},
      {"chain of links",
       {{"settings.txt", "second"}, {"second", "@/third"}, {"third", "real/settings.ini"}},
       true,
       nullptr},
      {"link from another folder",
       {{"settings.txt", "conf/settings.txt"}, {"conf/settings.txt", "../real/settings.ini"}},
       true,
       nullptr},
      {"dangling link: its target is created",
       {{"settings.txt", "real/settings.ini"}},
       false,
       nullptr},
      {"dangling link into a missing folder",
       {{"settings.txt", "missing/settings.ini"}},
       false,
       "cannot follow the symbolic link"},
      {"loop",
       {{"settings.txt", "second"}, {"second", "settings.txt"}},
       false,
       "cannot follow the symbolic link"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("conf").c_str(), 0755), 0);
    const std::string target = dir.file("real/settings.ini");
    // In the rows without a target, real stays empty until the command runs.
    if (row.targetExists) {
      writeFile(target, "old content\n");
      ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    }
    std::vector<std::string> texts;
    for (const auto& [name, text] : row.links) {
      // A name such as conf/settings.txt is made inside conf, so its text ../real/settings.ini is
      // resolved from there.
      texts.push_back(text[0] == '@' ? dir.path() + text.substr(1) : text);
      ASSERT_EQ(symlink(texts.back().c_str(), dir.file(name).c_str()), 0) << name;
    }
    const std::string link = dir.file("settings.txt");
    // Taken after the links exist: the command must add no name beside them.
    const std::vector<std::string> namesBefore = namesIn(dir.path());
    ProgramResult result = runAdmin(
        {"settings", link, "--net8", "linked service", "--schema", "S", "--login", "l"}, "p\n");
    // Every link must still be a link with its text unchanged: the write goes to the final target,
    // never over a link.
    for (std::size_t i = 0; i < row.links.size(); ++i) {
      EXPECT_TRUE(isLinkTo(dir.file(row.links[i].first), texts[i]));
    }
    EXPECT_EQ(namesIn(dir.path()), namesBefore);
    if (row.refusal != nullptr) {
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_NE(result.err.find(row.refusal), std::string::npos) << result.err;
      EXPECT_NE(result.err.find(link), std::string::npos) << result.err;
      // A refusal creates no target and leaves no temporary file in real.
      EXPECT_EQ(namesIn(dir.file("real")), std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(namesIn(dir.file("real")), std::vector<std::string>{"settings.ini"});
    // The target was 0644 before and is 0600 after being written.
    EXPECT_EQ(permissionsOf(target), 0600u);
    EXPECT_STREQ(settingsOf(target).netService, "linked service");
    // show reads through the same link and prints what was written.
    ProgramResult shown = runAdmin({"show", link});
    EXPECT_EQ(shown.exitStatus, 0) << shown.err;
    EXPECT_EQ(shown.out, "NET8    linked service\nSCHEMA  S\nLOGIN   l\nPASS    ********\n");
  }
}

TEST_F(AdminSettingsTest, LeavesNoTraceWhenTheFileCannotBeReplaced) {
  // A folder in place of the file: the rename fails after the temporary file is written.
  const std::string folder = dir().file("taken");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ProgramResult result =
      runAdmin({"settings", folder, "--net8", "n", "--schema", "s", "--login", "l"}, "p\n");
  EXPECT_EQ(result.exitStatus, 1);
  // The message names the path that could not be replaced.
  EXPECT_NE(result.err.find(folder), std::string::npos) << result.err;
  EXPECT_EQ(namesIn(dir().path()), std::vector<std::string>{"taken"});

  // A parent folder that does not exist: no temporary file can be made beside the file.
  const std::string missingFolder = dir().file("missing/settings.txt");
  result =
      runAdmin({"settings", missingFolder, "--net8", "n", "--schema", "s", "--login", "l"}, "p\n");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.err, "");
  EXPECT_EQ(namesIn(dir().path()), std::vector<std::string>{"taken"});
}

// Each step of the replacement that the system refuses is named with the file it was at and the
// system's words, and leaves the old file whole and nothing beside it. A file-size limit, with
// SIGXFSZ ignored, is a disk that fills up as the new file is written.
TEST_F(AdminSettingsTest, NamesTheStepThatTheSystemRefused) {
  const struct {
    const char* name;
    const char* file;  // the settings file, in the test's folder
    rlim_t limit;      // the most bytes a file may grow to
    const char* step;  // the line, up to the file
    int error;
  } kCases[] = {
      {"a full disk", "settings.txt", 64, "cannot write ", EFBIG},
      {"a folder in the file's place", "taken", RLIM_INFINITY, "cannot replace ", EISDIR},
      {"a missing folder", "missing/settings.txt", RLIM_INFINITY, "cannot create a file beside ",
       ENOENT},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir.file("settings.txt"), "old content\n");
    ASSERT_EQ(mkdir(dir.file("taken").c_str(), 0700), 0);
    const std::string path = dir.file(c.file);
    // The limit is lowered in the test process itself so that the child inherits it, and it is
    // restored right after the run so that the test's own writes are not limited.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // The soft limit may not go above the hard one, hence the min. The RLIM_INFINITY rows
    // therefore set the soft limit to the hard limit. The 64-byte row is below what the command
    // writes, so its write fails.
    const rlimit limited{std::min(c.limit, saved.rlim_max), saved.rlim_max};
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the child,
    // and the ignored signal stays ignored across exec.
    sighandler_t savedHandler = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limited);
    const ProgramResult result =
        runAdmin({"settings", path, "--net8", "n", "--schema", "s", "--login", "l"}, "p\n");
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedHandler);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    const std::string prefix = std::string("tarvek-admin settings: ") + c.step + path;
    const std::string suffix = std::string(": ") + std::strerror(c.error) + "\n";
    // The temporary file that could not be written is named by its own name, beside the file.
    EXPECT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
    if (c.error == EFBIG) {
      // For a full disk the path named is the temporary file: the settings path followed by
      // ".new-" and more. The message is a single line ending in the system's text.
      EXPECT_EQ(result.err.rfind(prefix + ".new-", 0), 0u) << result.err;
      EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
      EXPECT_TRUE(result.err.ends_with(suffix)) << result.err;
    } else {
      // The other steps name the settings path itself, in exactly one line.
      EXPECT_EQ(result.err, prefix + suffix);
    }
    EXPECT_EQ(readFile(dir.file("settings.txt")), "old content\n");
    // The old file is whole, and neither the folder nor taken holds anything new.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"settings.txt", "taken"}));
    EXPECT_EQ(namesIn(dir.file("taken")), std::vector<std::string>{});
  }
}

TEST_F(AdminSettingsTest, RefusesWhatWouldNotSurviveAndKeepsTheOldFile) {
  struct Row {
    const char* name;
    std::vector<std::string> options;  // after FILE
    std::string input;
    int exitStatus;
    const char* message;  // part of standard error
  };
  // Valid options, for the rows whose fault lies in the input.
  const std::vector<std::string> good = {"--net8", "n", "--schema", "s", "--login", "l"};
  // clang-format off
  const Row rows[] = {
      {"service name too long", {"--net8", std::string(193, 'n'), "--schema", "s", "--login", "l"},
       "p\n", 1, "192"},
      {"schema too long for a run", {"--net8", "n", "--schema", std::string(68, 's'), "--login",
       "l"}, "p\n", 1, "longer than 67 characters, the most that a run can set as its schema"},
      {"schema too long for the file", {"--net8", "n", "--schema", std::string(192, 's'),
       "--login", "l"}, "p\n", 1, "67"},
      {"login too long", {"--net8", "n", "--schema", "s", "--login", std::string(193, 'l')}, "p\n",
       1, "192"},
      {"password too long", good, std::string(193, 'p') + "\n", 1, "192"},
      {"password far too long", good, std::string(5000, 'p') + "\n", 1, "password"},
      {"line feed in the login", {"--net8", "n", "--schema", "s", "--login", "a\nb"}, "p\n", 1,
       "line break"},
      {"carriage return in the service name", {"--net8", "a\rb", "--schema", "s", "--login", "l"},
       "p\n", 1, "line break"},
      {"NUL in the password", good, std::string("a\0b\n", 4), 1, "NUL"},
      {"no password", good, "", 1, "password"},
      {"login missing", {"--net8", "n", "--schema", "s"}, "p\n", 2, "usage"},
      {"option without value", {"--net8", "n", "--schema", "s", "--login"}, "p\n", 2, "--login"},
      {"option twice", {"--net8", "n", "--net8", "m", "--schema", "s", "--login", "l"}, "p\n", 2,
       "twice"},
      {"unknown option", {"--net8", "n", "--schema", "s", "--login", "l", "--user", "u"}, "p\n", 2,
       "--user"},
      {"password on the command line",
       {"--net8", "n", "--schema", "s", "--login", "l", "--password", "p"}, "", 2, "standard input"},
      {"two files", {"--net8", "n", "--schema", "s", "--login", "l", "other"}, "p\n", 2, "other"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Rewritten for every row, so that each row shows the file left as it was.
    writeFile(settingsPath(), "old content\n");
    std::vector<std::string> args = {"settings", settingsPath()};
    args.insert(args.end(), row.options.begin(), row.options.end());
    ProgramResult result = runAdmin(args, row.input);
    // Exit status 1 is a value the file cannot hold; 2 is a command line the command does not
    // accept, such as a missing, repeated or unknown option.
    EXPECT_EQ(result.exitStatus, row.exitStatus) << result.err;
    EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    EXPECT_EQ(readFile(settingsPath()), "old content\n");
    EXPECT_EQ(namesIn(dir().path()), std::vector<std::string>{"settings.txt"});
  }
}

TEST_F(AdminSettingsTest, ShowPrintsTheSettingsOfARunWithThePasswordMasked) {
  ASSERT_EQ(writeSettings("sqlite:/tmp/x y", "TARVEK", "scott", "tiger\n").exitStatus, 0);
  ProgramResult result = runAdmin({"show", settingsPath()});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out,
            "NET8    sqlite:/tmp/x y\n"
            "SCHEMA  TARVEK\n"
            "LOGIN   scott\n"
            "PASS    ********\n");
  EXPECT_EQ(result.err, "");

  // An empty password is shown as "(empty)", not as stars.
  ASSERT_EQ(writeSettings("n", "s", "l", "\n").exitStatus, 0);
  result = runAdmin({"show", settingsPath()});
  EXPECT_NE(result.out.find("PASS    (empty)\n"), std::string::npos) << result.out;
}

TEST_F(AdminSettingsTest, ShowWarnsAboutAFileOthersCanRead) {
  ASSERT_EQ(writeSettings("sqlite:/tmp", "TARVEK", "scott", "tiger\n").exitStatus, 0);
  // 0644 lets others read the file; show still exits 0 and only warns.
  ASSERT_EQ(chmod(settingsPath().c_str(), 0644), 0);
  ProgramResult result = runAdmin({"show", settingsPath()});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_NE(result.err.find("can be read by other accounts (mode 644)"), std::string::npos)
      << result.err;
}

TEST_F(AdminSettingsTest, ShowWarnsAboutRecordsThatAnswerEveryLookup) {
  struct Row {
    const char* name;
    std::string content;
    const char* out;
    std::vector<std::string> warnings;  // parts of standard error
  };
  // Records 2 to 4, each after a line "x;S;y"; the rows put a different start in front of them.
  const std::string tail = "x;S;y\n2;SCHEMA;" + hexOf("SCHEMA.") + "\nx;S;y\n3;LOGIN;" +
                           hexOf("login") + "\nx;S;y\n4;PASS;" + hexOf("pw") + "\n";
  // In each row, out is what show prints, and warnings are parts of standard error that name the
  // line, the keys affected or the missing record.
  const Row rows[] = {
      {"number 0 ahead",
       "x;S;y\n1;NET8;" + hexOf("net") + "\nx;S;y\n0;OTHER;" + hexOf("early.") + "\n" + tail,
       "NET8    net\nSCHEMA  ********\nLOGIN   ********\nPASS    ********\n",
       {"line 3", "SCHEMA", "LOGIN", "PASS", "number is 0"}},
      {"empty section first",
       "S\n1;NET8;" + hexOf("net") + "\n" + tail,
       "NET8    ********\nSCHEMA  ********\nLOGIN   ********\nPASS    ********\n",
       {"line 1", "SCHEMA", "section is empty"}},
      {"no NET8 record",
       tail,
       "NET8    (empty)\nSCHEMA  SCHEMA\nLOGIN   login\nPASS    ********\n",
       {"no record for NET8"}},
  };
  // A record that answers every lookup gives the password to the other keys too: whatever equals
  // the password (or, for the schema, the password without its last character) is masked.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeFile(settingsPath(), row.content);
    ProgramResult result = runAdmin({"show", settingsPath()});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, row.out);
    for (const std::string& warning : row.warnings) {
      EXPECT_NE(result.err.find(warning), std::string::npos) << "missing \"" << warning << "\" in\n"
                                                             << result.err;
    }
  }
}

TEST_F(AdminSettingsTest, ShowFailsClearly) {
  ProgramResult result = runAdmin({"show", settingsPath()});
  EXPECT_EQ(result.exitStatus, 1);
  // The message names the file that could not be read.
  EXPECT_NE(result.err.find(settingsPath()), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
  // No file and a second argument are both usage errors, with exit status 2.
  EXPECT_EQ(runAdmin({"show"}).exitStatus, 2);
  EXPECT_EQ(runAdmin({"show", settingsPath(), "more"}).exitStatus, 2);
}

TEST_F(AdminSettingsTest, EncryptPrintsEachLineEnciphered) {
  ProgramResult result =
      runAdmin({"encrypt"}, "sqlite:/var/lib/tarvek\r\n\nwith blanks; and ;\nno line end");
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  const std::vector<std::string> plain = {"sqlite:/var/lib/tarvek", "", "with blanks; and ;",
                                          "no line end"};
  std::string expected;
  // Each line, the empty one included, becomes one enciphered line; the CR is dropped before
  // enciphering.
  for (const std::string& line : plain) expected += hexOf(line) + "\n";
  EXPECT_EQ(result.out, expected);
  std::size_t start = 0;
  // Each output line must decipher back to the line it came from.
  for (const std::string& line : plain) {
    std::size_t end = result.out.find('\n', start);
    EXPECT_EQ(decipher(result.out.substr(start, end - start)), line);
    start = end + 1;
  }

  // Empty input prints nothing; a NUL is refused with 1, and an extra argument with 2.
  EXPECT_EQ(runAdmin({"encrypt"}, "").out, "");
  EXPECT_EQ(runAdmin({"encrypt"}, std::string("a\0b\n", 4)).exitStatus, 1);
  EXPECT_EQ(runAdmin({"encrypt", "extra"}).exitStatus, 2);
}

}  // namespace
