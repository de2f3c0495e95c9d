# Writes the version and compile date into OUTPUT (a header), run at every
# build by the build_info target. The file is rewritten only when the version
# changes (a new commit or tag, a tree that became dirty or clean), so an
# unchanged tree rebuilds nothing; the compile date is the time of that
# rewrite, or SOURCE_DATE_EPOCH when set.
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -DFALLBACK=v0.1.0 -P BuildInfo.cmake
execute_process(COMMAND git describe --tags --always --dirty
  WORKING_DIRECTORY ${SOURCE_DIR}
  OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT version)
  set(version "${FALLBACK}")
endif()
set(version_line "#define TARNWICK_VERSION \"${version}\"")

if(EXISTS "${OUTPUT}")
  file(STRINGS "${OUTPUT}" old REGEX "^#define TARNWICK_VERSION ")
  if(old STREQUAL version_line)
    return()
  endif()
endif()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(date "$ENV{SOURCE_DATE_EPOCH}")
else()
  string(TIMESTAMP date "%s" UTC)
endif()
file(WRITE "${OUTPUT}" "// Written by cmake/BuildInfo.cmake when the version changes.\n"
  "#pragma once\n${version_line}\n#define TARNWICK_COMPILE_DATE \"${date}\"\n")
