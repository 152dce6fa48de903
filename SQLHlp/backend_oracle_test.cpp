// The Oracle backend without a client library: the search for it and the refusal.
#include <dlfcn.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>

#include "SQLHlp/oci_api.h"
#include "SQLHlp/session_statements.h"
#include "SQLHlp/sql_runtime.h"
#include "gtest/gtest.h"
#include "tests/support/process.h"
#include "tests/support/scoped_environment.h"

namespace {

TEST(OciLoaderTest, CandidatesInSearchOrder) {
  TempDir home;
  ScopedEnvironment library("TARVEK_OCI_LIBRARY", "/opt/client/libclntsh.so.19.1");
  ScopedEnvironment oracleHome("ORACLE_HOME", home.path().c_str());
  std::vector<std::string> expected = {"/opt/client/libclntsh.so.19.1"};
  for (const char* name :
       {"libclntsh.so", "libclntsh.so.23.1", "libclntsh.so.21.1", "libclntsh.so.19.1",
        "libclntsh.so.18.1", "libclntsh.so.12.1", "libclntsh.so.11.1"}) {
    expected.push_back(name);
    expected.push_back(home.path() + "/lib/" + name);
  }
  EXPECT_EQ(oci::candidateLibraries(), expected);
}

TEST(OciLoaderTest, WithoutEnvironmentOnlyTheLoaderPathIsSearched) {
  ScopedEnvironment library("TARVEK_OCI_LIBRARY", "");
  ScopedEnvironment oracleHome("ORACLE_HOME", nullptr);
  std::vector<std::string> candidates = oci::candidateLibraries();
  ASSERT_EQ(candidates.size(), 7u);
  EXPECT_EQ(candidates.front(), "libclntsh.so");
  EXPECT_EQ(candidates.back(), "libclntsh.so.11.1");
}

// A library that loads but is no Oracle client is closed again, with the entry point it lacks.
TEST(OciLoaderTest, LibraryWithoutTheEntryPointsIsPassedOver) {
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&sqlite3_libversion), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  ScopedEnvironment library("TARVEK_OCI_LIBRARY", info.dli_fname);
  ScopedEnvironment oracleHome("ORACLE_HOME", nullptr);
  oci::LoadFailure failure;
  if (oci::loadOciLibrary(&failure) != nullptr) GTEST_SKIP() << "an Oracle client is installed";
  ASSERT_FALSE(failure.attempts.empty());
  EXPECT_EQ(failure.attempts[0].file, info.dli_fname);
  EXPECT_EQ(failure.attempts[0].reason, "loaded, but it has no entry point OCIEnvNlsCreate");
  EXPECT_EQ(failure.attempts.size(), oci::candidateLibraries().size());
}

TEST(OracleBackendTest, MissingClientRefusesConnectAndSaysWhatToInstall) {
  TempDir home;
  const std::string missing = home.file("no-such-client.so");
  ScopedEnvironment library("TARVEK_OCI_LIBRARY", missing.c_str());
  ScopedEnvironment oracleHome("ORACLE_HOME", home.path().c_str());
  ScopedEnvironment loaderPath("LD_LIBRARY_PATH", home.path().c_str());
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
  EXPECT_NE(message.find("tried TARVEK_OCI_LIBRARY=" + missing +
                         ", then libclntsh.so and libclntsh.so.{23,21,19,18,12,11}.1 through the "
                         "loader's search path and in " +
                         home.path() + "/lib;"),
            std::string::npos)
      << message;
  // The loader's reason for the last file, and what to install.
  EXPECT_NE(message.find("the last: " + home.path() +
                         "/lib/libclntsh.so.11.1: cannot open shared object file"),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("Oracle Instant Client"), std::string::npos) << message;
  EXPECT_NE(message.find("LD_LIBRARY_PATH"), std::string::npos) << message;
  EXPECT_NE(message.find("ORACLE_HOME"), std::string::npos) << message;
  EXPECT_EQ(message.find("secret"), std::string::npos) << message;
  // Nothing is connected: a statement gets -3114.
  EXPECT_EQ(switchSchema("VELMORANT"), -3114);
}

}  // namespace
