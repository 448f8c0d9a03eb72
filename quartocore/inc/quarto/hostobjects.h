// Interfaces of the host objects that modules only call: byte buffers, streams, report sinks, and
// bilevel reference images that read their rows as runs. Their inner working is the host's.
#pragma once

#include <cstdint>

#include "quarto/object.h"
#include "quarto/unicodestring.h"

namespace Qto {

// A host byte buffer: capacity, bytes of data in it, and its memory.
class QTO_INTERFACE IByteBuffer : public virtual IObject {
public:
    virtual std::int32_t GetCapacity() const = 0;
    virtual std::int32_t GetLength() const = 0;
    virtual void SetLength(std::int32_t length) = 0;
    virtual std::uint8_t* GetBuffer() = 0;
};

// A host stream; Read copies up to count bytes from the position and answers how many it copied.
class QTO_INTERFACE IStream : public virtual IObject {
public:
    virtual std::int64_t GetPosition() const = 0;
    virtual void SetPosition(std::int64_t position) = 0;
    virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
};

// Receives the texts of reports.
class QTO_INTERFACE IReportSink : public virtual IObject {
public:
    virtual void Report(const CUnicodeString& text) = 0;
};

// The size of an image: width in pixels, height in rows.
class QTO_INTERFACE IImageSize : public virtual IObject {
public:
    virtual std::int32_t GetWidth() const = 0;
    virtual std::int32_t GetHeight() const = 0;
};

// A bilevel image. GetPlaneCount must answer 0 for an image whose rows are read as runs; the row
// source must also implement IRLEImageReader.
class QTO_INTERFACE IReferenceImage : public virtual IObject {
public:
    virtual CPtr<IImageSize> GetSize() = 0;
    virtual std::int32_t GetPlaneCount() = 0;
    virtual CPtr<IObject> GetRowSource() = 0;
};

// A run list: int32 entries, low half the first column of a run, high half the column after its last,
// ended by kEndOfRuns.
constexpr std::int32_t kEndOfRuns = -32769;

class QTO_INTERFACE IRLEImageReader : public virtual IObject {
public:
    // Gives back the list that GetRowRuns delivered for `row`.
    virtual void ReleaseRowRuns(std::int32_t row) = 0;
    // The run list of `row`, valid until ReleaseRowRuns(row).
    virtual const std::int32_t* GetRowRuns(std::int32_t row) = 0;
};

} // namespace Qto
