# The layers of src/, each using only those below it (scripts/check_layers.py
# checks the same rule on the sources):
#   base < yaml, template, tui, platform < model < engine < executors < cli < main
# The folders of one layer do not see each other, nor do the executors; the
# model, pure data, does not see the platform. TW_SEES_<part> lists what a
# part sees besides itself.
set(TW_SEES_base "")
set(TW_SEES_yaml base)
set(TW_SEES_template base)
set(TW_SEES_tui base)
set(TW_SEES_platform base)
set(TW_SEES_model base yaml template tui)
set(TW_SEES_engine base yaml template tui platform model)
set(TW_SEES_executors ${TW_SEES_engine} engine executors/register.h)
set(TW_SEES_cli ${TW_SEES_engine} engine executors)

# tw_include_view(TARGET PART): TARGET's private include root, a folder in the
# build tree with links to src/PART and to what PART sees, and to nothing
# else: an include of anything more does not compile.
function(tw_include_view target part)
  string(REGEX REPLACE "/.*" "" layer "${part}")
  set(entries ${part} ${TW_SEES_${layer}})
  set(view ${CMAKE_BINARY_DIR}/include-view/${target})
  set(wanted "")
  foreach(entry ${entries})
    get_filename_component(parent ${view}/${entry} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${entry} ${view}/${entry} SYMBOLIC)
    list(APPEND wanted ${view}/${entry} ${parent})
  endforeach()
  # Links a former configuration made and this one does not want.
  file(GLOB_RECURSE present LIST_DIRECTORIES true FOLLOW_SYMLINKS false ${view}/*)
  foreach(path ${present})
    if(IS_SYMLINK ${path} AND NOT path IN_LIST wanted)
      file(REMOVE ${path})
    endif()
  endforeach()
  target_include_directories(${target} PRIVATE ${view})
endfunction()

# tw_library(NAME [DEPS ...]): a static library of every .cpp in its folder
# (tests live under tests/), or an interface library while it has none.
# Platform folders: DIR/posix or DIR/win32 sources are added by the caller.
# The library sees only its layer's view of src/ (tw_include_view) and passes
# no include root on: tests, fuzz targets and benchmarks name src/ themselves.
# A dependency on a library of a part it may not see stops the configuration.
function(tw_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXTRA_SOURCES" ${ARGN})
  file(RELATIVE_PATH part ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" layer "${part}")
  set_property(GLOBAL PROPERTY TW_PART_OF_${name} ${part})
  foreach(dep ${ARG_DEPS})
    if(dep MATCHES "^tw_")
      get_property(dep_part GLOBAL PROPERTY TW_PART_OF_${dep})
      if(NOT dep_part OR NOT dep_part IN_LIST TW_SEES_${layer})
        string(REPLACE ";" ", " sees "${TW_SEES_${layer}}")
        message(FATAL_ERROR "${name} (src/${part}) may not use ${dep}: it sees only ${sees}")
      endif()
    endif()
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(APPEND srcs ${ARG_EXTRA_SOURCES})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    if(TARNWICK_UNITY)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
      # GCC takes a batch's sources for headers and warns about their unnamed
      # namespaces; each is still included once. Lanes without batches keep it.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
      endif()
    endif()
    tw_include_view(${name} ${part})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# tw_test(NAME [NEEDS_BINARY] DEPS...): one GoogleTest executable of every *_test.cpp in DIR.
function(tw_test name)
  cmake_parse_arguments(ARG "NEEDS_BINARY" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    TARNWICK_BIN="$<TARGET_FILE:tarnwick>"
    TARNWICK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TARNWICK_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
  # Only tests that run the built program wait for it; unit tests build alone.
  if(ARG_NEEDS_BINARY)
    add_dependencies(${name} tarnwick)
  endif()
  # Tests compare our coloured output: a NO_COLOR of the one who runs them is not passed on.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT_MODIFICATION "NO_COLOR=unset:")
endfunction()
