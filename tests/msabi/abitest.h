// A small test runner for the Microsoft-ABI host programs. They have the C++ library's headers but
// not its compiled part (no streams, so no GoogleTest): named tests, checks that print where they
// failed with a line of context, and the number of failed tests as the exit status.
#pragma once

#include <cstdint>

#include "quarto/errors.h"

namespace AbiTest {

using TestFunction = void (*)();

// Enters a test in the program's list as the program starts.
struct CRegisteredTest {
    CRegisteredTest(const char* name, TestFunction run);
};

// Marks the running test failed unless `condition` holds; `what` says what was expected.
bool Check(bool condition, const char* what, Qto::CSourcePlace where = Qto::CSourcePlace::Here());
// Checks two integers for equality and prints both when they differ.
bool CheckEqual(std::int64_t actual, std::int64_t expected, const char* what,
                Qto::CSourcePlace where = Qto::CSourcePlace::Here());
// The context printed with the next failures of the running test (printf format), until replaced.
void SetContext(const char* format, ...);
// A line for the log, not a failure.
void Note(const char* format, ...);

// Runs every test, or those whose names contain the argument; answers the number that failed.
int RunAll(int argc, char** argv);

} // namespace AbiTest

#define ABI_TEST(name)                                                                                       \
    void name();                                                                                             \
    const AbiTest::CRegisteredTest g_registered##name(#name, &name);                                         \
    void name()
