# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads), e.g.
#   cmake -S tests/windows -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

# Headers and libraries from the cross sysroot (and the Windows SDK folder given as QUORVANE_MINGW_PREFIX,
# see scripts/windows.sh) only; programs (windres, ccache) from the build machine.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVANE_MINGW_PREFIX QUORVANE_MINGW_SHARED_RUNTIME)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE} ${QUORVANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The runtime (libstdc++, libgcc, winpthread) goes into each program, so it starts without the compiler's DLLs;
# with QUORVANE_MINGW_SHARED_RUNTIME (the Windows SDK and the program built on it) the DLLs share the
# runtime's DLLs instead, one C++ runtime for all of them.
if(NOT QUORVANE_MINGW_SHARED_RUNTIME)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()
