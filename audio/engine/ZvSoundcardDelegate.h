// ZvSoundcardDelegate: what a soundcard back end calls to report changes and to ask for audio.
// The soundcard unit is the one delegate in the program; a back end holds it as a plain pointer
// (not retained). `soundcardRender` runs on the back end's audio thread, the other four on
// whichever thread caused the change (or the driver's thread for changes the device announces).
#pragma once

#include "audio/dsp/ZvBufferList.h"

namespace Zelvora::Soundcard {

class ZvSoundcard;

class ZvSoundcardDelegate
{
public:
    // The device's frame count changed; the delegate reads `bufferFrames` and `sampleRate`
    // again. Default does nothing.
    virtual void soundcardBufferSizeChanged(ZvSoundcard* soundcard);
    // The device's rate changed; the delegate reads `sampleRate` again. Default does nothing.
    virtual void soundcardSampleRateChanged(ZvSoundcard* soundcard);
    // The stream runs (after a successful `start`). May arrive on another thread than the
    // caller of `start`, before or after it returns. Default does nothing.
    virtual void soundcardDidStart(ZvSoundcard* soundcard);
    // The stream has stopped: the audio thread or callback has ended and `soundcardRender` is
    // no longer called. Default does nothing.
    virtual void soundcardDidStop(ZvSoundcard* soundcard);
    // Audio thread, once per device buffer. The frame count is the `bufferFrames` the delegate
    // last read; every output record holds that many frames at its data pointer, in its
    // buffer's format, and the delegate fills exactly those bytes. `inputs` holds the frames
    // just recorded, or is null for a device without capture; `outputs` is null for a device
    // without outputs. Both times are the program clock in seconds, read at the call.
    // Must not allocate, block or log.
    virtual void soundcardRender(Audio::ZvBufferList* inputs, double inputTime,
                                 Audio::ZvBufferList* outputs, double outputTime,
                                 ZvSoundcard* soundcard) noexcept = 0;
    virtual ~ZvSoundcardDelegate() = default;

protected:
    ZvSoundcardDelegate() = default;
    ZvSoundcardDelegate(const ZvSoundcardDelegate&) = default;
    ZvSoundcardDelegate& operator=(const ZvSoundcardDelegate&) = default;
};

inline void ZvSoundcardDelegate::soundcardBufferSizeChanged(ZvSoundcard*) {}
inline void ZvSoundcardDelegate::soundcardSampleRateChanged(ZvSoundcard*) {}
inline void ZvSoundcardDelegate::soundcardDidStart(ZvSoundcard*) {}
inline void ZvSoundcardDelegate::soundcardDidStop(ZvSoundcard*) {}

} // namespace Zelvora::Soundcard
