// The one place that writes the run's console output.
//
// Standard output carries the system's messages, byte for byte: other programs read them. Standard
// error carries diagnostics that standard output must not show (a refused connection with the
// database's reason, a file that cannot be written, a value cut to fit); they start with "tarVek:
// ". Nothing here depends on the locale: the program never changes it from "C".
#pragma once

#include <cstddef>
#include <cstdio>

#include "common/step_result.h"
#include "platform/platform.h"

// Sets standard output to full buffering when it is not a terminal, and allows the status line when
// standard error is a terminal. Called once at program start.
void setUpConsole();

// Where messages go: stdout unless a test redirects them. Returns the previous stream.
std::FILE* redirectMessages(std::FILE* stream);

// Writes a message to standard output with a printf-style format.
void printMessage(const char* format, ...) PLATFORM_PRINTF_FORMAT(1, 2);

// Writes length bytes of text to standard output as they are, with one unlocked write: the fast
// path for a line that the caller has put together itself (the echo of a booking).
void writeMessageBytes(const char* text, std::size_t length);

// Writes the diagnostic prefix and a printf-formatted diagnostic line to standard error, after
// clearing the status line.
void reportProblem(const char* format, ...) PLATFORM_PRINTF_FORMAT(1, 2);

// Reports a step that failed as reportProblem does, with its text; says nothing for one that was
// done.
void reportFailure(const StepResult& result);

// Writes text to standard error as it is, after what standard output holds so far and after
// clearing the status line: a usage text, a prompt, the run's summary.
void writeDiagnosticText(const char* text);

// The text that starts every diagnostic line: "tarVek: " unless the program sets another
// (tarvek-admin: "tarvek-admin COMMAND: "). prefix must outlive its use.
void setDiagnosticPrefix(const char* prefix);

// The status line: one line on standard error that is redrawn in place ("\r", the text, and "erase
// to the end of the line"), only when standard error is a terminal; otherwise nothing is written.
// The text is cut to the terminal's width, so that it never wraps. Whatever else is written on
// standard error, and on standard output when that is a terminal too, clears it first, so that no
// half line is left behind.
bool statusLineEnabled();
void showStatusLine(const char* text);
// Removes the status line, if one is shown, and leaves the cursor at the start of its empty line.
void clearStatusLine();

// Flushes standard output; every exit path calls it.
void flushMessages();
