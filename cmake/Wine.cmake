# Running cross-built Windows test executables under Wine: the MinGW runtime DLLs beside them,
# one wineserver kept alive for a ctest run, and one ctest entry per executable.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/WineFixture.cmake)

# The shared MinGW runtime; linked as DLLs so that all images share one unwinder (see the toolchain).
# 32-bit libgcc unwinds with DWARF tables, 64-bit with the system's structured exception handling.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(PELLIX_MINGW_RUNTIME_DLL_NAMES libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
else()
    set(PELLIX_MINGW_RUNTIME_DLL_NAMES libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
endif()

# Finds the runtime DLLs in the compiler's own search folders.
function(pellix_find_mingw_runtime_dlls out_var)
    set(dlls "")
    foreach(name IN LISTS PELLIX_MINGW_RUNTIME_DLL_NAMES)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
            message(FATAL_ERROR "MinGW runtime ${name} not found by ${CMAKE_CXX_COMPILER}")
        endif()
        file(REAL_PATH "${path}" path)
        list(APPEND dlls "${path}")
    endforeach()
    set(${out_var} "${dlls}" PARENT_SCOPE)
endfunction()

# Copies the MinGW runtime DLLs and the project DLLs that `target` links beside its executable.
# The runtime is copied by one rule per output folder, so parallel builds never write a file twice.
function(pellix_copy_runtime_dlls target)
    get_property(runtime_dlls GLOBAL PROPERTY PELLIX_MINGW_RUNTIME_DLLS)
    if(NOT runtime_dlls)
        pellix_find_mingw_runtime_dlls(runtime_dlls)
        set_property(GLOBAL PROPERTY PELLIX_MINGW_RUNTIME_DLLS "${runtime_dlls}")
    endif()

    get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT dir)
        set(dir ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    string(MD5 dir_key "${dir}")
    set(copy_target pellix_mingw_runtime_${dir_key})
    if(NOT TARGET ${copy_target})
        set(outputs "")
        foreach(dll IN LISTS runtime_dlls)
            get_filename_component(name "${dll}" NAME)
            add_custom_command(OUTPUT ${dir}/${name}
                               COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dll} ${dir}/${name}
                               DEPENDS ${dll} VERBATIM)
            list(APPEND outputs ${dir}/${name})
        endforeach()
        add_custom_target(${copy_target} DEPENDS ${outputs})
    endif()
    add_dependencies(${target} ${copy_target})

    # Project DLLs (Quarto.dll and the like) normally land in the same folder already.
    # With no such DLL the step does nothing (copy_if_different needs at least one file).
    set(dlls $<TARGET_RUNTIME_DLLS:${target}>)
    add_custom_command(TARGET ${target} POST_BUILD
                       COMMAND ${CMAKE_COMMAND} -E
                               "$<IF:$<BOOL:${dlls}>,copy_if_different;${dlls};$<TARGET_FILE_DIR:${target}>,true>"
                       COMMAND_EXPAND_LISTS VERBATIM)
endfunction()

# Registers a Windows test executable as one ctest entry run under Wine.
#   pellix_add_windows_test(target [ARGS arg...] [LABELS label...] [TIMEOUT seconds])
function(pellix_add_windows_test target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "ARGS;LABELS")
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT 900)
    endif()
    pellix_copy_runtime_dlls(${target})
    pellix_add_wine_fixture()
    add_test(NAME ${target} COMMAND ${target} ${arg_ARGS} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${target} PROPERTIES FIXTURES_REQUIRED pellix_wine TIMEOUT ${arg_TIMEOUT})
    if(arg_LABELS)
        set_tests_properties(${target} PROPERTIES LABELS "${arg_LABELS}")
    endif()
endfunction()

# Adds a ctest entry that checks that DLL `target` exports exactly the given names.
#   pellix_add_windows_export_test(target NAMES name...)
function(pellix_add_windows_export_test target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "NAMES")
    add_test(NAME ${target}_exports
             COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check-exports.sh ${CMAKE_OBJDUMP}
                     $<TARGET_FILE:${target}> ${arg_NAMES})
endfunction()
