// Replacing a file durably, and above all what is left when a step is refused: by the system (a
// folder that is missing, not a folder or not writable, a folder where the file should be, a disk
// that fills up) or by one of the caller's hooks. Each time the file at the path is the old one,
// whole, and nothing is left beside it.
#include "common/durable_file.h"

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
#include "tests/support/process.h"

namespace {

const std::string kOld = "old content\n";
const std::string kNew = "new content, longer than the old one\n";

// What a replacement came to, as the test compares it.
struct Outcome {
  bool ok = false;
  int code = 0;
  std::string text;
  std::string cause;
};

Outcome outcomeOf(const StepResult& result) {
  return {result.ok(), result.code(), result.text(), result.cause()};
}

// An account that owns nothing of the test's files, for the administrator's tests of what another
// account may not do.
constexpr uid_t kOtherAccount = 65534;

// Replaces path with text in a child process whose files may grow to at most limit bytes, with
// SIGXFSZ ignored, as a disk that fills up answers a write; as account, when it is not 0.
Outcome replaceInChild(const std::string& path, const std::string& text,
                       const DurableReplaceOptions& options, rlim_t limit, uid_t account = 0) {
  int answer[2];
  if (pipe(answer) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(answer[0]);
    if (account != 0 && (setgid(account) != 0 || setuid(account) != 0)) _exit(2);
    signal(SIGXFSZ, SIG_IGN);
    rlimit size{limit, limit};
    setrlimit(RLIMIT_FSIZE, &size);
    const StepResult result = replaceFileDurably(path, text, options);
    // The code, the text and the cause, each on a line of its own (none holds a line feed).
    const std::string message =
        std::to_string(result.code()) + "\n" + result.text() + "\n" + result.cause() + "\n";
    const bool sent =
        write(answer[1], message.data(), message.size()) == static_cast<ssize_t>(message.size());
    _exit(sent && result.ok() ? 0 : 1);
  }
  close(answer[1]);
  std::string message;
  char buffer[4096];
  for (ssize_t n; (n = read(answer[0], buffer, sizeof buffer)) > 0;) {
    message.append(buffer, static_cast<std::size_t>(n));
  }
  close(answer[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << WTERMSIG(status);
  Outcome outcome;
  outcome.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const std::size_t codeEnd = message.find('\n');
  const std::size_t textEnd = message.find('\n', codeEnd + 1);
  if (codeEnd == std::string::npos || textEnd == std::string::npos) {
    ADD_FAILURE() << "the child gave no answer: " << message;
    return outcome;
  }
  outcome.code = std::stoi(message.substr(0, codeEnd));
  outcome.text = message.substr(codeEnd + 1, textEnd - codeEnd - 1);
  outcome.cause = message.substr(textEnd + 1, message.size() - textEnd - 2);
  return outcome;
}

DurableReplaceOptions readableByOthers(bool readable) {
  DurableReplaceOptions options;
  options.readableByOthers = readable;
  return options;
}

TEST(DurableFileTest, ReplacesTheFileWithNothingLeftBeside) {
  // The spool's unit runs with this umask; a file for other readers is 0644 all the same.
  const mode_t saved = umask(027);
  for (bool readable : {false, true}) {
    SCOPED_TRACE(readable ? "readable by others" : "owner alone");
    TempDir dir;
    const std::string path = dir.file("result.json");
    writeFile(path, kOld);
    // A file readable by others goes through a temporary file named after this process: one that
    // an earlier process of this number left behind is no obstacle.
    if (readable) writeFile(path + ".tmp-" + std::to_string(getpid()), "left over\n");
    const StepResult replaced = replaceFileDurably(path, kNew, readableByOthers(readable));
    ASSERT_TRUE(replaced.ok()) << replaced.text();
    EXPECT_EQ(readFile(path), kNew);
    EXPECT_EQ(permissionsOf(path), readable ? 0644u : 0600u);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"result.json"});
    // A file that was not there is created.
    ASSERT_TRUE(replaceFileDurably(dir.file("new.json"), kNew, readableByOthers(readable)).ok());
    EXPECT_EQ(readFile(dir.file("new.json")), kNew);
  }
  umask(saved);
}

TEST(DurableFileTest, TheSystemsRefusalLeavesTheOldFileAndNothingBeside) {
  const struct Case {
    const char* name;
    const char* file;  // the path to replace, in the test's folder
    int error;
    const char* step;  // the text, up to the path
  } kCases[] = {
      {"a missing folder", "missing/result.json", ENOENT, "cannot create a file beside "},
      {"a file where the folder should be", "plain/result.json", ENOTDIR,
       "cannot create a file beside "},
      {"a folder that may not be written", "locked/result.json", EACCES,
       "cannot create a file beside "},
      {"a folder where the file should be", "taken", EISDIR, "cannot replace "},
  };
  for (const Case& c : kCases) {
    for (bool readable : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (readable ? ", readable by others" : ""));
      TempDir dir;
      writeFile(dir.file("plain"), kOld);
      ASSERT_EQ(mkdir(dir.file("locked").c_str(), 0700), 0);
      writeFile(dir.file("locked/result.json"), kOld);
      ASSERT_EQ(chmod(dir.file("locked").c_str(), 0500), 0);
      ASSERT_EQ(mkdir(dir.file("taken").c_str(), 0700), 0);
      writeFile(dir.file("taken/inside"), kOld);
      const std::string path = dir.file(c.file);
      // The administrator writes in any folder: another account is refused in its stead.
      const bool asOtherAccount = c.error == EACCES && geteuid() == 0;
      ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
      const Outcome outcome =
          asOtherAccount
              ? replaceInChild(path, kNew, readableByOthers(readable), RLIM_INFINITY, kOtherAccount)
              : outcomeOf(replaceFileDurably(path, kNew, readableByOthers(readable)));
      chmod(dir.file("locked").c_str(), 0700);
      EXPECT_FALSE(outcome.ok);
      EXPECT_EQ(outcome.code, c.error) << outcome.text;
      EXPECT_EQ(outcome.text, c.step + path);
      EXPECT_EQ(outcome.cause, std::strerror(c.error));
      EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"locked", "plain", "taken"}));
      EXPECT_EQ(namesIn(dir.file("locked")), std::vector<std::string>{"result.json"});
      EXPECT_EQ(namesIn(dir.file("taken")), std::vector<std::string>{"inside"});
      EXPECT_EQ(readFile(dir.file("locked/result.json")), kOld);
      EXPECT_EQ(readFile(dir.file("plain")), kOld);
    }
  }
}

TEST(DurableFileTest, AFullDiskLeavesTheOldFileAndNothingBeside) {
  for (bool readable : {false, true}) {
    SCOPED_TRACE(readable ? "readable by others" : "owner alone");
    TempDir dir;
    const std::string path = dir.file("result.json");
    writeFile(path, kOld);
    // The new content does not fit; the old file, which is not written, is larger than the limit
    // allows a new one to be.
    const Outcome outcome = replaceInChild(path, kNew, readableByOthers(readable), 8);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.code, EFBIG) << outcome.text;
    EXPECT_EQ(outcome.text.rfind("cannot write " + path + ".tmp-", 0), 0u) << outcome.text;
    EXPECT_EQ(outcome.cause, std::strerror(EFBIG));
    EXPECT_EQ(readFile(path), kOld);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"result.json"});
    // With room enough the same replacement goes through.
    EXPECT_TRUE(replaceInChild(path, kNew, readableByOthers(readable), kNew.size()).ok);
    EXPECT_EQ(readFile(path), kNew);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"result.json"});
  }
}

// A hook sees the temporary file beside the file, named with the infix: prepare before anything is
// written, check with the whole content durable. Its refusal is the replacement's, as it gave it.
TEST(DurableFileTest, AHooksRefusalLeavesTheOldFileAndNothingBeside) {
  for (const char* refusing : {"prepare", "check", ""}) {
    SCOPED_TRACE(*refusing != '\0' ? refusing : "neither");
    TempDir dir;
    const std::string path = dir.file("settings.txt");
    writeFile(path, kOld);
    std::string prepared;  // the temporary file as prepare saw it: its name, then its content
    std::string checked;   // and as check saw it
    DurableReplaceOptions options;
    options.temporaryInfix = ".new-";
    options.prepare = [&](platform::FileHandle, const std::string& temporary) {
      prepared = temporary + ":" + readFile(temporary);
      if (std::strcmp(refusing, "prepare") != 0) return StepResult();
      return StepResult::systemError(EPERM, "cannot give " + temporary + " its owner");
    };
    options.check = [&](const std::string& temporary) {
      checked = temporary + ":" + readFile(temporary);
      if (std::strcmp(refusing, "check") != 0) return StepResult();
      return StepResult::refused(temporary + " does not read back as written");
    };
    const Outcome outcome = outcomeOf(replaceFileDurably(path, kNew, options));
    ASSERT_EQ(prepared.rfind(path + ".new-", 0), 0u) << prepared;
    const std::string temporary = prepared.substr(0, prepared.find(':'));
    EXPECT_EQ(prepared, temporary + ":");
    if (std::strcmp(refusing, "prepare") == 0) {
      EXPECT_EQ(checked, "");
      EXPECT_EQ(outcome.code, EPERM);
      EXPECT_EQ(outcome.text, "cannot give " + temporary + " its owner");
    } else {
      EXPECT_EQ(checked, temporary + ":" + kNew);
    }
    if (std::strcmp(refusing, "check") == 0) {
      EXPECT_EQ(outcome.code, 0);
      EXPECT_EQ(outcome.text, temporary + " does not read back as written");
    }
    EXPECT_EQ(outcome.ok, *refusing == '\0') << outcome.text;
    EXPECT_EQ(readFile(path), outcome.ok ? kNew : kOld);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"settings.txt"});
  }
}

}  // namespace
