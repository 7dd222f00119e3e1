// The CD device layer on a fake drive: the command layer's answers, the table of contents,
// block reads with jitter realignment, read offsets, byte swapping, the disc's last block and
// the fall-back from full-sector READ CD flags. No real drive is used.
#include "audio/codecs/ZvCdDevice.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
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
using namespace Zelvora::CDRom;

namespace {

// Bytes of one audio sector: 588 stereo frames of two 16-bit samples, 4 bytes each. Positions,
// buffer sizes and shifts in these tests are counted in bytes on this basis.
constexpr uint32_t kSector = 2352;

// The byte at an absolute disc position (LBA × 2352 + n): every 16-bit word gets its own value
// from a hash of its index, so no stretch of the disc repeats and a shifted copy never matches.
uint8_t patternByte(int64_t position, int64_t discBytes)
{
    // Outside the disc the pattern is silence, so a read that starts early at LBA 0 or runs past
    // the end gets zeros instead of wrapped data.
    if (position < 0 || position >= discBytes)
        return 0;
    // Both bytes of a word share one index: positions 10 and 11 hash word 5. The unsigned
    // arithmetic wraps, which is well defined and part of the mixing.
    uint32_t x = uint32_t(position / 2) * 2654435761u;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    // The even position holds the low byte and the odd one the next higher byte, as in
    // little-endian samples. The byte swap test depends on the two halves being told apart by
    // position.
    return (position & 1) ? uint8_t(x >> 8) : uint8_t(x);
}

// The expected data for a read. It comes from the same function that fills the fake drive's
// buffers, so a mismatch points at what the device did in between and not at the pattern.
std::vector<uint8_t> patternBytes(int64_t from, std::size_t count, int64_t discBytes)
{
    std::vector<uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = patternByte(from + int64_t(i), discBytes);
    return bytes;
}

// What the fake drive holds and how it misbehaves; shared by the drive and its open handles.
struct FakeDisc
{
    // One line of the table of contents. The lead-out is stored as an ordinary entry at the end,
    // so a disc with n tracks has n + 1 entries and a track's end is the next entry's start. A
    // control of 4 marks a data track in these tests, 0 an audio track.
    struct Entry
    {
        int32_t lba;
        uint8_t control;
    };
    // Tracks in order, then the lead-out.
    std::vector<Entry> entries;
    // The header's last track number; 0: the number of tracks.
    int lastTrackOverride = 0;
    // The header's data length; -1: the real one.
    int dataLengthOverride = -1;

    // The defaults put the drive at port 0, target 1. Tests change the address before creating the
    // device, because the device answers adapter, type and inquiry requests from what its probe
    // found.
    Platform::CdScsiAddress address{0, 0, 1, 0};
    bool refuseReadWrite = false;
    bool refuseOpen = false;
    bool refuseFullSector = false;
    bool refuseUserData = false;
    // How many of the next READ CD commands answer that the disc was changed. It counts down by
    // one for each such answer, so 1 means a single failure followed by normal reads.
    int mediaChangedFailures = 0;
    // Byte shifts of the next READ CD answers, one per read (then 0): the drive landing early
    // (negative) or late (positive).
    std::deque<int32_t> jitter;

    int opens = 0;
    int inquiries = 0;
    // The log of READ CD commands in the order they arrive, refused ones included. Tests use it to
    // prove block positions, block sizes and the flags tried; done tells whether sector data was
    // delivered.
    struct Read
    {
        int32_t lba;
        uint32_t count;
        uint8_t flags;
        bool done;
    };
    std::vector<Read> reads;
    // Counts reads through readAudio, which bypass the log above, so that a test can tell which of
    // the two ways the device took.
    int audioReads = 0;

    int32_t leadOut() const { return entries.empty() ? 0 : entries.back().lba; }
    int64_t discBytes() const { return int64_t(leadOut()) * kSector; }

    void fill(uint8_t* destination, int32_t lba, uint32_t count)
    {
        int32_t shift = 0;
        // One shift is used up per fill, whichever way the read came. Commands that are refused or
        // report a changed disc do not get here, so they leave the queue as it is.
        if (!jitter.empty()) {
            shift = jitter.front();
            jitter.pop_front();
        }
        // The shift moves the source position, not the destination: LBA 23 with a shift of -4
        // starts at 23 × 2352 - 4 = 54092, so the buffer begins with the last stereo frame of
        // sector 22.
        const int64_t from = int64_t(lba) * kSector + shift;
        for (uint32_t i = 0; i < count * kSector; ++i)
            destination[i] = patternByte(from + i, discBytes());
    }
};

// An open drive that serves both ways of access: execute interprets SCSI command bytes, while the
// methods after it answer the ioctl-style calls. It holds the disc state by shared pointer, so all
// handles of a drive see the same log and a test can change the disc's behaviour while a device
// has it open.
class FakeHandle final : public Platform::CdDriveHandle
{
public:
    explicit FakeHandle(std::shared_ptr<FakeDisc> disc) : disc_(std::move(disc)) {}

    Platform::CdCommandResult execute(const Platform::CdScsiCommand& command) override
    {
        FakeDisc& disc = *disc_;
        uint8_t* data = static_cast<uint8_t*>(command.data);
        switch (command.cdb[0]) {
        case 0x00:
            return Platform::CdCommandResult::done;
        case 0x12: {
            ++disc.inquiries;
            // Eight header bytes and 28 characters of text make the 36 bytes copied below; the
            // array's 37th byte is the literal's terminator and is left out.
            const char answer[37] = "\x05\x80\x05\x32\x1f\0\0\0ZELVORA FAKE CD DRIVE   1.00";
            // The whole buffer is cleared before the copy, and the copy is bounded by the buffer,
            // so a larger request finds zeros behind the answer and a smaller one gets a cut
            // answer without an overrun.
            std::memset(data, 0, command.dataLength);
            std::memcpy(data, answer, std::min<uint32_t>(36, command.dataLength));
            return Platform::CdCommandResult::done;
        }
        case 0x43: {
            std::vector<uint8_t> toc(4);
            // The lead-out is not a track, so it is left out of the number in the header although
            // it gets a descriptor below.
            const int tracks = int(disc.entries.size()) - 1;
            toc[2] = 1;
            toc[3] = uint8_t(disc.lastTrackOverride ? disc.lastTrackOverride : tracks);
            for (std::size_t i = 0; i < disc.entries.size(); ++i) {
                // Addresses in the table are minutes, seconds and frames, 75 frames to the second,
                // and count from 150 frames before LBA 0. LBA 15000 becomes 15150, which is 202
                // seconds or 3:22:00.
                const int32_t msf = disc.entries[i].lba + 150;
                // The last entry is the lead-out, which carries the reserved number 0xAA in place
                // of a track number.
                const uint8_t number = i + 1 == disc.entries.size() ? 0xAA : uint8_t(i + 1);
                const uint8_t descriptor[8] = {0,
                                               uint8_t(0x10 | disc.entries[i].control),
                                               number,
                                               0,
                                               0,
                                               uint8_t(msf / 4500),
                                               uint8_t(msf / 75 % 60),
                                               uint8_t(msf % 75)};
                toc.insert(toc.end(), descriptor, descriptor + 8);
            }
            // The length field does not count its own two bytes. Three tracks and a lead-out take
            // 4 + 4 × 8 = 36 bytes, so the header says 34. An override changes this number alone;
            // the descriptors are still all written, which lets a test see whether the device
            // respects the stated length.
            const uint32_t length = disc.dataLengthOverride >= 0 ? uint32_t(disc.dataLengthOverride)
                                                                 : uint32_t(toc.size() - 2);
            toc[0] = uint8_t(length >> 8);
            toc[1] = uint8_t(length);
            std::memset(data, 0, command.dataLength);
            std::memcpy(data, toc.data(), std::min<std::size_t>(toc.size(), command.dataLength));
            return Platform::CdCommandResult::done;
        }
        case 0xBE: {
            // The address and the sector count are stored high byte first: LBA 375 arrives as 0,
            // 0, 1, 0x77. Each byte that is shifted is widened to unsigned first, so a set top bit
            // does not land in a signed value.
            const int32_t lba = int32_t(uint32_t(command.cdb[2]) << 24 | uint32_t(command.cdb[3]) << 16 |
                                        uint32_t(command.cdb[4]) << 8 | command.cdb[5]);
            const uint32_t count = uint32_t(command.cdb[6]) << 16 | uint32_t(command.cdb[7]) << 8 | command.cdb[8];
            const uint8_t flags = command.cdb[9];
            // fill writes count whole sectors, so the buffer the device announces must be exactly
            // that large.
            EXPECT_EQ(command.dataLength, count * kSector);
            EXPECT_EQ(command.cdbLength, 12);
            // Checked before the flags, so a changed disc hides a refusal until the countdown is
            // over. The attempt is logged as not done, and the buffer stays untouched.
            if (disc.mediaChangedFailures > 0) {
                --disc.mediaChangedFailures;
                disc.reads.push_back({lba, count, flags, false});
                return Platform::CdCommandResult::mediaChanged;
            }
            // Each switch refuses one exact flags value: 0xF0 asks for the full sector, 0x10 for
            // the user data alone. Logging comes before the return, so the refused attempt can be
            // counted by the tests.
            const bool refused = (flags == 0xF0 && disc.refuseFullSector) || (flags == 0x10 && disc.refuseUserData);
            disc.reads.push_back({lba, count, flags, !refused});
            if (refused)
                return Platform::CdCommandResult::failed;
            disc.fill(data, lba, count);
            return Platform::CdCommandResult::done;
        }
        default:
            return Platform::CdCommandResult::failed;
        }
    }

    bool scsiAddress(Platform::CdScsiAddress& address) override
    {
        address = disc_->address;
        return true;
    }

    bool discPresent() override { return !disc_->entries.empty(); }

    // The ioctl side reports the real number of tracks; the overrides for the header affect just
    // the SCSI answer.
    bool readTocHeader(uint8_t& firstTrack, uint8_t& lastTrack) override
    {
        firstTrack = 1;
        lastTrack = uint8_t(disc_->entries.size() - 1);
        return true;
    }

    bool readTocEntry(uint8_t track, Platform::CdTocEntry& entry) override
    {
        // The subtraction is unsigned, so track 0 wraps to a huge index and is turned down by the
        // range check, as is a number far beyond the table.
        const std::size_t index = track == Platform::kCdLeadOutTrack ? disc_->entries.size() - 1 : track - 1u;
        if (index >= disc_->entries.size())
            return false;
        const int32_t msf = disc_->entries[index].lba + 150;
        entry = {disc_->entries[index].control, uint8_t(msf / 4500), uint8_t(msf / 75 % 60), uint8_t(msf % 75)};
        return true;
    }

    bool readAudio(int32_t lba, uint32_t sectors, void* destination) override
    {
        // This way ignores the refusal switches and the changed-disc countdown, but the jitter
        // queue applies to it through fill.
        ++disc_->audioReads;
        disc_->fill(static_cast<uint8_t*>(destination), lba, sectors);
        return true;
    }

private:
    std::shared_ptr<FakeDisc> disc_;
};

// What the platform registry hands out for a letter. It makes a new handle for each successful
// open, all of them on the same disc state.
class FakeDrive final : public Platform::CdDrive
{
public:
    explicit FakeDrive(std::shared_ptr<FakeDisc> disc) : disc_(std::move(disc)) {}

    std::unique_ptr<Platform::CdDriveHandle> open(bool readWrite) override
    {
        // refuseReadWrite turns down just the read-write attempt, so a caller that tries again
        // read-only gets a handle, while refuseOpen turns down both.
        if (disc_->refuseOpen || (readWrite && disc_->refuseReadWrite))
            return nullptr;
        // Counted after the refusals, so the number is that of handles really given out. The tests
        // on sharing and reopening compare it before and after.
        ++disc_->opens;
        return std::make_unique<FakeHandle>(disc_);
    }

    std::u16string volumeName() override { return u"Fake Audio Disc"; }

private:
    std::shared_ptr<FakeDisc> disc_;
};

// Audio tracks starting at the given LBAs, ending at `leadOut`.
std::shared_ptr<FakeDisc> discWithTracks(std::vector<int32_t> starts, int32_t leadOut)
{
    auto disc = std::make_shared<FakeDisc>();
    for (int32_t start : starts)
        disc->entries.push_back({start, 0});
    // The lead-out closes the list as one more entry. The command layer's reads stop one sector
    // before it, which is why many tests pass the wanted number of sectors plus one.
    disc->entries.push_back({leadOut, 0});
    return disc;
}

// The settings a test varies, with defaults for a plain device on drive D: through the command
// layer. The offset is in bytes and may be negative.
struct DeviceOptions
{
    bool jitter = false;
    int32_t offset = 0;
    bool byteSwap = false;
    bool commandLayer = true;
    char letter = 'D';
};

ZvObjectPtr<ZvDictionary> infoFor(const DeviceOptions& options)
{
    ZvObjectPtr<ZvMutableDictionary> info = ZvMutableDictionary::dictionaryWithCapacity(6);
    // Spells the device path for the drive letter, \\.\D: for the default. Four of the literals
    // are escaped backslashes and dots, and the array needs its closing zero because it is passed
    // without a length.
    const char16_t path[] = {u'\\', u'\\', u'.', u'\\', char16_t(options.letter), u':', 0};
    info->setObjectForKey(ZvString::stringWithWideChars(path).get(), ZvCdDevicePath);
    info->setObjectForKey(str(u"Test Disc").get(), ZvCdDeviceId);
    info->setObjectForKey(ZvNumber::numberWithBool(options.jitter).get(), ZvCdDeviceJitterCorrect);
    info->setObjectForKey(ZvNumber::numberWithInt(options.offset).get(), ZvCdDeviceOffset);
    info->setObjectForKey(ZvNumber::numberWithBool(options.byteSwap).get(), ZvCdDeviceByteSwapped);
    info->setObjectForKey(ZvNumber::numberWithBool(options.commandLayer).get(), ZvCdDeviceUseScsiPTInterFace);
    return info;
}

uint32_t tocNumber(const ZvDictionary* toc, const ZvString* key)
{
    ZvObject* value = toc->objectForKey(key);
    EXPECT_NE(value, nullptr);
    return value ? static_cast<ZvNumber*>(value)->unsignedIntValue() : 0xFFFFFFFF;
}

uint32_t trackNumber(const ZvDictionary* toc, const ZvString* format, int track)
{
    // The per-track keys are format strings, so the track number, counted from 1, is put in to get
    // the real key.
    return tocNumber(toc, ZvString::stringWithFormat(format, int32_t(track)).get());
}

// Reads sectors in pieces of `step` until the device delivers nothing.
std::vector<uint8_t> readToEnd(ZvCdDevice* device, uint32_t step, uint32_t limit = 100000)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> piece(step * kSector);
    uint32_t total = 0;
    // The limit bounds the loop even if a device kept delivering. A limit of 40 with a step of 7
    // asks for five full pieces and then 5 sectors, provided that each request is met in full.
    while (total < limit) {
        // Reset for each request, so a call that leaves the count alone ends the loop instead of
        // repeating the previous number.
        uint32_t delivered = 0;
        device->readSectors(piece.data(), std::min(step, limit - total), &delivered);
        if (delivered == 0)
            break;
        out.insert(out.end(), piece.begin(), piece.begin() + delivered * kSector);
        total += delivered;
    }
    return out;
}

// A request block with every byte zero (braces would zero only the union's first member).
ZvCdCommandBlock emptyBlock()
{
    ZvCdCommandBlock block;
    std::memset(&block, 0, sizeof block);
    return block;
}

// The first index at which two byte runs differ, or -1.
int64_t firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // Runs of different length count as different whatever they contain, and the answer is then
    // the shorter length, not the first unequal byte. A result of -1 therefore proves equal sizes
    // too.
    if (a.size() != b.size())
        return int64_t(std::min(a.size(), b.size()));
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return int64_t(i);
    return -1;
}

// Registers fake drives for a test and takes them away afterwards. Devices are local to the test
// bodies, so they are gone before TearDown unregisters the letters their drives used.
class ZvCdDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override { CodecFixture::startServices(); }

    void TearDown() override
    {
        for (char letter : registered_)
            Platform::unregisterCdDrive(letter);
    }

    // Returns the disc so that a test can go on changing it after registration, since the drive
    // shares it. Loops insert a new disc under the same letter each round and count on the newest
    // one being the drive that answers.
    std::shared_ptr<FakeDisc> insert(std::shared_ptr<FakeDisc> disc, char letter = 'D')
    {
        Platform::registerCdDrive(letter, std::make_shared<FakeDrive>(disc));
        registered_.push_back(letter);
        return disc;
    }

    std::vector<char> registered_;
};

// ---- The command layer

TEST_F(ZvCdDeviceTest, HostAdapterInquiryAnswersTheAdapterCountAndIdentity)
{
    auto disc = insert(discWithTracks({0}, 1000));
    // Port 2 is the highest adapter in use, so the count must be 3 and the numbers 0 to 2 are
    // accepted, even those without a drive. Number 3 is the first one beyond the range.
    disc->address.portNumber = 2;
    ZvObjectPtr<ZvCdDevice> device = ZvCdDevice::deviceWithInfo(infoFor({}).get());
    ASSERT_TRUE(device);

    struct Case
    {
        uint8_t adapter;
        uint8_t status;
        const char* identifier;
    };
    const Case cases[] = {
        {0, kZvCdStatusDone, "SCSI Adapter 0  "},
        {2, kZvCdStatusDone, "SCSI Adapter 2  "},
        {3, kZvCdStatusInvalidHostAdapter, nullptr},
        {200, kZvCdStatusInvalidHostAdapter, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.adapter));
        ZvCdCommandBlock block = emptyBlock();
        block.command = kZvCdCommandHostAdapterInquiry;
        block.hostAdapter = c.adapter;
        EXPECT_EQ(device->sendCommand(&block), c.status);
        EXPECT_EQ(block.status, c.status);
        // Checked before the early exit below, because the count has to be filled in for a
        // rejected adapter number as well.
        EXPECT_EQ(block.inquiry.adapterCount, 3) << "1 + the highest adapter in use";
        if (!c.identifier)
            continue;
        EXPECT_EQ(block.inquiry.adapterScsiId, 7);
        // The text fields are 16 characters padded with blanks and are not taken to be terminated,
        // so the strings are built with an explicit length.
        EXPECT_EQ(std::string(block.inquiry.managerId, 16), "ZELVOI v1.000000");
        EXPECT_EQ(std::string(block.inquiry.adapterIdentifier, 16), c.identifier);
        const uint8_t unique[16] = {0, 0, 0, 8, 0x00, 0x00, 0x01, 0x00};
        EXPECT_EQ(std::memcmp(block.inquiry.uniqueParameters, unique, 16), 0);
    }
}

TEST_F(ZvCdDeviceTest, DeviceTypeFindsOnlyTheProbedDrive)
{
    auto disc = insert(discWithTracks({0}, 1000));
    disc->address = {1, 0, 3, 0};
    ZvObjectPtr<ZvCdDevice> device = ZvCdDevice::deviceWithInfo(infoFor({}).get());
    ASSERT_TRUE(device);

    struct Case
    {
        uint8_t adapter, target, lun;
        uint8_t status, type;
    };
    // The first case names the drive's own address; the others each change one part of it,
    // adapter, target or unit, to show that all three must match.
    const Case cases[] = {
        {1, 3, 0, kZvCdStatusDone, kZvCdDeviceTypeCdRom},
        {0, 3, 0, kZvCdStatusNoDevice, kZvCdDeviceTypeUnknown},
        {1, 2, 0, kZvCdStatusNoDevice, kZvCdDeviceTypeUnknown},
        {1, 3, 1, kZvCdStatusNoDevice, kZvCdDeviceTypeUnknown},
    };
    for (const Case& c : cases) {
        ZvCdCommandBlock block = emptyBlock();
        block.command = kZvCdCommandDeviceType;
        block.hostAdapter = c.adapter;
        block.type.target = c.target;
        block.type.lun = c.lun;
        EXPECT_EQ(device->sendCommand(&block), c.status);
        EXPECT_EQ(block.type.deviceType, c.type);
    }

    // A command number the layer does not handle must give a general error, not the answer for an
    // absent device.
    ZvCdCommandBlock unknown = emptyBlock();
    unknown.command = 9;
    EXPECT_EQ(device->sendCommand(&unknown), kZvCdStatusError);
}

TEST_F(ZvCdDeviceTest, InquiryIsAnsweredFromTheProbeWithoutAskingTheDrive)
{
    auto disc = insert(discWithTracks({0}, 1000));
    ZvObjectPtr<ZvCdDevice> device = ZvCdDevice::deviceWithInfo(infoFor({}).get());
    ASSERT_TRUE(device);
    // Taken after the device exists, because its probe may already have asked the drive. What
    // matters is that the number does not rise through the command below.
    const int asked = disc->inquiries;

    uint8_t answer[64] = {};
    ZvCdCommandBlock block = emptyBlock();
    block.command = kZvCdCommandExecute;
    block.flags = kZvCdFlagDataIn;
    block.execute.target = disc->address.targetId;
    block.execute.data = answer;
    block.execute.dataLength = sizeof answer;
    block.execute.cdbLength = 6;
    block.execute.cdb[0] = 0x12;
    // The request allows 64 bytes, more than the 36 the probe kept, so the test also shows where
    // the answer stops.
    block.execute.cdb[4] = sizeof answer;
    EXPECT_EQ(device->sendCommand(&block), kZvCdStatusDone);
    EXPECT_EQ(disc->inquiries, asked);
    // The text starts after the 8 header bytes; comparing 20 characters covers the first name and
    // most of the second.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(answer) + 8, 20), "ZELVORA FAKE CD DRIV");
    EXPECT_EQ(answer[36], 0) << "only the 36 kept bytes";

    // A command for a target nobody probed fails.
    block.execute.target = 6;
    EXPECT_EQ(device->sendCommand(&block), kZvCdStatusError);
}

// ---- Table of contents

TEST_F(ZvCdDeviceTest, TableOfContentsFromTheDrive)
{
    struct Case
    {
        const char* name;
        std::vector<FakeDisc::Entry> entries;
        int lastTrackOverride;
        int dataLengthOverride;
        std::vector<std::pair<uint32_t, uint32_t>> tracks; // start, length
    };
    // A track's length is the distance to the next entry. In the first case the last track also
    // loses a sector, 50000 - 31000 - 1 = 18999, while a header claiming 99 tracks leaves its last
    // one at the full 4000 - 2500 = 1500. In the final case the stated 18 bytes cover two
    // descriptors: the second gives the first track its end but has no end itself, so one track
    // remains.
    const Case cases[] = {
        {"three audio tracks, the lead-out's sector left out",
         {{0, 0}, {15000, 0}, {31000, 0}, {50000, 0}},
         0,
         -1,
         {{0, 15000}, {15000, 16000}, {31000, 18999}}},
        {"a data track ends the audio",
         {{0, 0}, {20000, 0}, {40000, 4}, {60000, 4}},
         0,
         -1,
         {{0, 20000}, {20000, 20000}}},
        {"a first data track leaves no audio", {{0, 4}, {900, 0}, {2000, 0}}, 0, -1, {}},
        {"a header claiming 99 tracks is bounded by the bytes returned",
         {{0, 0}, {1000, 0}, {2500, 0}, {4000, 0}},
         99,
         -1,
         {{0, 1000}, {1000, 1500}, {2500, 1500}}},
        {"a data length shorter than the descriptors",
         {{0, 0}, {1000, 0}, {2500, 0}, {4000, 0}},
         0,
         2 + 8 * 2,
         {{0, 1000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto disc = std::make_shared<FakeDisc>();
        disc->entries = c.entries;
        disc->lastTrackOverride = c.lastTrackOverride;
        disc->dataLengthOverride = c.dataLengthOverride;
        insert(disc);
        ZvObjectPtr<ZvCdDevice> device = ZvCdDevice::deviceWithInfo(infoFor({}).get());
        ASSERT_TRUE(device);
        ZvObjectPtr<ZvDictionary> toc = device->tableOfContents();
        ASSERT_TRUE(toc);
        // The name comes from the dictionary the device was made with, not from the drive, whose
        // volume name is different.
        EXPECT_EQ(units(static_cast<ZvString*>(toc->objectForKey(ZvCdTocVolumeName))), u"Test Disc");
        EXPECT_EQ(tocNumber(toc.get(), ZvCdTocNumTracks), c.tracks.size());
        uint32_t total = 0;
        for (std::size_t i = 0; i < c.tracks.size(); ++i) {
            EXPECT_EQ(trackNumber(toc.get(), ZvCdTocTrackStart, int(i + 1)), c.tracks[i].first) << i;
            EXPECT_EQ(trackNumber(toc.get(), ZvCdTocTrackLength, int(i + 1)), c.tracks[i].second) << i;
            total += c.tracks[i].second;
        }
        // The total is the sum of the audio lengths, not the lead-out's position: the first case
        // gives 15000 + 16000 + 18999 = 49999.
        EXPECT_EQ(tocNumber(toc.get(), ZvCdTocCdTotLength), total);
        // The key after the last track must be absent, so that a dropped data track or an
        // unfinished descriptor leaves no trace.
        EXPECT_EQ(toc->objectForKey(ZvString::stringWithFormat(ZvCdTocTrackStart, int32_t(c.tracks.size() + 1)).get()),
                  nullptr);
    }
}

// The fullest table possible: 100 descriptors of 8 bytes and the header make 804 bytes. The fake
// cuts its answer to the device's buffer, so a smaller buffer would lose the final entries and
// with them the last track's length.
TEST_F(ZvCdDeviceTest, NinetyNineTracksFitWithTheirLeadOut)
{
    std::vector<int32_t> starts;
    for (int i = 0; i < 99; ++i)
        starts.push_back(i * 1000);
    auto disc = insert(discWithTracks(starts, 99 * 1000));
    disc->lastTrackOverride = 120; // more than a disc can hold
    ZvObjectPtr<ZvCdDevice> device = ZvCdDevice::deviceWithInfo(infoFor({}).get());
    ASSERT_TRUE(device);
    ZvObjectPtr<ZvDictionary> toc = device->tableOfContents();
    // The 100 descriptors (99 tracks and the lead-out) end the parse, not the header's 120.
    EXPECT_EQ(tocNumber(toc.get(), ZvCdTocNumTracks), 99u);
    EXPECT_EQ(trackNumber(toc.get(), ZvCdTocTrackStart, 99), 98000u);
    EXPECT_EQ(trackNumber(toc.get(), ZvCdTocTrackLength, 98), 1000u);
    EXPECT_EQ(trackNumber(toc.get(), ZvCdTocTrackLength, 99), 1000u);
}

// With the command layer off, the table and the audio come through the handle's ioctl-style
// methods. The last track here keeps its full 7000 - 3000 = 4000 sectors; no sector is taken off
// before the lead-out as in the first case of the SCSI table.
TEST_F(ZvCdDeviceTest, TheIoctlWayReadsTheTableAndSectors)
{
    auto disc = insert(discWithTracks({0, 3000}, 7000));
    DeviceOptions options;
    options.commandLayer = false;
    ZvObjectPtr<ZvCdDevice> device = ZvCdDevice::deviceWithInfo(infoFor(options).get());
    ASSERT_TRUE(device);
    ZvObjectPtr<ZvDictionary> toc = device->tableOfContents();
    EXPECT_EQ(tocNumber(toc.get(), ZvCdTocNumTracks), 2u);
    EXPECT_EQ(trackNumber(toc.get(), ZvCdTocTrackStart, 2), 3000u);
    EXPECT_EQ(trackNumber(toc.get(), ZvCdTocTrackLength, 1), 3000u);
    EXPECT_EQ(trackNumber(toc.get(), ZvCdTocTrackLength, 2), 4000u);
    EXPECT_EQ(tocNumber(toc.get(), ZvCdTocCdTotLength), 7000u);

    // Forty sectors from 2990 run over the track boundary at 3000, and pieces of 7 do not line up
    // with it, so the data must run on across both.
    device->seekSector(2990);
    std::vector<uint8_t> got = readToEnd(device.get(), 7, 40);
    EXPECT_EQ(firstDifference(got, patternBytes(2990 * int64_t(kSector), 40 * kSector, disc->discBytes())), -1);
    EXPECT_GT(disc->audioReads, 0);
    EXPECT_TRUE(disc->reads.empty()) << "no SCSI reads on the ioctl way";
}

// ---- Opening

TEST_F(ZvCdDeviceTest, OpeningFailsWithoutAUsableDrive)
{
    // No drive at all.
    EXPECT_FALSE(ZvCdDevice::deviceWithInfo(infoFor({}).get()));
    EXPECT_FALSE(ZvCdDevice::deviceWithInfo(nullptr));

    // From here on drive D: works, so the failures that follow are due to the dictionary passed in
    // and not to a missing drive.
    auto disc = insert(discWithTracks({0}, 1000));
    ZvObjectPtr<ZvMutableDictionary> noPath = ZvMutableDictionary::dictionaryWithCapacity(1);
    noPath->setObjectForKey(ZvNumber::numberWithBool(true).get(), ZvCdDeviceJitterCorrect);
    EXPECT_FALSE(ZvCdDevice::deviceWithInfo(noPath.get()));

    DeviceOptions otherLetter;
    otherLetter.letter = 'E';
    EXPECT_FALSE(ZvCdDevice::deviceWithInfo(infoFor(otherLetter).get())) << "a path that names no drive";

    // Commands reach only drives D: to P:.
    insert(discWithTracks({0}, 1000), 'R');
    DeviceOptions highLetter;
    highLetter.letter = 'R';
    EXPECT_FALSE(ZvCdDevice::deviceWithInfo(infoFor(highLetter).get()));
    highLetter.commandLayer = false;
    EXPECT_TRUE(ZvCdDevice::deviceWithInfo(infoFor(highLetter).get())) << "the ioctl way has no such limit";

    // A drive that opens only read-only is used read-only; one that never opens is not used.
    disc->refuseReadWrite = true;
    // Devices made inside an expectation are destroyed at the end of that statement. No earlier
    // one is holding a handle that could be borrowed, so the refusal switches take effect on a
    // fresh open.
    EXPECT_TRUE(ZvCdDevice::deviceWithInfo(infoFor({}).get()));
    disc->refuseOpen = true;
    EXPECT_FALSE(ZvCdDevice::deviceWithInfo(infoFor({}).get()));
}

// Two devices on one letter must use a single open handle that lasts until the last of them goes.
// The number of opens shows the sharing, and a read after the first device is released shows the
// lifetime.
TEST_F(ZvCdDeviceTest, DevicesOfOneDriveShareItsHandle)
{
    auto disc = insert(discWithTracks({0}, 1000));
    ZvObjectPtr<ZvCdDevice> first = ZvCdDevice::deviceWithInfo(infoFor({}).get());
    ASSERT_TRUE(first);
    const int opens = disc->opens;
    ZvObjectPtr<ZvCdDevice> second = ZvCdDevice::deviceWithInfo(infoFor({}).get());
    ASSERT_TRUE(second);
    // The second device's probe borrows the open handle instead of opening the drive again.
    EXPECT_EQ(disc->opens, opens);
    first.reset();
    uint32_t delivered = 0;
    std::vector<uint8_t> sector(kSector);
    second->readSectors(sector.data(), 1, &delivered);
    EXPECT_EQ(delivered, 1u) << "the handle stays open for the device still using it";
}

TEST_F(ZvCdDeviceTest, AvailableDevicesListTheDrives)
{
    insert(discWithTracks({0}, 1000), 'D');
    // The second drive gets its own target number, because both fakes start with the same default
    // address. Its two tracks tell it apart from the other drive, which has one.
    insert(discWithTracks({0, 500}, 1000), 'G')->address.targetId = 2;
    ZvObjectPtr<ZvDictionary> devices = ZvCdDevice::availableDevices();
    ASSERT_TRUE(devices);
    EXPECT_EQ(devices->count(), 2u);
    for (const char16_t* letter : {u"D:", u"G:"}) {
        ZvObject* value = devices->objectForKey(str(letter).get());
        ASSERT_NE(value, nullptr);
        const ZvDictionary* info = static_cast<const ZvDictionary*>(value);
        const std::u16string path = units(static_cast<ZvString*>(info->objectForKey(ZvCdDevicePath)));
        EXPECT_EQ(path, std::u16string(u"\\\\.\\") + letter);
        EXPECT_EQ(units(static_cast<ZvString*>(info->objectForKey(ZvCdDeviceId))), u"Fake Audio Disc");
        // Each entry opens a device as it stands, on its own drive.
        ZvObjectPtr<ZvCdDevice> device = ZvCdDevice::deviceWithInfo(info);
        ASSERT_TRUE(device);
        // The track count proves that the entry led to its own drive, which the path text by
        // itself would not.
        EXPECT_EQ(tocNumber(device->tableOfContents().get(), ZvCdTocNumTracks), letter[0] == u'D' ? 1u : 2u);
    }
}

// ---- Reading

TEST_F(ZvCdDeviceTest, ReadsWithoutCorrectionAreTheDiscsBytes)
{
    auto disc = insert(discWithTracks({0, 200}, 400));
    ZvObjectPtr<ZvCdDevice> device = ZvCdDevice::deviceWithInfo(infoFor({}).get());
    ASSERT_TRUE(device);
    device->seekSector(0);
    EXPECT_EQ(device->currentSector(), 0);
    // Pieces of 7 do not divide the drive's blocks of 25, so the copying has to carry on from the
    // middle of one block into the next.
    std::vector<uint8_t> got = readToEnd(device.get(), 7);
    EXPECT_EQ(got.size(), 399u * kSector) << "the disc ends a sector before the lead-out";
    EXPECT_EQ(firstDifference(got, patternBytes(0, got.size(), disc->discBytes())), -1);
    EXPECT_EQ(device->currentSector(), 399);
    ASSERT_FALSE(disc->reads.empty());
    // Without correction the blocks follow each other with no overlap. 399 sectors make 15 blocks
    // of 25 and a last one of 399 - 375 = 24 at LBA 375, which is checked on its own after the
    // loop.
    for (std::size_t i = 0; i + 1 < disc->reads.size(); ++i) {
        EXPECT_EQ(disc->reads[i].lba, int32_t(25 * i));
        EXPECT_EQ(disc->reads[i].count, 25u);
    }
    EXPECT_EQ(disc->reads.back().lba, 375);
    EXPECT_EQ(disc->reads.back().count, 24u);
}

TEST_F(ZvCdDeviceTest, AlignedBlocksHandOutTwentyThreeSectorsEach)
{
    auto disc = insert(discWithTracks({0}, 1001));
    DeviceOptions options;
    options.jitter = true;
    ZvObjectPtr<ZvCdDevice> device = ZvCdDevice::deviceWithInfo(infoFor(options).get());
    ASSERT_TRUE(device);
    // A hundred sectors need five blocks, since four of them advance by just 92. The blocks are
    // asked for at LBA 0, 23, 46, 69 and 92: each is read with 25 sectors, and the two repeated
    // ones are what the realignment compares.
    std::vector<uint8_t> got = readToEnd(device.get(), 5, 100);
    EXPECT_EQ(firstDifference(got, patternBytes(0, 100 * kSector, disc->discBytes())), -1);
    ASSERT_GE(disc->reads.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(disc->reads[i].lba, int32_t(23 * i)) << "each block starts on the previous one's last two";

    // After the first block, 23 sectors are buffered: the current sector counts them back.
    device->seekSector(0);
    uint32_t delivered = 0;
    std::vector<uint8_t> one(kSector);
    device->readSectors(one.data(), 1, &delivered);
    EXPECT_EQ(device->currentSector(), 1);
}

TEST_F(ZvCdDeviceTest, JitterIsRealignedSampleExact)
{
    // Byte shifts of whole stereo frames per READ CD after a seek, early (negative) and late,
    // up to a whole sector late and the two sectors of the overlap early. The first block after
    // the seek is taken as it comes. A block that landed early loses its tail, which the next
    // block reads again; a block right after it can then be matched only when the two shifts
    // together stay within a sector, as with every drive that jitters by a few hundred bytes.
    const std::vector<int32_t> sequences[] = {
        {0, 4, 0, -4, 4, -4},
        {0, 40, -40, 400, -400, 4},
        {0, 1176, -1176, 1176, 0, -1176},
        {0, 2352, 0, -1176, 0, 2352},
        {0, -2352, 0, 1176, 0, -2352},
        {0, -4704, 0, 2344, -2344, -4704},
        {0, 588 * 4 - 8, -588 * 4 + 8, 0, 12, -12},
    };
    // Every shift is a multiple of 4 bytes, one stereo frame. In the second sequence the block
    // asked for at LBA 123 starts 40 bytes late, at 123 × 2352 + 40 = 289336, and the device has
    // to find that distance from the overlap and take it out again.
    for (const std::vector<int32_t>& shifts : sequences) {
        SCOPED_TRACE(testing::Message() << shifts[1] << ", " << shifts[2] << ", " << shifts[3] << ", " << shifts[4]);
        auto disc = insert(discWithTracks({0}, 2000));
        DeviceOptions options;
        options.jitter = true;
        ZvObjectPtr<ZvCdDevice> device = ZvCdDevice::deviceWithInfo(infoFor(options).get());
        ASSERT_TRUE(device);
        // Starting at sector 100 leaves room before the first block, so even a read that lands two
        // sectors early stays on the disc and gets real data instead of silence.
        device->seekSector(100);
        // Queued after the seek and right before reading, so that the first shift, 0 in each
        // sequence, belongs to the block that has nothing to be compared with.
        disc->jitter.assign(shifts.begin(), shifts.end());
        // Six blocks of 23 sectors use the six queued shifts, one each. The check that the queue
        // is empty would fail if the device had needed fewer reads.
        std::vector<uint8_t> got = readToEnd(device.get(), 9, 23 * 6);
        EXPECT_EQ(got.size(), 23u * 6 * kSector);
        EXPECT_EQ(firstDifference(got, patternBytes(100 * int64_t(kSector), got.size(), disc->discBytes())), -1);
        EXPECT_TRUE(disc->jitter.empty()) << "every shift was used";
    }
}

TEST_F(ZvCdDeviceTest, WithoutJitterCorrectionTheShiftStays)
{
    auto disc = insert(discWithTracks({0}, 2000));
    ZvObjectPtr<ZvCdDevice> device = ZvCdDevice::deviceWithInfo(infoFor({}).get());
    ASSERT_TRUE(device);
    // The first block is exact and the second lands 40 bytes late. Blocks do not overlap without
    // correction, so the first wrong byte is at the start of the second block, 25 × 2352 = 58800.
    disc->jitter = {0, 40};
    std::vector<uint8_t> got = readToEnd(device.get(), 25, 50);
    EXPECT_EQ(firstDifference(got, patternBytes(0, got.size(), disc->discBytes())), int64_t(25 * kSector));
}

TEST_F(ZvCdDeviceTest, TheFirstBlockAfterASeekIsNotCompared)
{
    auto disc = insert(discWithTracks({0}, 2000));
    DeviceOptions options;
    options.jitter = true;
    ZvObjectPtr<ZvCdDevice> device = ZvCdDevice::deviceWithInfo(infoFor(options).get());
    ASSERT_TRUE(device);
    std::vector<uint8_t> got = readToEnd(device.get(), 23, 23);
    // This seeks to the very sector that reading had reached. Even so the earlier block must no
    // longer serve as a reference, or the shift queued next would be taken out.
    device->seekSector(23);
    disc->jitter = {400};
    got = readToEnd(device.get(), 23, 23);
    // Nothing to compare with: the block is used as the drive gave it.
    EXPECT_EQ(firstDifference(got, patternBytes(23 * int64_t(kSector) + 400, got.size(), disc->discBytes())), -1);
}

TEST_F(ZvCdDeviceTest, ReadOffsetShiftsTheSamples)
{
    struct Case
    {
        int32_t offset;
        int32_t shift; // bytes the samples move by
    };
    // The offset counts modulo one sector and the result is not negative: 2354 - 2352 leaves 2,
    // and -4 becomes 2348. Whole sectors in the offset have no effect.
    const Case cases[] = {{0, 0}, {2, 2}, {2354, 2}, {2352, 0}, {1176, 1176}, {-4, 2348}};
    for (bool jitter : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "offset " << c.offset << (jitter ? " with" : " without")
                                            << " jitter correction");
            // A lead-out at 301 leaves 300 readable sectors, so a seek to 10 must deliver 290
            // whatever the offset is. The sector before the lead-out is not read, so the expected
            // data turns to silence a sector earlier than the disc's end; with an offset of 2, the
            // last 2 bytes are zero.
            auto disc = insert(discWithTracks({0}, 301));
            DeviceOptions options;
            options.jitter = jitter;
            options.offset = c.offset;
            ZvObjectPtr<ZvCdDevice> device = ZvCdDevice::deviceWithInfo(infoFor(options).get());
            ASSERT_TRUE(device);
            device->seekSector(10);
            std::vector<uint8_t> got = readToEnd(device.get(), 11);
            ASSERT_EQ(got.size(), 290u * kSector) << "every sector to the disc's end";
            // Across every block boundary the bytes run on; past the disc's end they are silence.
            EXPECT_EQ(firstDifference(got, patternBytes(10 * int64_t(kSector) + c.shift, got.size(), disc->discBytes() - kSector)),
                      -1);
        }
}

// The expected data is the disc's own with each pair of bytes exchanged. An odd piece size of 13
// sectors makes the copying cross block borders, where a repeated or left-out swap would show up.
TEST_F(ZvCdDeviceTest, ByteSwapExchangesTheBytesOfEveryWord)
{
    auto disc = insert(discWithTracks({0}, 200));
    DeviceOptions options;
    options.byteSwap = true;
    ZvObjectPtr<ZvCdDevice> device = ZvCdDevice::deviceWithInfo(infoFor(options).get());
    ASSERT_TRUE(device);
    std::vector<uint8_t> got = readToEnd(device.get(), 13, 60);
    std::vector<uint8_t> want = patternBytes(0, 60 * kSector, disc->discBytes());
    for (std::size_t i = 0; i < want.size(); i += 2)
        std::swap(want[i], want[i + 1]);
    EXPECT_EQ(firstDifference(got, want), -1);

    // The pair 0x12 0x34 comes out as 0x34 0x12.
    std::size_t at = 0;
    const std::vector<uint8_t> raw = patternBytes(0, 60 * kSector, disc->discBytes());
    // Looks for the first word whose two bytes differ, because a word with equal bytes looks the
    // same swapped or not. The index advances by 2 and so stays on a word's first byte.
    for (; at < raw.size(); at += 2)
        if (raw[at] != raw[at + 1])
            break;
    ASSERT_LT(at, raw.size());
    EXPECT_EQ(got[at], raw[at + 1]);
    EXPECT_EQ(got[at + 1], raw[at]);
}

TEST_F(ZvCdDeviceTest, TheDiscsLastBlockHandsOutEverySector)
{
    // Totals chosen so that the last block holds 1 to 25 sectors, with and without jitter
    // correction (whose blocks advance by 23).
    for (bool jitter : {false, true})
        for (int32_t total : {10, 24, 47, 48, 49, 50, 51, 70, 71, 72, 93, 94, 95, 96}) {
            SCOPED_TRACE(testing::Message() << "total " << total << (jitter ? " with" : " without") << " jitter");
            // The lead-out is set one sector past the wanted total, because reading stops a sector
            // before it.
            auto disc = insert(discWithTracks({0}, total + 1));
            DeviceOptions options;
            options.jitter = jitter;
            ZvObjectPtr<ZvCdDevice> device = ZvCdDevice::deviceWithInfo(infoFor(options).get());
            ASSERT_TRUE(device);
            std::vector<uint8_t> got = readToEnd(device.get(), 4);
            EXPECT_EQ(got.size(), uint64_t(total) * kSector);
            EXPECT_EQ(firstDifference(got, patternBytes(0, got.size(), disc->discBytes())), -1);
            EXPECT_EQ(device->currentSector(), total) << "never moved backwards";
            // No command may reach beyond the last readable sector, even when a full block would
            // have been more convenient.
            for (const FakeDisc::Read& read : disc->reads)
                EXPECT_LE(read.lba + int32_t(read.count), total);
            // Set to a value that is not 0, so the check proves that the device itself writes the
            // zero at the end.
            uint32_t delivered = 7;
            std::vector<uint8_t> more(kSector);
            device->readSectors(more.data(), 1, &delivered);
            EXPECT_EQ(delivered, 0u);
        }
}

TEST_F(ZvCdDeviceTest, ABlockTenSectorsBeforeTheEndReturnsTen)
{
    for (bool jitter : {false, true}) {
        SCOPED_TRACE(jitter);
        auto disc = insert(discWithTracks({0}, 501));
        DeviceOptions options;
        options.jitter = jitter;
        ZvObjectPtr<ZvCdDevice> device = ZvCdDevice::deviceWithInfo(infoFor(options).get());
        ASSERT_TRUE(device);
        // Ten sectors remain between 490 and the end at 500, although 20 are requested. The block
        // has to be cut before it is sent to the drive, and a single command must be enough.
        device->seekSector(490);
        std::vector<uint8_t> got(20 * kSector);
        uint32_t delivered = 0;
        device->readSectors(got.data(), 20, &delivered);
        EXPECT_EQ(delivered, 10u);
        ASSERT_EQ(disc->reads.size(), 1u);
        EXPECT_EQ(disc->reads[0].count, 10u);
        // Just the delivered part is compared; the rest of the buffer belongs to sectors that do
        // not exist.
        got.resize(10 * kSector);
        EXPECT_EQ(firstDifference(got, patternBytes(490 * int64_t(kSector), got.size(), disc->discBytes())), -1);
    }
}

TEST_F(ZvCdDeviceTest, FullSectorFlagsFallBackToUserDataForGood)
{
    auto disc = insert(discWithTracks({0}, 300));
    disc->refuseFullSector = true;
    ZvObjectPtr<ZvCdDevice> device = ZvCdDevice::deviceWithInfo(infoFor({}).get());
    ASSERT_TRUE(device);
    std::vector<uint8_t> got = readToEnd(device.get(), 25, 75);
    EXPECT_EQ(firstDifference(got, patternBytes(0, 75 * kSector, disc->discBytes())), -1);
    // Three blocks of 25 sectors plus the one refused attempt. A device that forgot the refusal
    // would try the full-sector flags before each block and log six commands.
    ASSERT_EQ(disc->reads.size(), 4u);
    EXPECT_EQ(disc->reads[0].flags, 0xF0);
    EXPECT_FALSE(disc->reads[0].done);
    for (std::size_t i = 1; i < disc->reads.size(); ++i) {
        EXPECT_EQ(disc->reads[i].flags, 0x10) << i;
        EXPECT_TRUE(disc->reads[i].done);
    }
}

TEST_F(ZvCdDeviceTest, ADriveThatRefusesEveryReadDeliversNothing)
{
    auto disc = insert(discWithTracks({0}, 300));
    disc->refuseFullSector = true;
    disc->refuseUserData = true;
    ZvObjectPtr<ZvCdDevice> device = ZvCdDevice::deviceWithInfo(infoFor({}).get());
    ASSERT_TRUE(device);
    // The fill value and the count of 9 are markers: the first must survive a failed read, and the
    // second must be replaced by 0.
    std::vector<uint8_t> got(5 * kSector, 0xEE);
    uint32_t delivered = 9;
    device->readSectors(got.data(), 5, &delivered);
    EXPECT_EQ(delivered, 0u);
    EXPECT_EQ(got[0], 0xEE) << "nothing written";
    ASSERT_EQ(disc->reads.size(), 2u);
    EXPECT_EQ(disc->reads[0].flags, 0xF0);
    EXPECT_EQ(disc->reads[1].flags, 0x10);
    // The full-sector flags are not tried again.
    device->readSectors(got.data(), 5, &delivered);
    ASSERT_EQ(disc->reads.size(), 3u);
    EXPECT_EQ(disc->reads[2].flags, 0x10);
}

TEST_F(ZvCdDeviceTest, AChangedDiscReopensTheDriveAndRetriesOnce)
{
    auto disc = insert(discWithTracks({0}, 300));
    ZvObjectPtr<ZvCdDevice> device = ZvCdDevice::deviceWithInfo(infoFor({}).get());
    ASSERT_TRUE(device);
    const int opens = disc->opens;
    // One failure is what the single retry can absorb, so the caller gets all 25 sectors and sees
    // nothing of the change. The reopening shows in the number of opens.
    disc->mediaChangedFailures = 1;
    std::vector<uint8_t> got = readToEnd(device.get(), 25, 25);
    EXPECT_EQ(firstDifference(got, patternBytes(0, 25 * kSector, disc->discBytes())), -1);
    EXPECT_GT(disc->opens, opens) << "the drive was opened afresh";

    // Changes that keep coming: the one retry fails too (for the full-sector flags and then the
    // user-data ones), and the read delivers nothing.
    disc->mediaChangedFailures = 4;
    device->seekSector(0);
    got = readToEnd(device.get(), 25, 25);
    EXPECT_TRUE(got.empty());
    disc->mediaChangedFailures = 0;
    // Reads on without another seek, so the failed attempt must not have moved the position or
    // left the device unusable.
    got = readToEnd(device.get(), 25, 25);
    EXPECT_EQ(got.size(), 25u * kSector) << "the device reads again once the drive answers";
}

} // namespace
