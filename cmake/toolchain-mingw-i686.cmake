# Cross toolchain for 32-bit Windows (i686) with MinGW-w64; tests run under 32-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(PELLIX_MINGW_TRIPLE i686-w64-mingw32)
set(PELLIX_WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)
# SSE2, which every processor that runs a current 32-bit Windows has: without it the compiler keeps
# to the instructions of a Pentium Pro, no vector registers and x87 arithmetic.
# Also the scheduling pass before register allocation, which GCC leaves off on x86, in its mode that
# weighs register pressure so that it does not add spills with only eight registers: measured under
# Wine, 2 to 4 per cent off the decode of the corpus cases on the geometric mean (mode 1 4 to 7 per
# cent; mode 0 within the noise, two photographs 1 to 3 per cent slower in both runs).
set(pellix_i686_flags "-msse2 -mfpmath=sse -fschedule-insns -fsched-pressure")
set(CMAKE_C_FLAGS_INIT "${pellix_i686_flags}")
set(CMAKE_CXX_FLAGS_INIT "${pellix_i686_flags}")
