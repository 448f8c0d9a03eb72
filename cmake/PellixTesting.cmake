# Test registration that works for both builds: each GoogleTest case is its own ctest entry natively,
# and each test executable is one ctest entry under Wine in the Windows cross build.
include_guard(GLOBAL)

# Native builds use the installed GoogleTest; the cross build's toolchain points GTest_DIR at
# cmake/mingw-gtest, which compiles Debian's GoogleTest sources for the target.
if(NOT TARGET GTest::gtest)
    find_package(GTest REQUIRED)
endif()
include(GoogleTest)

if(WIN32 AND CMAKE_CROSSCOMPILING)
    include(${CMAKE_CURRENT_LIST_DIR}/Wine.cmake)
endif()

#   pellix_add_test(target [PLAIN] [ARGS arg...] [LABELS label...] [TIMEOUT seconds])
# ARGS go to every run of the executable; TIMEOUT is per case natively, per executable under Wine.
# PLAIN: not a GoogleTest program, one ctest entry on both platforms, passing by its exit code.
function(pellix_add_test target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "PLAIN" "TIMEOUT" "ARGS;LABELS")
    if(WIN32 AND CMAKE_CROSSCOMPILING)
        pellix_add_windows_test(${ARGV})
        return()
    endif()
    set(properties "")
    if(arg_LABELS)
        list(APPEND properties LABELS "${arg_LABELS}")
    endif()
    if(arg_TIMEOUT)
        list(APPEND properties TIMEOUT ${arg_TIMEOUT})
    endif()
    if(arg_PLAIN)
        add_test(NAME ${target} COMMAND ${target} ${arg_ARGS})
        if(properties)
            set_tests_properties(${target} PROPERTIES ${properties})
        endif()
    elseif(properties)
        gtest_discover_tests(${target} EXTRA_ARGS ${arg_ARGS} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
    else()
        gtest_discover_tests(${target} EXTRA_ARGS ${arg_ARGS} DISCOVERY_TIMEOUT 60)
    endif()
endfunction()

#   pellix_add_export_test(target NAMES name...)
# Checks the export table of a Windows DLL; the export contract is a Windows one, so native builds
# add nothing.
function(pellix_add_export_test target)
    if(WIN32 AND CMAKE_CROSSCOMPILING)
        pellix_add_windows_export_test(${ARGV})
    endif()
endfunction()
