// ZvEngine: the one engine that owns the six controllers and through which every part of the
// program, and the input plug-ins, reaches a controller by its element id. The shared engine
// and its controllers are set on the main thread before the audio runs; any thread may then
// look them up.
#pragma once

#include "foundation/ZvObject.h"
#include "foundation/ZvObjectPtr.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace Zelvora {
class ZvString;
}

class ZvController;

class ZvEngine : public Zelvora::ZvObject
{
public:
    static constinit inline const Zelvora::CLASSINFO classRecord{"ZvEngine", &Zelvora::ZvObject::classRecord};
    const Zelvora::CLASSINFO* classInfo() const override;

    // Element ids of the controllers.
    static constexpr uint32_t kElementPlayer1 = 0;
    static constexpr uint32_t kElementPlayer2 = 1;
    static constexpr uint32_t kElementPlayer3 = 2;
    static constexpr uint32_t kElementLibrary = 3;
    static constexpr uint32_t kElementMixer = 4;
    static constexpr uint32_t kElementMaster = 5;
    static constexpr uint32_t kControllerCount = 6;

    // An engine without controllers.
    static Zelvora::ZvObjectPtr<ZvEngine> engine();

    // The one engine; null when none is set.
    static ZvEngine* sharedEngine() noexcept;
    // Makes `engine` the shared engine (retained; null releases the one held). Main thread.
    static void setSharedEngine(ZvEngine* engine);

    uint32_t controllerCount() const noexcept { return kControllerCount; }
    // The controller of element id `index`, not retained; null for 6 and above.
    ZvController* controller(uint32_t index) const noexcept;
    // "Player" for 0-2, "Library" for 3, "Mixer" for 4, "Master" for 5, else "Unknown".
    Zelvora::ZvObjectPtr<Zelvora::ZvString> controllerName(uint32_t index) const;
    // Holds `controller` (retained; null empties) under element id `index`; false for 6 and
    // above. Main thread, while no other thread looks the slot up.
    bool setController(uint32_t index, ZvController* controller);

    ~ZvEngine() override;

protected:
    ZvEngine() = default;

private:
    std::array<std::atomic<ZvController*>, kControllerCount> controllers_{};  // each retained once
};
