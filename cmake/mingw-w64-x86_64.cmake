# Cross build for 64-bit Windows with mingw-w64 (posix thread model, so
# std::thread works). Everything is linked statically: the exe imports only
# system DLLs and runs on a bare Windows (or under Wine) without extra files.
#
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DTARNWICK_WINDOWS_DEPS=<prefix made by scripts/build-windows-deps.sh>
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TW_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TW_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TW_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TW_MINGW_PREFIX}-windres)
set(CMAKE_AR ${TW_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TW_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

# Windows 10 declarations (the pseudo console among them); the functions that
# older systems lack are looked up at run time. libyaml is linked statically,
# so its declarations must not ask for DLL imports.
set(TW_WINDOWS_DEFS "-D_WIN32_WINNT=0x0A00 -DNTDDI_VERSION=0x0A00000C -DYAML_DECLARE_STATIC")
set(CMAKE_C_FLAGS_INIT "${TW_WINDOWS_DEFS}")
set(CMAKE_CXX_FLAGS_INIT "${TW_WINDOWS_DEFS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# The cross-built libraries live in their own prefix; the host's must never be
# picked up. Try-compiles (run by the toolchain file again) need to see the
# prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNWICK_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${TW_MINGW_PREFIX})
if(TARNWICK_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TARNWICK_WINDOWS_DEPS})
  set(OPENSSL_ROOT_DIR ${TARNWICK_WINDOWS_DEPS})
endif()
set(OPENSSL_USE_STATIC_LIBS ON)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
