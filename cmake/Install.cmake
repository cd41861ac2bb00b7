# What `cmake --install` puts where: the two programs, their manual pages
# and bash completions, and the documents. Tests, benchmarks and fuzzers
# install nothing.
#
# Components: `programs` holds all of it but the licence text, which is in
# `license`; the Debian package carries its own copyright file in place of
# that one (cmake/Package.cmake).
include(GNUInstallDirs)

install(TARGETS bookwatch-tui bookwatch-sim
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)

if(BOOKWATCH_MANPAGES)
  install(FILES ${BOOKWATCH_MANPAGE_bookwatch-tui}.gz ${BOOKWATCH_MANPAGE_bookwatch-sim}.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
endif()

# bash-completion loads a command's file by the command's name, on its first
# completion.
install(FILES completions/bookwatch-tui completions/bookwatch-sim
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT programs)

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)
