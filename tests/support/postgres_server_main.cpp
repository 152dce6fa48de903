// tarvek-test-postgres start|stop STATE_DIR [--durable]: the CTest fixture that gives the tests a
// throw-away PostgreSQL server (tests/support/postgres_server.h), also used by the benchmarks.
//
// start: initdb into a fresh temporary folder (UTF8, C locale, scram authentication, a random
// superuser password), a free port of 127.0.0.1 (TCP only, no Unix socket), then a test role with
// a random scram password that owns a test database and may create more (each test program works
// in a database of its own). fsync is off: nothing on this server must survive a crash; with
// --durable (for the benchmarks) every commit is synced to disk, as on a real server. The server
// runs as the account that runs the tests, or as the `postgres` account when that is root (initdb
// refuses to run as root). The state
// file STATE_DIR/server says how to reach it. Without server binaries the state file says why and
// start succeeds, so that the tests skip; under CI=true a missing server fails start instead.
// A server left behind by an earlier start in the same STATE_DIR is stopped first.
//
// stop: stops the server of the state file and removes its folder and the state file.
//
// The server binaries are taken from TARVEK_PG_BIN, else from the folder of an initdb on PATH,
// else from the newest /usr/lib/postgresql/VERSION/bin (Debian keeps them off PATH).
#include <arpa/inet.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr char kAdminUser[] = "tarvek_admin";
constexpr char kTestUser[] = "tarvek";
constexpr char kTestDatabase[] = "tarvek";
constexpr int kPortAttempts = 10;

struct Account {
  bool other = false;  // run the server's programs as this account instead of our own
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
};

struct CommandResult {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// Runs argv (as account when it is another one, through runuser) and collects its output.
CommandResult runCommand(std::vector<std::string> argv, const Account& account) {
  if (account.other) {
    argv.insert(argv.begin(), {"runuser", "-u", account.name, "--"});
  }
  CommandResult result;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid;
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  if (spawned != 0) {
    close(pipeEnds[0]);
    result.output = "cannot start " + argv[0] + ": " + std::strerror(spawned);
    return result;
  }
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeEnds[0], buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipeEnds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

bool hasServerBinaries(const fs::path& folder) {
  for (const char* program : {"initdb", "pg_ctl", "postgres"}) {
    if (access((folder / program).c_str(), X_OK) != 0) return false;
  }
  return true;
}

// The folder of initdb, pg_ctl and postgres, or "" when there is none.
std::string findServerBinaries() {
  if (const char* configured = std::getenv("TARVEK_PG_BIN"); configured && *configured) {
    return hasServerBinaries(configured) ? configured : "";
  }
  if (const char* path = std::getenv("PATH")) {
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
      if (!folder.empty() && hasServerBinaries(folder)) return folder;
    }
  }
  std::error_code ignored;
  int newest = -1;
  std::string found;
  for (const fs::directory_entry& entry : fs::directory_iterator("/usr/lib/postgresql", ignored)) {
    const std::string version = entry.path().filename().string();
    int number = std::atoi(version.c_str());
    if (number > newest && hasServerBinaries(entry.path() / "bin")) {
      newest = number;
      found = (entry.path() / "bin").string();
    }
  }
  return found;
}

// count random bytes as lower-case hexadecimal text; "" when /dev/urandom cannot be read.
std::string randomHex(std::size_t count) {
  std::ifstream random("/dev/urandom", std::ios::binary);
  std::string text;
  for (std::size_t i = 0; i < count && random; ++i) {
    char byte;
    random.read(&byte, 1);
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(byte));
    text += digits;
  }
  return random ? text : "";
}

// A port of 127.0.0.1 that nothing listens on right now, or 0.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool writeText(const fs::path& path, const std::string& text, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) return false;
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && written;
}

std::map<std::string, std::string> readState(const fs::path& path) {
  std::map<std::string, std::string> state;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    std::size_t equals = line.find('=');
    if (equals != std::string::npos) state[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return state;
}

Account accountFromState(const std::map<std::string, std::string>& state) {
  Account account;
  auto found = state.find("run_as");
  if (found != state.end() && !found->second.empty()) {
    account.other = true;
    account.name = found->second;
  }
  return account;
}

int stopServer(const fs::path& stateDir) {
  const fs::path statePath = stateDir / "server";
  std::map<std::string, std::string> state = readState(statePath);
  int status = 0;
  if (!state["folder"].empty()) {
    CommandResult stopped = runCommand({state["bin"] + "/pg_ctl", "stop", "-D",
                                        state["folder"] + "/data", "-m", "fast", "-w", "-t", "60"},
                                       accountFromState(state));
    // A server that is not running any more (killed, or the machine restarted) is no failure.
    if (stopped.status != 0 && stopped.output.find("Is server running?") == std::string::npos) {
      std::fprintf(stderr, "tarvek-test-postgres: pg_ctl stop failed:\n%s", stopped.output.c_str());
      status = 1;
    }
    std::error_code ignored;
    fs::remove_all(state["folder"], ignored);
  }
  std::error_code ignored;
  fs::remove(statePath, ignored);
  return status;
}

// Writes a state file that makes the tests skip, or fails under CI=true.
int noServer(const fs::path& stateDir, const std::string& reason) {
  const char* ci = std::getenv("CI");
  if (ci != nullptr && std::strcmp(ci, "true") == 0) {
    std::fprintf(stderr, "tarvek-test-postgres: %s; CI=true requires the PostgreSQL tests\n",
                 reason.c_str());
    return 1;
  }
  std::printf("tarvek-test-postgres: skipped: %s; the PostgreSQL tests are skipped\n",
              reason.c_str());
  return writeText(stateDir / "server", "status=skipped\nreason=" + reason + "\n", 0600) ? 0 : 1;
}

// Runs sql on the server as the superuser. Returns "" or the error.
std::string runSetupSql(int port, const std::string& adminPassword,
                        const std::vector<std::string>& statements) {
  const std::string portText = std::to_string(port);
  const char* keywords[] = {"host", "port", "dbname", "user", "password", "connect_timeout",
                            nullptr};
  const char* values[] = {
      "127.0.0.1", portText.c_str(), "postgres", kAdminUser, adminPassword.c_str(), "30", nullptr};
  PGconn* connection = PQconnectdbParams(keywords, values, 0);
  std::string error;
  if (PQstatus(connection) != CONNECTION_OK) {
    error = PQerrorMessage(connection);
  }
  for (const std::string& sql : statements) {
    if (!error.empty()) break;
    PGresult* result = PQexec(connection, sql.c_str());
    if (PQresultStatus(result) != PGRES_COMMAND_OK) error = PQresultErrorMessage(result);
    PQclear(result);
  }
  PQfinish(connection);
  return error;
}

int startServer(const fs::path& stateDir, bool durable) {
  std::error_code failure;
  fs::create_directories(stateDir, failure);
  if (stopServer(stateDir) != 0) return 1;
  const std::string bin = findServerBinaries();
  if (bin.empty()) {
    return noServer(stateDir,
                    "no PostgreSQL server binaries (initdb, pg_ctl, postgres) found in "
                    "TARVEK_PG_BIN, on PATH or in /usr/lib/postgresql/*/bin");
  }
  Account account;
  if (geteuid() == 0) {
    const passwd* entry = getpwnam("postgres");
    if (entry == nullptr) {
      return noServer(stateDir, "running as root, and initdb needs the account 'postgres'");
    }
    account = {true, entry->pw_uid, entry->pw_gid, "postgres"};
  }
  std::string folder = (fs::temp_directory_path() / "tarvek-pg-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    std::fprintf(stderr, "tarvek-test-postgres: cannot create %s\n", folder.c_str());
    return 1;
  }
  if (account.other && chown(folder.c_str(), account.uid, account.gid) != 0) {
    std::fprintf(stderr, "tarvek-test-postgres: cannot hand %s to postgres\n", folder.c_str());
    return 1;
  }
  // From here on a failure leaves a state file, so that stop removes what was made.
  std::string state = "status=failed\nfolder=" + folder + "\nbin=" + bin +
                      "\nrun_as=" + (account.other ? account.name : "") + "\n";
  writeText(stateDir / "server", state, 0600);

  const std::string adminPassword = randomHex(16);
  // Short enough that login, password and URI fit the run's connect string of 100 characters.
  const std::string testPassword = randomHex(10);
  const fs::path passwordFile = fs::path(folder) / "pwfile";
  if (adminPassword.empty() || testPassword.empty() ||
      !writeText(passwordFile, adminPassword + "\n", 0600) ||
      (account.other && chown(passwordFile.c_str(), account.uid, account.gid) != 0)) {
    std::fprintf(stderr, "tarvek-test-postgres: cannot write the password file\n");
    return 1;
  }
  const std::string data = folder + "/data";
  CommandResult init = runCommand(
      {bin + "/initdb", "-D", data, "-U", kAdminUser, "--pwfile=" + passwordFile.string(), "-E",
       "UTF8", "--locale=C", "--auth=scram-sha-256", "--no-sync"},
      account);
  fs::remove(passwordFile, failure);
  if (init.status != 0) {
    std::fprintf(stderr, "tarvek-test-postgres: initdb failed:\n%s", init.output.c_str());
    return 1;
  }
  {
    std::ofstream conf(data + "/postgresql.conf", std::ios::app);
    conf << "\n# tarvek-test-postgres\nlisten_addresses = '127.0.0.1'\n"
            "unix_socket_directories = ''\nmax_connections = 50\n";
    // A throw-away server: nothing needs to survive a crash of the machine.
    conf << (durable ? "shared_buffers = 128MB\n"
                     : "shared_buffers = 16MB\nfsync = off\nfull_page_writes = off\n");
    if (!conf) {
      std::fprintf(stderr, "tarvek-test-postgres: cannot write postgresql.conf\n");
      return 1;
    }
  }
  // The free port may be taken by someone else before the server binds it: try another.
  int port = 0;
  for (int attempt = 1; attempt <= kPortAttempts; ++attempt) {
    port = freePort();
    CommandResult started =
        runCommand({bin + "/pg_ctl", "start", "-D", data, "-l", folder + "/server.log", "-w", "-t",
                    "60", "-o", "-p " + std::to_string(port)},
                   account);
    if (started.status == 0) break;
    std::ifstream log(folder + "/server.log");
    std::string logText((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    if (attempt == kPortAttempts || logText.find("could not bind") == std::string::npos) {
      std::fprintf(stderr, "tarvek-test-postgres: the server did not start:\n%s%s",
                   started.output.c_str(), logText.c_str());
      return 1;
    }
    port = 0;
  }
  state += "port=" + std::to_string(port) + "\n";
  writeText(stateDir / "server", state, 0600);

  std::string error = runSetupSql(
      port, adminPassword,
      {std::string("CREATE ROLE ") + kTestUser + " LOGIN CREATEDB PASSWORD '" + testPassword + "'",
       std::string("CREATE DATABASE ") + kTestDatabase + " OWNER " + kTestUser});
  if (!error.empty()) {
    std::fprintf(stderr, "tarvek-test-postgres: setting up the test role failed: %s",
                 error.c_str());
    return 1;
  }
  state = "status=running\nfolder=" + folder + "\nbin=" + bin +
          "\nrun_as=" + (account.other ? account.name : "") +
          "\nhost=127.0.0.1\nport=" + std::to_string(port) + "\ndatabase=" + kTestDatabase +
          "\nuser=" + kTestUser + "\npassword=" + testPassword + "\nadmin_user=" + kAdminUser +
          "\nadmin_password=" + adminPassword + "\n";
  if (!writeText(stateDir / "server", state, 0600)) {
    std::fprintf(stderr, "tarvek-test-postgres: cannot write the state file\n");
    return 1;
  }
  std::printf("tarvek-test-postgres: PostgreSQL (%s) on 127.0.0.1:%d, data in %s\n", bin.c_str(),
              port, folder.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool durable = argc == 4 && std::strcmp(argv[3], "--durable") == 0;
  if ((argc != 3 && !durable) ||
      (std::strcmp(argv[1], "start") != 0 && std::strcmp(argv[1], "stop") != 0)) {
    std::fprintf(stderr, "usage: tarvek-test-postgres start|stop STATE_DIR [--durable]\n");
    return 2;
  }
  return std::strcmp(argv[1], "start") == 0 ? startServer(argv[2], durable) : stopServer(argv[2]);
}
