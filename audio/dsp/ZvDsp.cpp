/*
 * Gives the base processor its neutral behaviour: it keeps a borrowed delegate, leaves buffers
 * untouched, and answers zero for frames and latency until a subclass overrides those operations.
 */
#include "audio/dsp/ZvDsp.h"

namespace Zelvora::Dsp {

const CLASSINFO* ZvDsp::classInfo() const { return &classRecord; }

ZvDsp::~ZvDsp() { delegate_ = nullptr; }

void ZvDsp::setDelegate(ZvDspDelegate* delegate) noexcept { delegate_ = delegate; }

void ZvDsp::reset() noexcept {}

uint32_t ZvDsp::process(uint32_t, Audio::ZvBufferList*) noexcept { return 0; }

uint32_t ZvDsp::processInPlace(uint32_t, Audio::ZvBufferList*) noexcept { return 0; }

uint32_t ZvDsp::latency() const noexcept { return 0; }

} // namespace Zelvora::Dsp
