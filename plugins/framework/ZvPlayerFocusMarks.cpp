#include "plugins/framework/ZvPlayerFocusMarks.h"

#include "contract/ZvLibraryIds.h"
#include "foundation/ZvNumber.h"

#include <cassert>
#include <mutex>

namespace Zelvora {

namespace {

// One lock per module: each plug-in carries its own copy of this file, and all units of a
// plug-in live in its module.
std::mutex& focusLock()
{
    static std::mutex lock;
    return lock;
}

uint32_t marksOf(AudioUnit::ZvAudioUnit& library, uint32_t element)
{
    ZvObjectPtr<ZvObject> value;
    library.getProperty(value, LibraryProperty_PlayerFocusColor, 0, element);
    if (!value || !value->isKindOfClass(&ZvNumber::classRecord))
        return 0;
    return static_cast<const ZvNumber*>(value.get())->unsignedIntValue();
}

void storeMarks(AudioUnit::ZvAudioUnit& library, uint32_t element, uint32_t marks)
{
    library.setProperty(LibraryProperty_PlayerFocusColor, 0, element, ZvNumber::numberWithUnsignedLong(marks).get());
}

} // namespace

void ZvMovePlayerFocus(AudioUnit::ZvAudioUnit* library, uint32_t unitBits, uint32_t element, uint32_t bit)
{
    assert(element < kPlayerFocusElements && bit < 32);
    if (!library)
        return;
    const std::lock_guard hold(focusLock());
    for (uint32_t e = 0; e < kPlayerFocusElements; ++e)
        storeMarks(*library, e, marksOf(*library, e) & ~unitBits);
    storeMarks(*library, element, marksOf(*library, element) | (1u << bit));
}

} // namespace Zelvora
