// Helpers the codec tests share: starting the foundation and codec services once per process,
// making small audio fixtures with the ffmpeg tool, reading FFmpeg's own float decoding of a
// file, and decoding a whole file through one of our decoders.
#pragma once

#include "audio/codecs/ZvDecoder.h"
#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvString.h"

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <string>
#include <vector>

namespace Zelvora {
class ZvDictionary;
class ZvNumber;
}

namespace CodecFixture {

// ZvFoundationInitialize and initializeCodecStatics, once per process.
void startServices();

// A folder of this test process's private home for fixtures (made on first use).
const std::string& folder();
// folder() + "/" + name.
std::string pathFor(const std::string& name);

// Runs a shell command; true when it exits with 0.
bool run(const std::string& command);
// Whether the ffmpeg tool is installed; tests that need it fail with a clear message when not.
bool haveFfmpeg();
#define CODEC_REQUIRE_FFMPEG() \
    ASSERT_TRUE(CodecFixture::haveFfmpeg()) << "the ffmpeg tool is missing: run scripts/install-deps.sh"

// Makes `name` in the fixture folder from a test signal (a different tone per channel, a
// little noise) of `seconds` at `rate` with `channels`, encoded with the extra ffmpeg output
// arguments (codec, bit rate, ...). Answers the path; empty on failure. A fixture already made
// by this process is reused; one made by another process of the same CTest run is copied.
std::string makeAudio(const std::string& name, double seconds, int rate, int channels,
                      const std::string& outputArguments = "");

// FFmpeg's own decoding of the file as interleaved floats (ffmpeg -f f32le).
std::vector<float> ffmpegFloats(const std::string& path);

// Writes bytes to a fixture file; answers its path.
std::string writeBytes(const std::string& name, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> readBytes(const std::string& path);
// A copy of the first `bytes` bytes of a file.
std::string truncatedCopy(const std::string& path, const std::string& name, std::size_t bytes);

Zelvora::ZvObjectPtr<Zelvora::ZvString> string(const std::string& utf8);
// A dictionary of numbers under the given keys.
Zelvora::ZvObjectPtr<Zelvora::ZvDictionary> numberOptions(
    std::initializer_list<std::pair<Zelvora::ZvString*, Zelvora::ZvObjectPtr<Zelvora::ZvNumber>>> entries);
// Options with "PlayerId" = id.
Zelvora::ZvObjectPtr<Zelvora::ZvDictionary> playerOptions(int32_t id);

// Reads the decoder to its end (or `limit` frames) in reads of `framesPerRead` frames;
// answers the interleaved floats (the decoder's format must be interleaved float).
std::vector<float> decodeAll(Zelvora::Codecs::ZvDecoder* decoder, uint32_t framesPerRead = 4096,
                             uint64_t limit = UINT64_MAX);

// The largest difference between two runs of samples over their common length.
float largestDifference(const std::vector<float>& a, std::size_t aStart, const std::vector<float>& b,
                        std::size_t bStart, std::size_t count);

} // namespace CodecFixture
