/*
 * Runs a controller's own thread from opening its ports to closing them, and passes work between
 * that thread and the host's. startUnit stores what the thread needs and launches threadMain,
 * which opens the ports, posts the listener registration to the host thread and waits on a
 * condition lock until it is done. The loop then takes posted messages, handles reconnects and
 * runs one timed task per pass. Track reads travel from the unit thread to the host thread and
 * back as small arrays of boxed values. stopAndJoin ends the loop through an atomic flag.
 */
#include "plugins/framework/midicontroller/ZvMidiControllerUnit.h"

#include "audio/engine/ZvAudioUnitEventListener.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvDate.h"
#include "foundation/ZvNumber.h"
#include "plugins/framework/ZvHostAccess.h"
#include "plugins/framework/ZvPluginClock.h"
#include "plugins/framework/midicontroller/ZvControllerHostIds.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace Zelvora {

using namespace AudioUnit;

namespace {

// How long the unit thread waits at a time for its registration.
constexpr double kListenerWaitStep = 0.05;
// The timed work's intervals.
constexpr double kSlowInterval = 0.4;
constexpr double kFastInterval = 0.02;
constexpr double kBpmInterval = 0.1;

// The offset of the calling thread's last read: each handler runs on one thread, and a write
// "at the read offset" follows that handler's own read.
thread_local uint32_t lastReadOffset = 0;

// A null description gives an empty dictionary, so the stored descriptions are objects in either
// case.
ZvObjectPtr<ZvDictionary> copyOf(const ZvDictionary* description)
{
    ZvObjectPtr<ZvMutableDictionary> copy = ZvMutableDictionary::dictionaryWithCapacity(5);
    if (description)
        copy->addEntriesFromDictionary(description);
    return copy;
}

} // namespace

ZvMidiControllerUnit::~ZvMidiControllerUnit() = default;

bool ZvMidiControllerUnit::startUnit(const ZvDictionary* source, const ZvDictionary* destination, ZvInputHost* host)
{
    if (!source || !destination || !host)
        return false;
    // Later posts go to whichever thread calls this, so it has to be one that processes its
    // messages; otherwise the registration never runs.
    hostThread_ = ZvObjectPtr<Threads::ZvThread>(Threads::ZvThread::currentThread());
    // Condition 0 means the events are not registered yet, 1 that they are. The lock must exist
    // before the thread starts, as both sides of the registration use it.
    listenerLock_ = Threads::ZvConditionLock::conditionLockWithCondition(0);
    host_ = host;
    sourceDescription_ = copyOf(source);
    destinationDescription_ = copyOf(destination);
    thread_ = Threads::ZvThread::detachNewThread(this, nullptr);
    return thread_.get() != nullptr;
}

void ZvMidiControllerUnit::stopAndJoin()
{
    // The flag has to be set before the join, since the thread leaves its wait or its loop only by
    // seeing it.
    stopRequested_ = true;
    if (thread_)
        thread_->join();
}

// Opens the output first, so that it is there when the source port starts delivering input to this
// unit. A failure may leave the output open; both callers go on to reset the two ports.
bool ZvMidiControllerUnit::openPorts()
{
    targetPort_ = MidiPort::ZvTargetMidiPort::portWithDestination(destinationDescription_.get());
    if (!targetPort_)
        return false;
    sourcePort_ = MidiPort::ZvSourceMidiPort::portWithSource(sourceDescription_.get(), this);
    return sourcePort_.get() != nullptr;
}

// Host thread, posted by threadMain with the listener as the array's only entry. Holding the lock
// during registration is what lets the ending unit thread wait for it to finish.
int32_t ZvMidiControllerUnit::setUpListener(ZvObject* arguments, ZvObject* object)
{
    auto* unit = static_cast<ZvMidiControllerUnit*>(object);
    auto* array = static_cast<ZvArray*>(arguments);
    if (!unit || !array || array->count() == 0)
        return 0;
    unit->listenerLock_->lockWhenCondition(0);
    // A unit stopped before this ran registers nothing: its thread no longer waits.
    if (unit->stopRequested_.load()) {
        // Leaving the condition at 0 keeps eventsRegistered() false.
        unit->listenerLock_->unlockWithCondition(0);
        return 0;
    }
    unit->registerEvents(static_cast<ZvAudioUnitEventListener*>(array->objectAtIndex(0)));
    // The change to 1 is what releases the unit thread from its timed wait.
    unit->listenerLock_->unlockWithCondition(1);
    return 0;
}

void ZvMidiControllerUnit::threadMain(ZvObject*)
{
    unitThread_ = Threads::ZvThread::currentThread();
    Threads::ZvThread::setPriority(2);
    // This early exit comes before the listener exists and before any LED was lit, so closing the
    // ports is all there is to undo.
    if (stopRequested_.load() || !openPorts()) {
        sourcePort_.reset();
        targetPort_.reset();
        return;
    }
    running_ = true;

    auto listener = ZvObjectPtr<ZvAudioUnitEventListener>::adopt(ZvAudioUnitEventListener::create());
    listener->init(true);
    hostThread_->performSelector(&setUpListener, ZvArray::arrayWithObject(listener.get()).get(), this);
    // Waits in steps, so that a stop before the GUI thread took its calls ends the wait.
    bool registered = false;
    while (!stopRequested_.load() && !registered) {
        registered =
            listenerLock_->lockWhenConditionBeforeDate(1, ZvDate::dateWithTimeIntervalSinceNow(kListenerWaitStep).get());
        // Unlocking with 1 again keeps the registered state readable for eventsRegistered().
        if (registered)
            listenerLock_->unlockWithCondition(1);
    }

    if (registered) {
        // With all clocks equal, no task is due at the start; the first fast task comes after a
        // little more than 0.02 s.
        slowTimer_ = fastTimer_ = bpmTimer_ = cachedNow_ = ZvPluginClock::now();
        unitDidStart();
        while (!stopRequested_.load()) {
            // Functions posted with postToUnit, such as trackChangedPosted, run here, between
            // passes and never in the middle of a timed task.
            Threads::ZvThread::processPendingMessages();
            if (reconnectRequested_.load()) {
                // Both old ports are closed before the same descriptions are opened again. If that
                // fails, the loop ends, the thread goes through the normal shutdown below, and the
                // reconnect request stays set.
                sourcePort_.reset();
                targetPort_.reset();
                if (!openPorts())
                    break;
                reconnectRequested_ = false;
            }
            beforeTimedWork();
            runPass();
            passes_.fetch_add(1);
            Threads::ZvThread::sleepForTimeInterval(kZvUnitPassSleep);
            afterSleep();
        }
    }
    running_ = false;

    // Has to come before the ports are reset, because sendShort sends nothing without an output
    // port.
    switchLedsOff();
    // Waits out a registration under way before taking the listener off the units.
    listenerLock_->lock();
    listener->removeAllEventTypes();
    listenerLock_->unlock();
    listener.reset();
    sourcePort_.reset();
    targetPort_.reset();
}

// Runs at most one task per pass and alternates the decks. Both decks of a pair choose the same
// task, because the time and the timers stay unchanged between them. Say the slow timer stands at
// 9.5 and deck 0 reads 10.0: 0.5 exceeds 0.4, so deck 0 blinks, deck 1 does the same on the next
// pass, and only then does the timer restart.
void ZvMidiControllerUnit::runPass()
{
    const int32_t deck = passDeck_;
    passDeck_ = 1 - passDeck_;
    // Deck 1's pass uses the time deck 0's read.
    if (deck == 0)
        cachedNow_ = ZvPluginClock::now();
    double* timer = nullptr;
    // The slowest timer is tested first, so the frequent fast task cannot hold it back. The
    // absolute difference makes a clock that jumped backwards count as due too, instead of
    // stalling the task until time catches up.
    if (std::fabs(cachedNow_ - slowTimer_) > kSlowInterval) {
        blinkAndFadeStep(deck);
        timer = &slowTimer_;
    } else if (std::fabs(cachedNow_ - fastTimer_) > kFastInterval) {
        fastTask(deck, cachedNow_);
        timer = &fastTimer_;
    } else if (std::fabs(cachedNow_ - bpmTimer_) > kBpmInterval) {
        // A synced deck skips the update, yet the timer is still chosen, so the interval restarts
        // as usual.
        if (read(uint32_t(deck), PlayerParameter_SyncToMaster) == 0.0f)
            updateBpmMatchLeds();
        timer = &bpmTimer_;
    }
    if (!timer)
        return;
    Threads::ZvThread::yield();
    // Restarting after deck 0 would make the task no longer due on the next pass, and deck 1 would
    // miss its turn. The fresh time also leaves the task's own duration out of the interval.
    if (deck == 1)
        *timer = ZvPluginClock::now();
}

void ZvMidiControllerUnit::blinkAndFadeStep(int32_t d)
{
    ZvControllerDeckState& state = deckState(d);
    const auto deck = uint32_t(d);
    if (state.pitchFadeDirection.load() != 0) {
        const float fade = read(deck, PlayerParameter_PitchFade);
        // The exact comparison means that only a fade at one of its end values counts as finished;
        // 0.99 keeps the step running until a later call.
        if (fade == 0.0f || fade == 1.0f) {
            state.pitchFadeDirection = 0;
            writeNow(deck, PlayerParameter_PitchFadeStep, 0.0f);
        }
    }
    if (state.blinkPlayLed.load()) {
        state.playLedOn = !state.playLedOn.load();
        showPlayLed(d, state.playLedOn.load());
    }
}

// An event from a unit that is no controller still reaches parameterChanged, with deck -1;
// propertyChanged drops it.
void ZvMidiControllerUnit::audioUnitEvent(const ZvAudioUnitEvent* event, uint32_t)
{
    if (!event)
        return;
    const int32_t deck = deckOfUnit(event->unit);
    if (event->kind == kZvAudioUnitEventParameterChange)
        parameterChanged(deck, *event);
    else if (event->kind == kZvAudioUnitEventPropertyChange)
        propertyChanged(deck, *event);
}

void ZvMidiControllerUnit::propertyChanged(int32_t deck, const ZvAudioUnitEvent& event)
{
    // The sign is tested first, so followsDeck is never asked about -1.
    if (deck < 0 || !followsDeck(deck))
        return;
    if (event.id == PlayerProperty_Track) {
        // Only an unload is read back: a load is read once it is ready.
        if (deckState(deck).trackLoaded.load() && !property(uint32_t(deck), PlayerProperty_Track))
            postReadTrack(deck);
    } else if (event.id == PlayerProperty_NotifyToInputPlugins_LoadReady) {
        postReadTrack(deck);
    }
}

ZvAudioUnit* ZvMidiControllerUnit::controller(uint32_t element) const { return ZvHostController(host_, element); }

// A missing controller or a refused read gives 0 and leaves the remembered offset as it was.
float ZvMidiControllerUnit::read(uint32_t element, uint32_t id, uint32_t scope, uint32_t subElement) const
{
    float value = 0.0f;
    uint32_t offset = 0;
    ZvAudioUnit* unit = controller(element);
    if (!unit || !unit->getScheduledParameter(id, scope, subElement, &value, &offset))
        return 0.0f;
    lastReadOffset = offset;
    return value;
}

// Uses the offset of the calling thread's last successful read, whatever parameter or unit that
// was. Another read placed between a read and its write therefore moves the write to a different
// offset.
void ZvMidiControllerUnit::writeAtRead(uint32_t element, uint32_t id, float value, uint32_t scope,
                                       uint32_t subElement) const
{
    if (ZvAudioUnit* unit = controller(element))
        unit->setParameterAtOffset(id, scope, subElement, value, lastReadOffset);
}

void ZvMidiControllerUnit::writeNow(uint32_t element, uint32_t id, float value, uint32_t scope,
                                    uint32_t subElement) const
{
    if (ZvAudioUnit* unit = controller(element))
        unit->setParameterAtOffset(id, scope, subElement, value, 0);
}

ZvObjectPtr<ZvObject> ZvMidiControllerUnit::property(uint32_t element, uint32_t id) const
{
    ZvObjectPtr<ZvObject> value;
    if (ZvAudioUnit* unit = controller(element))
        unit->getProperty(value, id, 0, 0);
    return value;
}

// The search includes the library's element, so a result of 0 or more is not necessarily a playing
// deck. A null unit gives -1; without that test it would match an element that has no controller.
int32_t ZvMidiControllerUnit::deckOfUnit(const ZvAudioUnit* unit) const
{
    for (uint32_t element = 0; element <= kLibraryElement; ++element) {
        if (unit && controller(element) == unit)
            return int32_t(element);
    }
    return -1;
}

// Before the unit thread has stored its own pointer there is nowhere to post to, and the call is
// dropped without notice.
void ZvMidiControllerUnit::postToUnit(Threads::ZvThreadFunction function, ZvObject* arguments)
{
    if (Threads::ZvThread* unitThread = unitThread_.load())
        unitThread->performSelector(function, arguments, this);
}

void ZvMidiControllerUnit::postToHost(Threads::ZvThreadFunction function, ZvObject* arguments)
{
    if (hostThread_)
        hostThread_->performSelector(function, arguments, this);
}

ZvObjectPtr<ZvArray> ZvMidiControllerUnit::numbers(std::initializer_list<int32_t> values)
{
    // Owns the numbers while the plain pointers beside it are handed to the array; without it each
    // number could be gone before the array is built.
    std::vector<ZvObjectPtr<ZvNumber>> boxed;
    std::vector<ZvObject*> objects;
    for (int32_t value : values) {
        boxed.push_back(ZvNumber::numberWithInt(value));
        objects.push_back(boxed.back().get());
    }
    return ZvArray::arrayWithObjects(objects.data(), uint32_t(objects.size()));
}

// A null array, an index past the end and an entry that is no number all read as 0, which a caller
// cannot tell from a real 0 or from deck 0.
int32_t ZvMidiControllerUnit::intAt(const ZvObject* array, uint32_t index)
{
    const auto* items = static_cast<const ZvArray*>(array);
    if (!items || index >= items->count())
        return 0;
    const ZvNumber* number = asNumber(items->objectAtIndex(index));
    return number ? number->intValue() : 0;
}

void ZvMidiControllerUnit::postLoadSelectedTrack(int32_t deck) { postToHost(&loadSelectedTrack, numbers({deck}).get()); }

int32_t ZvMidiControllerUnit::loadSelectedTrack(ZvObject* arguments, ZvObject* object)
{
    auto* unit = static_cast<ZvMidiControllerUnit*>(object);
    ZvObjectPtr<ZvObject> track =
        unit->property(kLibraryElement, LibraryProperty_SelectedTrackFromWaitlistOrTrackList);
    // The deck number comes from the posted array; without a controller for it, nothing is loaded.
    if (ZvAudioUnit* deck = unit->controller(uint32_t(intAt(arguments, 0))))
        deck->setProperty(PlayerProperty_Track, 0, 0, track.get());
    Threads::ZvThread::yield();
    return 0;
}

void ZvMidiControllerUnit::postReadTrack(int32_t deck) { postToHost(&readTrack, numbers({deck}).get()); }

// Host thread. The array's length carries the result: for deck 1, {1} reports an unload and {1,
// track} a loaded track. trackChangedPosted decodes it on the unit thread.
int32_t ZvMidiControllerUnit::readTrack(ZvObject* arguments, ZvObject* object)
{
    auto* unit = static_cast<ZvMidiControllerUnit*>(object);
    ZvObjectPtr<ZvArray> changed = numbers({intAt(arguments, 0)});
    if (ZvObjectPtr<ZvObject> track = unit->property(uint32_t(intAt(arguments, 0)), PlayerProperty_Track)) {
        ZvObject* items[] = {changed->objectAtIndex(0), track.get()};
        // The new array is complete before the assignment lets go of the old one, so the deck
        // number taken from the old one is still valid here.
        changed = ZvArray::arrayWithObjects(items, 2);
    }
    unit->postToUnit(&trackChangedPosted, changed.get());
    Threads::ZvThread::yield();
    return 0;
}

int32_t ZvMidiControllerUnit::trackChangedPosted(ZvObject* arguments, ZvObject* object)
{
    const auto* items = static_cast<const ZvArray*>(arguments);
    // A missing second entry becomes the null that tells trackChanged the deck is empty.
    static_cast<ZvMidiControllerUnit*>(object)->trackChanged(intAt(arguments, 0),
                                                             items->count() > 1 ? items->objectAtIndex(1) : nullptr);
    return 0;
}

// Walks from the object's own class up through its superclasses, so an object of a class derived
// from the named one matches as well. A null object matches nothing.
bool ZvMidiControllerUnit::isOfClassNamed(const ZvObject* object, const char* name)
{
    for (const CLASSINFO* record = object ? object->classInfo() : nullptr; record; record = record->superclass) {
        if (record->className && std::strcmp(record->className, name) == 0)
            return true;
    }
    return false;
}

const ZvNumber* ZvMidiControllerUnit::asNumber(const ZvObject* object)
{
    // The name test has to precede the cast, which checks nothing itself.
    return isOfClassNamed(object, ZvNumber::classRecord.className) ? static_cast<const ZvNumber*>(object) : nullptr;
}

// True means only that the message was handed to the port; the port's own result is not looked at.
bool ZvMidiControllerUnit::sendShort(int32_t status, int32_t data1, int32_t data2)
{
    if (!targetPort_)
        return false;
    targetPort_->sendShortMessage(status, data1, data2);
    return true;
}

} // namespace Zelvora
