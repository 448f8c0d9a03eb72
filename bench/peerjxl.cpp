// JPEG XL peer: libjxl, lossless, one grey channel of 8 bits, at one encoder effort; decoded on the
// calling thread alone (no parallel runner is set), straight into the output, with a decoder made per
// decode as libjxl's users make one per image.
#include <jxl/decode_cxx.h>
#include <jxl/encode_cxx.h>

#include <stdexcept>

#include "peers.h"

namespace Bench {

namespace {

// The last 0 asks for no row alignment, so rows lie back to back and an image takes exactly width
// times height bytes. The byte order has no effect on one-byte samples.
constexpr JxlPixelFormat kGrey8{1, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};

// libjxl packs its version as major * 1000000 + minor * 1000 + patch: 11002 gives 0, 11 and 2, so
// "0.11.2".
std::string VersionText(std::uint32_t version) {
    return std::to_string(version / 1000000) + "." + std::to_string(version / 1000 % 1000) + "." +
           std::to_string(version % 1000);
}

void Require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("JPEG XL: ") + what);
}

// The basic info goes in before the colour encoding, as libjxl demands. Its initialiser fills
// every field with a default, so only those that differ are set here.
void SetUpGreyImage(JxlEncoder* encoder, std::int32_t width, std::int32_t height) {
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = std::uint32_t(width);
    info.ysize = std::uint32_t(height);
    info.bits_per_sample = 8;
    info.num_color_channels = 1;
    info.uses_original_profile = JXL_TRUE; // lossless keeps the samples as they are
    Require(JxlEncoderSetBasicInfo(encoder, &info) == JXL_ENC_SUCCESS, "basic info refused");
    JxlColorEncoding colour;
    // The second argument asks for the grey form of sRGB, which has to agree with the single
    // colour channel above.
    JxlColorEncodingSetToSRGB(&colour, JXL_TRUE);
    Require(JxlEncoderSetColorEncoding(encoder, &colour) == JXL_ENC_SUCCESS, "colour encoding refused");
}

// Collects the whole stream in a buffer that doubles whenever the encoder runs out of room. A
// stream of 100000 bytes fills the first 65536, continues in a buffer of 131072 and is cut to
// 100000 at the end.
std::vector<std::uint8_t> TakeOutput(JxlEncoder* encoder) {
    std::vector<std::uint8_t> encoded(1 << 16);
    std::size_t used = 0;
    for (;;) {
        // Worked out anew on each pass, because the resize below may move the storage; `used` is
        // the position that survives it.
        std::uint8_t* next = encoded.data() + used;
        std::size_t available = encoded.size() - used;
        const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder, &next, &available);
        used = std::size_t(next - encoded.data());
        if (status == JXL_ENC_SUCCESS) break;
        Require(status == JXL_ENC_NEED_MORE_OUTPUT, "encode failed");
        encoded.resize(2 * encoded.size());
    }
    encoded.resize(used);
    return encoded;
}

// Encode stores the image's size along with the stream, and Decode checks the stream against that
// size, so Encode must come first.
class CJxlPeer final : public IPeerCodec {
public:
    explicit CJxlPeer(int effort) : m_effort(effort) {}

    std::string Id() const override { return "jxl-e" + std::to_string(m_effort); }
    std::string Name() const override { return "JPEG XL lossless, effort " + std::to_string(m_effort); }
    std::string Form() const override {
        return "libjxl " + VersionText(JxlDecoderVersion()) + ", lossless, 8-bit grey, effort " +
               std::to_string(m_effort) + ", one thread (no parallel runner), decoder made per decode";
    }

    void Encode(const std::uint8_t* pixels, std::int32_t width, std::int32_t height) override {
        m_width = width;
        m_height = height;
        m_size = std::size_t(width) * height;
        const JxlEncoderPtr encoder = JxlEncoderMake(nullptr);
        Require(encoder != nullptr, "no encoder");
        SetUpGreyImage(encoder.get(), width, height);
        // The settings belong to the encoder and are freed with it. Made from no source they start
        // at libjxl's defaults, so lossless and effort are both set before the frame is added.
        JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
        Require(settings != nullptr, "no frame settings");
        Require(JxlEncoderSetFrameLossless(settings, JXL_TRUE) == JXL_ENC_SUCCESS, "lossless refused");
        Require(JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, m_effort) ==
                    JXL_ENC_SUCCESS,
                "effort refused");
        Require(JxlEncoderAddImageFrame(settings, &kGrey8, pixels, m_size) == JXL_ENC_SUCCESS,
                "frame refused");
        // Tells the encoder that no more frames follow; without this it could not finish the
        // stream and TakeOutput would not reach success.
        JxlEncoderCloseInput(encoder.get());
        m_encoded = TakeOutput(encoder.get());
    }

    std::size_t CompressedBytes() const override { return m_encoded.size(); }

    void Decode(std::uint8_t* out) override {
        const JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
        Require(decoder != nullptr, "no decoder");
        JxlDecoder* d = decoder.get();
        // Only subscribed events are reported, and the subscription has to precede the first
        // JxlDecoderProcessInput.
        Require(JxlDecoderSubscribeEvents(d, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) == JXL_DEC_SUCCESS,
                "events refused");
        Require(JxlDecoderSetInput(d, m_encoded.data(), m_encoded.size()) == JXL_DEC_SUCCESS,
                "input refused");
        // The whole stream was handed over at once. If it ends too early, the status that results
        // falls to the last branch below and throws.
        JxlDecoderCloseInput(d);
        // Each call runs until the decoder has something to report: first the basic info, then the
        // request for an output buffer, then the full image, and last success, which ends the
        // loop.
        for (;;) {
            const JxlDecoderStatus status = JxlDecoderProcessInput(d);
            if (status == JXL_DEC_SUCCESS) return;
            if (status == JXL_DEC_BASIC_INFO) {
                JxlBasicInfo info;
                // `out` comes without a length, so a stream of another size is refused here,
                // before the decoder is given the buffer.
                Require(JxlDecoderGetBasicInfo(d, &info) == JXL_DEC_SUCCESS &&
                            info.xsize == std::uint32_t(m_width) && info.ysize == std::uint32_t(m_height),
                        "unexpected image");
            } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
                std::size_t size = 0;
                Require(JxlDecoderImageOutBufferSize(d, &kGrey8, &size) == JXL_DEC_SUCCESS && size == m_size,
                        "unexpected output size");
                // The decoder keeps this pointer and writes the pixels during later
                // JxlDecoderProcessInput calls, so `out` must stay valid until the loop ends.
                Require(JxlDecoderSetImageOutBuffer(d, &kGrey8, out, m_size) == JXL_DEC_SUCCESS,
                        "output refused");
            } else {
                // A full image needs no action, as the pixels are already in `out`; the next pass
                // picks up the success.
                Require(status == JXL_DEC_FULL_IMAGE, "decode failed");
            }
        }
    }

private:
    int m_effort;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    std::size_t m_size = 0;
    std::vector<std::uint8_t> m_encoded;
};

} // namespace

// The effort is not checked here: a value libjxl does not accept shows up only in Encode, as
// "effort refused".
std::unique_ptr<IPeerCodec> CreateJxlPeer(int effort) {
    return std::make_unique<CJxlPeer>(effort);
}

} // namespace Bench
