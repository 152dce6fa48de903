// The helpers of tests/support/process.h that differ on Windows.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "gtest/gtest.h"
#include "tests/support/process.h"

TempDir::TempDir() {
  // A new folder under a random name; create_directory tells whether it was there before.
  std::random_device seed;
  std::mt19937_64 random(seed());
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path folder = temp / ("tarvek-test-" + std::to_string(random() % 1000000000));
    std::error_code error;
    if (std::filesystem::create_directory(folder, error)) {
      path_ = folder.string();
      return;
    }
  }
  ADD_FAILURE() << "cannot create a folder in " << temp.string();
}

void setEnvironment(const char* name, const char* value) { _putenv_s(name, value); }

void unsetEnvironment(const char* name) { _putenv_s(name, ""); }

void endThisProcessAbruptly() { TerminateProcess(GetCurrentProcess(), 137); }
