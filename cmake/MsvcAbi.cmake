# The Microsoft-ABI Windows build's runtime: import libraries of Wine's C runtime and of the Windows
# system DLLs, and the start-up library (cmake/msvcabi/runtime), linked into every executable and
# DLL of the build. Included by the top-level CMakeLists.txt when the toolchain sets PELLIX_MSVC_ABI.
include_guard(GLOBAL)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    find_path(PELLIX_WINE_DLLS msvcrt.dll PATHS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows
              /usr/lib/wine/x86_64-windows NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    set(import_arguments x86-64 ${PELLIX_WINE_DLLS})
else()
    find_path(PELLIX_WINE_DLLS msvcrt.dll PATHS /usr/lib/i386-linux-gnu/wine/i386-windows
              /usr/lib/wine/i386-windows NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    find_path(PELLIX_MINGW_I686_LIBS libkernel32.a PATHS /usr/i686-w64-mingw32/lib NO_DEFAULT_PATH
              NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    set(import_arguments i386 ${PELLIX_WINE_DLLS} ${PELLIX_MINGW_I686_LIBS})
endif()
set(PELLIX_MSVCABI_LIB_DIR ${CMAKE_BINARY_DIR}/msvcabi-lib)
execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/msvcabi/make-import-libs.sh ${PELLIX_MSVCABI_LIB_DIR}
                        ${import_arguments}
                COMMAND_ERROR_IS_FATAL ANY)

set(runtime ${CMAKE_CURRENT_LIST_DIR}/msvcabi/runtime)
# Linked into every image: the definitions of the runtime's static library.
add_library(pellix_msvc_support STATIC ${runtime}/support.cpp ${runtime}/threadsafestatics.cpp)
# The start-up of programs and of DLLs; each pulls in only its own entry point.
add_library(pellix_msvc_exe_start STATIC ${runtime}/exestartup.cpp)
add_library(pellix_msvc_dll_start STATIC ${runtime}/dllstartup.cpp ${runtime}/dllmain.cpp)

set(import_libs "")
foreach(name msvcrt ntdll kernel32)
    list(APPEND import_libs ${PELLIX_MSVCABI_LIB_DIR}/${name}.lib)
endforeach()
add_library(pellix_msvc_version_import INTERFACE)
target_link_libraries(pellix_msvc_version_import INTERFACE ${PELLIX_MSVCABI_LIB_DIR}/version.lib)

# Every later executable and DLL gets its start-up, the support library and the import libraries.
set(type $<TARGET_PROPERTY:TYPE>)
set(is_exe $<STREQUAL:${type},EXECUTABLE>)
set(is_dll $<OR:$<STREQUAL:${type},SHARED_LIBRARY>,$<STREQUAL:${type},MODULE_LIBRARY>>)
set(is_image $<OR:${is_exe},${is_dll}>)
link_libraries($<${is_exe}:pellix_msvc_exe_start> $<${is_dll}:pellix_msvc_dll_start>
               $<${is_image}:pellix_msvc_support>)
foreach(lib IN LISTS import_libs)
    link_libraries($<${is_image}:${lib}>)
endforeach()
