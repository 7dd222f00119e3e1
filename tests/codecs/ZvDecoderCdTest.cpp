// The audio-CD decoder on a fake drive registered at D:: opening "D:\TrackNN.cda" through the
// decoder factories, sample-exact reads from the track's first sector, the track's end and
// seeking. No real drive is used.
#include "audio/codecs/ZvDecoderCd.h"

#include "audio/codecs/ZvCdDevice.h"
#include "audio/codecs/ZvCodecTypes.h"
#include "audio/dsp/ZvBufferList.h"
#include "foundation/ZvString.h"
#include "platform/PlatformCdDrive.h"
#include "tests/codecs/CodecFixture.h"
#include "tests/support/TestStrings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Codecs;
using Zelvora::Audio::ZvBufferList;

namespace {

constexpr uint32_t kSector = 2352;
constexpr uint32_t kFrames = 588;

// One stereo frame per absolute frame number: left and right from a hash of it, so a frame's
// value says where on the disc it came from.
int16_t patternSample(int64_t frame, int channel)
{
    uint32_t x = uint32_t(frame) * 2654435761u + uint32_t(channel) * 0x9E3779B9u;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    return int16_t(x);
}

// A disc of audio tracks with a table of contents, answering INQUIRY, TEST UNIT READY,
// READ TOC and READ CD; it can land reads off by a few bytes and refuse full-sector flags.
struct FakeDisc
{
    std::vector<int32_t> starts; // tracks, then the lead-out
    std::deque<int32_t> jitter;  // byte shift of each next READ CD
    bool refuseFullSector = false;
    std::vector<int32_t> readLbas;

    int64_t leadOutFrame() const { return int64_t(starts.back()) * kFrames; }

    void fill(uint8_t* out, int32_t lba, uint32_t count)
    {
        int32_t shift = 0;
        if (!jitter.empty()) {
            shift = jitter.front();
            jitter.pop_front();
        }
        const int64_t first = int64_t(lba) * kSector + shift;
        for (uint32_t i = 0; i < count * kSector; ++i) {
            const int64_t byte = first + i;
            const int64_t frame = byte / 4;
            uint8_t value = 0;
            if (byte >= 0 && frame < leadOutFrame()) {
                const uint16_t sample = uint16_t(patternSample(frame, int(byte / 2 % 2)));
                value = (byte & 1) ? uint8_t(sample >> 8) : uint8_t(sample);
            }
            out[i] = value;
        }
    }
};

class FakeHandle final : public Platform::CdDriveHandle
{
public:
    explicit FakeHandle(std::shared_ptr<FakeDisc> disc) : disc_(std::move(disc)) {}

    Platform::CdCommandResult execute(const Platform::CdScsiCommand& command) override
    {
        uint8_t* data = static_cast<uint8_t*>(command.data);
        const uint8_t* cdb = command.cdb;
        if (cdb[0] == 0x00)
            return Platform::CdCommandResult::done;
        if (cdb[0] == 0x12) {
            std::memset(data, 0, command.dataLength);
            data[0] = 0x05;
            return Platform::CdCommandResult::done;
        }
        if (cdb[0] == 0x43) {
            std::vector<uint8_t> toc(4);
            toc[2] = 1;
            toc[3] = uint8_t(disc_->starts.size() - 1);
            for (std::size_t i = 0; i < disc_->starts.size(); ++i) {
                const int32_t msf = disc_->starts[i] + 150;
                const uint8_t descriptor[8] = {
                    0, 0x10, uint8_t(i + 1 == disc_->starts.size() ? 0xAA : i + 1), 0, 0,
                    uint8_t(msf / 4500), uint8_t(msf / 75 % 60), uint8_t(msf % 75)};
                toc.insert(toc.end(), descriptor, descriptor + 8);
            }
            toc[0] = uint8_t((toc.size() - 2) >> 8);
            toc[1] = uint8_t(toc.size() - 2);
            std::memset(data, 0, command.dataLength);
            std::memcpy(data, toc.data(), std::min<std::size_t>(toc.size(), command.dataLength));
            return Platform::CdCommandResult::done;
        }
        if (cdb[0] == 0xBE) {
            if (cdb[9] == 0xF0 && disc_->refuseFullSector)
                return Platform::CdCommandResult::failed;
            const int32_t lba = int32_t(uint32_t(cdb[2]) << 24 | uint32_t(cdb[3]) << 16 | uint32_t(cdb[4]) << 8 | cdb[5]);
            const uint32_t count = uint32_t(cdb[6]) << 16 | uint32_t(cdb[7]) << 8 | cdb[8];
            disc_->readLbas.push_back(lba);
            disc_->fill(data, lba, count);
            return Platform::CdCommandResult::done;
        }
        return Platform::CdCommandResult::failed;
    }

    bool scsiAddress(Platform::CdScsiAddress& address) override
    {
        address = {0, 0, 1, 0};
        return true;
    }
    bool discPresent() override { return true; }
    bool readTocHeader(uint8_t&, uint8_t&) override { return false; }
    bool readTocEntry(uint8_t, Platform::CdTocEntry&) override { return false; }
    bool readAudio(int32_t, uint32_t, void*) override { return false; }

private:
    std::shared_ptr<FakeDisc> disc_;
};

class FakeDrive final : public Platform::CdDrive
{
public:
    explicit FakeDrive(std::shared_ptr<FakeDisc> disc) : disc_(std::move(disc)) {}
    std::unique_ptr<Platform::CdDriveHandle> open(bool) override { return std::make_unique<FakeHandle>(disc_); }
    std::u16string volumeName() override { return u"Audio CD"; }

private:
    std::shared_ptr<FakeDisc> disc_;
};

class ZvDecoderCdTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CodecFixture::startServices();
        disc_ = std::make_shared<FakeDisc>();
        // Twelve tracks of 1000 + 137·n sectors, after a 150-sector pause at the disc's start.
        int32_t start = 150;
        for (int track = 1; track <= 12; ++track) {
            disc_->starts.push_back(start);
            start += 1000 + 137 * track;
        }
        disc_->starts.push_back(start);
        Platform::registerCdDrive('D', std::make_shared<FakeDrive>(disc_));
    }

    void TearDown() override { Platform::unregisterCdDrive('D'); }

    // The track's first sector and its length as the device sees them (the lead-out's sector
    // is left out of the last track).
    int32_t firstSector(int track) const { return disc_->starts[track - 1]; }
    int32_t trackSectors(int track) const
    {
        return disc_->starts[track] - disc_->starts[track - 1] - (track == 12 ? 1 : 0);
    }

    ZvObjectPtr<ZvDecoderFile> open(const char16_t* path)
    {
        return ZvDecoderFile::decoderFileWithType(str(path).get(), kZvCodecAudioCd, nullptr);
    }

    std::shared_ptr<FakeDisc> disc_;
};

// Reads `sectors` at a time until the decoder delivers nothing; answers the 16-bit samples.
std::vector<int16_t> readAll(ZvDecoder* decoder, uint32_t sectors, uint64_t limitFrames = UINT64_MAX)
{
    std::vector<int16_t> samples;
    std::vector<int16_t> piece(sectors * kFrames * 2);
    ZvBufferList list{1, {{2, uint32_t(piece.size() * 2), piece.data()}}};
    while (samples.size() / 2 < limitFrames) {
        const uint32_t frames = decoder->read(sectors, &list, 0);
        if (frames == 0)
            break;
        EXPECT_EQ(frames % kFrames, 0u);
        samples.insert(samples.end(), piece.begin(), piece.begin() + frames * 2);
    }
    return samples;
}

// The index of the first frame that is not the disc's frame `firstFrame + index`, or -1.
int64_t firstWrongFrame(const std::vector<int16_t>& samples, int64_t firstFrame)
{
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != patternSample(firstFrame + int64_t(i / 2), int(i % 2)))
            return int64_t(i / 2);
    return -1;
}

TEST_F(ZvDecoderCdTest, TrackPathsOpenThroughTheFactories)
{
    struct Case
    {
        const char16_t* path;
        bool opens;
    };
    const Case cases[] = {
        {u"D:\\Track05.cda", true},   {u"d:\\track01.CDA", true},  {u"D:\\Track12.cda", true},
        {u"D:\\Track13.cda", false},  {u"D:\\Track00.cda", false}, {u"E:\\Track05.cda", false},
        {u"D:\\TrackXY.cda", false},  {u"D:\\Tr.cda", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
        ZvObjectPtr<ZvDecoder> byPath = ZvDecoder::decoderWithPath(str(c.path).get(), nullptr);
        EXPECT_EQ(bool(byPath), c.opens);
        ZvObjectPtr<ZvDecoderFile> byType = open(c.path);
        EXPECT_EQ(bool(byType), c.opens);
        if (byType) {
            EXPECT_TRUE(byType->isKindOfClass(&ZvDecoderCd::classRecord));
            EXPECT_EQ(byType->codecType(), kZvCodecAudioCd);
        }
    }
    // The CD decoder itself takes only "cda" paths and type 34.
    EXPECT_FALSE(ZvObjectPtr<ZvDecoderCd>::adopt(ZvDecoderCd::alloc()->initWithPath(str(u"D:\\Track05.wav").get(), nullptr)));
    EXPECT_FALSE(ZvObjectPtr<ZvDecoderCd>::adopt(
        ZvDecoderCd::alloc()->initWithPathAndType(str(u"D:\\Track05.cda").get(), kZvCodecWav, nullptr)));
    EXPECT_FALSE(ZvObjectPtr<ZvDecoderCd>::adopt(ZvDecoderCd::alloc()->initWithPathAndType(nullptr, kZvCodecAudioCd, nullptr)));
}

TEST_F(ZvDecoderCdTest, DescribesSixteenBitStereoInSectors)
{
    ZvObjectPtr<ZvDecoderFile> decoder = open(u"D:\\Track05.cda");
    ASSERT_TRUE(decoder);
    Audio::ZvStreamDescription format{};
    EXPECT_EQ(decoder->streamFormat(&format), &format);
    const Audio::ZvStreamDescription want{44100, Audio::kZvFormatLinearPcm, 0x0C, 4, 1, 4, 2, 16, 0};
    EXPECT_EQ(format, want);
    EXPECT_EQ(decoder->framesPerPacket(), 588u);
    EXPECT_EQ(decoder->bitRate(), 1411000);
    EXPECT_EQ(decoder->frameCount(), int64_t(trackSectors(5)) * 588);
    EXPECT_EQ(decoder->exactFrameCount(), decoder->frameCount());
    EXPECT_EQ(decoder->position(), 0) << "opened at the track's first sector";
}

TEST_F(ZvDecoderCdTest, ReadsTheTrackSampleExactFromItsFirstSector)
{
    for (int track : {1, 5, 12}) {
        SCOPED_TRACE(track);
        ZvObjectPtr<ZvDecoderFile> decoder = open(track == 1 ? u"D:\\Track01.cda" : track == 5 ? u"D:\\Track05.cda" : u"D:\\Track12.cda");
        ASSERT_TRUE(decoder);
        // The drive wanders after the first block: the device's jitter correction (on for every
        // drive in the table) puts the samples back in place.
        disc_->jitter = {0, 8, -12, 0, 400};
        std::vector<int16_t> samples = readAll(decoder.get(), 10);
        EXPECT_EQ(samples.size() / 2, uint64_t(trackSectors(track)) * kFrames);
        EXPECT_EQ(firstWrongFrame(samples, int64_t(firstSector(track)) * kFrames), -1);
        EXPECT_EQ(disc_->readLbas.front(), firstSector(track));
        EXPECT_EQ(decoder->position(), decoder->frameCount());
        disc_->readLbas.clear();
    }
}

TEST_F(ZvDecoderCdTest, AReadStopsAtTheTracksEnd)
{
    ZvObjectPtr<ZvDecoderFile> decoder = open(u"D:\\Track03.cda");
    ASSERT_TRUE(decoder);
    const int64_t end = decoder->frameCount();
    EXPECT_EQ(decoder->seek(end - 10 * kFrames), end - 10 * kFrames);
    std::vector<int16_t> buffer(20 * kFrames * 2);
    ZvBufferList list{1, {{2, uint32_t(buffer.size() * 2), buffer.data()}}};
    EXPECT_EQ(decoder->read(20, &list, 0), 10 * kFrames);
    buffer.resize(10 * kFrames * 2);
    EXPECT_EQ(firstWrongFrame(buffer, int64_t(firstSector(3)) * kFrames + end - 10 * kFrames), -1);
    EXPECT_EQ(decoder->read(20, &list, 0), 0u);

    // A buffer with room for fewer sectors than asked for gets only what fits.
    decoder->seek(0);
    ZvBufferList small{1, {{2, 3 * kSector + 100, buffer.data()}}};
    EXPECT_EQ(decoder->read(20, &small, 0), 3 * kFrames);
    EXPECT_EQ(decoder->read(20, &small, 2 * kSector), 1 * kFrames) << "after the offset's bytes";
    EXPECT_EQ(decoder->position(), 4 * int64_t(kFrames));
}

TEST_F(ZvDecoderCdTest, SeeksBySectors)
{
    ZvObjectPtr<ZvDecoderFile> decoder = open(u"D:\\Track07.cda");
    ASSERT_TRUE(decoder);
    const int64_t length = decoder->frameCount();
    struct Case
    {
        int64_t frame;
        int64_t position;
    };
    const Case cases[] = {
        {5880, 5880},          // the track's first sector + 10
        {5881, 5880},          // within a sector: its start
        {6467, 5880},          // the sector's last frame
        {0, 0},
        {-5, 0},               // before the track: its start
        {length, length},      // the end
        {length + 588 * 40, length},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(decoder->seek(c.frame), c.position);
        EXPECT_EQ(decoder->position(), c.position);
        disc_->readLbas.clear();
        std::vector<int16_t> samples = readAll(decoder.get(), 3, 3 * kFrames);
        if (c.position == length) {
            EXPECT_TRUE(samples.empty());
            continue;
        }
        EXPECT_EQ(samples.size(), 3u * kFrames * 2);
        EXPECT_EQ(firstWrongFrame(samples, int64_t(firstSector(7)) * kFrames + c.position), -1);
        ASSERT_FALSE(disc_->readLbas.empty());
        EXPECT_EQ(disc_->readLbas.front(), firstSector(7) + int32_t(c.position / kFrames));
    }
    EXPECT_EQ(decoder->seekToEnd(), length);
    EXPECT_TRUE(readAll(decoder.get(), 3).empty());
}

TEST_F(ZvDecoderCdTest, ADriveRefusingFullSectorReadsStillPlays)
{
    disc_->refuseFullSector = true;
    ZvObjectPtr<ZvDecoderFile> decoder = open(u"D:\\Track02.cda");
    ASSERT_TRUE(decoder);
    std::vector<int16_t> samples = readAll(decoder.get(), 25, 100 * kFrames);
    EXPECT_EQ(samples.size(), 100u * kFrames * 2);
    EXPECT_EQ(firstWrongFrame(samples, int64_t(firstSector(2)) * kFrames), -1);
}

} // namespace
