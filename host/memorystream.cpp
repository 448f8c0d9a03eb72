// Host::CMemoryStream: Read copies from the position and answers how many bytes it copied.
#include "memorystream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "quarto/errors.h"

namespace Host {

Qto::CPtr<CMemoryStream> CMemoryStream::Create(std::vector<std::uint8_t> bytes) {
    return Qto::CPtr<CMemoryStream>(new CMemoryStream(std::move(bytes)));
}

void CMemoryStream::SetPosition(std::int64_t position) {
    Qto::Require(position >= 0);
    m_position = position;
}

std::int32_t CMemoryStream::Read(void* buffer, std::int32_t count) {
    ++m_readCalls;
    const std::int64_t size = static_cast<std::int64_t>(m_bytes.size());
    // With 10 bytes, position 8 and count 5 give 2; position 12 gives -2, raised to 0. A negative
    // count becomes 0, which also keeps the upper bound from falling below the lower.
    std::int64_t n = std::clamp<std::int64_t>(size - m_position, 0, std::max(count, 0));
    if (m_maxBytesPerRead > 0) n = std::min<std::int64_t>(n, m_maxBytesPerRead);
    // Skipped at 0, since the position may then lie past the vector's end.
    if (n > 0) std::memcpy(buffer, m_bytes.data() + m_position, static_cast<std::size_t>(n));
    m_position += n;
    return static_cast<std::int32_t>(n);
}

} // namespace Host
