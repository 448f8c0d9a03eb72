// Start-up of a DLL of the Microsoft-ABI build, which links no static part of the Microsoft C
// runtime: on process attach the C++ static initialisers run, then DllMain; on detach DllMain runs,
// then the destructors that the initialisers registered, in reverse order. A DLL's atexit keeps its
// own table (as the runtime's DLL start-up does), so the destructors run when the DLL is unloaded,
// not when the process ends.
#include "crtsections.h"

extern "C" {
typedef int BOOL;
typedef unsigned long DWORD;
typedef void* HINSTANCE;

BOOL __stdcall DllMain(HINSTANCE instance, DWORD reason, void* reserved);

namespace {
constexpr DWORD kProcessDetach = 0;
constexpr DWORD kProcessAttach = 1;

// Enough for every static object of a module; a further registration fails as atexit may.
constexpr int kMaxExitFunctions = 256;
CrtInitialiser g_exitFunctions[kMaxExitFunctions];
int g_exitFunctionCount = 0;

void RunExitFunctions() {
    while (g_exitFunctionCount > 0) g_exitFunctions[--g_exitFunctionCount]();
}
} // namespace

int __cdecl atexit(CrtInitialiser function) {
    if (g_exitFunctionCount == kMaxExitFunctions) return -1;
    g_exitFunctions[g_exitFunctionCount++] = function;
    return 0;
}

BOOL __stdcall _DllMainCRTStartup(HINSTANCE instance, DWORD reason, void* reserved) {
    if (reason == kProcessAttach) RunStaticInitialisers();
    BOOL result = DllMain(instance, reason, reserved);
    // A refused attach is followed by no detach: take the static objects down now.
    if (reason == kProcessDetach || (reason == kProcessAttach && !result)) RunExitFunctions();
    return result;
}
}
