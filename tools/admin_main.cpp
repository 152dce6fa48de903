/*
 * Dispatches tarvek-admin on its first argument. With no argument, help goes to standard error
 * with status 2; the help words print it to standard output with status 0, and --version prints
 * the version. Any other word must match a command name in kCommands exactly; that command runs on
 * the remaining arguments, and the session is released before its status is returned. An unknown
 * word gives status 2.
 */
#include <cstdio>
#include <cstring>

#include "SQLHlp/session_statements.h"
#include "tarvekSQL/version.h"
#include "tools/admin_commands.h"

namespace {

// Help lists the commands in this order, and dispatch tries them in this order too.
const AdminCommand kCommands[] = {
    {"settings", "FILE --net8 SERVICE --schema SCHEMA --login USER",
     "write a settings file (the password is read from standard input or asked for)",
     runSettingsCommand},
    {"show", "FILE", "print the settings that a run reads from FILE, the password masked",
     runShowCommand},
    {"encrypt", "", "encipher each line of standard input and print it as hexadecimal text",
     runEncryptCommand},
    {"init-db", "DIR SCHEMA... | [--settings FILE] postgresql://... SCHEMA...",
     "create each schema with its tables: a database file in DIR, or a PostgreSQL schema",
     runInitDbCommand},
    {"check", "SETTINGS", "connect with a settings file and report the outcome", runCheckCommand},
    {"dry-run", "SETTINGS BOOKINGS [TERMINAL]",
     "walk the bookings as a run would and report what it would do, storing nothing",
     runDryRunCommand},
};

void printHelp(std::FILE* out) {
  std::fprintf(out,
               "usage: tarvek-admin COMMAND [ARGUMENTS]\n"
               "       tarvek-admin --version\n\ncommands:\n");
  for (const AdminCommand& command : kCommands) {
    std::fprintf(out, "  %s %s\n      %s\n", command.name, command.usage, command.description);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    printHelp(stderr);
    return 2;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    printHelp(stdout);
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("tarvek-admin (tarVek) %s\n", tarvekVersion());
    return 0;
  }
  for (const AdminCommand& command : kCommands) {
    if (std::strcmp(argv[1], command.name) != 0) continue;
    // Dropping the program name and the command word means that, for example, dry-run receives
    // SETTINGS as args[0].
    int status = command.run(argc - 2, argv + 2);
    // A command that connected ends its session here, before the process exits.
    releaseConnection();
    return status;
  }
  std::fprintf(stderr, "tarvek-admin: unknown command '%s'; see 'tarvek-admin --help'\n", argv[1]);
  return 2;
}
