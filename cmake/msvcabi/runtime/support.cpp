// The few definitions that the Microsoft C runtime's static library would give every image of the
// Microsoft-ABI build: type_info's virtual table (run-time type records point at it; nothing calls
// through it), the marker that the image uses floating point, the image's thread-local storage
// directory, __std_terminate, the sized forms of operator delete, which the runtime DLL lacks, the
// standard streams as the C headers name them, and the few out-of-line functions of the C++ library
// that the build uses (type_info's members for this ABI, to_string, std::exception and
// std::runtime_error).
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

extern "C" {
int _fltused = 0x9875;

namespace {
void __fastcall TypeInfoDestructorSlot(void*) {}
} // namespace
// The name is the Microsoft mangling of type_info's virtual table.
extern const void* const g_typeInfoVirtualTable[] __asm__("??_7type_info@@6B@");
const void* const g_typeInfoVirtualTable[] = {reinterpret_cast<const void*>(&TypeInfoDestructorSlot)};

// The offset of the thread-local storage array in the thread's information block, which the
// compiler reads through this absolute symbol.
#if defined(_M_IX86)
__asm__(".globl __tls_array\n.set __tls_array, 44");
#endif

// Thread-local storage: the image's template data lies between the .tls section's markers, and
// the loader stores the image's slot in _tls_index.
unsigned long _tls_index = 0;
#pragma section(".tls", read, write)
#pragma section(".tls$ZZZ", read, write)
__declspec(allocate(".tls")) char _tls_start = 0;
__declspec(allocate(".tls$ZZZ")) char _tls_end = 0;
typedef void(__stdcall* TlsCallback)(void*, unsigned long, void*);
#pragma section(".CRT$XLA", read)
#pragma section(".CRT$XLZ", read)
__declspec(allocate(".CRT$XLA")) TlsCallback __xl_a = nullptr;
__declspec(allocate(".CRT$XLZ")) TlsCallback __xl_z = nullptr;
struct TlsDirectory {
    const void* startOfData;
    const void* endOfData;
    const void* indexAddress;
    const void* callbacks;
    unsigned long zeroFillSize;
    unsigned long characteristics;
};
extern const TlsDirectory _tls_used = {&_tls_start, &_tls_end, &_tls_index, &__xl_a + 1, 0, 0};
}

// Called where an exception would leave a function that may not throw.
void __cdecl terminate();
extern "C" void __cdecl __std_terminate() {
    terminate();
}

void operator delete(void* block, std::size_t) noexcept {
    ::operator delete(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    ::operator delete[](block);
}

// Run-time type records of this ABI are equal when their decorated names are, so that a type seen
// from two images compares equal.
int std::type_info::__compare(const type_info& other) const noexcept {
    if (this == &other) return 0;
    return std::strcmp(__data.__decorated_name, other.__data.__decorated_name);
}
const char* std::type_info::name() const noexcept {
    return __data.__decorated_name;
}
std::size_t std::type_info::hash_code() const noexcept {
    std::size_t hash = 2166136261u; // FNV-1a over the decorated name
    for (const char* c = __data.__decorated_name; *c != 0; ++c)
        hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
    return hash;
}
std::type_info::~type_info() {}

// The C headers reach stdin, stdout and stderr through the newer runtime's function; msvcrt.dll
// has their array. The headers declare the function as an import, so the import's pointer is
// defined here.
namespace {
std::FILE* __cdecl StandardStream(unsigned index) {
#if defined(_M_IX86)
    return &__p__iob()[index];
#else
    return &__iob_func()[index];
#endif
}
} // namespace
// Symbols of C functions carry a leading underscore on i386 alone.
#if defined(_M_IX86)
#define PELLIX_IMPORT_POINTER "__imp____acrt_iob_func"
#else
#define PELLIX_IMPORT_POINTER "__imp___acrt_iob_func"
#endif
extern "C" std::FILE* (*const g_acrtIobFunc)(unsigned)__asm__(PELLIX_IMPORT_POINTER);
extern "C" std::FILE* (*const g_acrtIobFunc)(unsigned) = &StandardStream;

namespace {
template <class T> std::string Decimal(T value, const char* format) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}
} // namespace
std::string std::to_string(int value) {
    return Decimal(value, "%d");
}
std::string std::to_string(unsigned value) {
    return Decimal(value, "%u");
}
std::string std::to_string(long value) {
    return Decimal(value, "%ld");
}
std::string std::to_string(unsigned long value) {
    return Decimal(value, "%lu");
}
std::string std::to_string(long long value) {
    return Decimal(value, "%lld");
}
std::string std::to_string(unsigned long long value) {
    return Decimal(value, "%llu");
}

// std::exception and std::runtime_error, which the host objects' failure modes throw. Each error
// keeps its own copy of its message (the library's compiled part shares one counted copy).
namespace {
const char kNoMessage[] = "";
const char* CopyOf(const char* message) {
    const std::size_t size = std::strlen(message) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy == nullptr) return kNoMessage;
    std::memcpy(copy, message, size);
    return copy;
}
void Release(const char* message) {
    if (message != kNoMessage) std::free(const_cast<char*>(message));
}
} // namespace
std::__libcpp_refstring::__libcpp_refstring(const char* message) : __imp_(CopyOf(message)) {}
std::__libcpp_refstring::__libcpp_refstring(const __libcpp_refstring& other) noexcept
    : __imp_(CopyOf(other.__imp_)) {}
std::__libcpp_refstring& std::__libcpp_refstring::operator=(const __libcpp_refstring& other) noexcept {
    if (this != &other) {
        Release(__imp_);
        __imp_ = CopyOf(other.__imp_);
    }
    return *this;
}
std::__libcpp_refstring::~__libcpp_refstring() {
    Release(__imp_);
}
std::exception::~exception() noexcept {}
const char* std::exception::what() const noexcept {
    return "std::exception";
}
std::runtime_error::runtime_error(const char* message) : __imp_(message) {}
std::runtime_error::runtime_error(const std::string& message) : __imp_(message.c_str()) {}
std::runtime_error::runtime_error(const runtime_error& other) noexcept
    : exception(other), __imp_(other.__imp_) {}
std::runtime_error& std::runtime_error::operator=(const runtime_error& other) noexcept {
    __imp_ = other.__imp_;
    return *this;
}
std::runtime_error::~runtime_error() noexcept {}
const char* std::runtime_error::what() const noexcept {
    return __imp_.c_str();
}
