// ZvBufferList: the plain record that every read, write and render call takes, a count
// followed by that many buffer records. Lists are made and owned by ZvAudioBuffers (or laid out
// by whoever hands one over); the audio thread only reads and writes through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Zelvora::Audio {

// One buffer of a list. The data pointer is a full 64-bit pointer, so a record is 16 bytes.
struct ZvBufferRecord
{
    uint32_t channels;  // channels interleaved in this buffer
    uint32_t byteSize;  // usable bytes at `data`
    void* data;         // first sample; null for a buffer without memory
};

struct ZvBufferList
{
    uint32_t count;
    // Really `count` records: a list is allocated with byteSizeFor(count) bytes.
    ZvBufferRecord buffers[1];

    // The bytes a list of `count` records takes (at least one record's room).
    static constexpr std::size_t byteSizeFor(uint32_t count) noexcept
    {
        return offsetof(ZvBufferList, buffers) + sizeof(ZvBufferRecord) * (count ? count : 1);
    }
};

static_assert(sizeof(void*) == 8, "buffer lists hold 64-bit pointers");
static_assert(sizeof(ZvBufferRecord) == 16);
static_assert(offsetof(ZvBufferRecord, data) == 8);
static_assert(offsetof(ZvBufferList, buffers) == 8);
static_assert(std::is_standard_layout_v<ZvBufferList>);
static_assert(std::is_trivially_copyable_v<ZvBufferList>);

} // namespace Zelvora::Audio
