/*
 * Dispatches the admin tool's command line to one entry of a fixed command table, or prints help
 * or the version. Each table entry pairs a name, a usage line and a description with the function
 * that runs it, and helpText builds the help from those entries and from the backends of this
 * build. The notice handler is installed first, so notices raised during any command are reported.
 * After a command runs, the connection is closed and messages are flushed. Exit status is 2 for a
 * missing or unknown command, 0 for help or the version, and otherwise the command's own status.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "SQLHlp/backend_registry.h"
#include "SQLHlp/session_statements.h"
#include "SQLHlp/sql_runtime.h"
#include "admin/admin_commands.h"
#include "common/console.h"
#include "common/version.h"

namespace {

// The order here is the order of the help text; names are matched exactly, so the first equal name
// wins.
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

// The help text, with the backends that this build has.
std::string helpText() {
  std::string text =
      "usage: tarvek-admin COMMAND [ARGUMENTS]\n"
      "       tarvek-admin --version | -V\n\ncommands:\n";
  for (const AdminCommand& command : kCommands) {
    (((((text += "  ") += command.name) += " ") += command.usage) += "\n      ") +=
        command.description;
    text += '\n';
  }
  ((text += "\ndatabases of this build: ") += backendNames()) += '\n';
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  setSessionNoticeHandler([](const std::string& text) { reportProblem("%s", text.c_str()); });
  if (argc < 2) {
    // Without a command, the help goes out as diagnostic text with the usage status 2; asked-for
    // help goes to the messages with status 0.
    writeDiagnosticText(helpText().c_str());
    return 2;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    printMessage("%s", helpText().c_str());
    flushMessages();
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0) {
    printMessage("tarvek-admin (tarVek) %s\n", tarvekVersion());
    flushMessages();
    return 0;
  }
  for (const AdminCommand& command : kCommands) {
    if (std::strcmp(argv[1], command.name) != 0) continue;
    // The command sees only its own arguments: args[0] is the first one after the command name.
    int status = command.run(argc - 2, argv + 2);
    // A command that connected ends its session here, before the process exits.
    closeConnection();
    flushMessages();
    return status;
  }
  // The prefix is set only here because each command sets its own before it reports anything.
  setDiagnosticPrefix("tarvek-admin: ");
  reportProblem("unknown command '%s'; see 'tarvek-admin --help'", argv[1]);
  return 2;
}
