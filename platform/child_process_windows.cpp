// Child processes on Windows: CreateProcess.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "platform/internal_windows.h"
#include "platform/last_error.h"
#include "platform/paths.h"

namespace platform {

namespace {

// One argument as the C runtime's parser reads it back (CommandLineToArgvW's rules): quoted when
// it is empty or holds a blank or a quote; inside quotes, a quote is escaped with a backslash, and
// the backslashes just before a quote or the closing quote are doubled. Other backslashes stand
// for themselves.
std::string quotedArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    return argument;
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');
  quoted += '"';
  return quoted;
}

// The name of an environment entry NAME=VALUE; the hidden entries of the current folder of each
// drive ("=C:=C:\\...") have a name that starts with '='.
std::string entryName(const std::string& entry) {
  std::size_t equals = entry.find('=', 1);
  return entry.substr(0, equals == std::string::npos ? entry.size() : equals);
}

// Windows compares environment names without regard to case, as if in capitals (of ASCII; the
// names that matter are ASCII).
int compareNames(const std::string& one, const std::string& other) {
  for (std::size_t i = 0; i < one.size() && i < other.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(one[i]);
    unsigned char b = static_cast<unsigned char>(other[i]);
    if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 'a' + 'A');
    if (a != b) return a < b ? -1 : 1;
  }
  return one.size() == other.size() ? 0 : one.size() < other.size() ? -1 : 1;
}

// This process's environment with extra's entries added or put in place of those of the same
// name, sorted by name as Windows keeps a block: each entry ends with a zero byte, the block
// with one more.
std::string environmentBlock(const std::vector<std::string>& extra) {
  std::vector<std::string> entries;
  if (char* strings = GetEnvironmentStringsA()) {
    for (const char* entry = strings; *entry != '\0'; entry += std::strlen(entry) + 1) {
      entries.emplace_back(entry);
    }
    FreeEnvironmentStringsA(strings);
  }
  for (const std::string& added : extra) {
    const std::string name = entryName(added);
    std::erase_if(entries, [&](const std::string& entry) {
      return compareNames(entryName(entry), name) == 0;
    });
    entries.push_back(added);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
    return compareNames(entryName(a), entryName(b)) < 0;
  });
  std::string block;
  for (const std::string& entry : entries) block.append(entry).push_back('\0');
  block.push_back('\0');
  if (entries.empty()) block.push_back('\0');
  return block;
}

std::string failureText(const std::string& what) {
  int error = lastSystemError();
  return what + ": " + systemErrorText(error);
}

// The child's standard streams: handles that the child inherits, closed here once it has them.
class ChildStreams {
 public:
  ChildStreams() = default;
  ~ChildStreams() {
    if (input_ != INVALID_HANDLE_VALUE) CloseHandle(input_);
    if (output_ != INVALID_HANDLE_VALUE) CloseHandle(output_);
    if (error_ != INVALID_HANDLE_VALUE && error_ != output_) CloseHandle(error_);
  }
  ChildStreams(const ChildStreams&) = delete;
  ChildStreams& operator=(const ChildStreams&) = delete;

  bool open(const std::string& outPath, const std::string& errPath, std::string* reason) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    input_ = CreateFileA("NUL", GENERIC_READ, kShareAll, &inherited, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (input_ == INVALID_HANDLE_VALUE) return (*reason = failureText("NUL")), false;
    output_ = CreateFileA(outPath.c_str(), GENERIC_WRITE, kShareAll, &inherited, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output_ == INVALID_HANDLE_VALUE) return (*reason = failureText(outPath)), false;
    // One file for both: one handle, so that their writes follow each other instead of
    // overwriting.
    if (errPath == outPath) {
      error_ = output_;
      return true;
    }
    error_ = CreateFileA(errPath.c_str(), GENERIC_WRITE, kShareAll, &inherited, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (error_ == INVALID_HANDLE_VALUE) return (*reason = failureText(errPath)), false;
    return true;
  }

  HANDLE input() const { return input_; }
  HANDLE output() const { return output_; }
  HANDLE error() const { return error_; }
  // The handles the child inherits, each once.
  std::vector<HANDLE> handles() const {
    std::vector<HANDLE> list = {input_, output_};
    if (error_ != output_) list.push_back(error_);
    return list;
  }

 private:
  HANDLE input_ = INVALID_HANDLE_VALUE;
  HANDLE output_ = INVALID_HANDLE_VALUE;
  HANDLE error_ = INVALID_HANDLE_VALUE;
};

// The list of handles that CreateProcess lets the child inherit, so that it gets its three
// streams and none of the other inheritable handles that this process may hold.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size / sizeof(std::uint64_t) + 1);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    initialized_ = true;
    made_ = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                      handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  ~InheritedHandles() {
    if (initialized_) DeleteProcThreadAttributeList(list());
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  // nullptr where the list could not be made: the child then inherits every inheritable handle.
  LPPROC_THREAD_ATTRIBUTE_LIST attributes() { return made_ ? list() : nullptr; }

 private:
  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }
  std::vector<HANDLE> handles_;
  std::vector<std::uint64_t> storage_;
  bool initialized_ = false;
  bool made_ = false;
};

}  // namespace

bool startChild(const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& extraEnvironment, const std::string& outPath,
                const std::string& errPath, ChildProcess* child, std::string* reason) {
  // The program as named, or with .exe added (a name written for both platforms has none).
  std::string file = program;
  if (!isRegularFile(file.c_str()) && isRegularFile((program + ".exe").c_str())) file += ".exe";
  ChildStreams streams;
  if (!streams.open(outPath, errPath, reason)) return false;
  // The program's own name is read back up to its closing quote, without escapes: a path holds
  // no quote.
  std::string commandLine = "\"" + file + "\"";
  for (const std::string& argument : arguments) commandLine += " " + quotedArgument(argument);
  std::string environment = environmentBlock(extraEnvironment);

  InheritedHandles inherited(streams.handles());
  STARTUPINFOEXA startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = streams.input();
  startup.StartupInfo.hStdOutput = streams.output();
  startup.StartupInfo.hStdError = streams.error();
  startup.lpAttributeList = inherited.attributes();
  // Its own process group, whose Ctrl+Break askChildToStop sends; Ctrl+C of the console reaches
  // this process alone, which passes a stop on as it sees fit.
  DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED;
  if (startup.lpAttributeList != nullptr) flags |= EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(file.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                      environment.data(), nullptr, &startup.StartupInfo, &process)) {
    *reason = failureText(file);
    return false;
  }
  // The child's stop event, made before it runs so that a request it cannot yet watch for is
  // kept; a copy of the handle in the child keeps the event as long as the child lives.
  if (HANDLE stop =
          CreateEventA(nullptr, TRUE, FALSE, stopEventName(process.dwProcessId).c_str())) {
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), stop, process.hProcess, &copy, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    CloseHandle(stop);
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  child->id = process.dwProcessId;
  child->handle = process.hProcess;
  return true;
}

bool waitChild(ChildProcess& child, int timeoutMilliseconds, int* exitStatus) {
  if (child.handle == nullptr) return false;
  DWORD timeout = timeoutMilliseconds < 0 ? INFINITE : static_cast<DWORD>(timeoutMilliseconds);
  if (WaitForSingleObject(child.handle, timeout) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  GetExitCodeProcess(child.handle, &code);
  CloseHandle(child.handle);
  child.handle = nullptr;
  // The low byte, as a POSIX parent sees an exit status: exit(-1) gives 255.
  *exitStatus = static_cast<int>(code & 0xff);
  return true;
}

void askChildToStop(const ChildProcess& child) {
  const DWORD group = static_cast<DWORD>(child.id);
  // Ctrl+Break to the child's process group (its own: CREATE_NEW_PROCESS_GROUP), where the two
  // share a console. Its stop event in any case: a process without a console has no Ctrl+Break to
  // send, and Wine sends none to another process.
  GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, group);
  if (HANDLE stop = OpenEventA(EVENT_MODIFY_STATE, FALSE, stopEventName(group).c_str())) {
    SetEvent(stop);
    CloseHandle(stop);
  }
}

}  // namespace platform
