// The backends against each other: generated scenarios (schemas with and without their tables,
// translations, stored bookings, booking files with dates, times and numbers that do not convert
// and keys that repeat), each run by build/tarVek on SQLite, on the tests' PostgreSQL server and
// on the Oracle backend through the stand-in client. Standard output, the exit status, the
// recalculation list and the stored bookings must be the same, byte for byte, on every backend:
// a difference is a fault of one backend.
//
// The scenarios come from a seed, printed at the start; TARVEK_PARITY_SEED=N replays one. A
// failing seed keeps its folder (named in the failure) with each scenario's files and what each
// backend made of them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/postgres_server.h"
#include "tests/support/run_fixture.h"

namespace {

constexpr int kScenarios = 10;

// A generator of scenarios from one seed, the same on every machine.
class Choices {
 public:
  explicit Choices(std::uint32_t seed) : engine_(seed) {}
  // 0 .. count - 1
  std::size_t below(std::size_t count) { return engine_() % count; }
  bool chance(int percent) { return static_cast<int>(below(100)) < percent; }
  template <typename T>
  const T& of(const std::vector<T>& values) {
    return values[below(values.size())];
  }

 private:
  std::mt19937 engine_;
};

// One schema of a scenario and what it holds.
struct SchemaPlan {
  std::string name;
  bool bookingTable = true;
  bool translationTable = true;
  std::vector<std::string> setup;  // SQL run on it before the run, in order
};

struct Scenario {
  std::vector<SchemaPlan> schemas;  // the first is the settings' schema
  std::vector<std::string> bookings;
};

// What one backend made of a scenario.
struct Outcome {
  int exitStatus = -1;
  std::string out;
  std::string list;
  std::string stored;  // the stored bookings of every schema with a booking table, sorted
  std::string err;     // not compared: it names the backend
};

const std::vector<std::string> kPnrs = {"00000001", "00000002", "00000003"};
const std::vector<std::string> kCodes = {"K01", "K02", "X  "};

Scenario makeScenario(Choices& choose) {
  Scenario scenario;
  for (const char* name : {"VELMORANT", "WERK1", "WERK2", "WERK3"}) {
    const bool first = scenario.schemas.empty();
    if (!first && !choose.chance(60)) continue;
    SchemaPlan schema;
    schema.name = name;
    schema.bookingTable = !choose.chance(15);
    schema.translationTable = !choose.chance(10);
    if (!schema.bookingTable) schema.setup.push_back("drop table Vkr321Bch");
    if (!schema.translationTable) {
      schema.setup.push_back("drop table Vkr131FcdUeb");
    } else {
      if (choose.chance(60))
        schema.setup.push_back("insert into Vkr131FcdUeb values ('K01', 'G01')");
      if (choose.chance(40))
        schema.setup.push_back("insert into Vkr131FcdUeb values ('K02', 'G2')");
    }
    if (schema.bookingTable) {
      // Stored bookings, each key once (the table's unique key).
      std::vector<std::string> keys;
      for (std::size_t stored = choose.below(3); stored > 0; --stored) {
        const std::string key = "'" + choose.of(kPnrs) + "', '2024-02-0" +
                                std::to_string(1 + choose.below(2)) + " 00:00:00', '2019-07-01 " +
                                choose.of(std::vector<std::string>{"07:30", "08:00"}) + ":00', " +
                                choose.of(std::vector<std::string>{"1", "10", "100"});
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
        keys.push_back(key);
        schema.setup.push_back("insert into Vkr321Bch (BchPnr, BchVon, BchUhr, BchFkt) values (" +
                               key + ")");
      }
    }
    scenario.schemas.push_back(std::move(schema));
  }
  // A schema text in lower case names the schema in upper case, as Oracle reads an identifier.
  const std::vector<std::string> schemaTexts = {"VELMORANT", "WERK1", "WERK2",  "WERK3",
                                                "werk3",     "DBO",   "NOSUCH", "WERK1"};
  // Mostly values that convert, so that a run goes on past its first bookings; now and then one
  // that does not, which stops it: in half of the scenarios rarely, in the other half often.
  const int bad = choose.chance(50) ? 4 : 20;
  for (std::size_t count = 4 + choose.below(8); count > 0; --count) {
    const std::string date =
        choose.chance(100 - 2 * bad)
            ? choose.of(std::vector<std::string>{"01.02.2024", "02.02.2024", "1.2.2024"})
            : choose.of(
                  std::vector<std::string>{"32.02.2024", "29.02.2023", "ab.02.2024", "01.13.2024"});
    const std::string time = choose.chance(100 - bad)
                                 ? choose.of(std::vector<std::string>{"07:30", "08:00", "7:30"})
                                 : choose.of(std::vector<std::string>{"25:00", "07:60", "xx:yy"});
    const std::string funcType =
        choose.chance(100 - bad) ? choose.of(std::vector<std::string>{"1", "  100", "1e1", "10"})
                                 : choose.of(std::vector<std::string>{"x", "", "1,5"});
    scenario.bookings.push_back(bookingLine(choose.of(schemaTexts), choose.of(kPnrs), date, time,
                                            funcType, choose.of(kCodes),
                                            choose.chance(50) ? "KST 1" : ""));
  }
  return scenario;
}

// The scenario as text, for the kept folder.
std::string describe(const Scenario& scenario) {
  std::string text;
  for (const SchemaPlan& schema : scenario.schemas) {
    text += "schema " + schema.name + "\n";
    for (const std::string& sql : schema.setup) text += "  " + sql + "\n";
  }
  text += "bookings\n";
  for (const std::string& line : scenario.bookings) text += "  |" + line + "|\n";
  return text;
}

Outcome runOn(const Scenario& scenario, RunBackend backend) {
  std::vector<std::string> names;
  for (const SchemaPlan& schema : scenario.schemas) names.push_back(schema.name);
  RunSetting setting(names, names.front(), backend);
  for (const SchemaPlan& schema : scenario.schemas) {
    for (const std::string& sql : schema.setup) setting.query(schema.name, sql);
  }
  setting.writeBookings(scenario.bookings);
  ProgramResult result = setting.run("T1");
  Outcome outcome;
  outcome.exitStatus = result.exitStatus;
  outcome.out = result.out;
  outcome.err = result.err;
  outcome.list = readFile(setting.recalcPath());
  for (const SchemaPlan& schema : scenario.schemas) {
    if (!schema.bookingTable) continue;
    // Sorted here: the databases order NULL differently.
    std::vector<std::string> rows = setting.query(
        schema.name,
        "select BchPnr, BchVon, substr(cast(BchUhr as text), 12), BchFkt, BchFcd, BchTxt, BchSta, "
        "BchErf, BchTrm, BchKst from Vkr321Bch");
    std::sort(rows.begin(), rows.end());
    outcome.stored += schema.name + ":\n";
    for (const std::string& row : rows) outcome.stored += "  " + row + "\n";
  }
  return outcome;
}

std::uint32_t chosenSeed() {
  if (const char* given = std::getenv("TARVEK_PARITY_SEED"); given != nullptr && *given != '\0') {
    return static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10));
  }
  return std::random_device()();
}

TEST(BackendParity, GeneratedRunsAreTheSameOnEveryBackend) {
  SKIP_WITHOUT_TEST_SERVER();
  const std::uint32_t seed = chosenSeed();
  std::printf("seed %u (TARVEK_PARITY_SEED=%u replays it)\n", seed, seed);
  std::fflush(stdout);
  const std::filesystem::path kept =
      std::filesystem::temp_directory_path() / ("tarvek-parity-" + std::to_string(seed));
  std::filesystem::remove_all(kept);
  std::filesystem::create_directories(kept);
  Choices choose(seed);
  const struct {
    RunBackend backend;
    const char* name;
  } kBackends[] = {{RunBackend::kSqlite, "sqlite"},
                   {RunBackend::kPostgres, "postgresql"},
                   {RunBackend::kOracle, "oracle"}};
  for (int number = 1; number <= kScenarios; ++number) {
    const Scenario scenario = makeScenario(choose);
    const std::string folder = (kept / ("scenario-" + std::to_string(number))).string();
    std::filesystem::create_directories(folder);
    writeFile(folder + "/scenario.txt", describe(scenario));
    std::vector<Outcome> outcomes;
    for (const auto& backend : kBackends) {
      outcomes.push_back(runOn(scenario, backend.backend));
      const Outcome& outcome = outcomes.back();
      const std::string prefix = folder + "/" + backend.name;
      writeFile(prefix + ".out", outcome.out);
      writeFile(prefix + ".err", outcome.err);
      writeFile(prefix + ".list", outcome.list);
      writeFile(prefix + ".stored",
                "exit status " + std::to_string(outcome.exitStatus) + "\n" + outcome.stored);
    }
    std::printf("scenario %d: exit status %d, %zu bytes of standard output, %zu of the list\n",
                number, outcomes[0].exitStatus, outcomes[0].out.size(), outcomes[0].list.size());
    for (std::size_t other = 1; other < outcomes.size(); ++other) {
      SCOPED_TRACE(std::string("scenario ") + std::to_string(number) + ", " + kBackends[0].name +
                   " against " + kBackends[other].name + "; seed " + std::to_string(seed) +
                   ", files in " + folder);
      EXPECT_EQ(outcomes[other].exitStatus, outcomes[0].exitStatus) << outcomes[other].err;
      EXPECT_EQ(outcomes[other].out, outcomes[0].out);
      EXPECT_EQ(outcomes[other].list, outcomes[0].list);
      EXPECT_EQ(outcomes[other].stored, outcomes[0].stored);
    }
  }
  if (testing::Test::HasFailure()) {
    std::printf("kept %s\n", kept.string().c_str());
  } else {
    std::filesystem::remove_all(kept);
  }
}

}  // namespace
