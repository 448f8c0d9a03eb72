# Cross toolchain for 32-bit Windows (i686) with the Microsoft C++ ABI; tests run under 32-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(PELLIX_MSVC_TARGET i686-pc-windows-msvc)
set(PELLIX_WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/ClangMsvcToolchain.cmake)
# SSE2, which every processor that runs a current 32-bit Windows has: without it the compiler keeps
# to the instructions of a Pentium Pro, no vector registers and x87 arithmetic.
# Also without LLVM's machine instruction scheduler: the decode loops keep the order of the code, which
# runs faster on this target than the scheduler's (measured under Wine, about 2 per cent off the
# decode of the corpus cases on the geometric mean, no case slower beyond the noise).
set(pellix_i686_flags "-msse2 -mfpmath=sse -mllvm -enable-misched=false")
string(APPEND CMAKE_C_FLAGS_INIT " ${pellix_i686_flags}")
string(APPEND CMAKE_CXX_FLAGS_INIT " ${pellix_i686_flags}")
