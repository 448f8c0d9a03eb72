// Start-up of a console program of the Microsoft-ABI build, which links no static part of the
// Microsoft C runtime: the arguments from the runtime DLL, the C++ static initialisers, main, exit
// (which runs the destructors registered with the runtime's atexit).
#include "crtsections.h"

extern "C" {
struct StartupInfo {
    int newMode;
};
__declspec(dllimport) int __cdecl __getmainargs(int* argc, char*** argv, char*** environment,
                                                int expandWildcards, StartupInfo* info);
__declspec(dllimport) __declspec(noreturn) void __cdecl exit(int status);

int main(int argc, char** argv);

void __cdecl mainCRTStartup() {
    int argc = 0;
    char** argv = nullptr;
    char** environment = nullptr;
    StartupInfo info{0};
    __getmainargs(&argc, &argv, &environment, 0, &info);
    RunStaticInitialisers();
    exit(main(argc, argv));
}
}
