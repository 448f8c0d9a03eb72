// ISimpleCodec: the streaming interface of a codec object. The host pushes input chunks, declares the
// end of its input, and pulls output into buffers of its own.
#pragma once

#include <cstdint>

#include "quarto/hostobjects.h"
#include "quarto/object.h"

namespace Image {

class QTO_INTERFACE ISimpleCodec : public virtual Qto::IObject {
public:
    // PullOutput's answers.
    static constexpr std::int32_t kMoreOutput = 0; // output waits: call again with a new buffer
    static constexpr std::int32_t kNeedsInput = 1; // push more input or finish it, then pull again
    static constexpr std::int32_t kFinished = 2;   // input finished: nothing more will come

    virtual void PushInput(Qto::IByteBuffer* chunk) = 0;
    virtual void FinishInput() = 0;
    virtual std::int32_t PullOutput(Qto::IByteBuffer* buffer) = 0;
};

} // namespace Image
