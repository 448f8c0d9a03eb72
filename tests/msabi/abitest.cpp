// The Microsoft-ABI host programs' test runner (see abitest.h).
#include "abitest.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace AbiTest {

namespace {
constexpr int kMaxTests = 64;
struct TestEntry {
    const char* name;
    TestFunction run;
};
// Plain static storage is zeroed before any constructor runs, so tests in other source files can
// register here whatever order those files are initialised in.
TestEntry g_tests[kMaxTests];
int g_testCount = 0;

bool g_failed = false;
char g_context[512] = "";

// The file part of a source path, for short failure lines.
const char* BaseName(const char* path) {
    // The base moves past each separator of either kind, so "tests\msabi/a.cpp" gives "a.cpp" and
    // a path without separators is returned whole. The result points into the argument.
    const char* base = path;
    for (const char* c = path; *c != 0; ++c)
        if (*c == '/' || *c == '\\') base = c + 1;
    return base;
}

// This marks and prints but does not end the test. The flush gets the line out even if the test
// crashes next.
void Fail(const char* what, Qto::CSourcePlace where) {
    g_failed = true;
    std::printf("  FAILED at %s:%d: %s\n", BaseName(where.file), static_cast<int>(where.line), what);
    if (g_context[0] != 0) std::printf("    (%s)\n", g_context);
    std::fflush(stdout);
}
} // namespace

CRegisteredTest::CRegisteredTest(const char* name, TestFunction run) {
    if (g_testCount < kMaxTests) g_tests[g_testCount++] = TestEntry{name, run};
}

bool Check(bool condition, const char* what, Qto::CSourcePlace where) {
    if (!condition) Fail(what, where);
    // The condition is handed back so that a test can stop with "if (!Check(...)) return;" when
    // later steps depend on it.
    return condition;
}

bool CheckEqual(std::int64_t actual, std::int64_t expected, const char* what, Qto::CSourcePlace where) {
    if (actual == expected) return true;
    char line[256];
    std::snprintf(line, sizeof line, "%s: %lld, expected %lld", what, static_cast<long long>(actual),
                  static_cast<long long>(expected));
    Fail(line, where);
    return false;
}

void SetContext(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    // The text is formatted at once, so the arguments need not outlive the call. Longer text is
    // cut to fit the buffer.
    std::vsnprintf(g_context, sizeof g_context, format, arguments);
    va_end(arguments);
}

void Note(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::printf("  note: ");
    std::vprintf(format, arguments);
    std::printf("\n");
    va_end(arguments);
}

int RunAll(int argc, char** argv) {
    const char* filter = argc > 1 ? argv[1] : "";
    int failed = 0, ran = 0;
    for (int i = 0; i < g_testCount; ++i) {
        // An empty filter is found in every name, so without an argument all tests run.
        if (std::strstr(g_tests[i].name, filter) == nullptr) continue;
        std::printf("[ RUN  ] %s\n", g_tests[i].name);
        std::fflush(stdout);
        g_failed = false;
        // Clearing the context keeps one test's last values out of the next test's failure lines.
        g_context[0] = 0;
        try {
            g_tests[i].run();
        } catch (Qto::CException* e) {
            Fail("a framework exception left the test", Qto::CSourcePlace{__FILE__, __LINE__});
            // Framework exceptions are thrown as pointers, so the catcher has to end them itself.
            e->Delete();
        } catch (...) {
            Fail("an exception left the test", Qto::CSourcePlace{__FILE__, __LINE__});
        }
        std::printf("[ %s ] %s\n", g_failed ? "FAIL" : " OK ", g_tests[i].name);
        failed += g_failed ? 1 : 0;
        ++ran;
    }
    std::printf("%d tests ran, %d passed, %d failed\n", ran, ran - failed, failed);
    // A run that matched no test answers 1, so a mistyped filter does not look like success.
    return ran == 0 ? 1 : failed;
}

} // namespace AbiTest
