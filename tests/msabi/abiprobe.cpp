// Every interface and framework type that crosses the boundary between a host and the module, made
// to have its virtual table and layout computed (clang prints them for the layout check). Each
// operation's type is checked to be a thiscall member, the calling convention of the host contract.
#include "pellixlossless/ipellixlosslessparams.h"
#include "pellixlossless/ipellixlosslessservices.h"
#include "quarto/errors.h"
#include "quarto/hostobjects.h"
#include "quarto/pointerarray.h"
#include "toolset/isimplecodec.h"

namespace {

// The parameter type does the checking: a pointer to a member with another calling convention fits
// neither overload, so the build stops at the assertion that names it. The returned value only
// gives static_assert a constant to test.
template <class R, class C, class... A> constexpr bool IsThiscall(R (__thiscall C::*)(A...)) {
    return true;
}
// A const member function has a pointer type of its own, so without this overload a const
// operation would match nothing even with the right convention.
template <class R, class C, class... A> constexpr bool IsThiscall(R (__thiscall C::*)(A...) const) {
    return true;
}
// The name must be qualified with its class, since &member has to form a pointer to member. The
// check is done at compile time and leaves nothing to run.
#define PELLIX_THISCALL(member) static_assert(IsThiscall(&member), #member " is a thiscall member")

// The list is kept by hand. An operation added to an interface is not checked until it gets a line
// here.
PELLIX_THISCALL(Qto::IObject::Invoke);
PELLIX_THISCALL(Qto::IByteBuffer::GetCapacity);
PELLIX_THISCALL(Qto::IByteBuffer::GetLength);
PELLIX_THISCALL(Qto::IByteBuffer::SetLength);
PELLIX_THISCALL(Qto::IByteBuffer::GetBuffer);
PELLIX_THISCALL(Qto::IStream::GetPosition);
PELLIX_THISCALL(Qto::IStream::SetPosition);
PELLIX_THISCALL(Qto::IStream::Read);
PELLIX_THISCALL(Qto::IReportSink::Report);
PELLIX_THISCALL(Qto::IImageSize::GetWidth);
PELLIX_THISCALL(Qto::IImageSize::GetHeight);
PELLIX_THISCALL(Qto::IReferenceImage::GetSize);
PELLIX_THISCALL(Qto::IReferenceImage::GetPlaneCount);
PELLIX_THISCALL(Qto::IReferenceImage::GetRowSource);
PELLIX_THISCALL(Qto::IRLEImageReader::ReleaseRowRuns);
PELLIX_THISCALL(Qto::IRLEImageReader::GetRowRuns);
PELLIX_THISCALL(Qto::CException::Delete);
PELLIX_THISCALL(Qto::CException::GetText);
PELLIX_THISCALL(Image::ISimpleCodec::PushInput);
PELLIX_THISCALL(Image::ISimpleCodec::FinishInput);
PELLIX_THISCALL(Image::ISimpleCodec::PullOutput);
PELLIX_THISCALL(Image::IBinaryAttributes::GetAttributes);
PELLIX_THISCALL(Image::IBinaryAttributes::SetAttributes);
PELLIX_THISCALL(Image::IPellixLosslessParams::GetWidth);
PELLIX_THISCALL(Image::IPellixLosslessParams::SetWidth);
PELLIX_THISCALL(Image::IPellixLosslessParams::GetCodeTables);
PELLIX_THISCALL(Image::IPellixLosslessParams::SetCodeTables);
PELLIX_THISCALL(Image::IPellixLosslessParams::GetReferenceImage);
PELLIX_THISCALL(Image::IPellixLosslessParams::SetReferenceImage);
PELLIX_THISCALL(Image::IPellixLosslessParams::GetStripStart);
PELLIX_THISCALL(Image::IPellixLosslessParams::SetStripStart);
PELLIX_THISCALL(Image::IPellixLosslessParams::GetStripHeight);
PELLIX_THISCALL(Image::IPellixLosslessParams::SetStripHeight);
PELLIX_THISCALL(Image::IPellixLosslessServices::CreateEncoder);
PELLIX_THISCALL(Image::IPellixLosslessServices::CreateDecoder);
PELLIX_THISCALL(Image::IPellixLosslessServices::ReadCodeTables);

// Deleting through each type needs its virtual table and its layout.
template <class... T> void DeleteEach(T*... objects) {
    (delete objects, ...);
}

} // namespace

// This stands outside the unnamed namespace on purpose: a function with external linkage has to be
// emitted, and that instantiates DeleteEach for the whole list. Inside the namespace it could be
// dropped as unused, and no layout would be computed.
void ProbeBoundaryTypes() {
    // The types are spelled out because nullptr gives no type to deduce T from. There must be one
    // nullptr for each type, seventeen of each now, so a new type needs another nullptr as well.
    // Deleting a null pointer does nothing, so a call would destroy no object.
    DeleteEach<Qto::IObject, Qto::IByteBuffer, Qto::IStream, Qto::IReportSink, Qto::IImageSize,
               Qto::IReferenceImage, Qto::IRLEImageReader, Qto::CException, Qto::CMemoryException,
               Qto::CInternalErrorException, Qto::CCheckException, Image::ISimpleCodec,
               Image::IBinaryAttributes, Image::IPellixLosslessParams, Image::IPellixLosslessServices,
               Qto::CByteArray, Qto::CUnicodeString>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr);
}
