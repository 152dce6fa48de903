// What differs between POSIX systems and Windows, and nothing else, one header per subject: the
// system's errors (errors.h), open files and their locks (files.h), what a path names and the
// renames (paths.h), the console (terminal.h), the clock and the pause before each insert
// (clock.h), memory (memory.h), the process (process.h), libraries loaded at run time
// (libraries.h), the socket of a client library (sockets.h), and for the spool child processes
// (child_process.h), folders and their watches (folders.h) and the service manager (service.h).
// Each subject has one implementation per platform, chosen by the build: SUBJECT_posix.cpp and
// SUBJECT_windows.cpp; what both would write alike is written once, in SUBJECT_common.cpp. The
// helpers that a platform's siblings share are in internal_posix.h and internal_windows.h, which
// only those siblings include.
//
// A call of this layer that fails leaves the system's error for lastSystemError() (errors.h).
// This header brings every subject, for the callers outside this layer.
#pragma once

#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/libraries.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/service.h"
#include "platform/sockets.h"
#include "platform/terminal.h"

// Checks the arguments of a function that takes a printf format (its parameter number format, the
// arguments from first): as GNU's printf, which MinGW-w64 supplies on Windows.
#if defined(__MINGW32__)
#define PLATFORM_PRINTF_FORMAT(formatIndex, firstArgument) \
  __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#else
#define PLATFORM_PRINTF_FORMAT(formatIndex, firstArgument) \
  __attribute__((format(printf, formatIndex, firstArgument)))
#endif
