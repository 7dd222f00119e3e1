// ZvAudioFormat: a stream description shared by reference between objects (unit properties,
// decoder options, cross-thread calls). Not locked: the owner writes the description in place
// before sharing it; users that keep one usually copy its 36 bytes.
#pragma once

#include "audio/dsp/ZvStreamDescription.h"
#include "foundation/ZvObject.h"

namespace Zelvora::Audio {

class ZvAudioFormat : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvAudioFormat", &ZvObject::classRecord};

    // A bare format, description all zeros, count 1.
    static ZvAudioFormat* alloc();
    ZvAudioFormat* init() noexcept;
    ZvAudioFormat* initWithDescription(const ZvStreamDescription& description) noexcept;

    // A new format whose description is all zeros.
    static ZvObjectPtr<ZvAudioFormat> audioFormat();
    // A new format holding a copy of `description`.
    static ZvObjectPtr<ZvAudioFormat> formatWithDescription(const ZvStreamDescription& description);
    // A new format holding kZvDefaultStreamDescription.
    static ZvObjectPtr<ZvAudioFormat> defaultFormat();

    // The embedded description, read and written in place by the owner.
    ZvStreamDescription* streamDescription() noexcept { return &description_; }
    const ZvStreamDescription* streamDescription() const noexcept { return &description_; }

    const CLASSINFO* classInfo() const override;

protected:
    ZvAudioFormat() = default;

private:
    ZvStreamDescription description_{};
};

} // namespace Zelvora::Audio
