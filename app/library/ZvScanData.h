// ScanData: the analysis of one audio file: tempo, beat grid, auto cue and ReplayGain. The
// track scanner runs one on its thread for track after track; the track information dialog
// runs its own for a single rescan. Used by one thread at a time, except requestStop, which
// any thread may call while another analyses.
//
//     ScanData scan;
//     if (scan.prepare(path, true, true, true, true))
//         while (scan.analyseStep() && !scan.done) {}
//     float tempo = scan.computeTempo(); scan.buildBeatGrid(tempo);
#pragma once

#include "audio/dsp/ZvAudioConverterDelegate.h"
#include "audio/dsp/ZvStreamDescription.h"
#include "foundation/ZvObjectPtr.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace Zelvora {
class ZvMutableData;
class ZvMutableDictionary;
class ZvString;
namespace Codecs {
class ZvDecoder;
}
namespace Audio {
class ZvAudioBuffers;
class ZvAudioConverter;
} // namespace Audio
namespace Dsp {
class ZvAutoCues;
class ZvBeatDetector;
class ZvBpmDetector;
class ZvGainDetector;
} // namespace Dsp
} // namespace Zelvora

class ScanData : public Zelvora::Audio::ZvAudioConverterDelegate
{
public:
    // Files outside these limits are stored as failures, unanalysed.
    static constexpr uint32_t minimumSampleRate = 22000;
    static constexpr uint32_t maximumSampleRate = 96000;
    static constexpr uint32_t maximumChannels = 8;
    static constexpr uint32_t maximumSeconds = 1200;
    static constexpr float progressLimit = 500.0f;
    static constexpr uint32_t decodeFrames = 8192;
    static constexpr uint32_t analysisBlockFrames = 1024;
    // The options handed to the decoder.
    static constexpr int32_t scannerPlayerId = 10;

    ScanData();
    ~ScanData() override;
    ScanData(const ScanData&) = delete;
    ScanData& operator=(const ScanData&) = delete;

    // Opens the file and builds the converter and the analysers switched on; false for a file
    // that cannot be decoded or lies outside the limits (framesDone and sampleRate then say
    // what is known of it).
    bool prepare(const Zelvora::ZvString* path, bool beatGrid, bool tempo, bool autoCue, bool loudness);
    // Converts the next block and feeds the analysers; false when no frames came, the file
    // passed its limits or a stop was asked.
    bool analyseStep();
    // The tempo analysers' result; 0 when stopped.
    float computeTempo();
    // Builds beatGridData: the lines of the beat analyser's marks, each at its own frame where it
    // was fitted through the hits (second-kind marks negated), then 0.
    void buildBeatGrid(float tempo);
    // The result dictionary of the file; the short form when the loudness analyser is gone (a
    // rejected or failed file). Releases the decoder and the analysers.
    Zelvora::ZvObjectPtr<Zelvora::ZvMutableDictionary> takeResult(int32_t key);
    // Releases the decoder, the converter and the analysers.
    void releaseAnalysis();
    // Any thread: makes the next step answer false and cuts the long computations short.
    void requestStop() noexcept;

    uint32_t supplySourceFrames(Zelvora::Audio::ZvAudioConverter* converter, Zelvora::Audio::ZvBufferList* bufferList,
                                uint32_t frames, uint32_t reserved) noexcept override;

    int32_t trackKey = 0;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> path;
    float progress = 0;
    uint32_t framesDone = 0;
    bool done = false;
    bool failed = false;
    Zelvora::ZvObjectPtr<Zelvora::ZvMutableData> beatGridData;
    float tempo = 0;
    bool detectBeatGrid = false;
    bool detectTempo = false;
    bool detectAutoCue = false;
    bool detectGain = false;
    int32_t channelCount = 0;
    std::atomic<bool> stopRequested{false};
    bool released = true;
    Zelvora::ZvObjectPtr<Zelvora::Codecs::ZvDecoder> decoder;
    int32_t bytesPerFrame = 0;
    Zelvora::ZvObjectPtr<Zelvora::Audio::ZvAudioBuffers> decodeBuffers;
    uint32_t sampleRate = 0;
    int32_t bitRate = 0;
    Zelvora::ZvObjectPtr<Zelvora::Audio::ZvAudioConverter> converter;
    bool autoCueFinished = false;
    uint32_t pullFrames = 0;
    Zelvora::ZvObjectPtr<Zelvora::Audio::ZvAudioBuffers> analysisBuffers;
    Zelvora::ZvObjectPtr<Zelvora::Dsp::ZvBpmDetector> bpmDetector;
    Zelvora::ZvObjectPtr<Zelvora::Dsp::ZvBeatDetector> beatDetector;
    Zelvora::ZvObjectPtr<Zelvora::Dsp::ZvAutoCues> autoCues;
    Zelvora::ZvObjectPtr<Zelvora::Dsp::ZvGainDetector> gainDetector;
    int32_t codecType = 0;
    // The analysers keep their long signals in "<name>.bpm" and "<name>.beat" in the private
    // temporary folder: a record analysing while another does needs a name of its own.
    std::u16string temporaryName = u"zvktmp";

private:
    // Held while the tempo and beat analysers are made, released or cancelled: requestStop
    // comes from another thread.
    std::mutex analysersMutex_;
    Zelvora::Audio::ZvStreamDescription decoderFormat_{};
    int64_t announcedFrames_ = 0;
};
