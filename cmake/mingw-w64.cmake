# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix threads),
# linking everything statically so the executables import only system DLLs.
#
# The third-party libraries that have no Windows package here (zstd, FreeType,
# GLFW, GoogleTest, the staged header-only libraries) live in a prefix built by
# scripts/fetch-windows-sources.sh; CORVANE_WINDOWS_DEPS names it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

if(NOT CORVANE_WINDOWS_DEPS)
  if(DEFINED ENV{CORVANE_WINDOWS_DEPS})
    set(CORVANE_WINDOWS_DEPS $ENV{CORVANE_WINDOWS_DEPS})
  else()
    get_filename_component(CORVANE_WINDOWS_DEPS ${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/prefix ABSOLUTE)
  endif()
endif()
# try_compile projects read this file again: hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVANE_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${CORVANE_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Tests and test discovery run the executables through Wine.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()
