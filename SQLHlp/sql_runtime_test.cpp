// The runtime's own part of the contract, whatever the backend: the connect fields, exceptions
// inside a backend, and the end of the session.
#include "SQLHlp/sql_runtime.h"

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "SQLHlp/backend_registry.h"
#include "SQLHlp/oracle_conversions.h"
#include "SQLHlp/session_statements.h"
#include "SQLHlp/statement_catalogue.h"
#include "gtest/gtest.h"
#include "tarvekSQL/booking_statements.h"

namespace {

// What the test session saw, and what it does when a statement runs.
struct SessionLog {
  // Copied by the factory at CONNECT, so a test can compare the fields exactly as the runtime
  // passed them.
  ConnectTarget target;
  // Set by a test before a statement runs; run() turns each value into one kind of throw.
  enum class Failure { kNone, kBadAlloc, kRuntimeError, kUnknown } failure = Failure::kNone;
  // Counted by the session's destructor, which shows how many times a session was ended.
  int closed = 0;
};
// Shared by the session, its factory and the tests, and reset in SetUp.
SessionLog log;

class ThrowingSession final : public DatabaseSession {
 public:
  ~ThrowingSession() override { ++log.closed; }
  void run(const SqlStatement&, SqlCommArea&) override {
    switch (log.failure) {
      case SessionLog::Failure::kNone:
        return;
      case SessionLog::Failure::kBadAlloc:
        throw std::bad_alloc();
      case SessionLog::Failure::kRuntimeError:
        throw std::runtime_error("driver state broken");
      case SessionLog::Failure::kUnknown:
        // Not a std::exception, so it reaches only the runtime's catch (...).
        throw 42;
    }
  }
  const char* backendName() const override { return "probe"; }
};

// Records the target and always returns a session without touching the area, so connect() keeps
// it.
std::unique_ptr<DatabaseSession> openThrowingSession(const ConnectTarget& target, SqlCommArea&) {
  log.target = target;
  return std::make_unique<ThrowingSession>();
}

class RuntimeTest : public testing::Test {
 protected:
  // The close comes before the log is reset, so a session left over from an earlier test is not
  // counted in this test's log.
  void SetUp() override {
    closeConnection();
    log = SessionLog();
    setSessionFactoryForTesting(openThrowingSession);
  }
  void TearDown() override {
    // Restores the registry's choice of backend, so tests without this fixture see the real
    // behaviour.
    setSessionFactoryForTesting(nullptr);
    closeConnection();
  }
};

// The login is 250 characters, the password holds '/', '@' and service-like text, and the service
// is over 200 characters. Together they show that the three fields arrive as given: none is split
// from another, none is cut.
TEST_F(RuntimeTest, ConnectFieldsArriveSeparatelyAndUnchanged) {
  const std::string login(250, 'L');
  const std::string password = "a/b@c@sqlite:/tmp@postgres://x";
  const std::string service = "postgresql://host:5432/db?application_name=" + std::string(200, 'x');
  ASSERT_EQ(connectDatabase(login.c_str(), password.c_str(), service.c_str(), "ALPHA"), 0)
      << sqlca().message;
  EXPECT_EQ(log.target.login, login);
  EXPECT_EQ(log.target.password, password);
  EXPECT_EQ(log.target.service, service);
}

TEST_F(RuntimeTest, ExceptionsInsideABackendBecomeSqlcodes) {
  ASSERT_EQ(connectDatabase("u", "p", "anything", "ALPHA"), 0);
  struct Case {
    SessionLog::Failure failure;
    int32_t sqlcode;
    const char* messagePart;
  };
  // Each case pairs a throw with the sqlcode it must become and a piece of the message: Oracle's
  // text for memory, the exception's own text, and the generic -20000 text for a non-std throw.
  const Case cases[] = {
      {SessionLog::Failure::kBadAlloc, ora::kOutOfMemory, "ORA-04030"},
      {SessionLog::Failure::kRuntimeError, ora::kBackendFailure, "driver state broken"},
      {SessionLog::Failure::kUnknown, ora::kBackendFailure, "ORA-20000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messagePart);
    log.failure = c.failure;
    BookingRecord booking{};
    // The message must also name the backend ("probe") and the statement id, both of which
    // runStatement adds for every exception.
    EXPECT_EQ(insertBooking(booking, "T"), c.sqlcode);
    EXPECT_NE(std::strstr(sqlca().message, c.messagePart), nullptr) << sqlca().message;
    EXPECT_NE(std::strstr(sqlca().message, "probe"), nullptr) << "names its backend";
    EXPECT_NE(std::strstr(sqlca().message, "tarvekSQL.insertBooking"), nullptr);
  }
  // The session is still there for the next statement.
  log.failure = SessionLog::Failure::kNone;
  // A successful commit after the throws shows that an exception did not drop the session.
  EXPECT_TRUE(commitWork());
}

TEST_F(RuntimeTest, ReleaseEndsTheSessionOnce) {
  ASSERT_EQ(connectDatabase("u", "p", "anything", "ALPHA"), 0);
  EXPECT_STREQ(connectedBackendName(), "probe");
  closeConnection();
  EXPECT_EQ(log.closed, 1);
  EXPECT_EQ(connectedBackendName(), nullptr);
  // With no session every statement but CONNECT fails with -3114.
  EXPECT_FALSE(commitWork());
  EXPECT_EQ(sqlca().sqlcode, ora::kNotConnected);
  closeConnection();
  // Still 1: the second close finds no session and destroys nothing.
  EXPECT_EQ(log.closed, 1);
}

TEST_F(RuntimeTest, WarningsAndMessageAreClearedByEveryCall) {
  ASSERT_EQ(connectDatabase("u", "p", "anything", "ALPHA"), 0);
  // Leftovers are written into the area so the test can see that even a successful call clears
  // them.
  std::strcpy(sqlca().sqlwarn, "WW");
  std::strcpy(sqlca().message, "old");
  EXPECT_TRUE(commitWork());
  EXPECT_EQ(sqlca().sqlwarn[0], '\0');
  EXPECT_EQ(sqlca().sqlwarn[1], '\0');
  EXPECT_STREQ(sqlca().message, "");
}

// The registry: a service chooses its backend by its beginning, a service that no backend of the
// build takes is refused with -12154, and init-db's plain directory is the embedded database's.
TEST(BackendRegistryTest, ServiceChoosesTheBackend) {
  // A nullptr backend means the service belongs to a backend this build leaves out. "SQLITE:" in
  // capitals goes to oracle, so the sqlite backend's prefix is matched case-sensitively.
  const struct {
    const char* service;
    const char* backend;  // nullptr: none in this build
  } kCases[] = {
      {"sqlite:/var/lib/tarvek", "sqlite"},
      {"sqlite:", "sqlite"},
      {"postgresql://db.example/tarvek", TARVEK_WITH_POSTGRESQL ? "postgresql" : nullptr},
      {"postgres://db.example/tarvek", TARVEK_WITH_POSTGRESQL ? "postgresql" : nullptr},
      {"ORCL", TARVEK_WITH_ORACLE ? "oracle" : nullptr},
      {"SQLITE:/var/lib/tarvek", TARVEK_WITH_ORACLE ? "oracle" : nullptr},
      {"db.example:1521/orcl", TARVEK_WITH_ORACLE ? "oracle" : nullptr},
  };
  for (const auto& row : kCases) {
    const Backend* backend = findBackend(row.service);
    if (row.backend == nullptr) {
      // A backend that is left out may be missing from the registry or listed without an open
      // function; both count as absent.
      EXPECT_TRUE(backend == nullptr || backend->open == nullptr) << row.service;
    } else {
      ASSERT_NE(backend, nullptr) << row.service;
      EXPECT_STREQ(backend->name, row.backend) << row.service;
    }
  }
  std::string service;
  // A plain directory is taken as the embedded database, and the service built for it gets the
  // "sqlite:" prefix.
  const Backend* directory = findSchemaBackend("/var/lib/tarvek", &service);
  ASSERT_NE(directory, nullptr);
  EXPECT_STREQ(directory->name, "sqlite");
  EXPECT_EQ(service, "sqlite:/var/lib/tarvek");
  // Every registered backend must appear in the list that the -12154 message shows.
  for (const Backend* backend : backends()) {
    EXPECT_NE(backendNames().find(backend->name), std::string::npos) << backend->name;
  }
}

// Only services whose registry entry has no open function are tried; for those, CONNECT must fail
// with -12154 and say why.
TEST(BackendRegistryTest, ServiceOfABackendLeftOutOfTheBuildIsRefused) {
  for (const char* service : {"postgresql://localhost/tarvek", "ORCL"}) {
    const Backend* backend = findBackend(service);
    ASSERT_NE(backend, nullptr) << service;
    if (backend->open != nullptr) continue;  // in this build
    closeConnection();
    EXPECT_EQ(connectDatabase("u", "p", service, "VELMORANT"), ora::kServiceUnresolved) << service;
    EXPECT_NE(std::strstr(sqlca().message, "no backend of this build"), nullptr) << sqlca().message;
  }
}

// Only the password part of a URI is replaced by asterisks; a URI without one and a non-URI
// service come back unchanged.
TEST(BackendRegistryTest, ShownServiceHidesTheUrisPassword) {
  EXPECT_EQ(shownService("postgresql://tarvek:geheim@db/x?sslmode=require"),
            "postgresql://tarvek:********@db/x?sslmode=require");
  EXPECT_EQ(shownService("postgresql://tarvek@db/x"), "postgresql://tarvek@db/x");
  EXPECT_EQ(shownService("sqlite:/var/lib/tarvek"), "sqlite:/var/lib/tarvek");
}

}  // namespace
