# GoogleTest for the MinGW cross build: compiled from Debian's GoogleTest sources as part of the build
# and offered under the names the installed package uses (GTest::gtest, GTest::gtest_main, GTest::gmock).
set(PELLIX_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources built for the target")

if(NOT TARGET gtest)
    if(NOT EXISTS ${PELLIX_GTEST_SOURCE_DIR}/CMakeLists.txt)
        message(FATAL_ERROR "GoogleTest sources not found in ${PELLIX_GTEST_SOURCE_DIR} "
                            "(Debian package googletest; scripts/bootstrap.sh installs it)")
    endif()
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_SHARED_LIBS OFF)
    add_subdirectory(${PELLIX_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL SYSTEM)
    foreach(_pellix_gtest_target IN ITEMS gtest gtest_main gmock gmock_main)
        if(NOT TARGET GTest::${_pellix_gtest_target})
            add_library(GTest::${_pellix_gtest_target} ALIAS ${_pellix_gtest_target})
        endif()
    endforeach()
endif()

set(GTest_FOUND TRUE)
