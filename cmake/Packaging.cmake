# Installation and packages: the program, its manual page, the completion
# scripts (made by the built program itself, so they can never drift from
# `tarnwick gen`), the job-file schema, the README and the examples.
#
#   cmake --install <build> --prefix <dir>
#   cd <build> && cpack          # .tar.gz and .deb here, .zip in a Windows build
include(GNUInstallDirs)

if(WIN32)
  # A zip people unpack anywhere: everything side by side with the exe.
  set(TW_BIN_DIR .)
  set(TW_DATA_DIR .)
  set(TW_DOC_DIR .)
else()
  set(TW_BIN_DIR ${CMAKE_INSTALL_BINDIR})
  set(TW_DATA_DIR ${CMAKE_INSTALL_DATADIR}/tarnwick)
  set(TW_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
endif()

install(TARGETS tarnwick RUNTIME DESTINATION ${TW_BIN_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/schema/tarnwick.schema.json DESTINATION ${TW_DATA_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${TW_DOC_DIR})
if(WIN32)
  # Debian's copyright file carries the licence on Linux (lintian refuses a
  # second copy); the zip has nothing else to carry it.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${TW_DOC_DIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${TW_DOC_DIR}/examples FILES_MATCHING PATTERN "*.yml")
if(NOT WIN32)
  # What Debian's policy asks of a package (lintian checks it): the manual
  # page and the changelog compressed with gzip -9n (no name or time stamp,
  # so the bytes follow the text), a machine-readable copyright file (it also
  # carries the notices of the libssh2 linked in), and the reasoned override
  # of the one tag that stays.
  set(TW_DEBIAN ${PROJECT_SOURCE_DIR}/cmake/debian)
  file(STRINGS ${TW_DEBIAN}/changelog tw_changelog_head LIMIT_COUNT 1)
  if(NOT tw_changelog_head MATCHES "^tarnwick \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "cmake/debian/changelog does not begin with an entry for ${PROJECT_VERSION}")
  endif()
  set(TW_GZIPPED ${CMAKE_BINARY_DIR}/gzipped)
  set(tw_gzipped)
  foreach(pair "docs/tarnwick.1|tarnwick.1.gz" "cmake/debian/changelog|changelog.gz")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    add_custom_command(OUTPUT ${TW_GZIPPED}/${to}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${TW_GZIPPED}
      COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" sh ${PROJECT_SOURCE_DIR}/${from} ${TW_GZIPPED}/${to}
      DEPENDS ${PROJECT_SOURCE_DIR}/${from}
      VERBATIM)
    list(APPEND tw_gzipped ${TW_GZIPPED}/${to})
  endforeach()
  add_custom_target(tarnwick_gzipped_docs ALL DEPENDS ${tw_gzipped})
  install(FILES ${TW_GZIPPED}/tarnwick.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${TW_GZIPPED}/changelog.gz ${TW_DEBIAN}/copyright DESTINATION ${TW_DOC_DIR})
  install(FILES ${TW_DEBIAN}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME tarnwick)
endif()

# Completion scripts. A cross build can make them only through an emulator
# (CMAKE_CROSSCOMPILING_EMULATOR, such as wine), which CMake puts in front of
# the program by itself.
if(NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR)
  set(TW_COMPLETIONS ${CMAKE_BINARY_DIR}/completions)
  add_custom_command(
    OUTPUT ${TW_COMPLETIONS}/tarnwick.bash ${TW_COMPLETIONS}/_tarnwick ${TW_COMPLETIONS}/tarnwick.ps1
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TW_COMPLETIONS}
    COMMAND tarnwick gen -o ${TW_COMPLETIONS}/tarnwick.bash bash
    COMMAND tarnwick gen -o ${TW_COMPLETIONS}/_tarnwick zsh
    COMMAND tarnwick gen -o ${TW_COMPLETIONS}/tarnwick.ps1 powershell
    DEPENDS tarnwick
    COMMENT "Generating the completion scripts"
    VERBATIM)
  add_custom_target(tarnwick_completions ALL
    DEPENDS ${TW_COMPLETIONS}/tarnwick.bash ${TW_COMPLETIONS}/_tarnwick ${TW_COMPLETIONS}/tarnwick.ps1)
  if(WIN32)
    install(FILES ${TW_COMPLETIONS}/tarnwick.ps1 DESTINATION ${TW_DATA_DIR})
  else()
    install(FILES ${TW_COMPLETIONS}/tarnwick.bash
      DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tarnwick)
    install(FILES ${TW_COMPLETIONS}/_tarnwick DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
    install(FILES ${TW_COMPLETIONS}/tarnwick.ps1 DESTINATION ${TW_DATA_DIR})
  endif()
  # The end-to-end tests install the build into a scratch prefix.
  if(TARGET e2e_tests)
    add_dependencies(e2e_tests tarnwick_completions)
    if(TARGET tarnwick_gzipped_docs)
      add_dependencies(e2e_tests tarnwick_gzipped_docs)
    endif()
  endif()
endif()

# Packages.
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Command-line job runner driven by a YAML job file")
set(TARNWICK_PACKAGE_CONTACT "tarnwick maintainers <maintainers@tarnwick.invalid>"
  CACHE STRING "Maintainer named in the packages: a name and an address")
# A tree configured before the default had an address keeps the old one otherwise.
if(TARNWICK_PACKAGE_CONTACT STREQUAL "tarnwick developers")
  set(TARNWICK_PACKAGE_CONTACT "tarnwick maintainers <maintainers@tarnwick.invalid>" CACHE STRING
    "Maintainer named in the packages: a name and an address" FORCE)
endif()
set(CPACK_PACKAGE_CONTACT ${TARNWICK_PACKAGE_CONTACT})
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "tarnwick runs the jobs of a YAML job file: script entries in a local shell,\na throw-away container or on a remote host over SSH, with variables,\ntemplates, conditions, argument prompts and jobs that run before and after.")
  find_program(TW_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(TW_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, libyaml-0-2, libssl3")
  endif()
endif()
include(CPack)
