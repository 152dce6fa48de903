# Writes the version header of the build: the project's version and, when the sources are a git
# checkout, what `git describe` says about the commit they were built from. Run at every build
# (cmake -P) so that a new commit shows without configuring again; the header is rewritten only when
# its text changes, so an unchanged checkout rebuilds nothing.
#
# Input: SOURCE_DIR, OUTPUT, VERSION.
set(describe "")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" describe --tags --always --dirty
    OUTPUT_VARIABLE describe
    ERROR_QUIET
    RESULT_VARIABLE result
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    set(describe "")
  endif()
endif()
set(text "// Written by cmake/describe_version.cmake at build time.\n")
string(APPEND text "#define TARVEK_VERSION \"${VERSION}\"\n")
string(APPEND text "#define TARVEK_GIT_DESCRIBE \"${describe}\"\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
