# Cross toolchain for Windows with the Microsoft C++ ABI, the ABI of hosts built with the Microsoft
# toolchain: clang for the *-pc-windows-msvc target, linked by lld-link. Shared by the i686 and
# x86-64 toolchain files, which set PELLIX_MSVC_TARGET, CMAKE_SYSTEM_PROCESSOR and PELLIX_WINE_ARCH. The C runtime is
# Wine's msvcrt.dll (which carries the Microsoft C++ exception and run-time type machinery), its
# headers Wine's; the C++ library is LLVM's libc++, of which only header-only parts are used. The
# pieces of the Microsoft runtime's static library that every image needs (start-up, and a few
# definitions) come from cmake/msvcabi/runtime, the import libraries from cmake/MsvcAbi.cmake.
# Test executables run under Wine through the emulator wrapper set below.

set(CMAKE_SYSTEM_NAME Windows)
set(PELLIX_MSVC_ABI ON CACHE BOOL "Windows build with the Microsoft C++ ABI" FORCE)

find_program(CMAKE_C_COMPILER NAMES clang-14 clang REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_C_COMPILER_TARGET ${PELLIX_MSVC_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${PELLIX_MSVC_TARGET})
find_program(CMAKE_RC_COMPILER NAMES llvm-rc-14 llvm-rc REQUIRED)
find_program(CMAKE_AR NAMES llvm-ar-14 llvm-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib-14 llvm-ranlib REQUIRED)
find_program(CMAKE_OBJDUMP NAMES llvm-objdump-14 llvm-objdump REQUIRED)
# Without a runtime to link, the compiler checks compile only.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

find_path(PELLIX_LIBCXX_INCLUDE __config PATHS /usr/lib/llvm-14/include/c++/v1 /usr/include/c++/v1
          NO_DEFAULT_PATH REQUIRED)
find_path(PELLIX_WINE_INCLUDE wine/msvcrt/stdio.h PATHS /usr/include/wine NO_DEFAULT_PATH REQUIRED)
set(PELLIX_MSVCABI_DIR ${CMAKE_CURRENT_LIST_DIR}/msvcabi)

set(pellix_msvc_flags
    # The Microsoft language rules and exception model.
    -fms-compatibility -fms-extensions -fexceptions -fcxx-exceptions
    # Headers: libc++, then the long double additions to Wine's <math.h>, then Wine's msvcrt and
    # Windows headers; no header of the build machine.
    -nostdlibinc -nostdinc++ -isystem ${PELLIX_LIBCXX_INCLUDE} -isystem ${PELLIX_MSVCABI_DIR}/compat
    -isystem ${PELLIX_WINE_INCLUDE}/wine/msvcrt -isystem ${PELLIX_WINE_INCLUDE}/wine/windows
    # Wine's headers for msvcrt.dll, with WCHAR as the compiler's 16-bit wchar_t, as Windows has it.
    -D_MSVCR_VER=0 -DWINE_UNICODE_NATIVE
    # libc++ as headers alone: no vcruntime, no threads library, every template instantiated where
    # it is used, no import of the library's own DLL; its internal failures (a container beyond
    # its size, say) end the process instead of raising its exception classes, which live in the
    # library's compiled part.
    -D_LIBCPP_NO_VCRUNTIME -D_LIBCPP_HAS_NO_THREADS -D_LIBCPP_DISABLE_EXTERN_TEMPLATE
    -D_LIBCPP_DISABLE_VISIBILITY_ANNOTATIONS -D_LIBCPP_NO_EXCEPTIONS)
# Wine's <winnt.h> defines a few interlocked helpers inline where clang knows them as builtins (the
# 64-bit ones on i386, the 128-bit exchange on x86-64); renaming them keeps both.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL x86)
    set(pellix_wine_inline_builtins _InterlockedAnd64 _InterlockedCompareExchangePointer
        _InterlockedExchangeAdd64 _InterlockedExchangePointer _InterlockedIncrement64
        _InterlockedDecrement64 _InterlockedOr64 _InterlockedXor64)
else()
    set(pellix_wine_inline_builtins _InterlockedCompareExchange128)
endif()
foreach(name IN LISTS pellix_wine_inline_builtins)
    list(APPEND pellix_msvc_flags -D${name}=__wine${name})
endforeach()
list(JOIN pellix_msvc_flags " " pellix_msvc_flags)
set(CMAKE_C_FLAGS_INIT "${pellix_msvc_flags}")
set(CMAKE_CXX_FLAGS_INIT "${pellix_msvc_flags}")
set(CMAKE_RC_FLAGS_INIT "-I ${PELLIX_WINE_INCLUDE}/wine/windows")

# lld-link, with no default library: the runtime's import libraries and the start-up library are
# named by cmake/MsvcAbi.cmake.
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib -Wl,/nodefaultlib")
endforeach()

set(CMAKE_FIND_ROOT_PATH ${CMAKE_CURRENT_LIST_DIR}/msvcabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs Windows executables through Wine, with a prefix of the build's own.
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;--prefix;${CMAKE_BINARY_DIR}/wineprefix;--arch;${PELLIX_WINE_ARCH}")
# Only the libraries cmake/MsvcAbi.cmake names, not the Windows SDK's set.
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
