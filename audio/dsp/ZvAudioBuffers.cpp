/*
 * Builds a buffer list with its sample memory, clears it and maps ring positions onto it.
 * initWithFormat sizes everything and sets unitBytes_, which ringSegments later uses to turn bytes
 * into frames. The blocks are recorded twice, in storage_ for freeing and in the list's records
 * for use, so records can be re-pointed without losing track of what must be freed.
 */
#include "audio/dsp/ZvAudioBuffers.h"

#include "foundation/ZvAlignedAlloc.h"

#include <cstdlib>
#include <cstring>

namespace Zelvora::Audio {

ZvAudioBuffers* ZvAudioBuffers::alloc() { return ZvNew("ZvAudioBuffers::alloc", [] { return new ZvAudioBuffers; }); }

ZvAudioBuffers::~ZvAudioBuffers() { freeStorage(); }

void ZvAudioBuffers::freeStorage() noexcept
{
    // Frees through storage_ and not the records, whose data may by now point at a user's memory.
    for (uint32_t j = 0; j < storageCount_; ++j)
        ZvAlignedFree(storage_[j]);
    std::free(storage_);
    storage_ = nullptr;
    storageCount_ = 0;
    if (ownsList_)
        std::free(list_);
    list_ = nullptr;
    ownsList_ = false;
}

ZvAudioBuffers* ZvAudioBuffers::initWithFormat(const ZvStreamDescription& description,
                                               uint32_t frames) noexcept
{
    // Drops any earlier list first, so a repeated init does not leak.
    freeStorage();

    const bool nonInterleaved = description.isNonInterleaved();
    const uint32_t count = nonInterleaved ? description.channelsPerFrame : 1;
    unitBytes_ = nonInterleaved ? description.bitsPerChannel >> 3 : description.bytesPerPacket;

    // Multiplied in 64 bits so that an oversized request is detected instead of wrapping to a
    // small size.
    const uint64_t byteSize = uint64_t(frames) * unitBytes_;
    if (byteSize > UINT32_MAX)
        return ZvFailInit(this);

    // The sample memory comes from the aligned allocator, so every data pointer already lies
    // on a 32-byte boundary and the vector code can take its aligned paths.
    storage_ = static_cast<void**>(std::calloc(count ? count : 1, sizeof(void*)));
    if (!storage_)
        return ZvFailInit(this);
    // Set before any block is made, so a failure halfway still lets freeStorage visit every slot.
    storageCount_ = count;

    list_ = static_cast<ZvBufferList*>(std::calloc(1, ZvBufferList::byteSizeFor(count)));
    if (!list_)
        return ZvFailInit(this);
    ownsList_ = true;
    list_->count = count;

    for (uint32_t j = 0; j < count; ++j) {
        ZvBufferRecord& record = list_->buffers[j];
        record.channels = nonInterleaved ? 1 : description.channelsPerFrame;
        record.byteSize = static_cast<uint32_t>(byteSize);
        if (byteSize == 0)
            continue;
        storage_[j] = ZvAlignedAlloc(byteSize);
        if (!storage_[j])
            return ZvFailInit(this);
        record.data = storage_[j];
    }
    return this;
}

ZvObjectPtr<ZvAudioBuffers> ZvAudioBuffers::buffersWithFormat(const ZvStreamDescription& description,
                                                              uint32_t frames)
{
    // The handle takes the answer of initWithFormat, not of alloc, because a failed init has
    // already released the object and answers null.
    return ZvObjectPtr<ZvAudioBuffers>::adopt(alloc()->initWithFormat(description, frames));
}

uint32_t ZvAudioBuffers::numberOfBuffers() const noexcept { return list_ ? list_->count : 0; }

void ZvAudioBuffers::clear() noexcept
{
    if (!list_)
        return;
    for (uint32_t j = 0; j < list_->count; ++j) {
        const ZvBufferRecord& record = list_->buffers[j];
        // Uses the record's current pointer and size, so a re-pointed view list clears the user's
        // memory.
        if (record.data)
            std::memset(record.data, 0, record.byteSize);
    }
}

void ZvAudioBuffers::ringSegments(uint32_t index, int64_t position, uint32_t channels,
                                  uint32_t frames, void** firstData, uint32_t* firstFrames,
                                  void** secondData, uint32_t* secondFrames) const noexcept
{
    *firstFrames = 0;
    *secondFrames = 0;
    if (unitBytes_ == 0 || !list_ || index >= list_->count || channels == 0)
        return;
    const ZvBufferRecord& record = list_->buffers[index];
    const int64_t cap = record.byteSize / unitBytes_ / channels;
    if (cap == 0)
        return;

    // The % operator keeps the sign of position, so cap is added and the remainder taken again.
    // With cap 1024, position -24 gives start 1000.
    const int64_t start = ((position % cap) + cap) % cap;
    // A request longer than the ring would hand out a second piece reaching past its end.
    const int64_t n = frames < cap ? int64_t(frames) : cap;

    auto* bytes = static_cast<unsigned char*>(record.data);
    *firstData = bytes + int64_t(unitBytes_) * start * channels;
    // From start 1000 with cap 1024, 100 frames split into 24 and 76. A request ending exactly at
    // cap stays in one piece.
    if (start + n > cap) {
        *firstFrames = static_cast<uint32_t>(cap - start);
        *secondData = bytes;
        *secondFrames = static_cast<uint32_t>(n - (cap - start));
    } else {
        *firstFrames = static_cast<uint32_t>(n);
        *secondData = nullptr;
        *secondFrames = 0;
    }
}

} // namespace Zelvora::Audio
