# Cross toolchain for 64-bit Windows (x86-64) with MinGW-w64; tests run under 64-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(PELLIX_MINGW_TRIPLE x86_64-w64-mingw32)
set(PELLIX_WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)
