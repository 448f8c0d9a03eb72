// QOI peer: QOI has no greyscale form, so the image is stored as RGB with R = G = B, and its pixels
// count as the grey pixels they stand for. qoi_decode returns an RGB image it allocates itself on every
// call (its interface has no other way); that allocation, the decode and the copy of the green channel
// into the output are timed together, as QOI's users meet them.
#define QOI_IMPLEMENTATION
#include <qoi.h>

#include <cstdlib>
#include <stdexcept>

#include "peers.h"

namespace Bench {

namespace {

struct FreeWithC {
    void operator()(void* block) const { std::free(block); }
};
using CBlock = std::unique_ptr<std::uint8_t, FreeWithC>;

class CQoiPeer final : public IPeerCodec {
public:
    std::string Id() const override { return "qoi"; }
    std::string Name() const override { return "QOI"; }
    std::string Form() const override {
        return "qoi.h, the single-header reference, grey as RGB, decoded to RGB in the image qoi_decode "
               "allocates per decode, G taken";
    }

    void Encode(const std::uint8_t* pixels, std::int32_t width, std::int32_t height) override {
        m_width = width;
        m_height = height;
        const std::vector<std::uint8_t> rgb = GreyAsRgb(pixels, std::size_t(width) * height);
        const qoi_desc description{std::uint32_t(width), std::uint32_t(height), 3, QOI_SRGB};
        int size = 0;
        const CBlock encoded(static_cast<std::uint8_t*>(qoi_encode(rgb.data(), &description, &size)));
        if (!encoded || size <= 0) throw std::runtime_error("QOI encode failed");
        m_encoded.assign(encoded.get(), encoded.get() + size);
    }

    std::size_t CompressedBytes() const override { return m_encoded.size(); }

    void Decode(std::uint8_t* out) override {
        qoi_desc description{};
        const CBlock rgb(
            static_cast<std::uint8_t*>(qoi_decode(m_encoded.data(), int(m_encoded.size()), &description, 3)));
        if (!rgb || description.width != std::uint32_t(m_width) ||
            description.height != std::uint32_t(m_height))
            throw std::runtime_error("QOI decode failed");
        TakeGreen(rgb.get(), std::size_t(m_width) * m_height, out);
    }

private:
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    std::vector<std::uint8_t> m_encoded;
};

} // namespace

std::unique_ptr<IPeerCodec> CreateQoiPeer() {
    return std::make_unique<CQoiPeer>();
}

} // namespace Bench
