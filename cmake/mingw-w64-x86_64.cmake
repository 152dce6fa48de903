# Cross-compiles the Windows programs (64-bit) with MinGW-w64 from Debian's packages
# g++-mingw-w64-x86-64-posix and mingw-w64-tools:
#
#   cmake -S . -B build-windows --toolchain cmake/mingw-w64-x86_64.cmake
#
# The tests run through Wine (Debian's wine64) when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARVEK_MINGW_PREFIX x86_64-w64-mingw32)
# The posix flavour of the compiler: std::thread and std::mutex need its thread library.
set(CMAKE_C_COMPILER ${TARVEK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARVEK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TARVEK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TARVEK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes and the thread library are linked into every program and library, so
# that tarVek.exe and tarvek-admin.exe run on a Windows machine with nothing beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# ctest runs the test programs through Wine. WINEPREFIX from the environment chooses its
# configuration folder (~/.wine when unset); WINEDEBUG=-all keeps Wine's own notes out of the
# programs' standard error, which the tests compare.
find_program(TARVEK_WINE NAMES wine wine64)
if(TARVEK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all ${TARVEK_WINE})
endif()
