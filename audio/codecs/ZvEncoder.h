// ZvEncoder: writes frames to a file. Made by encoderWithType for one file, written from one
// thread (a decode-ahead worker), and closes its files when released. Every write flushes its
// own data, so a reader may follow the file while it grows.
#pragma once

#include "audio/dsp/ZvBufferList.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "foundation/ZvObject.h"

#include <cstdint>

namespace Zelvora {
class ZvDictionary;
class ZvString;
} // namespace Zelvora

namespace Zelvora::Codecs {

class ZvEncoder : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvEncoder", &ZvObject::classRecord};

    // The raw writer for ids 4 and 6, the libsndfile writer for 1 (WAV), 2 (AIFF) and 5
    // (headerless PCM); null for a null path (nothing is created), for every other id (the
    // compressed ids 23-25, 27, 28 and 30 included: nothing encodes them) and when the
    // encoder does not open.
    static ZvObjectPtr<ZvEncoder> encoderWithType(const ZvString* path, int32_t codecType,
                                                  const ZvDictionary* options);

    // Writes `frames` frames of `bufferList` (laid out in streamFormat()); answers the count
    // written (what is counted is each encoder's own). A writer may change the list's samples
    // in place (the scrambled raw files do).
    virtual int32_t write(Audio::ZvBufferList* bufferList, uint32_t frames, uint32_t offset) = 0;
    // Fills `description` with the layout write() expects; answers it.
    virtual Audio::ZvStreamDescription* streamFormat(Audio::ZvStreamDescription* description) = 0;
    // The codec type id of the file being written.
    virtual int32_t codecType() = 0;

    const CLASSINFO* classInfo() const override;

protected:
    ZvEncoder() = default;
};

} // namespace Zelvora::Codecs
