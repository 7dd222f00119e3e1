/*
 * Picks the frame size, hops, smoothing and mask distances of two phase-vocoder stretchers and
 * leaves the steps themselves to the shared base. The standard one adds nothing else. The
 * high-quality one hooks into a step twice: the transient test may start a countdown, and
 * finishStep turns that into a hop change only after synthesis, so all stages of one step work
 * with the same hop.
 */
#include "audio/dsp/ZvTimeStretch.h"

namespace Zelvora::Dsp {

namespace {

// The countdown a transient starts; the step that sees it still uses the long hop, so the
// short hop lasts one step less.
constexpr int32_t kTransientSteps = 12;

} // namespace

const CLASSINFO* ZvTimeStretch::classInfo() const { return &classRecord; }

ZvTimeStretch* ZvTimeStretch::alloc() { return ZvNew("ZvTimeStretch::alloc", [] { return new ZvTimeStretch; }); }

ZvObjectPtr<ZvTimeStretch> ZvTimeStretch::timeStretchWithFormat(const Audio::ZvStreamDescription& format)
{
    return ZvObjectPtr<ZvTimeStretch>::adopt(alloc()->initWithFormat(format));
}

ZvTimeStretch* ZvTimeStretch::initWithFormat(const Audio::ZvStreamDescription& format) noexcept
{
    static constexpr Settings settings{2816, 1, {938, 938}, {200.0f, 200.0f}, {0.02f, 0.02f}};
    return initWithSettings(format, settings) ? this : nullptr;
}

const CLASSINFO* ZvHqTimeStretch::classInfo() const { return &classRecord; }

ZvHqTimeStretch* ZvHqTimeStretch::alloc() { return ZvNew("ZvHqTimeStretch::alloc", [] { return new ZvHqTimeStretch; }); }

ZvObjectPtr<ZvHqTimeStretch> ZvHqTimeStretch::timeStretchWithFormat(const Audio::ZvStreamDescription& format)
{
    return ZvObjectPtr<ZvHqTimeStretch>::adopt(alloc()->initWithFormat(format));
}

ZvHqTimeStretch* ZvHqTimeStretch::initWithFormat(const Audio::ZvStreamDescription& format) noexcept
{
    static constexpr Settings settings{3072, 2, {768, 128}, {200.0f, 570.0f}, {0.02f, 0.2f}};
    return initWithSettings(format, settings) ? this : nullptr;
}

void ZvHqTimeStretch::reset() noexcept
{
    ZvTimeStretchBase::reset();
    hopMode_ = 0;
    countdown_ = 0;
}

void ZvHqTimeStretch::lockPhases() noexcept
{
    // Above 2 the detectors rest. At 2 and 1 they run again only to refresh their history, since a
    // new countdown starts from 0 alone.
    if (isUnchanged() || countdown_ > 2)
        return;
    const bool reverse = speed() < 0.0f;
    bool seen = false;
    // Every channel runs, so that each keeps its energy history current.
    for (uint32_t channel = 0; channel < channelCount(); ++channel)
        seen = transform(channel)->detectTransient(reverse) || seen;
    if (countdown_ == 0 && seen)
        countdown_ = kTransientSteps;
}

void ZvHqTimeStretch::testTransients() noexcept { lockPhases(); }

void ZvHqTimeStretch::finishStep() noexcept
{
    // Has to come before the decrement: 12 selects the short hop and becomes 11, the steps
    // starting at 11 down to 1 use it, and reaching 0 restores the long hop.
    if (countdown_ == kTransientSteps)
        hopMode_ = 1;
    if (countdown_ > 0 && --countdown_ == 0)
        hopMode_ = 0;
}

} // namespace Zelvora::Dsp
