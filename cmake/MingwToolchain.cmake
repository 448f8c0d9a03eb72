# Cross toolchain for Windows with MinGW-w64, posix thread model, shared by the i686 and x86-64
# toolchain files, which set PELLIX_MINGW_TRIPLE, CMAKE_SYSTEM_PROCESSOR and PELLIX_WINE_ARCH first.
# Test executables run under Wine through the emulator wrapper set below.

set(CMAKE_SYSTEM_NAME Windows)
find_program(CMAKE_C_COMPILER ${PELLIX_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER ${PELLIX_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER ${PELLIX_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PELLIX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Exceptions are thrown as pointers from one DLL and caught in another, so every image must share
# one unwinder and one C++ runtime: link libgcc and libstdc++ as DLLs, never statically.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-shared-libgcc")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-shared-libgcc")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-shared-libgcc")

# ctest runs Windows executables through Wine, with a prefix of the build's own.
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;--prefix;${CMAKE_BINARY_DIR}/wineprefix;--arch;${PELLIX_WINE_ARCH}")

# GoogleTest is compiled for the target from Debian's sources (see mingw-gtest/GTestConfig.cmake).
set(GTest_DIR "${CMAKE_CURRENT_LIST_DIR}/mingw-gtest" CACHE PATH "GoogleTest package for the cross build")
