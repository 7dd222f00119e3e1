/*
 * Reads one track of an audio CD as 16-bit stereo PCM at 44100 Hz, in whole sectors.
 * Initialisation matches the start of the path to a CD drive, takes the track number from the path
 * and looks up that track's first sector and length in the table of contents. After that the
 * device's current sector is the only read position: reading, seeking and position reports all go
 * through it, offset by the track's first sector. Positions therefore fall on sector boundaries.
 */
#include "audio/codecs/ZvDecoderCd.h"

#include "audio/codecs/ZvCdDevice.h"
#include "audio/codecs/ZvCodecStatics.h"
#include "audio/codecs/ZvCodecTypes.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

#include <algorithm>

namespace Zelvora::Codecs {

using Audio::ZvBufferList;
using Audio::ZvStreamDescription;
using CDRom::kZvCdFramesPerSector;
using CDRom::kZvCdSectorBytes;
using CDRom::ZvCdDevice;

namespace {

// 44100 frames x 2 channels x 16 bits is 1411200 bits per second, kept here in whole thousands.
constexpr int32_t kBitRate = 1411000;

// Folds ASCII letters only, which is enough for drive letters; other characters, such as the
// colon, pass unchanged.
char16_t foldCase(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c;
}

// Answers null for a missing table, key or entry and for a value that is not a number, so callers
// need only one null test.
ZvNumber* tocNumber(const ZvDictionary* contents, const ZvString* key)
{
    if (!contents || !key)
        return nullptr;
    ZvObject* value = contents->objectForKey(key);
    return value && value->isKindOfClass(&ZvNumber::classRecord) ? static_cast<ZvNumber*>(value) : nullptr;
}

} // namespace

ZvDecoderCd* ZvDecoderCd::alloc()
{
    return ZvNew("ZvDecoderCd::alloc", [] { return new ZvDecoderCd; });
}

ZvDecoderCd* ZvDecoderCd::initWithPath(const ZvString* path, const ZvDictionary* options)
{
    if (!path || !extensionInList(ZvCdExtensions, lowercaseExtension(path).get()))
        return ZvFailInit(this);
    return initWithPathAndType(path, kZvCodecAudioCd, options);
}

ZvDecoderCd* ZvDecoderCd::initWithPathAndType(const ZvString* path, int32_t codecType,
                                              const ZvDictionary* /*options*/)
{
    // The drive comparison below reads path characters 0 and 1, hence the minimum of two.
    if (!path || codecType != kZvCodecAudioCd || path->length() < 2)
        return ZvFailInit(this);
    ZvObjectPtr<ZvDictionary> devices = ZvCdDevice::availableDevices();
    if (!devices)
        return ZvFailInit(this);

    ZvObjectPtr<ZvArray> keys = devices->allKeys();
    for (uint32_t i = 0; keys && i < keys->count(); ++i) {
        ZvObject* value = devices->objectForKey(keys->objectAtIndex(i));
        if (!value || !value->isKindOfClass(&ZvDictionary::classRecord))
            continue;
        const ZvDictionary* info = static_cast<const ZvDictionary*>(value);
        ZvObject* devicePath = info->objectForKey(CDRom::ZvCdDevicePath);
        if (!devicePath || !devicePath->isKindOfClass(&ZvString::classRecord))
            continue;
        const ZvString* drive = static_cast<const ZvString*>(devicePath);
        if (drive->length() < 6)
            continue;
        // Characters 4 and 5 of the device path must equal the path's first two: \\.\E: matches
        // e:\Track07.cda.
        if (foldCase(drive->characterAtIndex(4)) == foldCase(path->characterAtIndex(0)) &&
            foldCase(drive->characterAtIndex(5)) == foldCase(path->characterAtIndex(1))) {
            device_ = ZvCdDevice::deviceWithInfo(info);
            break; // the search ends at the drive, whether or not it opened
        }
    }
    // Covers both no matching drive and a matching drive that gave no device.
    if (!device_)
        return ZvFailInit(this);
    ZvObjectPtr<ZvDictionary> contents = device_->tableOfContents();
    if (!contents)
        return ZvFailInit(this);

    ZvNumber* total = tocNumber(contents.get(), CDRom::ZvCdTocCdTotLength);
    ZvNumber* count = tocNumber(contents.get(), CDRom::ZvCdTocNumTracks);
    // Ten characters guarantee that the two-digit range read at index 8 exists.
    if (!total || !count || path->length() < 10)
        return ZvFailInit(this);
    discLength_ = total->unsignedLongValue();
    // In E:\Track07.cda, characters 8 and 9 are "07", giving track 7. Tracks count from 1, so 0 is
    // refused below.
    const int32_t track = path->substringWithRange(8, 2)->intValue();
    if (track <= 0 || track > int32_t(count->unsignedCharValue()))
        return ZvFailInit(this);
    ZvNumber* start =
        tocNumber(contents.get(), ZvString::stringWithFormat(CDRom::ZvCdTocTrackStart, track).get());
    ZvNumber* length =
        tocNumber(contents.get(), ZvString::stringWithFormat(CDRom::ZvCdTocTrackLength, track).get());
    if (!start || !length)
        return ZvFailInit(this);
    firstSector_ = int32_t(start->unsignedLongValue());
    trackLength_ = length->unsignedLongValue();
    // Readers that never seek start at the track, not at the disc's first sector.
    device_->seekSector(firstSector_);
    return this;
}

ZvDecoderCd::~ZvDecoderCd() = default;

uint32_t ZvDecoderCd::read(uint32_t packets, ZvBufferList* bufferList, uint32_t offset)
{
    if (!device_ || !bufferList || bufferList->count == 0 || !bufferList->buffers[0].data)
        return 0;
    // Widened to 64 bits before adding, so the sum cannot wrap.
    const int64_t end = int64_t(firstSector_) + trackLength_;
    const int64_t remaining = std::max<int64_t>(end - device_->currentSector(), 0);
    const uint32_t byteSize = bufferList->buffers[0].byteSize;
    // The offset is in bytes and only whole sectors count: space for two and a half sectors gives
    // 2, and an offset at or past the buffer's end gives 0.
    const uint32_t room = byteSize > offset ? (byteSize - offset) / kZvCdSectorBytes : 0;
    const uint32_t n = uint32_t(std::min<int64_t>({remaining, int64_t(packets), int64_t(room)}));
    if (n == 0)
        return 0;
    uint32_t delivered = 0;
    device_->readSectors(static_cast<uint8_t*>(bufferList->buffers[0].data) + offset, n, &delivered);
    // Packets requested are sectors, but the answer is in frames. It counts what the device
    // delivered, so a short read answers less than was asked.
    return delivered * kZvCdFramesPerSector;
}

int64_t ZvDecoderCd::frameCount()
{
    return int64_t(kZvCdFramesPerSector) * trackLength_;
}

// One frame is 2 channels x 2 bytes = 4 bytes. The description must not be null; it counts one
// frame per packet, whereas framesPerPacket answers a whole sector's frames.
ZvStreamDescription* ZvDecoderCd::streamFormat(ZvStreamDescription* description)
{
    *description = ZvStreamDescription{
        44100,
        Audio::kZvFormatLinearPcm,
        Audio::kZvFormatFlagIsSignedInteger | Audio::kZvFormatFlagIsPacked,
        4,
        1,
        4,
        2,
        16,
        0,
    };
    return description;
}

uint32_t ZvDecoderCd::framesPerPacket()
{
    return kZvCdFramesPerSector;
}

int32_t ZvDecoderCd::codecType()
{
    return kZvCodecAudioCd;
}

int32_t ZvDecoderCd::bitRate()
{
    return kBitRate;
}

int64_t ZvDecoderCd::position()
{
    if (!device_)
        return 0;
    // Relative to the track: ten sectors past firstSector_ answers 10 x kZvCdFramesPerSector.
    return (int64_t(device_->currentSector()) - firstSector_) * kZvCdFramesPerSector;
}

int64_t ZvDecoderCd::seekToEnd()
{
    // One past the track's last sector, where read finds nothing remaining and answers 0.
    if (device_)
        device_->seekSector(int32_t(firstSector_ + int64_t(trackLength_)));
    return position();
}

int64_t ZvDecoderCd::seek(int64_t frame)
{
    if (!device_)
        return 0;
    // A negative frame would wrap to a sector far past the disc.
    const uint64_t sector = std::min<uint64_t>(uint64_t(std::max<int64_t>(frame, 0)) / kZvCdFramesPerSector,
                                               trackLength_);
    // The division rounds down, so a frame inside a sector lands on that sector's start; callers
    // should continue from the answered position, not the one requested. Frames past the end stop
    // at the track's end.
    device_->seekSector(int32_t(firstSector_ + int64_t(sector)));
    return position();
}

const CLASSINFO* ZvDecoderCd::classInfo() const
{
    return &classRecord;
}

} // namespace Zelvora::Codecs
