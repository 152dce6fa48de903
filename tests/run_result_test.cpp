// The run's result (TARVEK_RESULT): one JSON object for every way a run ends, whose "retry" tells a
// passing fault from one that needs a person, written whole or not at all, while standard output
// and the list stay exactly as without it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/process.h"
#include "tests/support/run_fixture.h"
#include "tests/support/statement_test_support.h"

namespace {

using Json = nlohmann::json;

// Runs tarVek on setting's files with the result in resultPath and, when given, other settings.
ProgramResult runWithResult(const RunSetting& setting, const std::string& resultPath,
                            const std::string& settingsPath = "",
                            std::vector<std::string> environment = {}) {
  environment.push_back("TARVEK_RESULT=" + resultPath);
  return runProgram(builtProgram("tarVek"),
                    {settingsPath.empty() ? setting.settingsPath() : settingsPath,
                     setting.bookingPath(), setting.recalcPath(), "T01"},
                    "", environment);
}

Json readResult(const std::string& path) {
  return Json::parse(readFile(path), nullptr, /*allow_exceptions=*/false);
}

std::vector<std::string> bookings(const std::string& schema, int count) {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) {
    lines.push_back(
        bookingLine(schema, "0000000" + std::to_string(i), "01.02.2024", "07:30", "1", "K01"));
  }
  return lines;
}

TEST(RunResultTest, ARunThatEndsWellCountsEverySchemaAndChangesNoOutput) {
  RunSetting setting({"VELMORANT", "WERK1"});
  std::vector<std::string> lines = bookings("VELMORANT", 2);
  lines.push_back(bookingLine("WERK1", "00000009", "01.02.2024", "07:30", "1", "K01"));
  lines.push_back(bookingLine("NICHTDA", "00000009", "01.02.2024", "07:30", "1", "K01"));
  setting.writeBookings(lines);
  TempDir dir;
  ProgramResult plain = setting.run("T01");
  const std::string plainList = readFile(setting.recalcPath());
  setting.query("VELMORANT", "delete from Vkr321Bch");
  setting.query("WERK1", "delete from Vkr321Bch");

  ProgramResult result = runWithResult(setting, dir.file("result.json"));
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, plain.out);
  EXPECT_EQ(readFile(setting.recalcPath()), plainList);
  Json json = readResult(dir.file("result.json"));
  ASSERT_FALSE(json.is_discarded()) << readFile(dir.file("result.json"));
  EXPECT_EQ(json["exitStatus"], 0);
  EXPECT_EQ(json["retry"], false);
  EXPECT_TRUE(json["stop"].is_null());
  EXPECT_EQ(json["bookingFile"], setting.bookingPath());
  EXPECT_EQ(json["terminal"], "T01");
  EXPECT_EQ(json["bookingFileCut"], false);
  EXPECT_EQ(json["total"]["read"], 4);
  EXPECT_EQ(json["total"]["written"], 3);
  EXPECT_EQ(json["total"]["notSwitched"], 1);
  ASSERT_EQ(json["schemas"].size(), 3u);
  EXPECT_EQ(json["schemas"][0]["schema"], "NICHTDA");
  EXPECT_EQ(json["schemas"][1]["schema"], "VELMORANT");
  EXPECT_EQ(json["schemas"][1]["written"], 2);
  EXPECT_NE(json["version"].get<std::string>().find('.'), std::string::npos);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);

  // The same file again: every booking a duplicate.
  ProgramResult rerun = runWithResult(setting, dir.file("result.json"));
  EXPECT_EQ(rerun.exitStatus, 0) << rerun.err;
  json = readResult(dir.file("result.json"));
  EXPECT_EQ(json["exitStatus"], 0);
  EXPECT_EQ(json["total"]["duplicates"], 3);
  EXPECT_EQ(json["total"]["written"], 0);
}

// Each way a run is refused or stops, with what a caller must do about it.
TEST(RunResultTest, RefusalsAndStopsSayWhetherARerunCanCureThem) {
  const struct {
    const char* name;
    const char* net8;  // a settings file of its own, or empty
    bool missingSettings;
    const char* step;
    int sqlcode;
    bool retry;
  } kCases[] = {
      {"settings file missing", "", true, "the settings file could not be read", 0, false},
      {"no server listening", "postgresql://tarvek@127.0.0.1:1/tarvek", false,
       "the connection was refused", -12541, true},
      {"a service no backend takes", "sqlite:", false, "the connection was refused", 0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A build without the PostgreSQL backend refuses its services as one that no backend takes,
    // which the last row covers.
    if (!TARVEK_WITH_POSTGRESQL && std::string_view(c.net8).starts_with("postgresql:")) continue;
    RunSetting setting({"VELMORANT"});
    setting.writeBookings(bookings("VELMORANT", 1));
    TempDir dir;
    std::string settingsPath = dir.file("tarvek.ini");
    if (!c.missingSettings) {
      ProgramResult written = runProgram(
          builtProgram("tarvek-admin"),
          {"settings", settingsPath, "--net8", c.net8, "--schema", "VELMORANT", "--login", "t"},
          "geheim\n");
      ASSERT_EQ(written.exitStatus, 0) << written.err;
    }
    ProgramResult result = runWithResult(setting, dir.file("result.json"), settingsPath);
    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_EQ(result.out, "");
    Json json = readResult(dir.file("result.json"));
    ASSERT_FALSE(json.is_discarded());
    EXPECT_EQ(json["exitStatus"], 255);
    EXPECT_EQ(json["retry"], c.retry) << json.dump();
    EXPECT_EQ(json["stop"]["step"], c.step) << json.dump();
    EXPECT_EQ(json["stop"]["booking"], 0);
    if (c.sqlcode != 0) {
      EXPECT_EQ(json["stop"]["sqlcode"], c.sqlcode) << json.dump();
    }
    EXPECT_EQ(json["total"]["read"], 0);
    // The password never reaches it.
    EXPECT_EQ(readFile(dir.file("result.json")).find("geheim"), std::string::npos);
  }
}

// A list that another run holds, while that run lives, is free again when it ends: the refused run
// says a rerun can cure it, and the rerun does. (A program that starts runs, such as the spool,
// would otherwise give up a file whose list an earlier run of its own still finishes.)
TEST(RunResultTest, AListHeldByALiveRunIsForARerun) {
  RunSetting setting({"VELMORANT"});
  setting.writeBookings(bookings("VELMORANT", 2));
  TempDir dir;
  writeFile(setting.recalcPath(), "");
  // The lock that a run holds on its list, held here by this process in another run's place.
  const int held = open(setting.recalcPath().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

  ProgramResult refused = runWithResult(setting, dir.file("result.json"));
  EXPECT_EQ(refused.exitStatus, 255);
  EXPECT_NE(refused.err.find("is in use by another run"), std::string::npos) << refused.err;
  Json json = readResult(dir.file("result.json"));
  EXPECT_EQ(json["stop"]["step"], "the recalculation list could not be claimed") << json.dump();
  EXPECT_EQ(json["retry"], true) << json.dump();

  close(held);
  ProgramResult rerun = runWithResult(setting, dir.file("result.json"));
  EXPECT_EQ(rerun.exitStatus, 0) << rerun.err;
  EXPECT_EQ(readResult(dir.file("result.json"))["retry"], false);
  EXPECT_EQ(setting.query("VELMORANT", "select count(*) from Vkr321Bch"),
            std::vector<std::string>{"2"});
}

// A result that cannot be written is named on standard error after everything else the run says,
// and changes nothing else: the exit status and standard output stay, an earlier result stays
// whole, and no temporary file is left beside it. The run is one refused before the transfer,
// which writes nothing but its result, so that a file-size limit (a disk that fills up) reaches
// the result alone. SIGXFSZ keeps its default action, which would kill the run: it must meet the
// limit as a failed write.
TEST(RunResultTest, AResultThatCannotBeWrittenIsNamedAndNothingElseChanges) {
  const struct {
    const char* name;
    const char* file;  // the result's path in the test's folder
    rlim_t limit;      // the most bytes a file may grow to; RLIM_INFINITY for no limit
    int error;
  } kCases[] = {
      {"a missing folder", "missing/result.json", RLIM_INFINITY, ENOENT},
      {"a full disk", "result.json", 64, EFBIG},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RunSetting setting({"VELMORANT"});
    setting.writeBookings(bookings("VELMORANT", 1));
    TempDir dir;
    const std::string missingSettings = dir.file("tarvek.ini");
    const ProgramResult written = runWithResult(setting, dir.file("written.json"), missingSettings);
    ASSERT_FALSE(readResult(dir.file("written.json")).is_discarded());
    std::filesystem::remove(dir.file("written.json"));
    const std::string earlier = "{\"an earlier result\": true}\n";
    writeFile(dir.file("result.json"), earlier);

    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const rlimit limited{std::min(c.limit, saved.rlim_max), saved.rlim_max};
    sighandler_t savedHandler = signal(SIGXFSZ, SIG_DFL);
    setrlimit(RLIMIT_FSIZE, &limited);
    const std::string resultPath = dir.file(c.file);
    const ProgramResult result = runWithResult(setting, resultPath, missingSettings);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedHandler);

    EXPECT_EQ(result.exitStatus, written.exitStatus);
    EXPECT_EQ(result.out, written.out);
    EXPECT_EQ(result.err, written.err + "tarVek: cannot write the result " + resultPath + ": " +
                              std::strerror(c.error) + "\n");
    EXPECT_EQ(readFile(dir.file("result.json")), earlier);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"result.json"});
  }
}

// A booking the database refuses for its data needs a person; a schema file that another session
// holds past the busy timeout (-54) passes.
TEST(RunResultTest, AStopNamesTheBookingTheStepAndTheDatabasesReason) {
  const struct {
    const char* name;
    const char* funcType;
    bool lockTheSchema;
    int booking;
    int sqlcode;
    bool retry;
  } kCases[] = {
      {"a function type that is no number", "1x", false, 2, -1722, false},
      {"a schema file locked by another session", "1", true, 1, -54, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RunSetting setting({"VELMORANT"});
    std::vector<std::string> lines = bookings("VELMORANT", 3);
    lines[1] = bookingLine("VELMORANT", "00000002", "01.02.2024", "07:30", c.funcType, "K01");
    setting.writeBookings(lines);
    TempDir dir;
    std::unique_ptr<statement_test::SchemaFileLock> otherSession;
    if (c.lockTheSchema) {
      otherSession =
          std::make_unique<statement_test::SchemaFileLock>(setting.schemaFile("VELMORANT"));
    }
    ProgramResult result = runWithResult(setting, dir.file("result.json"));
    otherSession.reset();
    EXPECT_EQ(result.exitStatus, 255) << result.err;
    Json json = readResult(dir.file("result.json"));
    ASSERT_FALSE(json.is_discarded());
    EXPECT_EQ(json["retry"], c.retry) << json.dump();
    EXPECT_EQ(json["stop"]["booking"], c.booking) << json.dump();
    EXPECT_EQ(json["stop"]["sqlcode"], c.sqlcode) << json.dump();
    EXPECT_FALSE(json["stop"]["message"].get<std::string>().empty());
    EXPECT_EQ(json["stop"]["signal"], 0);

    // The rerun, with nothing in its way but the data, stores the rest.
    if (c.retry) {
      ProgramResult rerun = runWithResult(setting, dir.file("result.json"));
      EXPECT_EQ(rerun.exitStatus, 0) << rerun.err;
      EXPECT_EQ(readResult(dir.file("result.json"))["total"]["written"], 3);
    }
  }
}

// A termination request: the run ends in order, and a rerun cures it.
TEST(RunResultTest, ATerminationRequestIsForARerun) {
  RunSetting setting({"VELMORANT"});
  std::vector<std::string> lines;
  for (int i = 1; i <= 300; ++i) {
    char pnr[16];
    std::snprintf(pnr, sizeof pnr, "%08d", i);
    lines.push_back(bookingLine("VELMORANT", pnr, "01.02.2024", "07:30", "1", "K01"));
  }
  setting.writeBookings(lines);
  TempDir dir;
  StartOptions options;
  options.paths[1] = dir.file("out");
  options.paths[2] = dir.file("err");
  options.extraEnvironment = {"TARVEK_RESULT=" + dir.file("result.json")};
  options.defaultSignals = {SIGTERM};
  pid_t pid =
      startProgram(builtProgram("tarVek"),
                   {setting.settingsPath(), setting.bookingPath(), setting.recalcPath()}, options);
  ASSERT_GE(pid, 0);
  for (int waited = 0; waited < 2000 && readFile(setting.recalcPath()).empty(); ++waited) {
    usleep(2000);
  }
  kill(pid, SIGTERM);
  EXPECT_EQ(waitForProgram(pid), 255);
  Json json = readResult(dir.file("result.json"));
  ASSERT_FALSE(json.is_discarded());
  EXPECT_EQ(json["retry"], true);
  EXPECT_EQ(json["stop"]["signal"], SIGTERM);
  EXPECT_EQ(json["stop"]["step"], "a termination request");
  EXPECT_GT(json["total"]["notReached"].get<int>(), 0);
}

}  // namespace

namespace {

// What the result path is made to be before the run, and how the run is started.
struct ResultClash {
  const char* name;
  const char* what;  // the words of the refusal
  // Makes the result's path in dir (or names one of the run's files); returns it.
  std::string (*make)(const RunSetting& setting, const TempDir& dir);
  // Where the run's standard output (1) or standard error (2) goes: the result's path; 0: a pipe.
  int streamToResult;
};

const ResultClash kResultClashes[] = {
    {"the list", "the recalculation list",
     [](const RunSetting& setting, const TempDir&) { return setting.recalcPath(); }, 0},
    {"the booking file", "the booking file",
     [](const RunSetting& setting, const TempDir&) { return setting.bookingPath(); }, 0},
    {"the booking file under another name", "the booking file",
     [](const RunSetting& setting, const TempDir& dir) {
       const std::string path = dir.file("hard-link.json");
       std::filesystem::create_hard_link(setting.bookingPath(), path);
       return path;
     },
     0},
    {"the settings file", "the settings file",
     [](const RunSetting& setting, const TempDir&) { return setting.settingsPath(); }, 0},
    {"standard output", "the run's standard output",
     [](const RunSetting&, const TempDir& dir) { return dir.file("out.txt"); }, 1},
    {"standard error", "the run's standard error",
     [](const RunSetting&, const TempDir& dir) { return dir.file("err.txt"); }, 2},
    {"a symbolic link", "no regular file",
     [](const RunSetting&, const TempDir& dir) {
       writeFile(dir.file("target.json"), "kept\n");
       std::filesystem::create_symlink(dir.file("target.json"), dir.file("link.json"));
       return dir.file("link.json");
     },
     0},
    {"a named pipe", "no regular file",
     [](const RunSetting&, const TempDir& dir) {
       EXPECT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
       return dir.file("fifo");
     },
     0},
    {"a folder", "no regular file",
     [](const RunSetting&, const TempDir& dir) {
       std::filesystem::create_directory(dir.file("folder"));
       return dir.file("folder");
     },
     0},
};

// The type and content of what path names, links not followed.
std::string shapeOf(const std::string& path) {
  const auto status = std::filesystem::symlink_status(path);
  if (std::filesystem::is_symlink(status)) {
    return "link to " + std::filesystem::read_symlink(path).string();
  }
  if (std::filesystem::is_regular_file(status)) return "file " + readFile(path);
  return "other " + std::to_string(static_cast<int>(status.type()));
}

}  // namespace

// A result aimed at another file of the run would replace it (the list's days, the bookings, the
// settings), and one aimed at a link or a device would replace the link or the device's node: the
// run refuses it before it touches the list or connects, and writes no result.
TEST(RunResultTest, AResultThatIsAnotherFileOfTheRunOrNoFileRefusesTheRun) {
  for (const ResultClash& clash : kResultClashes) {
    SCOPED_TRACE(clash.name);
    RunSetting setting({"VELMORANT", "WERK1"});
    setting.writeBookings(bookings("WERK1", 2));
    writeFile(setting.recalcPath(), "WERK1               ,00000009,31.01.2024\r\n");
    TempDir dir;
    const std::string result = clash.make(setting, dir);
    const std::string before = clash.streamToResult == 0 ? shapeOf(result) : "";
    const std::string list = readFile(setting.recalcPath());

    ProgramResult run;
    if (clash.streamToResult == 0) {
      run = runWithResult(setting, result);
    } else {
      // The shell sends the stream to the file and starts tarVek in its place.
      const std::string redirect = clash.streamToResult == 1 ? ">" : "2>";
      run = runProgram(
          "/bin/sh",
          {"-c", "exec \"$0\" \"$@\" " + redirect + " '" + result + "'", builtProgram("tarVek"),
           setting.settingsPath(), setting.bookingPath(), setting.recalcPath(), "T01"},
          "", {"TARVEK_RESULT=" + result});
    }
    EXPECT_EQ(run.exitStatus, 255);
    const std::string said = clash.streamToResult == 2 ? readFile(result) : run.err;
    EXPECT_NE(said.find("the result " + result + " (TARVEK_RESULT) is " + clash.what),
              std::string::npos)
        << said;
    if (clash.streamToResult == 0) {
      EXPECT_EQ(shapeOf(result), before);
    }
    EXPECT_EQ(readFile(setting.recalcPath()), list);
    EXPECT_EQ(setting.query("WERK1", "select count(*) from Vkr321Bch"),
              std::vector<std::string>{"0"});
  }
}

// A result in place of an earlier one, or where nothing is, is written as before.
TEST(RunResultTest, AResultReplacesOnlyARegularFileOfItsOwn) {
  RunSetting setting({"VELMORANT", "WERK1"});
  setting.writeBookings(bookings("WERK1", 1));
  TempDir dir;
  writeFile(dir.file("result.json"), "an earlier result\n");
  ProgramResult run = runWithResult(setting, dir.file("result.json"));
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(readResult(dir.file("result.json"))["exitStatus"], 0);
}
