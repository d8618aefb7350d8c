# Builds a manual page for installing: the page as written, with the
# version in its title line set to the project's, then compressed.
#   cmake -DSOURCE=doc/x.1 -DPAGE=build/man/x.1 -DVERSION=1.2.3 -DGZIP=gzip -P man_page.cmake
file(READ ${SOURCE} text)
string(REGEX REPLACE "^(\\.TH [^\n]*\"tarnwick )[^\"]*\"" "\\1${VERSION}\"" text "${text}")
file(WRITE ${PAGE} "${text}")
execute_process(COMMAND ${GZIP} -9nf ${PAGE} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot compress ${PAGE}")
endif()
