/*
 * Checks and describes formats for the audio analysers, locates channels in buffer lists, sets up
 * their windowed transforms and stores a growing float signal. The signal lives either in heap
 * memory or in a file, and a non-null file_ decides which path each operation takes. In both cases
 * length_ alone says how much is valid: append writes at that point, and reads are clipped to it
 * and padded with zeros. Transform plans are made and destroyed under one shared planner mutex.
 */
#include "audio/dsp/ZvAnalysisSignal.h"

#include "audio/dsp/ZvAccelerate.h"
#include "audio/dsp/ZvFourier.h"
#include "foundation/ZvAlignedAlloc.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvFileManager.h"
#include "platform/PlatformFileSystem.h"

#include <fftw3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Zelvora::Dsp {

bool isPackedFloatFormat(const Audio::ZvStreamDescription& format) noexcept
{
    constexpr uint32_t wanted = Audio::kZvFormatFlagIsFloat | Audio::kZvFormatFlagIsPacked;
    // Comparing with the whole mask demands both flags; a plain non-zero test would accept a
    // format that has just one.
    return (format.formatFlags & wanted) == wanted;
}

bool isAnalysableFormat(const Audio::ZvStreamDescription& format) noexcept
{
    return format.sampleRate >= 22000 && format.sampleRate <= 96000 && isPackedFloatFormat(format) &&
           format.channelsPerFrame != 0;
}

Audio::ZvStreamDescription monoFloatFormat(const Audio::ZvStreamDescription& format,
                                           uint32_t sampleRate) noexcept
{
    // Starting from a copy keeps any field not set below as it was in the source format.
    Audio::ZvStreamDescription mono = format;
    mono.sampleRate = sampleRate;
    mono.formatFlags = Audio::kZvFormatFlagIsFloat | Audio::kZvFormatFlagIsPacked |
                       Audio::kZvFormatFlagIsNonInterleaved;
    mono.bytesPerPacket = 4;
    mono.framesPerPacket = 1;
    mono.bytesPerFrame = 4;
    mono.channelsPerFrame = 1;
    mono.bitsPerChannel = 32;
    return mono;
}

bool channelSamples(const Audio::ZvBufferList* list, uint32_t channel, float** samples,
                    int32_t* stride) noexcept
{
    if (!list)
        return false;
    uint32_t first = 0;
    for (uint32_t b = 0; b < list->count; ++b) {
        const Audio::ZvBufferRecord& record = list->buffers[b];
        // A record with 0 channels counts as one. With buffers of 2 and 1 channels, channel 1
        // gives data + 1 and stride 2, while channel 2 skips the first buffer and gives data + 0
        // and stride 1.
        const uint32_t channels = record.channels ? record.channels : 1;
        if (channel < first + channels) {
            if (!record.data)
                return false;
            *samples = static_cast<float*>(record.data) + (channel - first);
            *stride = int32_t(channels);
            return true;
        }
        first += channels;
    }
    return false;
}

bool analysisChannels(const Audio::ZvBufferList* list, ZvAnalysisChannels* channels) noexcept
{
    if (!channelSamples(list, 0, &channels->first, &channels->firstStride))
        return false;
    // A missing second channel is not a failure; it only clears twoChannels and leaves second as
    // it was.
    channels->twoChannels = channelSamples(list, 1, &channels->second, &channels->secondStride);
    return true;
}

fftwf_plan_s* makeWindowedTransform(uint32_t size, uint32_t blockFloats, float** block,
                                    float** window) noexcept
{
    *block = static_cast<float*>(ZvAlignedCalloc(blockFloats, sizeof(float)));
    *window = static_cast<float*>(ZvAlignedCalloc(size, sizeof(float)));
    if (!*block || !*window)
        return nullptr;
    Accelerate::accelerate()->hannWindow(*window, int32_t(size));
    // FFTW's planner is not thread-safe, so the lock is held until the plan is made. An in-place
    // real transform also needs blockFloats of at least 2 * (size / 2 + 1), which is 1026 for 1024
    // points.
    std::lock_guard<std::mutex> planner(fftPlannerMutex());
    return fftwf_plan_dft_r2c_1d(int(size), *block, reinterpret_cast<fftwf_complex*>(*block),
                                 FFTW_ESTIMATE);
}

void destroyWindowedTransform(fftwf_plan_s* plan, float* block, float* window) noexcept
{
    if (plan) {
        std::lock_guard<std::mutex> planner(fftPlannerMutex());
        fftwf_destroy_plan(plan);
    }
    ZvAlignedFree(block);
    ZvAlignedFree(window);
}

ZvAnalysisSignal::~ZvAnalysisSignal()
{
    std::free(memory_);
    if (file_) {
        // Closed before removal, since Windows normally refuses to delete an open file.
        std::fclose(file_);
        Platform::removeFile(path_);
    }
}

bool ZvAnalysisSignal::openFile(const ZvString* path)
{
    if (!path)
        return false;
    std::string fileSystemPath = ZvFileManager::fileSystemPath(path);
    if (fileSystemPath.empty())
        return false;
    std::FILE* file = Platform::openRegularFile(fileSystemPath, "w+b");
    if (!file)
        return false;
    // Reached only once the new file is open, so a failed open keeps the old signal. If the path
    // is unchanged, removing it would delete the file just opened.
    if (file_) {
        std::fclose(file_);
        if (path_ != fileSystemPath)
            Platform::removeFile(path_);
    }
    file_ = file;
    path_ = std::move(fileSystemPath);
    length_ = 0;
    std::free(memory_);
    memory_ = nullptr;
    capacity_ = 0;
    return true;
}

void ZvAnalysisSignal::reserve(uint32_t values)
{
    if (!file_ && values > capacity_) {
        memory_ = static_cast<float*>(ZvCheckedRealloc(memory_, sizeof(float) * size_t(values), "ZvAnalysisSignal"));
        capacity_ = values;
    }
}

bool ZvAnalysisSignal::append(const float* values, uint32_t n)
{
    if (n == 0)
        return true;
    if (!file_) {
        // Summed in 64 bits so that the limit test sees the true total. With capacity 1000, length
        // 900 and n 200, wanted is 1100 and the capacity becomes 2000.
        const uint64_t wanted = uint64_t(length_) + n;
        if (wanted > UINT32_MAX)
            return false;
        // Doubling keeps a long track's growth linear.
        if (wanted > capacity_)
            reserve(uint32_t(std::min<uint64_t>(std::max<uint64_t>(wanted, uint64_t(capacity_) * 2), UINT32_MAX)));
        std::memcpy(memory_ + length_, values, sizeof(float) * n);
        length_ = uint32_t(wanted);
        return true;
    }
    // Reads move the position; every write goes to the end of what was written.
    if (std::fseek(file_, long(uint64_t(length_) * 4), SEEK_SET) != 0)
        return false;
    const size_t written = std::fwrite(values, sizeof(float), n, file_);
    length_ += uint32_t(written);
    return written == n;
}

void ZvAnalysisSignal::clear()
{
    // Memory and capacity stay for reuse. A file is not shortened, but its old values lie past
    // length_ and cannot be read.
    length_ = 0;
    if (file_)
        std::rewind(file_);
}

void ZvAnalysisSignal::read(uint32_t index, float* out, uint32_t n)
{
    // The index is tested first because length_ - index would wrap around when unsigned. With
    // length 1000, index 900 and n 256, 100 values are copied and 156 zeros follow.
    const uint32_t available = index < length_ ? std::min(n, length_ - index) : 0;
    uint32_t got = 0;
    if (available) {
        if (!file_) {
            std::memcpy(out, memory_ + index, sizeof(float) * available);
            got = available;
        } else if (std::fseek(file_, long(uint64_t(index) * 4), SEEK_SET) == 0) {
            // The seek is also what C requires between writing and reading on one update stream.
            got = uint32_t(std::fread(out, sizeof(float), available, file_));
        }
    }
    if (got < n)
        std::memset(out + got, 0, sizeof(float) * (n - got));
}

float ZvAnalysisSignal::valueAt(uint32_t index)
{
    if (index >= length_)
        return 0.0f;
    if (!file_)
        return memory_[index];
    float value = 0.0f;
    // With a file, each call costs a seek and a read, so use read for runs of values.
    read(index, &value, 1);
    return value;
}

} // namespace Zelvora::Dsp
