// ZvFakeControllerUnit: a controller (deck, library, mixer or master) for plug-in tests. It
// answers parameter reads from scripted values (with pending frame offsets), records every
// write, property set and saveSettings call, and keeps real listener registries, so that a
// plug-in's ZvAudioUnitEventListener hears what the test raises. Any thread.
#pragma once

#include "audio/engine/ZvAudioUnit.h"
#include "audio/engine/ZvAudioUnitListeners.h"

#include <cstdint>
#include <functional>
#include <map>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace Zelvora::Threads {
class ZvThread;
}

namespace Zelvora::PluginTestKit {

// The two bends are one value whatever the element (a deck reads one bend).
inline constexpr uint32_t kPitchBendId = 64061;
inline constexpr uint32_t kTempoBendId = 64065;

struct ParameterWrite
{
    uint32_t id;
    uint32_t scope;
    uint32_t element;
    float value;
    uint32_t offset;
    std::thread::id thread;
    // Through setParameterAtOffset, the controller's schedule that tells its listeners; false
    // for the direct setter.
    bool scheduled = false;
};

struct PropertySet
{
    uint32_t id;
    uint32_t scope;
    uint32_t element;
    ZvObjectPtr<ZvObject> value;
};

struct ListenerRegistration
{
    uint32_t kind; // AudioUnit::kZvAudioUnitEvent...
    uint32_t id;
};

class ZvFakeControllerUnit final : public AudioUnit::ZvAudioUnit
{
public:
    static ZvObjectPtr<ZvFakeControllerUnit> make();

    // ---- Script
    // The current value read back with offset 0.
    void setValue(uint32_t id, uint32_t scope, uint32_t element, float value);
    // A scheduled change still pending: reads give it with its offset until the next write.
    void setPending(uint32_t id, uint32_t scope, uint32_t element, float value, uint32_t offset);
    // Reads of the id fail (the controller does not handle it).
    void refuse(uint32_t id);
    void setPropertyValue(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value);
    // Every property read then takes this long, as a busy controller's can: other threads get
    // in between a caller's read and its write.
    void slowPropertyReads(std::chrono::microseconds delay);
    // Every property set then tells the property listeners on the calling thread before it
    // returns, as the program's decks and mixer do.
    void notifyPropertySets(bool notify);
    // From then on property reads and sets and scheduled parameters from any other thread run on
    // `thread`, and their caller waits for that without a bound, as the program's library has a
    // plug-in's thread wait for its GUI thread; the wait ends unanswered (no value, false, nothing
    // set) while `refused` holds, as the program's does while its GUI thread waits for the
    // plug-ins. Called once; the unit may be in use meanwhile.
    void answerOnThread(Threads::ZvThread* thread, std::function<bool()> refused);

    // ---- Record
    std::vector<ParameterWrite> writes() const;
    std::vector<PropertySet> propertySets() const;
    int32_t saveSettingsCalls() const;
    // Every listener registration, in order (a repeated one too).
    std::vector<ListenerRegistration> listenerRegistrations() const;
    int32_t listenerCount() const;
    void clearRecords();

    // ---- Raise through the registries, on the calling thread.
    void raiseParameter(uint32_t id, uint32_t scope, uint32_t element, float value);
    void raiseProperty(uint32_t id, uint32_t scope, uint32_t element);

    // ---- The unit
    ZvObjectPtr<ZvObject>& getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t scope,
                                       uint32_t element) override;
    bool setProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value) override;
    void saveSettings(ZvMutableDictionary* settings) override;
    bool getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value) override;
    bool getScheduledParameter(uint32_t id, uint32_t scope, uint32_t element, float* value,
                               uint32_t* frameOffset) override;
    bool setParameter(uint32_t id, uint32_t scope, uint32_t element, float value) override;
    void setParameterAtOffset(uint32_t id, uint32_t scope, uint32_t element, float value,
                              uint32_t frameOffset) override;
    bool addPropertyListener(uint32_t id, AudioUnit::ZvAudioUnitPropertyListener* listener) override;
    bool removePropertyListener(uint32_t id, AudioUnit::ZvAudioUnitPropertyListener* listener) override;
    bool addParameterListener(uint32_t id, AudioUnit::ZvAudioUnitParameterListener* listener) override;
    bool removeParameterListener(uint32_t id, AudioUnit::ZvAudioUnitParameterListener* listener) override;
    void render(double, uint32_t, uint32_t, Audio::ZvBufferList*) noexcept override {}

private:
    ZvFakeControllerUnit() = default;
    using Key = std::tuple<uint32_t, uint32_t, uint32_t>;
    static Key keyOf(uint32_t id, uint32_t scope, uint32_t element);
    void record(uint32_t id, uint32_t scope, uint32_t element, float value, uint32_t offset, bool scheduled);
    // Runs `work` through answerOnThread's thread: true when it was posted there (whether it ran
    // or was refused), false when it is to run on the calling thread.
    bool answeredElsewhere(const std::function<void()>& work);

    mutable std::mutex mutex_;
    std::map<Key, float> values_;
    std::map<Key, uint32_t> pendingOffsets_;
    std::set<uint32_t> refused_;
    std::map<Key, ZvObjectPtr<ZvObject>> properties_;
    std::vector<ParameterWrite> writes_;
    std::vector<PropertySet> propertySets_;
    std::vector<ListenerRegistration> registrations_;
    int32_t saveSettingsCalls_ = 0;
    std::atomic<int64_t> propertyReadDelayUs_{0};
    std::atomic<bool> notifyPropertySets_{false};
    // The refusal is stored before the thread is published, once.
    std::atomic<Threads::ZvThread*> answerThread_{nullptr};
    std::function<bool()> answerRefused_;
    int32_t listeners_ = 0;
    AudioUnit::ZvAudioUnitPropertyListeners propertyListeners_;
    AudioUnit::ZvAudioUnitParameterListeners parameterListeners_;
};

} // namespace Zelvora::PluginTestKit
