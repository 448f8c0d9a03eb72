# The ctest fixture that both Windows builds' tests run in: one Wine prefix and one wineserver for
# the whole run.
include_guard(GLOBAL)

# Adds the ctest fixture that makes the Wine prefix and keeps one wineserver alive for the run, so
# that each test process starts in well under a second.
function(pellix_add_wine_fixture)
    if(TEST pellix_wine_server_start)
        return()
    endif()
    add_test(NAME pellix_wine_server_start COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --start-server)
    add_test(NAME pellix_wine_server_stop COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --stop-server)
    set_tests_properties(pellix_wine_server_start PROPERTIES FIXTURES_SETUP pellix_wine TIMEOUT 300)
    set_tests_properties(pellix_wine_server_stop PROPERTIES FIXTURES_CLEANUP pellix_wine TIMEOUT 60)
endfunction()
