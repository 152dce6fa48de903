// The Oracle backend without a client library: the search for it and the refusal, with the file
// names of this platform (tests/support/oracle_client_search.h).
#include <cstdlib>
#include <string>

#include "SQLHlp/oci_api.h"
#include "SQLHlp/session_statements.h"
#include "SQLHlp/sql_runtime.h"
#include "gtest/gtest.h"
#include "tests/support/oracle_client_search.h"
#include "tests/support/process.h"
#include "tests/support/scoped_environment.h"

namespace {

TEST(OciLoaderTest, CandidatesInSearchOrder) {
  const ExpectedClientSearch& expected = expectedClientSearch();
  TempDir home;
  const std::string named = home.file("client/" + expected.clientFileName);
  ScopedEnvironment library("TARVEK_OCI_LIBRARY", named.c_str());
  ScopedEnvironment oracleHome("ORACLE_HOME", home.path().c_str());
  // The named library first, then each name through the loader's path and in ORACLE_HOME.
  std::vector<std::string> candidates = {named};
  for (const std::string& name : expected.names) {
    candidates.push_back(name);
    candidates.push_back(home.path() + expected.homeFolder + name);
  }
  EXPECT_EQ(oci::candidateLibraries(), candidates);
}

TEST(OciLoaderTest, WithoutEnvironmentOnlyTheLoaderPathIsSearched) {
  ScopedEnvironment library("TARVEK_OCI_LIBRARY", "");
  ScopedEnvironment oracleHome("ORACLE_HOME", nullptr);
  EXPECT_EQ(oci::candidateLibraries(), expectedClientSearch().names);
}

// A library that loads but is no Oracle client is closed again, with the entry point it lacks.
TEST(OciLoaderTest, LibraryWithoutTheEntryPointsIsPassedOver) {
  const std::string file = libraryWithoutOci();
  ASSERT_FALSE(file.empty());
  ScopedEnvironment library("TARVEK_OCI_LIBRARY", file.c_str());
  ScopedEnvironment oracleHome("ORACLE_HOME", nullptr);
  oci::LoadFailure failure;
  if (oci::loadOciLibrary(&failure) != nullptr) GTEST_SKIP() << "an Oracle client is installed";
  ASSERT_FALSE(failure.attempts.empty());
  EXPECT_EQ(failure.attempts[0].file, file);
  EXPECT_EQ(failure.attempts[0].reason, "loaded, but it has no entry point OCIEnvNlsCreate");
  EXPECT_EQ(failure.attempts.size(), oci::candidateLibraries().size());
}

// A client library cut short, as an interrupted copy leaves it, would be mapped beyond its end and
// end the process with SIGBUS in the system's loader: the named file, and the file that a bare
// name reaches through the loader's search path, are passed over with the reason instead.
TEST(OciLoaderTest, LibraryCutShortIsPassedOverBeforeTheLoaderSeesIt) {
  const ExpectedClientSearch& expected = expectedClientSearch();
  const std::string cut = readFile(TARVEK_OCI_STANDIN).substr(0, 5000);
  ASSERT_EQ(cut.size(), 5000u) << TARVEK_OCI_STANDIN;
  TempDir dir, searchFolder;
  const std::string named = dir.file(expected.clientFileName);
  writeFile(named, cut);
  writeFile(searchFolder.file(expected.names.front()), cut);
  ScopedEnvironment library("TARVEK_OCI_LIBRARY", named.c_str());
  ScopedEnvironment oracleHome("ORACLE_HOME", nullptr);
  ScopedEnvironment loaderPath(expected.searchVariable.c_str(), searchFolder.path().c_str());
  if (oci::loadedOciLibrary() != nullptr) GTEST_SKIP() << "a client library is loaded already";
  oci::LoadFailure failure;
  if (oci::loadOciLibrary(&failure) != nullptr) GTEST_SKIP() << "an Oracle client is installed";
  ASSERT_EQ(failure.attempts.size(), oci::candidateLibraries().size());
  const std::string fault = ": cut short or damaged: its ";
  EXPECT_EQ(failure.attempts[0].file, named);
  EXPECT_EQ(failure.attempts[0].reason.rfind(named + fault, 0), 0u) << failure.attempts[0].reason;
  EXPECT_NE(failure.attempts[0].reason.find(", the file has 5000"), std::string::npos)
      << failure.attempts[0].reason;
  // The bare name, with the file that the search path leads to.
  EXPECT_EQ(failure.attempts[1].file, expected.names.front());
  EXPECT_EQ(failure.attempts[1].reason.rfind(searchFolder.path(), 0), 0u)
      << failure.attempts[1].reason;
  EXPECT_NE(failure.attempts[1].reason.find(expected.names.front() + fault), std::string::npos)
      << failure.attempts[1].reason;
}

TEST(OracleBackendTest, MissingClientRefusesConnectAndSaysWhatToInstall) {
  const ExpectedClientSearch& expected = expectedClientSearch();
  TempDir home;
  const std::string missing = home.file("no-such-" + expected.clientFileName);
  ScopedEnvironment library("TARVEK_OCI_LIBRARY", missing.c_str());
  ScopedEnvironment oracleHome("ORACLE_HOME", home.path().c_str());
  ScopedEnvironment loaderPath(expected.searchVariable.c_str(), home.path().c_str());
  if (oci::loadedOciLibrary() != nullptr) GTEST_SKIP() << "a client library is loaded already";
  closeConnection();
  int32_t result = connectDatabase("tarvek", "secret", "ORCL", "VELMORANT");
  if (result == 0 || oci::loadedOciLibrary() != nullptr) {
    closeConnection();
    GTEST_SKIP() << "an Oracle client is installed on this machine";
  }
  EXPECT_EQ(result, -20001);
  EXPECT_EQ(connectedBackendName(), nullptr);
  // The whole reason, as the run and check show it (the message area holds its start).
  std::string message = connectRefusalReason(sqlca());
  EXPECT_EQ(message.rfind("ORA-20001: ", 0), 0u) << message;
  // Every file tried: the named library, each name through the loader's path and in ORACLE_HOME.
  std::string homeFolder = home.path() + expected.homeFolder;
  homeFolder.pop_back();
  EXPECT_NE(message.find("tried TARVEK_OCI_LIBRARY=" + missing + ", then " + expected.searchText +
                         " and in " + homeFolder + ";"),
            std::string::npos)
      << message;
  // The loader's reason for the last file, and what to install.
  EXPECT_NE(message.find("the last: " + home.path() + expected.homeFolder + expected.names.back() +
                         ": " + expected.missingReason),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("Oracle Instant Client"), std::string::npos) << message;
  EXPECT_NE(message.find(expected.searchVariable), std::string::npos) << message;
  EXPECT_NE(message.find("ORACLE_HOME"), std::string::npos) << message;
  EXPECT_EQ(message.find("secret"), std::string::npos) << message;
  // Nothing is connected: a statement gets -3114.
  EXPECT_EQ(switchSchema("VELMORANT"), -3114);
}

}  // namespace
