// Test helpers: running the built programs and making files in a temporary folder.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
  int exitStatus = -1;  // the process's exit status 0..255, or 128 + signal number
  std::string out;      // standard output, byte for byte
  std::string err;      // standard error
};

// Path of a program built at the top of the build folder ("tarVek", "tarvek-admin").
std::string builtProgram(const std::string& name);

// Runs program with args (args[0] is the first argument, not the program name), feeds input to its
// standard input, and collects its output. Optional extra environment entries "NAME=value".
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input = "",
                         const std::vector<std::string>& extraEnvironment = {});

// A fresh temporary folder, removed with everything in it when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path()/name
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes bytes to path (created or cut), or fails the calling test.
void writeFile(const std::string& path, const std::string& bytes);
// The bytes of path; "" when it cannot be read. fileExists tells the two apart.
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
