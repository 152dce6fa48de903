# What `cmake --install` puts where, and the packages cpack makes of it.
#
#   bin/tarVek, bin/tarvek-admin,         the programs
#   bin/tarvek-spool
#   share/man/man1/tarVek.1(.gz)          manual pages
#   share/man/man8/tarvek-admin.8(.gz)
#   share/man/man8/tarvek-spool.8(.gz)
#   share/tarvek/sql/*.sql                the tables of each database
#   share/tarvek/examples/                the example transfer (run_example.sh)
#   share/doc/tarvek/                     README.md and docs/
#   share/doc/tarvek/copyright            the copyright and license (Debian's format), and the
#   share/doc/tarvek/changelog.gz         changelog of the package
#   share/tarvek/examples/spool-main.conf the options of a spool, for /etc/tarvek/spool-NAME.conf
#   share/tarvek/prometheus/              the spool's alerting rules for Prometheus, with tests,
#                                         and a dashboard of its metrics
#   /lib/systemd/system/tarvek-spool*     Linux: the spool's systemd units, in
#                                         TARVEK_SYSTEMD_UNIT_DIR
#   /etc/tarvek/spool-main.conf           Linux package: the options of the spool "main", a
#                                         conffile
#
# The Debian package's maintainer scripts (packaging/debian/postinst, prerm, postrm) make the
# account tarvek, /etc/tarvek and /var/spool/tarvek, restart running spools on an upgrade, stop
# and disable them on removal, and remove the configuration and an empty spool on purge.
#
# The Windows build installs tarVek.exe, tarvek-admin.exe, tarvek-spool.exe and the spool's
# scheduled task (tarvek-spool-drain.xml) at the top, beside README.md, docs/ and sql/, which is
# what its zip holds.
include(GNUInstallDirs)

# The manual pages carry the version. They are made on every platform (the tests read them) but
# installed only where manual pages are read, compressed as Debian installs them where gzip is at
# hand (man reads either).
find_program(TARVEK_GZIP gzip)
set(TARVEK_MAN_PAGES "")
foreach(page tarVek.1 tarvek-admin.8 tarvek-spool.8)
  configure_file(${CMAKE_SOURCE_DIR}/man/${page}.in ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  set(installed ${CMAKE_BINARY_DIR}/man/${page})
  if(TARVEK_GZIP)
    add_custom_command(
      OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
      COMMAND ${TARVEK_GZIP} -9 -n -f -k ${CMAKE_BINARY_DIR}/man/${page}
      DEPENDS ${CMAKE_BINARY_DIR}/man/${page}
      VERBATIM)
    set(installed ${CMAKE_BINARY_DIR}/man/${page}.gz)
    list(APPEND TARVEK_MAN_PAGES ${installed})
  endif()
  if(NOT WIN32)
    install(FILES ${installed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endif()
endforeach()
add_custom_target(tarvek_man_pages ALL DEPENDS ${TARVEK_MAN_PAGES})

# The package's changelog, in Debian's format, compressed as Debian wants it (gzip -9n: no name and
# no time in the header, so the same source gives the same file). Its newest entry must name the
# project's version, which the package carries.
file(STRINGS packaging/debian/changelog TARVEK_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT WIN32 AND NOT TARVEK_CHANGELOG_TOP MATCHES "^tarvek \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the newest entry is not of version "
                      "${PROJECT_VERSION}; add one for it (\"${TARVEK_CHANGELOG_TOP}\")")
endif()
configure_file(packaging/debian/changelog ${CMAKE_BINARY_DIR}/packaging/changelog COPYONLY)
set(TARVEK_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog)
if(TARVEK_GZIP)
  add_custom_command(
    OUTPUT ${TARVEK_CHANGELOG}.gz
    COMMAND ${TARVEK_GZIP} -9 -n -f -k ${TARVEK_CHANGELOG}
    DEPENDS ${TARVEK_CHANGELOG}
    VERBATIM)
  set(TARVEK_CHANGELOG ${TARVEK_CHANGELOG}.gz)
  add_custom_target(tarvek_changelog ALL DEPENDS ${TARVEK_CHANGELOG})
endif()

# Where the spool's systemd units go: where this system's systemd says a package's units belong
# (pkg-config's systemdsystemunitdir, /lib/systemd/system on Debian 12), else /lib/systemd/system.
# They name /usr/bin/tarvek-spool, the package's program; an installation into another prefix that
# wants no units sets it to an empty value.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(unit_dir /lib/systemd/system)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_get_variable(systemd_unit_dir systemd systemdsystemunitdir)
    if(systemd_unit_dir)
      set(unit_dir ${systemd_unit_dir})
    endif()
  endif()
  set(TARVEK_SYSTEMD_UNIT_DIR ${unit_dir} CACHE PATH "where the spool's systemd units go")
endif()

file(GLOB TARVEK_SQL_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sql/*.sql)
if(WIN32)
  install(TARGETS tarVek tarvek-admin tarvek-spool RUNTIME DESTINATION .)
  # The scheduled task that drains a spool every minute (docs/windows.md, "The spool").
  install(FILES packaging/windows/tarvek-spool-drain.xml DESTINATION .)
  install(FILES ${TARVEK_SQL_FILES} DESTINATION sql)
  install(FILES README.md DESTINATION .)
  install(DIRECTORY docs DESTINATION .)
else()
  install(TARGETS tarVek tarvek-admin tarvek-spool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${TARVEK_SQL_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/tarvek/sql)
  install(FILES examples/bookings.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/tarvek/examples)
  install(PROGRAMS examples/run_example.sh DESTINATION ${CMAKE_INSTALL_DATADIR}/tarvek/examples)
  # Debian keeps a package's documents under the package's own name.
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarvek)
  install(DIRECTORY docs DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarvek)
  install(FILES packaging/debian/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarvek)
  install(FILES ${TARVEK_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarvek)
  install(FILES packaging/systemd/spool-main.conf
          DESTINATION ${CMAKE_INSTALL_DATADIR}/tarvek/examples)
  # The spool's alerting rules for Prometheus, their tests (promtool test rules), and a dashboard
  # of its metrics.
  install(FILES packaging/prometheus/tarvek-spool-alerts.yml
                packaging/prometheus/tarvek-spool-alerts.test.yml
                packaging/prometheus/tarvek-spool-dashboard.json
          DESTINATION ${CMAKE_INSTALL_DATADIR}/tarvek/prometheus)
  # The options of the spool "main" in /etc/tarvek, the package's conffile. `cmake --install`
  # writes it there only when there is none, so that a site's own is never replaced (file(INSTALL)
  # puts DESTDIR before the absolute path itself).
  install(
    CODE "set(conffile \"\$ENV{DESTDIR}/etc/tarvek/spool-main.conf\")
    if(NOT EXISTS \"\${conffile}\")
      file(INSTALL \"${CMAKE_SOURCE_DIR}/packaging/systemd/spool-main.conf\"
           DESTINATION /etc/tarvek)
    endif()")
  if(TARVEK_SYSTEMD_UNIT_DIR)
    install(FILES packaging/systemd/tarvek-spool@.service packaging/systemd/tarvek-spool-drain@.path
                  packaging/systemd/tarvek-spool-drain@.service
            DESTINATION ${TARVEK_SYSTEMD_UNIT_DIR})
  endif()
endif()

# cpack -G DEB: a Debian package whose dependencies dpkg-shlibdeps finds from the programs' shared
# libraries (libsqlite3-0, libpq5, the C and C++ runtimes).
set(CPACK_PACKAGE_NAME tarvek)
set(CPACK_PACKAGE_VENDOR "tarVek")
# lintian wants a maintainer's address with a real domain: example.org until a site names its own.
set(CPACK_PACKAGE_CONTACT "tarVek developers <tarvek@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "transfers time bookings from a booking file into the time-management database")
# Lines of at most 79 characters, which the control file indents by one.
set(CPACK_PACKAGE_DESCRIPTION
    "tarVek reads a fixed-width file of time bookings, sorts it and stores each new
booking in the booking table of its schema, one commit per booking, listing
every employee-day to recalculate. It works with an embedded SQLite database,
PostgreSQL (libpq) and Oracle (the Oracle client library, loaded at run time
when installed). tarvek-admin writes and checks the settings file, creates the
embedded database's files and tries a booking file in a dry run. tarvek-spool
transfers each booking file that arrives in a spool folder, under systemd.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The example seeds its database with Python's sqlite3 module.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS python3)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS postgresql-client)
# adduser makes the spool's account in postinst.
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(WIN32)
  # cpack -G ZIP: the Windows programs with the README, docs/ and the SQL files, in one folder.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-windows-x86_64")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
include(CPack)
