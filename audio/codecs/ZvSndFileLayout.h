// How the libsndfile decoder and encoder turn option dictionaries into libsndfile's layout
// words, and the subtype and endianness constants they use. Plain functions, any thread.
#pragma once

#include <cstdint>

namespace Zelvora {
class ZvDictionary;
class ZvString;
} // namespace Zelvora

namespace Zelvora::Codecs {

// libsndfile's published format constants.
inline constexpr int32_t kSndFilePcm8 = 0x0001;
inline constexpr int32_t kSndFilePcm16 = 0x0002;
inline constexpr int32_t kSndFilePcm24 = 0x0003;
inline constexpr int32_t kSndFilePcm32 = 0x0004;
inline constexpr int32_t kSndFileLittleEndian = 0x10000000;
inline constexpr int32_t kSndFileBigEndian = 0x20000000;
inline constexpr int32_t kSndFileSubtypeMask = 0x0000FFFF;

// The PCM subtype of a sample size in bits: 8, 24 and 32 have their own, any other is 16-bit.
constexpr int32_t sndfileSubtypeForBits(int32_t bits) noexcept
{
    switch (bits) {
    case 8:
        return kSndFilePcm8;
    case 24:
        return kSndFilePcm24;
    case 32:
        return kSndFilePcm32;
    default:
        return kSndFilePcm16;
    }
}

// The option keys one side reads.
struct SndFileOptionKeys
{
    const ZvString* sampleRate;
    const ZvString* channels;
    const ZvString* bigEndian;
    const ZvString* sampleSize;
};

struct SndFileLayout
{
    int32_t sampleRate;
    int32_t channels;
    int32_t format;
};

// 16-bit PCM, 2 channels, 44100 Hz, then each key present in `options` replaces its part: rate
// and channels; big-endian true or false sets that endianness (absent: the file type's own);
// the sample size replaces the subtype.
SndFileLayout sndfileLayoutFromOptions(const ZvDictionary* options, const SndFileOptionKeys& keys);

} // namespace Zelvora::Codecs
