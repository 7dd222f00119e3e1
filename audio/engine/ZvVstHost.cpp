/*
 * Loads one VST effect library at a time, runs it in place over a player's float buffers and keeps
 * the process-wide list of libraries found in the plug-in folders. A record from that list,
 * completed with sample rate and channel count, goes to initWithPlugin, which opens the library,
 * checks the effect it answers and switches it on. Most failures on that path end in init, which
 * unloads whatever was opened and leaves a host with the "None" record. process then cuts the
 * audio into slices, keeps a dry copy of each and hands it to processSlice, which fits the
 * stream's channels to the effect's. The list is a single pointer behind a mutex, filled by
 * rescanPlugins and dropped by releasePlugins.
 */
#include "audio/engine/ZvVstHost.h"

#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "platform/PlatformFileSystem.h"
#include "platform/PlatformFolders.h"
#include "platform/PlatformModule.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Zelvora::AudioUnit {

using Audio::ZvAudioBuffers;
using Audio::ZvBufferList;

namespace {

// Both limits are allowed values: 11025 and 96000 are accepted, 11024 and 96001 give a host
// without a plug-in.
constexpr int32_t kLowestRate = 11025;
constexpr int32_t kHighestRate = 96000;

ZvObjectPtr<ZvString> text(const char* utf8) { return ZvString::stringWithUTF8String(utf8); }

// Stands for "no effect" in the list and in a host; initWithPlugin recognises it by the ID "None"
// and opens no library for it.
ZvObjectPtr<ZvDictionary> noPluginRecord()
{
    auto record = ZvMutableDictionary::dictionaryWithCapacity(2);
    record->setObjectForKey(text("None").get(), text("PluginID").get());
    record->setObjectForKey(text("NONE").get(), text("PluginPath").get());
    return record;
}

// A null dictionary, a missing key and a value of another class all answer null, so callers need
// only one test.
template <class T>
T* entryOf(const ZvDictionary* dictionary, const char* key)
{
    return dictionary ? dynamic_cast<T*>(dictionary->objectForKey(text(key).get())) : nullptr;
}

// The process-wide plug-in list; guarded, as the start-up scan and the controllers may meet.
std::mutex gPluginsLock;
// Owns one reference, handed over by detach in rescanPlugins and given back in releasePlugins.
// Null means that no list has been stored yet.
ZvDictionary* gPlugins = nullptr;

// ---- Sample helpers (audio thread): the vector unit when it is there, plain loops otherwise.

void addInto(float* target, const float* other, uint32_t frames) noexcept
{
    if (Accelerate::ZvAccelerate* vector = Accelerate::accelerate()) {
        vector->add(target, 1, other, 1, target, 1, frames);
        return;
    }
    for (uint32_t i = 0; i < frames; ++i)
        target[i] += other[i];
}

// Needed before an effect's accumulating call, which adds to whatever its output buffers already
// hold.
void clear(float* target, uint32_t frames) noexcept
{
    static constexpr float kZero = 0.0f;
    if (Accelerate::ZvAccelerate* vector = Accelerate::accelerate()) {
        vector->fill(&kZero, target, 1, frames);
        return;
    }
    std::fill(target, target + frames, 0.0f);
}

void copySamples(float* target, const float* source, uint32_t frames) noexcept
{
    std::memcpy(target, source, size_t(frames) * sizeof(float));
}

// Calls a plug-in request, swallowing what it throws.
intptr_t dispatchGuarded(ZvVstEffect* effect, int32_t opcode, intptr_t value, float option) noexcept
{
    // unloadPlugin is noexcept and sends its closing requests through here; an exception leaving
    // the plug-in at that point would end the program.
    try {
        return effect->dispatcher(effect, opcode, 0, value, nullptr, option);
    } catch (...) {
        return 0;
    }
}

// Walks one folder into `found`; `visited` holds the folders already read (device, file
// number), so a link back up the tree cannot make the walk endless.
void scanInto(ZvFileManager* manager, const ZvString* folder, ZvMutableDictionary* found,
              std::vector<std::pair<uint64_t, uint64_t>>& visited)
{
    const std::string folderPath = ZvFileManager::fileSystemPath(folder);
    // Folders that anyone may write to are passed over together with everything below them,
    // because a listed library is later loaded into this process.
    Platform::FileRecord record;
    if (folderPath.empty() || !Platform::readFileRecord(folderPath, true, record)
        || (record.mode & Platform::kFileTypeMask) != Platform::kFileTypeDirectory
        || Platform::isWritableByAnyone(folderPath))
        return;
    const std::pair<uint64_t, uint64_t> identity{record.device, record.fileNumber};
    // Compares identity and not path: a link inside a folder that leads back to that folder has
    // another path but the same device and file number, so the second visit ends here. The pair is
    // stored before the entries are walked, so that the recursion already sees it.
    if (std::find(visited.begin(), visited.end(), identity) != visited.end())
        return;
    visited.push_back(identity);

    ZvObjectPtr<ZvArray> names = manager->directoryContentsAtPath(folder);
    if (!names)
        return;
    const auto suffix = text(".so");
    // Exporting either name is enough, as initWithPlugin tries both when it loads the library.
    const std::vector<std::string_view> entryPoints{kZvVstEntryPointName, kZvVstLegacyEntryPointName};
    for (uint32_t i = 0; i < names->count(); ++i) {
        auto* name = dynamic_cast<ZvString*>(names->objectAtIndex(i));
        if (!name)
            continue;
        ZvObjectPtr<ZvString> path = ZvFileManager::pathByJoining(folder, name);
        bool isDirectory = false;
        if (!path || !manager->fileExistsAtPath(path.get(), &isDirectory))
            continue;
        if (isDirectory) {
            scanInto(manager, path.get(), found, visited);
            continue;
        }
        if (!name->hasSuffix(suffix.get()))
            continue;
        // Read from the file, never loaded: loading would run the library's initialisers.
        const std::string filePath = ZvFileManager::fileSystemPath(path.get());
        if (filePath.empty() || Platform::isWritableByAnyone(filePath)
            || Platform::exportedSymbols(filePath, entryPoints).empty())
            continue;
        // The bare file name is the key, so two folders that each hold an "Echo.so" yield one
        // entry, the one found last.
        ZvObjectPtr<ZvString> id = path->lastPathComponent();
        if (!id || id->length() == 0)
            continue;
        // Only path and ID are known from a scan. initWithPlugin also wants "PluginSampleRate" and
        // "PluginNumChannels", so the caller has to supply a record with those added or gets a
        // host without a plug-in.
        auto plugin = ZvMutableDictionary::dictionaryWithCapacity(2);
        plugin->setObjectForKey(path.get(), text("PluginPath").get());
        plugin->setObjectForKey(id.get(), text("PluginID").get());
        found->setObjectForKey(plugin.get(), id.get());
    }
}

} // namespace

const CLASSINFO* ZvVstHost::classInfo() const { return &classRecord; }

ZvVstHost* ZvVstHost::alloc() { return ZvNew("ZvVstHost::alloc", [] { return new ZvVstHost; }); }

ZvVstHost::~ZvVstHost() { unloadPlugin(); }

ZvObjectPtr<ZvDictionary>& ZvVstHost::pluginInfo(ZvObjectPtr<ZvDictionary>& info)
{
    info = record_;
    return info;
}

// Both buffer sets are made before either member changes, so a failure leaves the earlier pair in
// place. Each holds kMaximumFrames, the longest slice process hands on.
bool ZvVstHost::makeScratch(uint32_t sampleRate)
{
    // Two mono float buffers, as the plug-in's channels are handed over one pointer each.
    const Audio::ZvStreamDescription stereo{
        sampleRate, Audio::kZvFormatLinearPcm, 0x29, 8, 1, 8, 2, 32, 0,
    };
    auto scratch = ZvAudioBuffers::buffersWithFormat(stereo, kMaximumFrames);
    auto dry = ZvAudioBuffers::buffersWithFormat(stereo, kMaximumFrames);
    if (!scratch || !dry)
        return false;
    scratch_ = std::move(scratch);
    dry_ = std::move(dry);
    return true;
}

ZvVstHost* ZvVstHost::init()
{
    // Also the way back from a failed initWithPlugin: the effect opened so far is closed and its
    // library unloaded before the "None" record replaces the plug-in's.
    unloadPlugin();
    record_ = noPluginRecord();
    if (!makeScratch(44100))
        return ZvFailInit(this);
    return this;
}

ZvVstHost* ZvVstHost::initWithPlugin(ZvDictionary* record)
{
    if (!record)
        return ZvFailInit(this);
    auto* id = entryOf<ZvString>(record, "PluginID");
    if (id && id->isEqualToString(text("None").get()))
        return init();
    // Set before the record is checked; each later return through init puts the "None" record
    // back.
    record_ = ZvObjectPtr<ZvDictionary>(record);
    auto* path = entryOf<ZvString>(record, "PluginPath");
    auto* rate = entryOf<ZvNumber>(record, "PluginSampleRate");
    auto* channels = entryOf<ZvNumber>(record, "PluginNumChannels");
    if (!path || !rate || !channels)
        return init();
    // Checks what the player asks for, before any library is opened. The effect's own channel
    // counts can only be checked after loading, further down.
    const int32_t channelCount = channels->intValue();
    const int32_t sampleRate = rate->intValue();
    if (channelCount < 1 || channelCount > 2 || sampleRate < kLowestRate || sampleRate > kHighestRate)
        return init();

    // A library from an earlier init must go first, or its handle would be overwritten and never
    // closed.
    unloadPlugin();
    module_ = Platform::openModule(ZvFileManager::fileSystemPath(path));
    if (!module_)
        return init();
    entryPoint_ = reinterpret_cast<ZvVstEntryPoint>(Platform::moduleSymbol(module_, kZvVstEntryPointName));
    if (!entryPoint_)
        entryPoint_ = reinterpret_cast<ZvVstEntryPoint>(Platform::moduleSymbol(module_, kZvVstLegacyEntryPointName));
    if (!entryPoint_)
        return init();  // init unloads the library again
    ZvVstEffect* effect = nullptr;
    // The entry point is foreign code and may throw, or answer something that is no effect.
    // effect_ is still null here, so init then unloads the library without sending a close
    // request.
    try {
        effect = entryPoint_(&ZvVstHost::hostCallback);
    } catch (...) {
        effect = nullptr;
    }
    if (!effect || effect->magic != kZvVstMagic || !effect->dispatcher)
        return init();

    // Stored before the first request: if one of them throws, init finds the effect here and
    // closes it.
    effect_ = effect;
    try {
        effect->dispatcher(effect, kZvVstOpcodeOpen, 0, 0, nullptr, 0.0f);
        // The rate travels in the float argument, the block size in the integer one. Both are set
        // before the effect is switched on, as VST effects expect them while suspended.
        effect->dispatcher(effect, kZvVstOpcodeSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
        effect->dispatcher(effect, kZvVstOpcodeSetBlockSize, 0, kMaximumFrames, nullptr, 0.0f);
        effect->dispatcher(effect, kZvVstOpcodeMainsChanged, 0, 1, nullptr, 0.0f);
        // Reached only when the switch-on did not throw, so unloadPlugin sends a switch-off only
        // to an effect that was switched on.
        mainsOn_ = true;
    } catch (...) {
        return init();  // closes what was opened and unloads
    }
    // processSlice passes arrays of two channel pointers; an effect with more inputs or outputs
    // would read past their end.
    const auto usable = [](int32_t count) { return count == 1 || count == 2; };
    if (!usable(effect->numInputs) || !usable(effect->numOutputs))
        return init();
    if (!makeScratch(rate->unsignedIntValue())) {
        unloadPlugin();
        return ZvFailInit(this);
    }
    return this;
}

// Order matters: switch off, close, then unload, since the effect's code lives in the library. The
// members are emptied as they are taken, so a second call sends the effect nothing. Must not run
// while process is using the effect, as neither takes a lock.
void ZvVstHost::unloadPlugin() noexcept
{
    if (ZvVstEffect* effect = std::exchange(effect_, nullptr)) {
        if (mainsOn_)
            dispatchGuarded(effect, kZvVstOpcodeMainsChanged, 0, 0.0f);
        dispatchGuarded(effect, kZvVstOpcodeClose, 0, 0.0f);
    }
    mainsOn_ = false;
    entryPoint_ = nullptr;
    Platform::closeModule(std::exchange(module_, nullptr));
}

bool ZvVstHost::isBypassed() const noexcept { return bypassed_.load(std::memory_order_relaxed); }

// Relaxed order is enough because no other data is published with the flag. process reads it once
// per call, so a change made during a render takes effect with the next one.
void ZvVstHost::setBypassed(bool bypassed) noexcept { bypassed_.store(bypassed, std::memory_order_relaxed); }

ZvObjectPtr<ZvVstHost> ZvVstHost::hostWithNoPlugin() { return ZvObjectPtr<ZvVstHost>::adopt(alloc()->init()); }

ZvObjectPtr<ZvVstHost> ZvVstHost::hostWithPlugin(ZvDictionary* record)
{
    return ZvObjectPtr<ZvVstHost>::adopt(alloc()->initWithPlugin(record));
}

// Works in place. With nothing to do, while bypassed or without an effect it returns at once and
// the input stays in the buffers as the output.
void ZvVstHost::process(uint32_t frames, ZvBufferList* buffers) noexcept
{
    if (!buffers || buffers->count == 0 || frames == 0 || isBypassed() || !effect_ || !scratch_ || !dry_)
        return;
    const uint32_t channels = buffers->count;
    auto* first = static_cast<float*>(buffers->buffers[0].data);
    auto* second = channels > 1 ? static_cast<float*>(buffers->buffers[1].data) : nullptr;
    if (!first || (channels > 1 && !second))
        return;
    // Never past the memory the caller described.
    frames = std::min<uint32_t>(frames, buffers->buffers[0].byteSize / sizeof(float));
    if (second)
        frames = std::min<uint32_t>(frames, buffers->buffers[1].byteSize / sizeof(float));

    ZvBufferList* dry = dry_->bufferList();
    auto* dryFirst = static_cast<float*>(dry->buffers[0].data);
    auto* drySecond = static_cast<float*>(dry->buffers[1].data);
    // The effect was told kMaximumFrames as its block size and the scratch holds no more, so
    // longer requests are split: two and a half times that many frames make two full slices and a
    // half one.
    for (uint32_t done = 0; done < frames;) {
        const uint32_t slice = std::min(kMaximumFrames, frames - done);
        float* sliceFirst = first + done;
        float* sliceSecond = second ? second + done : nullptr;
        // A plug-in that throws may have written half a block; the dry input goes back instead.
        copySamples(dryFirst, sliceFirst, slice);
        if (sliceSecond)
            copySamples(drySecond, sliceSecond, slice);
        try {
            processSlice(slice, sliceFirst, sliceSecond, channels);
        } catch (...) {
            // Both channels are restored, as processSlice may also have mixed the second into the
            // first before the effect threw. Slices already finished keep their processed sound.
            copySamples(sliceFirst, dryFirst, slice);
            if (sliceSecond)
                copySamples(sliceSecond, drySecond, slice);
        }
        done += slice;
    }
}

// Chooses by comparing the stream's channels with the effect's inputs. The replacing call is
// preferred when the effect offers it, since it can work in the caller's memory; otherwise the
// accumulating call goes through the scratch.
void ZvVstHost::processSlice(uint32_t frames, float* first, float* second, uint32_t channels)
{
    ZvVstEffect* effect = effect_;
    const auto inputs = static_cast<uint32_t>(effect->numInputs);
    const auto outputs = static_cast<uint32_t>(effect->numOutputs);
    const auto n = static_cast<int32_t>(frames);
    ZvBufferList* scratch = scratch_->bufferList();
    auto* scratchFirst = static_cast<float*>(scratch->buffers[0].data);
    auto* scratchSecond = static_cast<float*>(scratch->buffers[1].data);

    if ((effect->flags & kZvVstFlagCanReplace) && effect->processReplacing) {
        if (inputs == outputs && channels == inputs) {
            float* inPlace[2] = {first, channels > 1 ? second : nullptr};
            effect->processReplacing(effect, inPlace, inPlace, n);
        } else if (channels > inputs) {
            // More channels than the plug-in takes: it hears their sum on its first input.
            addInto(first, second, frames);
            float* inPlace[2] = {first, second};
            effect->processReplacing(effect, inPlace, inPlace, n);
        } else if (channels == inputs) {
            // As many channels as inputs but a different number of outputs: left alone.
        } else {
            // One channel into a two-input effect: each input gets its own copy, because the
            // effect writes its outputs over them. Only the first output returns to the stream;
            // the second is dropped.
            copySamples(scratchFirst, first, frames);
            copySamples(scratchSecond, first, frames);
            float* pair[2] = {scratchFirst, scratchSecond};
            effect->processReplacing(effect, pair, pair, n);
            copySamples(first, scratchFirst, frames);
        }
        return;
    }
    if (!effect->process)
        return;
    // The accumulating call adds into its outputs, so they start from silence in the scratch.
    if (inputs == outputs && channels == inputs) {
        // The inputs stay in the caller's buffers while the outputs gather in the scratch; using
        // the same memory for both would add the dry sound to the result.
        float* in[2] = {first, channels > 1 ? second : nullptr};
        float* out[2] = {scratchFirst, scratchSecond};
        clear(scratchFirst, frames);
        if (channels > 1)
            clear(scratchSecond, frames);
        effect->process(effect, in, out, n);
        copySamples(first, scratchFirst, frames);
        if (channels > 1)
            copySamples(second, scratchSecond, frames);
    } else if (channels > inputs) {
        addInto(first, second, frames);
        float* in[2] = {first, second};
        float* out[2] = {scratchFirst, scratchSecond};
        clear(scratchFirst, frames);
        clear(scratchSecond, frames);
        effect->process(effect, in, out, n);
        copySamples(first, scratchFirst, frames);
        copySamples(second, scratchSecond, frames);
    } else if (channels == inputs) {
        // Left alone, as above.
    } else {
        // A mono stream into a stereo plug-in: both inputs hear the one channel.
        float* in[2] = {first, first};
        float* out[2] = {scratchFirst, scratchSecond};
        clear(scratchFirst, frames);
        clear(scratchSecond, frames);
        effect->process(effect, in, out, n);
        copySamples(first, scratchFirst, frames);
    }
}

ZvObjectPtr<ZvDictionary> ZvVstHost::parameters() const
{
    auto list = ZvMutableDictionary::dictionaryWithCapacity(kSavedParameters);
    if (!effect_ || !effect_->getParameter)
        return list;
    // Keys are the decimal indexes "0", "1" and so on, the form setParameters looks up. An effect
    // with no parameters gives an empty dictionary.
    const int32_t count = std::min(effect_->numParameters, kSavedParameters);
    const auto idKey = text("PluginParamId");
    const auto valueKey = text("PluginParamValue");
    for (int32_t i = 0; i < count; ++i) {
        float value = 0.0f;
        try {
            value = effect_->getParameter(effect_, i);
        } catch (...) {
            // A parameter whose value cannot be read gets no entry; the others are still saved.
            continue;
        }
        auto key = ZvString::stringWithFormat(u"%d", i);
        auto entry = ZvMutableDictionary::dictionaryWithCapacity(2);
        entry->setObjectForKey(key.get(), idKey.get());
        entry->setObjectForKey(ZvNumber::numberWithFloat(value, 2).get(), valueKey.get());
        list->setObjectForKey(entry.get(), key.get());
    }
    return list;
}

void ZvVstHost::setParameters(const ZvDictionary* parameters)
{
    if (!parameters || !effect_ || !effect_->setParameter)
        return;
    // No count is stored: the keys are tried upwards from "0" and the first one without an entry
    // ends the loop. An entry that lacks a value is skipped and the loop goes on.
    for (int32_t i = 0;; ++i) {
        auto key = ZvString::stringWithFormat(u"%d", i);
        auto* entry = dynamic_cast<ZvDictionary*>(parameters->objectForKey(key.get()));
        if (!entry)
            break;
        auto* value = entryOf<ZvNumber>(entry, "PluginParamValue");
        // Indexes the plug-in does not have are not passed on.
        if (!value || key->intValue() >= effect_->numParameters)
            continue;
        try {
            effect_->setParameter(effect_, key->intValue(), value->floatValue());
        } catch (...) {
        }
    }
}

// Handed to the entry point, so the effect may call it before effect_ is set; it therefore uses
// none of the host's state. Only the version question gets an answer, everything else 0.
intptr_t ZvVstHost::hostCallback(ZvVstEffect*, int32_t opcode, int32_t, intptr_t, void*, float)
{
    return opcode == kZvVstHostOpcodeVersion ? kZvVstHostVersion : 0;
}

// ---- The plug-in list

ZvObjectPtr<ZvDictionary> ZvVstHost::scanFolder(const ZvString* folder)
{
    auto found = ZvMutableDictionary::dictionaryWithCapacity(10);
    ZvFileManager* manager = ZvFileManager::defaultManager();
    if (!folder || !manager)
        return found;
    std::vector<std::pair<uint64_t, uint64_t>> visited;
    scanInto(manager, folder, found.get(), visited);
    return found;
}

// Answers the stored list when there is one. Otherwise it builds a new one without storing it, so
// until rescanPlugins has run, each call walks the folders again. The lock is not held during the
// walk.
ZvObjectPtr<ZvDictionary> ZvVstHost::availablePlugins()
{
    {
        std::lock_guard guard(gPluginsLock);
        if (gPlugins)
            return ZvObjectPtr<ZvDictionary>(gPlugins);
    }
    auto plugins = ZvMutableDictionary::dictionaryWithCapacity(10);
    // Entered first, so the list offers "None" even when no folder holds a plug-in.
    plugins->setObjectForKey(noPluginRecord().get(), text("None").get());
    // The user's folders first, then the program's own "vst" folder, whose plug-ins win a tie.
    for (const std::string& folder : Platform::vstPathFolders())
        plugins->addEntriesFromDictionary(scanFolder(ZvFileManager::stringWithFileSystemName(folder.c_str()).get()).get());
    const std::string programFolder = Platform::executableFolder();
    if (!programFolder.empty()) {
        // A program in the root folder would otherwise give "//vst".
        const std::string vst = programFolder == "/" ? "/vst" : programFolder + "/vst";
        plugins->addEntriesFromDictionary(scanFolder(ZvFileManager::stringWithFileSystemName(vst.c_str()).get()).get());
    }
    return plugins;
}

// Fills the list once and returns at once while one is stored; a new walk of the folders needs
// releasePlugins first.
void ZvVstHost::rescanPlugins()
{
    {
        std::lock_guard guard(gPluginsLock);
        if (gPlugins)
            return;
    }
    // Called without the lock, because availablePlugins takes the same mutex and std::mutex must
    // not be locked twice by one thread.
    ZvObjectPtr<ZvDictionary> plugins = availablePlugins();
    std::lock_guard guard(gPluginsLock);
    // Asked again because another thread may have stored its list during the scan. The first list
    // stays and this one is dropped when the pointer leaves scope.
    if (!gPlugins)
        gPlugins = plugins.detach();
}

ZvObjectPtr<ZvDictionary> ZvVstHost::pluginInfoForKey(const ZvString* key)
{
    std::lock_guard guard(gPluginsLock);
    if (!gPlugins || !key)
        return nullptr;
    // The returned pointer is made while the lock is held, so releasePlugins cannot take the list
    // away between the lookup and that moment.
    return ZvObjectPtr<ZvDictionary>(dynamic_cast<ZvDictionary*>(gPlugins->objectForKey(key)));
}

void ZvVstHost::releasePlugins()
{
    ZvDictionary* plugins = nullptr;
    {
        std::lock_guard guard(gPluginsLock);
        // Taken out under the lock but released after it, so other threads do not wait while the
        // dictionary is torn down.
        plugins = std::exchange(gPlugins, nullptr);
    }
    if (plugins)
        plugins->release();
}

} // namespace Zelvora::AudioUnit
