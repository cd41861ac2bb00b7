# The manual pages bookwatch-tui(1) and bookwatch-sim(1). help2man writes
# each from its program's own --help and --version, so the options on the
# page are the ones the program takes, and adds the sections written by hand
# in man/<program>.h2m. Each page is built next to its program, plain (for
# `man -l`) and gzipped (what is installed), whenever the program is.
#
# Sets BOOKWATCH_MANPAGES (whether the pages are built) and, for each
# program, BOOKWATCH_MANPAGE_<program>: the plain page's path.

set(BOOKWATCH_MANPAGES OFF)
find_program(BOOKWATCH_HELP2MAN help2man)
find_program(BOOKWATCH_GZIP gzip)
if(CMAKE_CROSSCOMPILING)
  message(STATUS "Manual pages: not built when cross-compiling (help2man runs the programs)")
  return()
endif()
foreach(tool help2man gzip)
  string(TOUPPER ${tool} name)
  if(NOT BOOKWATCH_${name})
    message(WARNING
      "${tool} not found: the manual pages are neither built nor installed. Install the "
      "Debian package ${tool} (scripts/install-deps.sh does) and configure again.")
    return()
  endif()
endforeach()
set(BOOKWATCH_MANPAGES ON)

# bookwatch_manpage(program "what it is, for the NAME line")
function(bookwatch_manpage program summary)
  get_target_property(dir ${program} BINARY_DIR)
  set(page ${dir}/${program}.1)
  set(include ${PROJECT_SOURCE_DIR}/man/${program}.h2m)
  # help2man runs the program in the C locale unless told otherwise, and
  # would then write the UTF-8 of --help as question marks. No "info"
  # paragraph: there is no Texinfo manual.
  add_custom_command(
    OUTPUT ${page} ${page}.gz
    COMMAND ${BOOKWATCH_HELP2MAN} --locale=C.UTF-8 --no-info --section=1 --name=${summary}
            --include=${include} --output=${page} $<TARGET_FILE:${program}>
    # -n: no name or time stamp in the header, so the bytes repeat.
    COMMAND ${BOOKWATCH_GZIP} -9 -n -f -k ${page}
    DEPENDS ${program} ${include}
    COMMENT "Writing the manual page ${program}(1)"
    VERBATIM)
  add_custom_target(${program}_manpage ALL DEPENDS ${page} ${page}.gz)
  set(BOOKWATCH_MANPAGE_${program} ${page} PARENT_SCOPE)
endfunction()

bookwatch_manpage(bookwatch-tui "Level II market depth viewer for the terminal")
bookwatch_manpage(bookwatch-sim "market simulator for bookwatch-tui")
