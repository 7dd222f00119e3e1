// ZvAudioUnitBackgroundListener: what a deck player unit tells its owner, the deck controller,
// about the player's decode-ahead worker thread. Handed to the player with setDelegate and not
// retained. Both calls come from the worker thread itself, so the controller can set up there
// what must live on that thread (the event listener for the player's beat-grid property).
#pragma once

namespace Zelvora::AudioUnit {

class ZvAudioUnit;

class ZvAudioUnitBackgroundListener
{
public:
    // The worker thread has started; called on it.
    virtual void audioUnitBackgroundThreadWillStart(ZvAudioUnit* unit) = 0;
    // The worker thread's run loop has ended; called on it, just before the thread goes.
    virtual void audioUnitBackgroundThreadDidFinish(ZvAudioUnit* unit) = 0;

    virtual ~ZvAudioUnitBackgroundListener() = default;
};

} // namespace Zelvora::AudioUnit
