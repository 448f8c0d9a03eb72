// CPellixLosslessServices: the module's factory for decoders and reader of code-table blocks.
#pragma once

#include "pellixlossless/ipellixlosslessservices.h"

namespace Image {

class CPellixLosslessServices final : public IPellixLosslessServices {
public:
    // Bounds of a code-table block's length, its own four length bytes included.
    static constexpr std::int32_t kMinCodeTablesLength = 168;
    static constexpr std::int32_t kMaxCodeTablesLength = 688;

    Qto::CPtr<ISimpleCodec> CreateEncoder(IPellixLosslessParams* parameters) override;
    Qto::CPtr<ISimpleCodec> CreateDecoder(IPellixLosslessParams* parameters,
                                          Qto::IReportSink* reportSink) override;
    bool ReadCodeTables(Qto::IStream* stream, Qto::CByteArray& codeTables) override;
};

// Creation function registered under "Image.PellixLosslessServices".
Qto::CPtr<Qto::IObject> CreatePellixLosslessServices();

} // namespace Image
