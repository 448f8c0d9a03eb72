// The module's factory for hosts: decoders, and code-table blocks read from host streams.
#pragma once

#include "pellixlossless/ipellixlosslessparams.h"
#include "quarto/hostobjects.h"
#include "quarto/object.h"
#include "quarto/pointerarray.h"
#include "toolset/isimplecodec.h"

namespace Image {

class QTO_INTERFACE IPellixLosslessServices : public virtual Qto::IObject {
public:
    // The module holds no encoder: always an internal error.
    virtual Qto::CPtr<ISimpleCodec> CreateEncoder(IPellixLosslessParams* parameters) = 0;
    virtual Qto::CPtr<ISimpleCodec> CreateDecoder(IPellixLosslessParams* parameters,
                                                  Qto::IReportSink* reportSink) = 0;
    // Reads a length-prefixed code-table block (168 to 688 bytes) into the array.
    virtual bool ReadCodeTables(Qto::IStream* stream, Qto::CByteArray& codeTables) = 0;
};

// Registered class names.
inline constexpr const wchar_t* kParamsClassName = L"Image.PellixLosslessParams";
inline constexpr const wchar_t* kServicesClassName = L"Image.PellixLosslessServices";

} // namespace Image
