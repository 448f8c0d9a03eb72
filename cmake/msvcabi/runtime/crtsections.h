// The bounds of the C++ static initialisers of one image. The compiler puts a pointer to each
// initialiser in a section named .CRT$XCU; the linker sorts the .CRT$XC* sections by name, so the
// markers in .CRT$XCA and .CRT$XCZ enclose them all. Each image (EXE or DLL) has its own pair.
#pragma once

extern "C" {
typedef void(__cdecl* CrtInitialiser)(void);

// The runtime's walk over a table of initialisers, skipping empty entries.
__declspec(dllimport) void __cdecl _initterm(CrtInitialiser* first, CrtInitialiser* last);
}

#pragma section(".CRT$XCA", read)
#pragma section(".CRT$XCZ", read)
__declspec(allocate(".CRT$XCA")) static CrtInitialiser g_firstInitialiser[] = {nullptr};
__declspec(allocate(".CRT$XCZ")) static CrtInitialiser g_lastInitialiser[] = {nullptr};

inline void RunStaticInitialisers() {
    _initterm(g_firstInitialiser, g_lastInitialiser);
}
