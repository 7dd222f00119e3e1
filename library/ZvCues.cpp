/*
 * Makes the concrete ZvCueLibrary behind ZvCues and keeps the default frame rate that threads
 * share in an atomic.
 */
#include "library/ZvCues.h"

#include "library/ZvCueLibrary.h"

#include <atomic>

namespace Zelvora::Recordcase {

namespace {

std::atomic<uint32_t> gDefaultFrameRate{ZvCueLibrary::storedFrameRate};

} // namespace

void ZvCues::setDefaultFrameRate(uint32_t rate)
{
    // A rate of 0 is dropped, so defaultFrameRate answers the last non-zero rate given.
    if (rate != 0)
        gDefaultFrameRate.store(rate);
}

uint32_t ZvCues::defaultFrameRate() { return gDefaultFrameRate.load(); }

ZvObjectPtr<ZvCues> ZvCues::cuesForTrack(int64_t trackKey, Database::ZvDatabase* database)
{
    return ZvObjectPtr<ZvCues>::adopt(ZvCueLibrary::alloc()->initWithTrackKey(trackKey, database));
}

const CLASSINFO* ZvCues::classInfo() const { return &classRecord; }

} // namespace Zelvora::Recordcase
