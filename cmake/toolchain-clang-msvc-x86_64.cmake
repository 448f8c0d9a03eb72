# Cross toolchain for 64-bit Windows (x86-64) with the Microsoft C++ ABI; tests run under 64-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(PELLIX_MSVC_TARGET x86_64-pc-windows-msvc)
set(PELLIX_WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/ClangMsvcToolchain.cmake)
