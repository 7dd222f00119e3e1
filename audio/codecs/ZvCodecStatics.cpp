/*
 * Builds and releases the process-wide option keys and file-extension lists that decoders and
 * encoders share, and offers small helpers that read them. The globals start null;
 * initializeCodecStatics fills them from tables and literal lists, also starting the CD keys, and
 * releaseCodecStatics empties them again. Each filled global owns one reference, so users borrow
 * the pointers and must stop using them before the release. The lookup helpers accept null
 * arguments, so a lookup made before initialisation finds nothing instead of crashing.
 */
#include "audio/codecs/ZvCodecStatics.h"

#include "audio/codecs/ZvCdDevice.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

#include <initializer_list>

namespace Zelvora::Codecs {

ZvString* ZvDecoderBigEndian = nullptr;
ZvString* ZvDecoderSampleRate = nullptr;
ZvString* ZvDecoderSampleSize = nullptr;
ZvString* ZvDecoderSamplePacked = nullptr;
ZvString* ZvDecoderChannels = nullptr;
ZvString* ZvDecoderSampleUnsigned = nullptr;
ZvString* ZvDecoderIsFloat = nullptr;
ZvString* ZvDecoderIsAlignedHigh = nullptr;
ZvString* ZvDecoderIsNonInterleaved = nullptr;
ZvString* ZvDecoderBytesPerSample = nullptr;
ZvString* ZvDecoderUserValue = nullptr;
ZvString* ZvDecoderPlayerId = nullptr;

ZvString* ZvEncoderBigEndian = nullptr;
ZvString* ZvEncoderSampleRate = nullptr;
ZvString* ZvEncoderSampleSize = nullptr;
ZvString* ZvEncoderSamplePacked = nullptr;
ZvString* ZvEncoderChannels = nullptr;
ZvString* ZvEncoderSampleUnsigned = nullptr;
ZvString* ZvEncoderIsFloat = nullptr;
ZvString* ZvEncoderIsAlignedHigh = nullptr;
ZvString* ZvEncoderIsNonInterleaved = nullptr;
ZvString* ZvEncoderBytesPerSample = nullptr;
ZvString* ZvEncoderUserValue = nullptr;
ZvString* ZvEncoderTempo = nullptr;
ZvString* ZvEncoderTranspose = nullptr;

// An extension may stand in several lists: "wav", "aif" and "aiff" are in both this one and
// ZvFFmpegExtensions, so a match in one does not rule out the other.
ZvArray* ZvSndFileExtensions = nullptr;
ZvArray* ZvFFmpegExtensions = nullptr;
ZvArray* ZvRawExtensions = nullptr;
ZvArray* ZvCdExtensions = nullptr;

namespace {

// Ties a global to its key text. The slot is the global's address, so one loop can fill or clear
// it.
struct KeyEntry
{
    ZvString** slot;
    const char16_t* text;
};

// The key text equals the global's name except in the last entry, which is plain "PlayerId";
// dictionaries must use that text.
const KeyEntry kDecoderKeys[] = {
    {&ZvDecoderBigEndian, u"ZvDecoderBigEndian"},
    {&ZvDecoderSampleRate, u"ZvDecoderSampleRate"},
    {&ZvDecoderSampleSize, u"ZvDecoderSampleSize"},
    {&ZvDecoderSamplePacked, u"ZvDecoderSamplePacked"},
    {&ZvDecoderChannels, u"ZvDecoderChannels"},
    {&ZvDecoderSampleUnsigned, u"ZvDecoderSampleUnsigned"},
    {&ZvDecoderIsFloat, u"ZvDecoderIsFloat"},
    {&ZvDecoderIsAlignedHigh, u"ZvDecoderIsAlignedHigh"},
    {&ZvDecoderIsNonInterleaved, u"ZvDecoderIsNonInterleaved"},
    {&ZvDecoderBytesPerSample, u"ZvDecoderBytesPerSample"},
    {&ZvDecoderUserValue, u"ZvDecoderUserValue"},
    {&ZvDecoderPlayerId, u"PlayerId"},
};

const KeyEntry kEncoderKeys[] = {
    {&ZvEncoderBigEndian, u"ZvEncoderBigEndian"},
    {&ZvEncoderSampleRate, u"ZvEncoderSampleRate"},
    {&ZvEncoderSampleSize, u"ZvEncoderSampleSize"},
    {&ZvEncoderSamplePacked, u"ZvEncoderSamplePacked"},
    {&ZvEncoderChannels, u"ZvEncoderChannels"},
    {&ZvEncoderSampleUnsigned, u"ZvEncoderSampleUnsigned"},
    {&ZvEncoderIsFloat, u"ZvEncoderIsFloat"},
    {&ZvEncoderIsAlignedHigh, u"ZvEncoderIsAlignedHigh"},
    {&ZvEncoderIsNonInterleaved, u"ZvEncoderIsNonInterleaved"},
    {&ZvEncoderBytesPerSample, u"ZvEncoderBytesPerSample"},
    {&ZvEncoderUserValue, u"ZvEncoderUserValue"},
    {&ZvEncoderTempo, u"ZvEncoderTempo"},
    {&ZvEncoderTranspose, u"ZvEncoderTranspose"},
};

// Filled slots are skipped, so a repeated call creates only what is missing. A failed key does not
// stop the loop; it only turns the result false.
bool makeKeys(const KeyEntry* entries, std::size_t count)
{
    bool made = true;
    for (std::size_t i = 0; i < count; ++i) {
        if (*entries[i].slot)
            continue;
        *entries[i].slot = ZvString::stringWithWideChars(entries[i].text).detach();
        made = made && *entries[i].slot;
    }
    return made;
}

void releaseKeys(const KeyEntry* entries, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (ZvString* key = *entries[i].slot) {
            *entries[i].slot = nullptr;
            key->release();
        }
}

// The slot is set only once the list is complete. If a string cannot be made, the partial list is
// dropped and the slot stays null, so a later call starts over.
bool makeList(ZvArray*& slot, std::initializer_list<const char16_t*> names)
{
    if (slot)
        return true;
    ZvObjectPtr<ZvMutableArray> list = ZvMutableArray::arrayWithCapacity(uint32_t(names.size()));
    for (const char16_t* name : names) {
        ZvObjectPtr<ZvString> text = ZvString::stringWithWideChars(name);
        if (!text)
            return false;
        list->addObject(text.get());
    }
    slot = list.detach();
    return true;
}

void releaseList(ZvArray*& slot)
{
    if (ZvArray* list = slot) {
        // Cleared before the release, so the global never points at a list already given up and a
        // second call does nothing.
        slot = nullptr;
        list->release();
    }
}

// Takes the array by reference so its length is deduced; a plain pointer would not compile.
template <std::size_t N>
constexpr std::size_t countOf(const KeyEntry (&)[N])
{
    return N;
}

} // namespace

bool initializeCodecStatics()
{
    try {
        bool made = makeKeys(kDecoderKeys, countOf(kDecoderKeys));
        // The call stands left of && so that it runs even after an earlier failure; with made
        // first, one missing key would skip every later list.
        made = makeList(ZvSndFileExtensions, {u"voc", u"w64", u"wav", u"sd2", u"raw", u"paf", u"caf", u"au",
                                              u"aifc", u"aiff", u"aif"}) && made;
        made = makeList(ZvRawExtensions, {u"test", u"eraw"}) && made;
        made = makeList(ZvFFmpegExtensions, {u"wmv", u"wma", u"mp3", u"mp2", u"m4a", u"mp4", u"flac", u"mpc",
                                             u"ogg", u"wav", u"aif", u"aiff"}) && made;
        made = makeList(ZvCdExtensions, {u"cda"}) && made;
        made = CDRom::initializeCdStatics() && made;
        made = makeKeys(kEncoderKeys, countOf(kEncoderKeys)) && made;
        return made;
    } catch (...) {
        return false;
    }
}

void releaseCodecStatics()
{
    try {
        releaseKeys(kEncoderKeys, countOf(kEncoderKeys));
        releaseList(ZvFFmpegExtensions);
        releaseList(ZvRawExtensions);
        releaseList(ZvSndFileExtensions);
        releaseList(ZvCdExtensions);
        CDRom::releaseCdStatics();
        releaseKeys(kDecoderKeys, countOf(kDecoderKeys));
    } catch (...) {
    }
}

// A null path or a missing extension gives an empty string, which extensionInList then rejects.
ZvObjectPtr<ZvString> lowercaseExtension(const ZvString* path)
{
    if (!path)
        return ZvString::string();
    ZvObjectPtr<ZvString> extension = path->pathExtension();
    return extension ? extension->lowercaseString() : ZvString::string();
}

// The lists hold lower-case names without a dot, so pass the result of lowercaseExtension.
bool extensionInList(const ZvArray* list, const ZvString* extension)
{
    if (!list || !extension || extension->length() == 0)
        return false;
    for (uint32_t i = 0; i < list->count(); ++i)
        if (extension->isEqual(list->objectAtIndex(i)))
            return true;
    return false;
}

// Null covers a missing option as well as a value of another class, so callers cannot tell them
// apart. The class check is what makes the cast valid. The result is not retained here.
ZvNumber* numberOption(const ZvDictionary* options, const ZvString* key)
{
    if (!options || !key)
        return nullptr;
    ZvObject* value = options->objectForKey(key);
    if (!value || !value->isKindOfClass(&ZvNumber::classRecord))
        return nullptr;
    return static_cast<ZvNumber*>(value);
}

} // namespace Zelvora::Codecs
