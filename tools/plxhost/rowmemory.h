// Memory for the rows of the strips being decoded: one block, uninitialised, cut into slots of one
// strip each. On Linux the block asks for transparent huge pages: memory a process touches for the
// first time costs a page fault per 4 KiB page, which for a page of text costs more than decoding
// it, and a huge page takes one fault for 2 MiB.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Pellix {

class CRowMemory {
public:
    // `slots` slots of `slotBytes` each; std::bad_alloc when the system has no memory for them.
    CRowMemory(std::size_t slots, std::size_t slotBytes);
    ~CRowMemory();
    CRowMemory(const CRowMemory&) = delete;
    CRowMemory& operator=(const CRowMemory&) = delete;

    std::uint8_t* Slot(std::size_t index) const noexcept { return m_first + index * m_slotBytes; }

private:
    void* m_block = nullptr;
    std::size_t m_blockBytes = 0;
    std::uint8_t* m_first = nullptr;
    std::size_t m_slotBytes = 0;
};

} // namespace Pellix
