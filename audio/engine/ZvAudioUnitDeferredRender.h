// ZvAudioUnitDeferredRender: the "drnd" unit. It renders its input one device buffer ahead on
// a worker thread of its own, so that the audio thread only copies a finished buffer; one
// buffer of latency buys moving the input's whole render off the device callback.
// Owned by the mixer controller; controlled from non-audio threads, `render` on the audio
// thread, the input's render on the worker, overload messages printed by a watcher thread.
#pragma once

#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "audio/engine/ZvNotifyingAudioUnit.h"
#include "foundation/ZvConditionLock.h"
#include "foundation/ZvThread.h"
#include "foundation/ZvThreadDelegate.h"
#include "platform/PlatformSemaphore.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace Zelvora::AudioUnit {

// The audio thread and the worker hand the one render buffer set back and forth through
// `handOff_`, whose lock is also the render lock: the worker holds it while the input renders,
// the audio thread try-locks it to copy, and the controlling threads take it to swap the format
// or the input. The audio thread never waits, never starts a thread and never prints: the
// worker is started by start, setInput or the stream format on the calling thread, is woken by
// a semaphore post, and a late buffer is counted for the watcher, which prints the message.
class ZvAudioUnitDeferredRender : public ZvNotifyingAudioUnit, public Threads::ZvThreadDelegate
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvAudioUnitDeferredRender",
                                                        &ZvNotifyingAudioUnit::classRecord};
    const CLASSINFO* classInfo() const override;

    // Conditions of the hand-off.
    static constexpr int32_t kConditionStart = 10;  // the worker is asked to start
    static constexpr int32_t kConditionReady = 11;  // a buffer is rendered (or the worker is ready)
    static constexpr int32_t kConditionEnd = 12;    // the worker is asked to end
    static constexpr int32_t kConditionIdle = 13;   // no worker runs
    static constexpr int32_t kConditionTaken = 14;  // the buffer is taken; render the next one
    // Commands to the worker.
    static constexpr int32_t kCommandRender = 11;
    static constexpr int32_t kCommandStop = 12;
    // Parameters (any scope and element).
    static constexpr uint32_t kParameterRenderTime = 0;  // seconds the last render took
    static constexpr uint32_t kParameterRenderLoad = 1;  // that time in percent of a buffer
    static constexpr uint32_t kParameterOverload = 2;    // 1 once a render took longer than a buffer
    // Frames the render buffers hold; longer calls are cut to it, the rest is silence.
    static constexpr uint32_t kMaximumFrames = 8192;
    // How long start-up waits for the worker.
    static constexpr double kStartTimeoutSeconds = 3.0;
    // Printed on standard error by the watcher, once for each buffer the worker was late with.
    static constexpr const char kOverloadMessage[] = "**** DSP OVERLOAD! *****\n";

    // A bare unit, count 1: no format, no input, no worker.
    static ZvAudioUnitDeferredRender* alloc();
    // Makes the hand-off lock (idle). Answers this.
    ZvAudioUnitDeferredRender* init();
    static ZvObjectPtr<ZvAudioUnitDeferredRender> deferredRenderUnit();

    // Seconds one buffer of `frames` frames lasts at `rate`, as the load figures count it:
    // 1 / (rate / frames), the quotient in whole numbers. 0 when either is 0 or the quotient
    // is (no period can be told), so the figures read 0 rather than dividing by zero.
    static double bufferPeriod(uint32_t rate, uint32_t frames) noexcept;

    // Scope and element are not looked at: 2 the rate, 8 a ZvAudioFormat of the format, 11 one
    // element, 13 one channel in and out; others as the base. 2 and 8 wait for a render in
    // progress, as the format lives under the hand-off lock.
    ZvObjectPtr<ZvObject>& getProperty(ZvObjectPtr<ZvObject>& value, uint32_t id, uint32_t scope,
                                       uint32_t element) override;
    // 2 (a number) sets the rate and tells the listeners; 8 (a ZvAudioFormat) copies any
    // description, makes the render buffers for it and starts the worker. Both wait for a
    // render in progress. True for those; false for other ids or values of the wrong kind.
    bool setProperty(uint32_t id, uint32_t scope, uint32_t element, ZvObject* value) override;
    // 0, 1 and 2 in any scope; false (value untouched) for other ids or a null value.
    bool getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value) override;
    // 2 clears the overload flag whatever the value; false for other ids. Audio thread safe.
    bool setParameter(uint32_t id, uint32_t scope, uint32_t element, float value) override;
    // Any scope and element; null clears (the worker then renders silence). Waits for a render
    // in progress, so the old input is no longer called when this returns; starts the worker.
    // True, or false when the worker could not be started.
    bool setInput(uint32_t scope, uint32_t element, ZvAudioUnitRenderer* input) override;
    // Starts the worker on the calling thread and waits until it is ready (at most 3 s).
    // True; false when the system refused the thread or it never got ready.
    bool start() override;

    // Audio thread. Copies the buffer the worker rendered during the previous cycle into
    // `buffers` and asks for the next one. Writes silence for the whole call when no buffer is
    // ready: before the worker has rendered one, without a worker (never started here), while
    // a controlling thread holds the unit, and when the worker is late (counted for the
    // watcher). A call of 0 frames does nothing. Output buffers the format does not have, and
    // frames beyond what was rendered, are silenced.
    void render(double sampleTime, uint32_t flags, uint32_t frames, Audio::ZvBufferList* buffers) noexcept override;

    // ZvThreadDelegate, on the worker thread. threadMain renders one buffer each time the audio
    // thread has taken the last one, until the unit ends it.
    void threadWillStart(Threads::ZvThread* thread) override;
    void threadDidFinish(Threads::ZvThread* thread) override;
    void threadMain(ZvObject* argument) override;
    ZvObject* retain() override;
    void release() override;

    // The hand-off's condition now (kCondition...), read without the lock; for diagnostics and
    // tests, which wait for the worker with it instead of sleeping.
    int32_t handOffCondition() const noexcept;

    // Ends the worker and waits for it (and for the watcher) before anything is released.
    ~ZvAudioUnitDeferredRender() override;

protected:
    ZvAudioUnitDeferredRender();

private:
    // Controlling threads, under workerMutex_.
    bool startWorker();
    void endWorker() noexcept;
    // The watcher's loop: prints one message per counted late buffer, off the audio thread.
    void watchOverloads() noexcept;
    // Worker, holding handOff_: renders requestedFrames_ frames of the input.
    void renderAhead() noexcept;

    // Declared first, released last: the lock, then the render buffers go, and the listeners
    // after them with the shared base.
    ZvObjectPtr<Audio::ZvAudioBuffers> renderBuffers_;      // under handOff_
    ZvObjectPtr<Threads::ZvConditionLock> handOff_;
    Audio::ZvStreamDescription format_{};                  // under handOff_
    ZvAudioUnitRenderer* inputRenderer_ = nullptr;         // not retained; under handOff_
    uint32_t renderedFrames_ = 0;                          // frames in renderBuffers_; under handOff_
    // Bytes of one frame of one buffer in format_ (0 without one); read by render outside the
    // lock to silence the right length.
    std::atomic<uint32_t> frameBytes_{0};
    std::atomic<int32_t> command_{kCommandRender};
    std::atomic<uint32_t> requestedFrames_{0};
    std::atomic<bool> bufferReady_{false};
    std::atomic<double> renderTime_{0.0};
    std::atomic<double> period_{0.0};
    std::atomic<bool> overload_{false};

    // Posted by the audio thread when it has taken a buffer, and at destruction.
    Platform::Semaphore workerWake_;
    // Late buffers not yet reported; counted on the audio thread, printed by the watcher.
    std::atomic<uint32_t> lateBuffers_{0};
    Platform::Semaphore watcherWake_;
    std::atomic<bool> watcherEnding_{false};

    // Held while the threads are started or ended, so two controlling threads never start two.
    std::mutex workerMutex_;
    ZvObjectPtr<Threads::ZvThread> worker_;  // under workerMutex_
    std::thread watcher_;                    // under workerMutex_
};

} // namespace Zelvora::AudioUnit
