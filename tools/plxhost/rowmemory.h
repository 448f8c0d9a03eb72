// Memory for the rows of the strips being decoded: one block, uninitialised, cut into slots of one
// strip each. On Linux the block may ask for transparent huge pages: memory a process touches for
// the first time costs a page fault per 4 KiB page, which for a page of text costs more than decoding
// it, and a huge page takes one fault for 2 MiB. That pays only while one thread fills the block: the
// first touch of a huge page zeroes all of it while every other worker writing into it waits, and on
// 15 threads the command on doc-text in 13 strips took about 12 % longer with them than without.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Pellix {

class CRowMemory {
public:
    // `slots` slots of `slotBytes` each, in huge pages when `hugePages` and the block is large enough;
    // std::bad_alloc when the system has no memory for them.
    CRowMemory(std::size_t slots, std::size_t slotBytes, bool hugePages);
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
