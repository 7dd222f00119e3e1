/*
 * Stands in for an audio unit by keeping parameters and properties in maps, which the script
 * setters fill unlogged and the plug-in's own writes change while also being logged. mutex_ guards
 * the maps and logs and is released before listeners are notified, so a listener can read the unit
 * back. Once answerOnThread() has named a thread, property reads, property sets and scheduled
 * writes from other threads are posted there through answeredElsewhere(), where the same method
 * runs again. Plain parameter reads and writes stay on the calling thread.
 */
#include "tests/plugins/kit/ZvFakeControllerUnit.h"

#include "foundation/ZvMainThreadRequest.h"
#include "foundation/ZvThread.h"

#include <limits>
#include <thread>

namespace Zelvora::PluginTestKit {

using namespace AudioUnit;

ZvObjectPtr<ZvFakeControllerUnit> ZvFakeControllerUnit::make()
{
    return ZvObjectPtr<ZvFakeControllerUnit>::adopt(new ZvFakeControllerUnit);
}

// Key for the parameter maps: a bend written at element 3 and read at element 0 meets the same
// entry. The write log keeps the element as it was given, and property keys do not pass through
// here.
ZvFakeControllerUnit::Key ZvFakeControllerUnit::keyOf(uint32_t id, uint32_t scope, uint32_t element)
{
    if (id == kPitchBendId || id == kTempoBendId)
        element = 0;
    return {id, scope, element};
}

void ZvFakeControllerUnit::setValue(uint32_t id, uint32_t scope, uint32_t element, float value)
{
    std::lock_guard lock(mutex_);
    values_[keyOf(id, scope, element)] = value;
    // Dropping the pending offset makes getScheduledParameter() answer 0 for this value.
    pendingOffsets_.erase(keyOf(id, scope, element));
}

void ZvFakeControllerUnit::setPending(uint32_t id, uint32_t scope, uint32_t element, float value, uint32_t offset)
{
    std::lock_guard lock(mutex_);
    values_[keyOf(id, scope, element)] = value;
    pendingOffsets_[keyOf(id, scope, element)] = offset;
}

// Applies to the id in every scope and element, and to reads alone: writes to it are still logged
// and stored.
void ZvFakeControllerUnit::refuse(uint32_t id)
{
    std::lock_guard lock(mutex_);
    refused_.insert(id);
}

// Scripts the value without an entry in propertySets() and without telling listeners, unlike
// setProperty().
void ZvFakeControllerUnit::setPropertyValue(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value)
{
    std::lock_guard lock(mutex_);
    properties_[{id, scope, element}] = ZvObjectPtr<ZvObject>(value);
}

std::vector<ParameterWrite> ZvFakeControllerUnit::writes() const
{
    std::lock_guard lock(mutex_);
    return writes_;
}

std::vector<PropertySet> ZvFakeControllerUnit::propertySets() const
{
    std::lock_guard lock(mutex_);
    return propertySets_;
}

int32_t ZvFakeControllerUnit::saveSettingsCalls() const
{
    std::lock_guard lock(mutex_);
    return saveSettingsCalls_;
}

std::vector<ListenerRegistration> ZvFakeControllerUnit::listenerRegistrations() const
{
    std::lock_guard lock(mutex_);
    return registrations_;
}

int32_t ZvFakeControllerUnit::listenerCount() const
{
    std::lock_guard lock(mutex_);
    return listeners_;
}

// Clears the logs only. Values, properties and refusals stay, and so does the listener count,
// since those listeners are still registered.
void ZvFakeControllerUnit::clearRecords()
{
    std::lock_guard lock(mutex_);
    writes_.clear();
    propertySets_.clear();
    registrations_.clear();
    saveSettingsCalls_ = 0;
}

// Does not store the value, so a test whose listener reads the parameter back has to call
// setValue() first. mutex_ is not taken, which leaves the listener free to call the unit.
void ZvFakeControllerUnit::raiseParameter(uint32_t id, uint32_t scope, uint32_t element, float value)
{
    parameterListeners_.notify(this, id, scope, element, value);
}

void ZvFakeControllerUnit::raiseProperty(uint32_t id, uint32_t scope, uint32_t element)
{
    propertyListeners_.notify(this, id, scope, element);
}

void ZvFakeControllerUnit::answerOnThread(Threads::ZvThread* thread, std::function<bool()> refused)
{
    // Must be stored before the thread: the release store below pairs with the acquire load in
    // answeredElsewhere(), so whoever sees the thread also sees this function. An empty one is
    // replaced by one that never refuses.
    answerRefused_ = refused ? std::move(refused) : [] { return false; };
    answerThread_.store(thread, std::memory_order_release);
}

bool ZvFakeControllerUnit::answeredElsewhere(const std::function<void()>& work)
{
    Threads::ZvThread* thread = answerThread_.load(std::memory_order_acquire);
    // The posted work calls the same method again, now on the answering thread; this test then
    // gives false, so the call does its work there instead of being posted once more.
    if (!thread || Threads::ZvThread::currentThread() == thread)
        return false;
    auto request = ZvMainThreadRequest::requestWithWork(work);
    // The wait's outcome is not passed on: a caller sees a refusal only because its result keeps
    // the starting value.
    request->postAndWait(thread, answerRefused_, std::numeric_limits<double>::infinity());
    return true;
}

ZvObjectPtr<ZvObject>& ZvFakeControllerUnit::getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t scope,
                                                         uint32_t element)
{
    // Starts empty, so a refused request clears the caller's value instead of leaving an old one
    // in it.
    ZvObjectPtr<ZvObject> answer;
    if (answeredElsewhere([&] { getProperty(answer, id, scope, element); })) {
        value = answer;
        return value;
    }
    {
        std::lock_guard lock(mutex_);
        auto found = properties_.find({id, scope, element});
        value = found == properties_.end() ? ZvObjectPtr<ZvObject>() : found->second;
    }
    // Sleeps after the value is taken and with mutex_ free, so another thread can set the property
    // meanwhile and this caller still returns the earlier value. With an answering thread, the
    // sleep happens there.
    if (const int64_t delay = propertyReadDelayUs_.load())
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
    return value;
}

void ZvFakeControllerUnit::slowPropertyReads(std::chrono::microseconds delay)
{
    propertyReadDelayUs_ = delay.count();
}

void ZvFakeControllerUnit::notifyPropertySets(bool notify)
{
    notifyPropertySets_ = notify;
}

bool ZvFakeControllerUnit::setProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value)
{
    // Stays false when the request is refused, and then nothing is stored or logged.
    bool result = false;
    if (answeredElsewhere([&] { result = setProperty(id, scope, element, value); }))
        return result;
    {
        std::lock_guard lock(mutex_);
        properties_[{id, scope, element}] = ZvObjectPtr<ZvObject>(value);
        propertySets_.push_back({id, scope, element, ZvObjectPtr<ZvObject>(value)});
    }
    // Notified after the lock is released: mutex_ is not recursive, so a listener that reads the
    // property back on this thread would otherwise deadlock.
    if (notifyPropertySets_.load())
        propertyListeners_.notify(this, id, scope, element);
    return true;
}

void ZvFakeControllerUnit::saveSettings(ZvMutableDictionary*)
{
    std::lock_guard lock(mutex_);
    ++saveSettingsCalls_;
}

bool ZvFakeControllerUnit::getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value)
{
    std::lock_guard lock(mutex_);
    // A refused id leaves *value untouched; an id that was never set is not a failure and reads 0.
    if (refused_.count(id))
        return false;
    auto found = values_.find(keyOf(id, scope, element));
    *value = found == values_.end() ? 0.0f : found->second;
    return true;
}

bool ZvFakeControllerUnit::getScheduledParameter(uint32_t id, uint32_t scope, uint32_t element, float* value,
                                                 uint32_t* frameOffset)
{
    // getParameter() locks mutex_ itself, so the lock here may only be taken after it returns.
    // After setPending() with 0.5 and offset 128 this gives 0.5 and 128; after a later write of
    // 0.7 it gives 0.7 and 0.
    if (!getParameter(id, scope, element, value))
        return false;
    std::lock_guard lock(mutex_);
    auto pending = pendingOffsets_.find(keyOf(id, scope, element));
    *frameOffset = pending == pendingOffsets_.end() ? 0 : pending->second;
    return true;
}

// Shared end of both parameter setters. The value counts at once even when the offset is not 0;
// the offset goes only into the log. No listener is told, so a test raises the change itself with
// raiseParameter().
void ZvFakeControllerUnit::record(uint32_t id, uint32_t scope, uint32_t element, float value, uint32_t offset,
                                  bool scheduled)
{
    std::lock_guard lock(mutex_);
    writes_.push_back({id, scope, element, value, offset, std::this_thread::get_id(), scheduled});
    values_[keyOf(id, scope, element)] = value;
    pendingOffsets_.erase(keyOf(id, scope, element));
}

bool ZvFakeControllerUnit::setParameter(uint32_t id, uint32_t scope, uint32_t element, float value)
{
    record(id, scope, element, value, 0, false);
    return true;
}

void ZvFakeControllerUnit::setParameterAtOffset(uint32_t id, uint32_t scope, uint32_t element, float value,
                                                uint32_t frameOffset)
{
    // When posted, the logged thread id is the answering thread's, not the caller's. A refused
    // write leaves no trace in the log or the values.
    if (answeredElsewhere([&] { setParameterAtOffset(id, scope, element, value, frameOffset); }))
        return;
    record(id, scope, element, value, frameOffset, true);
}

// Logs and counts the call whatever the registry answers, so listenerCount() is the add calls
// minus the remove calls. The registry is called with mutex_ released.
bool ZvFakeControllerUnit::addPropertyListener(uint32_t id, ZvAudioUnitPropertyListener* listener)
{
    {
        std::lock_guard lock(mutex_);
        registrations_.push_back({kZvAudioUnitEventPropertyChange, id});
        ++listeners_;
    }
    return propertyListeners_.addListener(id, listener);
}

bool ZvFakeControllerUnit::removePropertyListener(uint32_t id, ZvAudioUnitPropertyListener* listener)
{
    {
        std::lock_guard lock(mutex_);
        --listeners_;
    }
    return propertyListeners_.removeListener(id, listener);
}

// Shares the log and the count with the property listeners; the kind tells the entries apart.
bool ZvFakeControllerUnit::addParameterListener(uint32_t id, ZvAudioUnitParameterListener* listener)
{
    {
        std::lock_guard lock(mutex_);
        registrations_.push_back({kZvAudioUnitEventParameterChange, id});
        ++listeners_;
    }
    return parameterListeners_.addListener(id, listener);
}

bool ZvFakeControllerUnit::removeParameterListener(uint32_t id, ZvAudioUnitParameterListener* listener)
{
    {
        std::lock_guard lock(mutex_);
        --listeners_;
    }
    return parameterListeners_.removeListener(id, listener);
}

} // namespace Zelvora::PluginTestKit
