// ZvVstHost: one VST 2 effect plug-in, loaded from its shared library, opened for a rate and a
// block size and run in place on float buffers; an empty host (no plug-in) passes audio
// through. Owned by a VST host unit, which replaces the whole host to change plug-in. process
// runs on the audio thread; everything else on controlling threads. Also keeps the process-wide
// list of the plug-ins found in the VST folders (made at start-up, released at exit).
#pragma once

#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/dsp/ZvBufferList.h"
#include "audio/engine/ZvVstPlugin.h"
#include "foundation/ZvObject.h"
#include "foundation/ZvObjectPtr.h"

#include <atomic>
#include <cstdint>

namespace Zelvora {
class ZvDictionary;
class ZvString;
} // namespace Zelvora

namespace Zelvora::AudioUnit {

class ZvVstHost : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvVstHost", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override;

    // The largest slice process takes at once (the block size the plug-in is told); longer
    // calls are processed in slices of this size.
    static constexpr uint32_t kMaximumFrames = 8192;
    // Parameters listed by parameters(): the first ten.
    static constexpr int32_t kSavedParameters = 10;

    // A bare host, count 1: no plug-in, no record, no scratch list.
    static ZvVstHost* alloc();

    // ---- Operations (in this order after ZvObject's)

    // The plug-in record ("PluginID", "PluginPath", ...), retained into `info`.
    virtual ZvObjectPtr<ZvDictionary>& pluginInfo(ZvObjectPtr<ZvDictionary>& info);
    // Empties the host: the "None" record, no plug-in (one still open is closed and its library
    // unloaded), scratch lists for 44100 Hz. Answers this.
    virtual ZvVstHost* init();
    // Loads the record's plug-in ("PluginPath", "PluginSampleRate", "PluginNumChannels"). Any
    // problem gives the empty host of init, with the library unloaded again; null only for a
    // null record (this host is then released).
    virtual ZvVstHost* initWithPlugin(ZvDictionary* record);
    // Audio thread. Runs the plug-in in place over the first one or two buffers of `buffers`
    // (mono float each). Nothing when bypassed or empty. An exception of the plug-in is caught
    // and the buffers are given back as they came in. Allocates nothing.
    virtual void process(uint32_t frames, Audio::ZvBufferList* buffers) noexcept;
    virtual bool isBypassed() const noexcept;
    // A single atomic store, safe on any thread.
    virtual void setBypassed(bool bypassed) noexcept;

    // ---- Factories

    static ZvObjectPtr<ZvVstHost> hostWithNoPlugin();
    static ZvObjectPtr<ZvVstHost> hostWithPlugin(ZvDictionary* record);

    // ---- Parameters, controlling threads

    // {"%d": {"PluginParamId": "%d", "PluginParamValue": value}} for the first ten parameters;
    // empty without a plug-in or parameters.
    ZvObjectPtr<ZvDictionary> parameters() const;
    // Sets parameter "0", "1", ... from the dictionary, stopping at the first missing key.
    // Nothing without a plug-in.
    void setParameters(const ZvDictionary* parameters);

    // The plug-in's effect record; null for an empty host. For the editor window.
    ZvVstEffect* effect() const noexcept { return effect_; }

    // ---- The plug-in list (the user-interface thread)

    // The list made by rescanPlugins when there is one; otherwise a fresh scan, not kept. Keys
    // are plug-in ids; "None" is always there.
    static ZvObjectPtr<ZvDictionary> availablePlugins();
    // Makes the process-wide list once (start-up); later calls leave it as it is.
    static void rescanPlugins();
    // The record of that id in the process-wide list; null when there is none (or no list).
    static ZvObjectPtr<ZvDictionary> pluginInfoForKey(const ZvString* key);
    // Releases the process-wide list (exit).
    static void releasePlugins();
    // The records of the plug-ins in `folder` and its subfolders. A library counts when it ends
    // in ".so" and exports "VSTPluginMain" or "main"; it is checked from its file, never loaded.
    // World-writable files and folders are skipped, and each folder is read once.
    static ZvObjectPtr<ZvDictionary> scanFolder(const ZvString* folder);

    // What the host tells a plug-in that asks: its version for opcode 1, 0 for anything else.
    static intptr_t hostCallback(ZvVstEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* pointer,
                                 float option);

    // Suspends and closes the plug-in, then unloads its library.
    ~ZvVstHost() override;

protected:
    ZvVstHost() = default;

private:
    // Closes an open effect (mains off when they were switched on, then close) and unloads the
    // library; every plug-in call guarded. Leaves no plug-in.
    void unloadPlugin() noexcept;
    // The "None" record, scratch lists for `sampleRate`; answers false when memory is short.
    bool makeScratch(uint32_t sampleRate);
    // One slice of at most kMaximumFrames frames; under the caller's exception guard.
    void processSlice(uint32_t frames, float* first, float* second, uint32_t channels);

    void* module_ = nullptr;
    ZvVstEntryPoint entryPoint_ = nullptr;
    ZvVstEffect* effect_ = nullptr;
    bool mainsOn_ = false;
    ZvObjectPtr<ZvDictionary> record_;
    std::atomic<bool> bypassed_{false};
    // Stereo float, kMaximumFrames: the plug-in's outputs where it cannot write in place.
    ZvObjectPtr<Audio::ZvAudioBuffers> scratch_;
    // Stereo float, kMaximumFrames: the dry input, put back when the plug-in throws.
    ZvObjectPtr<Audio::ZvAudioBuffers> dry_;
};

} // namespace Zelvora::AudioUnit
