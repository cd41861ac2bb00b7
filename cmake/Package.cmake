# The Debian package, made by CPack (scripts/package.sh builds and checks
# it): bookwatch-tui_<version>_<arch>.deb, with both programs, their manual
# pages and bash completions, the README, and the copyright file and
# changelog that Debian wants in /usr/share/doc/bookwatch-tui.

set(BOOKWATCH_PACKAGE_MAINTAINER "The bookwatch-tui developers <bookwatch-tui@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

# The package's changelog, newest entry first, in Debian's format. A package
# whose version has no Debian revision is a native one, and its changelog is
# this file (changelog.gz), not changelog.Debian.gz.
set(BOOKWATCH_PACKAGE_CHANGELOG [=[
bookwatch-tui (0.1.0) unstable; urgency=medium

  * First release: the Level II viewer with recording and replay of
    sessions, and the market simulator bookwatch-sim.

 -- @BOOKWATCH_PACKAGE_MAINTAINER@  Thu, 17 Dec 2026 12:00:00 +0000
]=])

string(REGEX MATCH "^bookwatch-tui \\(([^)]*)\\)" _ "${BOOKWATCH_PACKAGE_CHANGELOG}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(WARNING "The package changelog's newest entry is ${CMAKE_MATCH_1}, the project "
                  "${PROJECT_VERSION}: add an entry in cmake/Package.cmake")
endif()

# Both files are made here, in the build folder, and installed only into
# the package (component `debian`, which a plain `cmake --install` leaves
# out).
set(debian_docs ${PROJECT_BINARY_DIR}/debian)
string(CONFIGURE "${BOOKWATCH_PACKAGE_CHANGELOG}" changelog @ONLY)
file(CONFIGURE OUTPUT ${debian_docs}/changelog CONTENT "${changelog}")
find_program(BOOKWATCH_GZIP gzip REQUIRED)
execute_process(COMMAND ${BOOKWATCH_GZIP} -9 -n -c ${debian_docs}/changelog
                OUTPUT_FILE ${debian_docs}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)

# copyright, in Debian's machine-readable format, from LICENSE: its holder,
# and its text after the copyright line with every line indented one space
# and an empty one written " ." (MIT's text is called Expat there).
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*)$")
  message(FATAL_ERROR "LICENSE: no copyright line followed by the licence text")
endif()
set(license_holder ${CMAKE_MATCH_1})
string(STRIP "${CMAKE_MATCH_2}" license_text)
string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " license_text "${license_text}")
file(CONFIGURE OUTPUT ${debian_docs}/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${license_holder}
License: Expat
 ${license_text}
")

install(FILES ${debian_docs}/copyright ${debian_docs}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The bookwatch-tui developers")
set(CPACK_PACKAGE_CONTACT ${BOOKWATCH_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Level II market depth viewer for the terminal")
set(CPACK_PACKAGE_DESCRIPTION
"bookwatch-tui shows the order book of one stock live, full screen in a text
terminal: the bid and ask ladder merged by price, with size bars and a row
for each venue, the spread, book pressure and its z-score, order-flow delta,
ticks, volume and VWAP, Limit Up-Limit Down bands, time and sales and a
braille price chart. It reads the L2 relay and LULD WebSocket endpoints of a
market-data service, and can record a session to a file and replay it.

bookwatch-sim serves those two endpoints on loopback with a made-up moving
market or a recorded session, for demonstrations and tests.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${BOOKWATCH_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps reads the programs' libraries and writes Depends.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# One package of the components it wants: not `license`, whose text is in
# copyright.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL programs debian)
include(CPack)
