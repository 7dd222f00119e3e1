/*
 * Wraps one stream description in a reference-counted object; the factories allocate, let an init
 * method set the description and hand the result over as an owning pointer.
 */
#include "audio/dsp/ZvAudioFormat.h"

namespace Zelvora::Audio {

ZvAudioFormat* ZvAudioFormat::alloc() { return ZvNew("ZvAudioFormat::alloc", [] { return new ZvAudioFormat; }); }

ZvAudioFormat* ZvAudioFormat::init() noexcept
{
    description_ = {};
    return this;
}

ZvAudioFormat* ZvAudioFormat::initWithDescription(const ZvStreamDescription& description) noexcept
{
    description_ = description;
    return this;
}

ZvObjectPtr<ZvAudioFormat> ZvAudioFormat::audioFormat()
{
    // adopt takes over the count of 1 that alloc gave; retaining here as well would leak the
    // object.
    return ZvObjectPtr<ZvAudioFormat>::adopt(alloc()->init());
}

ZvObjectPtr<ZvAudioFormat> ZvAudioFormat::formatWithDescription(const ZvStreamDescription& description)
{
    return ZvObjectPtr<ZvAudioFormat>::adopt(alloc()->initWithDescription(description));
}

ZvObjectPtr<ZvAudioFormat> ZvAudioFormat::defaultFormat()
{
    return formatWithDescription(kZvDefaultStreamDescription);
}

const CLASSINFO* ZvAudioFormat::classInfo() const { return &classRecord; }

} // namespace Zelvora::Audio
