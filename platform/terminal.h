// The console: whether a stream is a terminal, the status line, the terminal's width, and reading
// a line without its echo.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>

namespace platform {

// Whether stream (stdin, stdout or stderr) is a terminal or console.
bool isTerminal(std::FILE* stream);
// Readies stream, a terminal, for the status line's carriage return and "erase to the end of the
// line"; false when it cannot show them.
bool prepareStatusLine(std::FILE* stream);
// The width of the terminal of stream in columns; 0 when unknown.
std::size_t terminalWidth(std::FILE* stream);
// fwrite without taking the stream's lock each time (one thread writes).
std::size_t writeUnlocked(const void* bytes, std::size_t size, std::FILE* stream);
// Calls readLine with the echo of the terminal on standard input turned off (Enter still moves to
// the next line); the echo is back on afterwards, also when the process is interrupted. False,
// without calling readLine, when the echo cannot be turned off; else readLine's answer.
bool withoutEcho(const std::function<bool()>& readLine);

}  // namespace platform
