/*
 * Builds the sample rate, channel count and format word for libsndfile from defaults, letting each
 * option that is found override its own part.
 */
#include "audio/codecs/ZvSndFileLayout.h"

#include "audio/codecs/ZvCodecStatics.h"
#include "foundation/ZvNumber.h"

namespace Zelvora::Codecs {

SndFileLayout sndfileLayoutFromOptions(const ZvDictionary* options, const SndFileOptionKeys& keys)
{
    SndFileLayout layout{44100, 2, kSndFilePcm16};
    if (ZvNumber* rate = numberOption(options, keys.sampleRate))
        layout.sampleRate = rate->intValue();
    if (ZvNumber* channels = numberOption(options, keys.channels))
        layout.channels = channels->intValue();
    if (ZvNumber* bigEndian = numberOption(options, keys.bigEndian))
        layout.format |= bigEndian->boolValue() ? kSndFileBigEndian : kSndFileLittleEndian;
    // Only the low 16 bits are replaced, so an endianness set above survives: big-endian with 24
    // bits gives 0x20000003.
    if (ZvNumber* bits = numberOption(options, keys.sampleSize))
        layout.format = (layout.format & ~kSndFileSubtypeMask) | sndfileSubtypeForBits(bits->intValue());
    return layout;
}

} // namespace Zelvora::Codecs
