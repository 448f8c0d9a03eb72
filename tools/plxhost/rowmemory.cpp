// Memory for the rows of the strips being decoded.
#include "plxhost/rowmemory.h"

#include <limits>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Pellix {

namespace {
constexpr std::size_t kHugePage = std::size_t(2) << 20;
} // namespace

CRowMemory::CRowMemory(std::size_t slots, std::size_t slotBytes, bool hugePages) : m_slotBytes(slotBytes) {
    if (slotBytes != 0 && slots > (std::numeric_limits<std::size_t>::max() - 2 * kHugePage) / slotBytes)
        throw std::bad_alloc();
    const std::size_t bytes = slots * slotBytes;
#if defined(__linux__)
    if (hugePages && bytes >= kHugePage / 4) {
        // Whole huge pages, and room to start at a huge page's boundary: the kernel backs only an
        // aligned 2 MiB range that the advice covers in full. Pages never touched cost nothing.
        const std::size_t hugeBytes = (bytes + kHugePage - 1) & ~(kHugePage - 1);
        m_blockBytes = hugeBytes + kHugePage;
        m_block = ::mmap(nullptr, m_blockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m_block == MAP_FAILED) {
            m_block = nullptr;
            throw std::bad_alloc();
        }
        const auto address = reinterpret_cast<std::uintptr_t>(m_block);
        m_first = reinterpret_cast<std::uint8_t*>((address + kHugePage - 1) & ~(kHugePage - 1));
        (void)::madvise(m_first, hugeBytes, MADV_HUGEPAGE); // a hint: without huge pages it works as well
        return;
    }
#else
    (void)hugePages;
#endif
    m_first = new std::uint8_t[bytes == 0 ? 1 : bytes];
}

CRowMemory::~CRowMemory() {
#if defined(__linux__)
    if (m_block != nullptr) {
        ::munmap(m_block, m_blockBytes);
        return;
    }
#endif
    delete[] m_first;
}

} // namespace Pellix
