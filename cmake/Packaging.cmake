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
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${TW_DOC_DIR}/examples FILES_MATCHING PATTERN "*.yml")
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/tarnwick.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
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
  endif()
endif()

# Packages.
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Command-line job runner driven by a YAML job file")
set(TARNWICK_PACKAGE_CONTACT "tarnwick developers" CACHE STRING "Maintainer named in the packages")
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
