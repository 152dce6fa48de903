// The commands of tarvek-admin, the companion program with which an administrator writes and checks
// settings files and creates the database files of the embedded backend.
//
// Each command gets the arguments that follow its name (args[0] is the first of them) and returns
// the exit status: 0 on success; otherwise it has written a clear message to standard error.
#pragma once

#include <string>

struct AdminCommand {
  const char* name;
  const char* usage;        // the arguments, as shown by --help
  const char* description;  // one line
  int (*run)(int argCount, char** args);
};

// admin/admin_settings.cpp
int runSettingsCommand(int argCount, char** args);
// Asks with prompt on standard error and reads one line from the terminal on standard input with
// echo off. Returns false when standard input is no terminal or gives no line.
bool askSecretOnTerminal(const char* prompt, std::string& answer);
int runShowCommand(int argCount, char** args);
int runEncryptCommand(int argCount, char** args);

// admin/admin_database.cpp
int runInitDbCommand(int argCount, char** args);
int runCheckCommand(int argCount, char** args);

// admin/admin_dry_run.cpp
int runDryRunCommand(int argCount, char** args);
