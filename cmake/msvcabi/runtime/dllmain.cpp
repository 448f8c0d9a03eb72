// The DllMain of a DLL that defines none (the start-up calls one in every DLL): accepts every event.
// Kept in its own object of the start-up library, so that a DLL's own DllMain takes its place.
extern "C" int __stdcall DllMain(void*, unsigned long, void*) {
    return 1;
}
