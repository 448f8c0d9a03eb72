// Thread-safe initialisation of function-local statics, as the compiler expects the runtime to give
// it. A static's guard is 0 before, -1 during and, after, the epoch of its completion; each thread
// keeps the last epoch it saw, so that a completed static costs no call. The lock is not held while
// the static is built, so a static built inside another's initialiser does not wait on itself.
#include <climits>

extern "C" {
struct SrwLock {
    void* state;
};
struct ConditionVariable {
    void* state;
};
__declspec(dllimport) void __stdcall AcquireSRWLockExclusive(SrwLock* lock);
__declspec(dllimport) void __stdcall ReleaseSRWLockExclusive(SrwLock* lock);
__declspec(dllimport) int __stdcall SleepConditionVariableSRW(ConditionVariable* condition, SrwLock* lock,
                                                              unsigned long milliseconds,
                                                              unsigned long flags);
__declspec(dllimport) void __stdcall WakeAllConditionVariable(ConditionVariable* condition);

namespace {
constexpr int kUninitialised = 0;
constexpr int kBeingInitialised = -1;
constexpr unsigned long kInfinite = 0xFFFFFFFF;
SrwLock g_lock{nullptr};
ConditionVariable g_completed{nullptr};
int g_epoch = INT_MIN;
} // namespace

__declspec(thread) int _Init_thread_epoch = INT_MIN;

// Called when the guard is newer than this thread's epoch; leaves the guard at -1 when the caller
// is to build the static.
void __cdecl _Init_thread_header(int* guard) {
    AcquireSRWLockExclusive(&g_lock);
    while (*guard == kBeingInitialised) SleepConditionVariableSRW(&g_completed, &g_lock, kInfinite, 0);
    if (*guard != kUninitialised) _Init_thread_epoch = g_epoch;
    if (*guard == kUninitialised) *guard = kBeingInitialised;
    ReleaseSRWLockExclusive(&g_lock);
}

void __cdecl _Init_thread_footer(int* guard) {
    AcquireSRWLockExclusive(&g_lock);
    *guard = ++g_epoch;
    _Init_thread_epoch = g_epoch;
    ReleaseSRWLockExclusive(&g_lock);
    WakeAllConditionVariable(&g_completed);
}

// The initialiser raised: the next caller tries again.
void __cdecl _Init_thread_abort(int* guard) {
    AcquireSRWLockExclusive(&g_lock);
    *guard = kUninitialised;
    ReleaseSRWLockExclusive(&g_lock);
    WakeAllConditionVariable(&g_completed);
}
}
