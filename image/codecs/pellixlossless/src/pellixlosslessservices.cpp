// CPellixLosslessServices: decoders for hosts, and code-table blocks read from host streams.
#include "pellixlosslessservices.h"

#include <cstring>

#include "pellixlosslessdecoder.h"

namespace Image {

Qto::CPtr<ISimpleCodec> CPellixLosslessServices::CreateEncoder(IPellixLosslessParams* parameters) {
    Qto::Require(parameters != nullptr);
    Qto::FailInternalError(); // this module decodes only
}

Qto::CPtr<ISimpleCodec> CPellixLosslessServices::CreateDecoder(IPellixLosslessParams* parameters,
                                                               Qto::IReportSink* reportSink) {
    Qto::Require(parameters != nullptr && reportSink != nullptr);
    // operator new takes framework memory and gives it back if the construction raises.
    return Qto::CPtr<ISimpleCodec>(new CPellixLosslessDecoder(parameters, reportSink));
}

bool CPellixLosslessServices::ReadCodeTables(Qto::IStream* stream, Qto::CByteArray& codeTables) {
    Qto::Require(stream != nullptr);
    codeTables.count = 0;
    std::int32_t length = 0;
    if (stream->Read(&length, 4) != 4) return false;
    if (length > kMaxCodeTablesLength || length < kMinCodeTablesLength) return false;
    codeTables.Reserve(length); // nothing to keep: the count is 0
    codeTables.count = length;
    std::memcpy(codeTables.buffer, &length, 4);
    return stream->Read(codeTables.buffer + 4, length - 4) == length - 4;
}

Qto::CPtr<Qto::IObject> CreatePellixLosslessServices() {
    return Qto::CPtr<Qto::IObject>(new CPellixLosslessServices());
}

} // namespace Image
