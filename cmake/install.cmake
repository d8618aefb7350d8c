# What `cmake --install` puts where, for a build of any set of targets.
#
# A build made for one program only (scripts/demo builds tarnwick and
# tarnwick-view) installs what it built and names what it left out, rather
# than stopping half-way on the first program it cannot find. Before a single
# file is copied, the install checks that there is something to install and
# that every destination directory can be made and written, so that a
# failure leaves nothing behind.
#
# On POSIX hosts the programs go to bin/ with their manual pages, gzipped as
# Debian wants them (gzip -9n: no name, no time stamp, so the same page gives
# the same bytes), and the licence to share/doc/tarnwick/copyright. On Windows
# everything lies flat in one folder, as the zip holds it.

include(GNUInstallDirs)

# Writes a generated file only when its text changes, so that configuring
# again rebuilds nothing that depends on it.
function(tarnwick_write_if_changed path text)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${path} "${text}")
endfunction()

# Who answers for the packages (the Debian changelog and control file).
set(TARNWICK_MAINTAINER "the tarnwick developers <tarnwick@example.org>" CACHE STRING
  "Maintainer named in the packages: NAME <ADDRESS>")

set(TARNWICK_INSTALLED_PROGRAMS tarnwick)
if(NOT WIN32)
  list(APPEND TARNWICK_INSTALLED_PROGRAMS tarnwick-import tarnwick-view)
endif()
foreach(program IN ITEMS tarnwick-import tarnwick-view)
  if(TARGET ${program} AND NOT program IN_LIST TARNWICK_INSTALLED_PROGRAMS)
    list(APPEND TARNWICK_INSTALLED_PROGRAMS ${program})
  endif()
endforeach()

if(WIN32)
  set(TARNWICK_BIN_DESTINATION .)
  set(TARNWICK_DOC_DESTINATION .)
else()
  set(TARNWICK_BIN_DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(TARNWICK_MAN_DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(TARNWICK_DOC_DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarnwick)
endif()

# The manual pages, built with the program they describe so that a build of
# one target has its page ready to install beside it.
if(NOT WIN32)
  find_program(TARNWICK_GZIP gzip REQUIRED)
  foreach(program IN LISTS TARNWICK_INSTALLED_PROGRAMS)
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}/doc/${program}.1 -DPAGE=${page}
        -DVERSION=${PROJECT_VERSION} -DGZIP=${TARNWICK_GZIP} -P ${CMAKE_SOURCE_DIR}/cmake/man_page.cmake
      DEPENDS ${CMAKE_SOURCE_DIR}/doc/${program}.1 ${CMAKE_SOURCE_DIR}/cmake/man_page.cmake
      COMMENT "Compressing the manual page of ${program}"
      VERBATIM)
    add_custom_target(${program}-man DEPENDS ${page}.gz)
    add_dependencies(${program} ${program}-man)
  endforeach()

  # Debian's copyright file: the licence in its machine-readable form.
  file(READ ${CMAKE_SOURCE_DIR}/LICENSE TARNWICK_LICENSE_TEXT)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${TARNWICK_LICENSE_TEXT}")
  set(TARNWICK_COPYRIGHT_HOLDERS "${CMAKE_MATCH_1}")
  # The licence's body: what follows its copyright line, one space before
  # each line and " ." for each empty one.
  string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" TARNWICK_LICENSE_BODY
    "${TARNWICK_LICENSE_TEXT}")
  string(STRIP "${TARNWICK_LICENSE_BODY}" TARNWICK_LICENSE_BODY)
  string(REPLACE "\n\n" "\n.\n" TARNWICK_LICENSE_BODY "${TARNWICK_LICENSE_BODY}")
  string(REPLACE "\n" "\n " TARNWICK_LICENSE_BODY "${TARNWICK_LICENSE_BODY}")
  tarnwick_write_if_changed(${CMAKE_BINARY_DIR}/doc/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tarnwick

Files: *
Copyright: ${TARNWICK_COPYRIGHT_HOLDERS}
License: Expat
 ${TARNWICK_LICENSE_BODY}
")

  # The package's changelog, in the form Debian's tools read, dated by the
  # file that sets the version so that configuring again changes nothing.
  file(TIMESTAMP ${CMAKE_SOURCE_DIR}/CMakeLists.txt TARNWICK_CHANGELOG_DATE
    "%a, %d %b %Y %H:%M:%S +0000" UTC)
  tarnwick_write_if_changed(${CMAKE_BINARY_DIR}/doc/changelog
"tarnwick (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}: tarnwick, tarnwick-import and tarnwick-view.

 -- ${TARNWICK_MAINTAINER}  ${TARNWICK_CHANGELOG_DATE}
")
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
    COMMAND ${TARNWICK_GZIP} -9nkf ${CMAKE_BINARY_DIR}/doc/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog
    VERBATIM)
  add_custom_target(tarnwick-changelog DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
  add_dependencies(tarnwick tarnwick-changelog)
endif()

# Runs before any file is copied: the programs that were built, the ones that
# were not, and whether each destination can be written.
set(TARNWICK_PRESENT_CHECKS "")
foreach(program IN LISTS TARNWICK_INSTALLED_PROGRAMS)
  string(APPEND TARNWICK_PRESENT_CHECKS "
  if(EXISTS \"$<TARGET_FILE:${program}>\")
    list(APPEND tarnwick_built ${program})
  else()
    list(APPEND tarnwick_not_built ${program})
  endif()")
endforeach()
set(TARNWICK_DESTINATIONS ${TARNWICK_BIN_DESTINATION} ${TARNWICK_DOC_DESTINATION})
if(NOT WIN32)
  list(APPEND TARNWICK_DESTINATIONS ${TARNWICK_MAN_DESTINATION})
endif()
install(CODE "
  set(tarnwick_built)
  set(tarnwick_not_built)
  ${TARNWICK_PRESENT_CHECKS}
  if(NOT tarnwick_built)
    message(FATAL_ERROR \"Nothing to install: no program has been built in ${CMAKE_BINARY_DIR}. \"
      \"Build them first: cmake --build ${CMAKE_BINARY_DIR}\")
  endif()
  foreach(relative IN ITEMS ${TARNWICK_DESTINATIONS})
    if(IS_ABSOLUTE \"\${relative}\")
      set(dir \"\$ENV{DESTDIR}\${relative}\")
    else()
      set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${relative}\")
    endif()
    # The nearest directory that exists must be one the install can write.
    set(probe \"\${dir}\")
    while(NOT EXISTS \"\${probe}\")
      get_filename_component(parent \"\${probe}\" DIRECTORY)
      if(parent STREQUAL probe)
        break()
      endif()
      set(probe \"\${parent}\")
    endwhile()
    set(writable FALSE)
    if(IS_DIRECTORY \"\${probe}\")
      execute_process(COMMAND test -w \"\${probe}\" RESULT_VARIABLE not_writable)
      if(not_writable EQUAL 0)
        set(writable TRUE)
      endif()
    endif()
    if(NOT writable)
      message(FATAL_ERROR \"Cannot install into \${dir}: \${probe} is not a directory \"
        \"that can be written. Nothing was installed.\")
    endif()
  endforeach()
  if(tarnwick_not_built)
    list(JOIN tarnwick_not_built \", \" names)
    message(WARNING \"Left out, because this build has not made them: \${names}. \"
      \"Build everything with cmake --build ${CMAKE_BINARY_DIR}, then install again.\")
  endif()
")

foreach(program IN LISTS TARNWICK_INSTALLED_PROGRAMS)
  install(TARGETS ${program} RUNTIME DESTINATION ${TARNWICK_BIN_DESTINATION} OPTIONAL)
  if(NOT WIN32)
    # The page goes only with its program.
    install(CODE "
      if(EXISTS \"$<TARGET_FILE:${program}>\")
        file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${TARNWICK_MAN_DESTINATION}\"
          TYPE FILE FILES \"${CMAKE_BINARY_DIR}/man/${program}.1.gz\")
      endif()
    ")
  endif()
endforeach()

if(WIN32)
  # The texts with CR LF line ends, which every Windows editor shows.
  foreach(text IN ITEMS README.md:README.txt LICENSE:LICENSE.txt doc/WINDOWS.txt:WINDOWS.txt)
    string(REPLACE ":" ";" pair ${text})
    list(GET pair 0 from)
    list(GET pair 1 to)
    file(READ ${CMAKE_SOURCE_DIR}/${from} body)
    string(REPLACE "\r\n" "\n" body "${body}")
    string(REPLACE "\n" "\r\n" body "${body}")
    tarnwick_write_if_changed(${CMAKE_BINARY_DIR}/doc/${to} "${body}")
    install(FILES ${CMAKE_BINARY_DIR}/doc/${to} DESTINATION .)
  endforeach()
  # The pages of doc/ that README.txt links to, in a doc folder beside it,
  # so that every link of the zip's README leads somewhere.
  file(READ ${CMAKE_SOURCE_DIR}/README.md readme)
  string(REGEX MATCHALL "\\(doc/[A-Za-z0-9_.-]+\\.md\\)" links "${readme}")
  list(REMOVE_DUPLICATES links)
  foreach(link IN LISTS links)
    string(REGEX REPLACE "[()]" "" from "${link}")
    file(READ ${CMAKE_SOURCE_DIR}/${from} body)
    string(REPLACE "\r\n" "\n" body "${body}")
    string(REPLACE "\n" "\r\n" body "${body}")
    tarnwick_write_if_changed(${CMAKE_BINARY_DIR}/zipdoc/${from} "${body}")
    install(FILES ${CMAKE_BINARY_DIR}/zipdoc/${from} DESTINATION doc)
  endforeach()
else()
  install(FILES ${CMAKE_BINARY_DIR}/doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
    DESTINATION ${TARNWICK_DOC_DESTINATION})
endif()
