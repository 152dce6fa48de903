// The version that the programs report, and the manual pages that the build installs.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/version.h"
#include "gtest/gtest.h"
#include "tests/support/process.h"

namespace {

TEST(VersionTest, AdminPrintsTheVersionOfTheBuild) {
  const std::string version = tarvekVersion();
  // The project's version, then what git says about the commit when the build had a checkout.
  ASSERT_EQ(version.rfind(TARVEK_PROJECT_VERSION, 0), 0u) << version;
  const std::string rest = version.substr(std::string(TARVEK_PROJECT_VERSION).size());
  EXPECT_TRUE(rest.empty() || (rest.rfind(" (git ", 0) == 0 && rest.back() == ')')) << version;

  for (const char* option : {"--version", "-V"}) {
    ProgramResult result = runProgram(builtProgram("tarvek-admin"), {option});
    EXPECT_EQ(result.exitStatus, 0) << option;
    EXPECT_EQ(result.out, "tarvek-admin (tarVek) " + version + "\n") << option;
    EXPECT_EQ(result.err, "") << option;
  }

  ProgramResult help = runProgram(builtProgram("tarvek-admin"), {"--help"});
  EXPECT_NE(help.out.find("tarvek-admin --version | -V\n"), std::string::npos) << help.out;
}

// The full path of the program file in PATH, or "" when there is none.
std::string inPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    // A folder of the same name (build/man) is no program.
    std::string candidate = folder + "/" + program;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

const std::vector<std::string> kPages = {"tarVek.1", "tarvek-admin.8", "tarvek-spool.8"};

std::string builtPage(const std::string& page) {
  return std::string(TARVEK_BINARY_DIR) + "/man/" + page;
}

TEST(ManualPageTest, PagesRenderWithoutWarnings) {
  const std::string man = inPath("man");
  if (man.empty()) {
    // CI installs man; elsewhere a machine without it cannot check the pages.
    if (std::getenv("CI") != nullptr) FAIL() << "man is not installed";
    GTEST_SKIP() << "man is not installed";
  }
  for (const std::string& page : kPages) {
    SCOPED_TRACE(page);
    ProgramResult result = runProgram(man, {"--warnings", "-l", builtPage(page)}, "",
                                      {"MANWIDTH=80", "MAN_KEEP_FORMATTING=", "LC_ALL=C.UTF-8"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("NAME"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("tarVek " TARVEK_PROJECT_VERSION), std::string::npos) << result.out;
  }
}

// Each page's SEE ALSO names the other two programs, so that a reader of one finds the rest.
TEST(ManualPageTest, EachPageNamesTheOtherProgramsInSeeAlso) {
  for (const std::string& page : kPages) {
    SCOPED_TRACE(page);
    const std::string text = readFile(builtPage(page));
    const std::size_t seeAlso = text.find("\n.SH SEE ALSO\n");
    ASSERT_NE(seeAlso, std::string::npos);
    const std::string section = text.substr(seeAlso, text.find("\n.SH ", seeAlso + 1) - seeAlso);
    for (const std::string& other : kPages) {
      if (other == page) continue;
      // "tarvek-admin.8" is written ".BR tarvek\-admin (8)".
      std::string name = other.substr(0, other.find('.'));
      for (std::size_t at = 0; (at = name.find('-', at)) != std::string::npos; at += 2) {
        name.insert(at, "\\");
      }
      const std::string reference = ".BR " + name + " (" + other.substr(other.find('.') + 1) + ")";
      EXPECT_NE(section.find(reference), std::string::npos) << reference << "\n" << section;
    }
  }
}

// Every command that tarvek-admin --help lists has its own section in the manual page, so a new
// command cannot ship undocumented.
TEST(ManualPageTest, AdminPageDescribesEveryCommand) {
  const std::string page = readFile(builtPage("tarvek-admin.8"));
  ASSERT_FALSE(page.empty());
  ProgramResult help = runProgram(builtProgram("tarvek-admin"), {"--help"});
  ASSERT_EQ(help.exitStatus, 0);
  std::istringstream lines(help.out.substr(help.out.find("commands:\n")));
  std::string line;
  std::vector<std::string> commands;
  while (std::getline(lines, line)) {
    // "  NAME ARGUMENTS", then the description indented further.
    if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') continue;
    commands.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  ASSERT_FALSE(commands.empty()) << help.out;
  for (std::string command : commands) {
    for (std::size_t at = 0; (at = command.find('-', at)) != std::string::npos; at += 2) {
      command.insert(at, "\\");
    }
    EXPECT_NE(page.find("\n.SS " + command), std::string::npos) << command;
  }
}

}  // namespace
