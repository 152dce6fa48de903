# SQLite for a build that cannot use the system's libsqlite3 (the Windows build): the single-file
# sqlite3.c, generated with SQLite's own `make sqlite3.c` from Debian's source package of SQLite
# and compiled with the build's compiler. Defines the target SQLite::SQLite3.
#
# The source package comes from the Debian archive that the machine uses (`apt-get source
# sqlite3`, which needs a deb-src entry, dpkg-dev, and tcl for the generation). To use a source
# tree unpacked before, give its folder as TARVEK_SQLITE_DEBIAN_SOURCE. The result is kept in
# the build folder, so this runs once per build folder.
set(TARVEK_SQLITE_DEBIAN_SOURCE "" CACHE PATH
    "An unpacked Debian source package of SQLite (empty: fetched with apt-get source sqlite3)")

set(tarvek_sqlite_dir ${CMAKE_BINARY_DIR}/sqlite-amalgamation)
if(NOT EXISTS ${tarvek_sqlite_dir}/sqlite3.c OR NOT EXISTS ${tarvek_sqlite_dir}/sqlite3.h)
  set(tarvek_sqlite_work ${CMAKE_BINARY_DIR}/sqlite-debian)
  file(REMOVE_RECURSE ${tarvek_sqlite_work})
  file(MAKE_DIRECTORY ${tarvek_sqlite_work}/build)
  set(source ${TARVEK_SQLITE_DEBIAN_SOURCE})
  if(NOT source)
    message(STATUS "Fetching Debian's source package of SQLite (apt-get source sqlite3)")
    execute_process(COMMAND apt-get source sqlite3
                    WORKING_DIRECTORY ${tarvek_sqlite_work}
                    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
    file(GLOB source LIST_DIRECTORIES true ${tarvek_sqlite_work}/sqlite3-*)
    list(FILTER source INCLUDE REGEX "/sqlite3-[0-9][^/]*$")
    if(NOT result EQUAL 0 OR NOT source)
      message(FATAL_ERROR
        "apt-get source sqlite3 failed (it needs a deb-src entry for the Debian archive in "
        "/etc/apt/sources.list.d/, then apt-get update, and the package dpkg-dev):\n${errors}")
    endif()
  endif()
  find_program(TARVEK_HOST_CC NAMES cc gcc clang REQUIRED)
  message(STATUS "Generating sqlite3.c from ${source}")
  execute_process(COMMAND env CC=${TARVEK_HOST_CC} ${source}/configure --disable-tcl
                  WORKING_DIRECTORY ${tarvek_sqlite_work}/build
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  if(result EQUAL 0)
    execute_process(COMMAND make sqlite3.c
                    WORKING_DIRECTORY ${tarvek_sqlite_work}/build
                    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  endif()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "make sqlite3.c failed in ${tarvek_sqlite_work}/build (it needs tcl):\n"
                        "${errors}")
  endif()
  file(MAKE_DIRECTORY ${tarvek_sqlite_dir})
  file(COPY ${tarvek_sqlite_work}/build/sqlite3.c ${tarvek_sqlite_work}/build/sqlite3.h
       DESTINATION ${tarvek_sqlite_dir})
  file(REMOVE_RECURSE ${tarvek_sqlite_work})
endif()

enable_language(C)
add_library(tarvek_sqlite3 STATIC ${tarvek_sqlite_dir}/sqlite3.c)
target_include_directories(tarvek_sqlite3 SYSTEM PUBLIC ${tarvek_sqlite_dir})
# The options of Debian's own libsqlite3 that change what a database or a statement does.
target_compile_definitions(tarvek_sqlite3 PRIVATE
  SQLITE_THREADSAFE=1 SQLITE_SECURE_DELETE SQLITE_USE_URI=1 SQLITE_MAX_SCHEMA_RETRY=25
  SQLITE_LIKE_DOESNT_MATCH_BLOBS SQLITE_MAX_VARIABLE_NUMBER=250000 SQLITE_OMIT_LOAD_EXTENSION)
# SQLite's code is not ours to keep free of warnings.
target_compile_options(tarvek_sqlite3 PRIVATE -w)
set_target_properties(tarvek_sqlite3 PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
add_library(SQLite::SQLite3 ALIAS tarvek_sqlite3)
