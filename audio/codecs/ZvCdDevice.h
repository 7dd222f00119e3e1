// ZvCdDevice: reads digital audio from one CD drive for the audio-CD decoder: the table of
// contents, then sectors in blocks of 25 with jitter correction (each block re-reads the last
// two sectors of the one before and is realigned against them), read-offset correction and byte
// swapping. Owned by one decoder and used from its thread; every drive access of every device in
// the process is serialised by one process-wide CD lock (waits give up after 15 seconds).
#pragma once

#include "foundation/ZvObject.h"

#include <array>
#include <cstdint>

namespace Zelvora {
class ZvDictionary;
class ZvString;
} // namespace Zelvora

namespace Zelvora::Threads {
class ZvConditionLock;
}

namespace Zelvora::CDRom {

// ---- Keys of the device information dictionary (made by initializeCdStatics)
extern ZvString* ZvCdDevicePath;               // "\\.\D:": characters 4 and 5 are the letter and colon
extern ZvString* ZvCdDeviceId;                 // the disc's volume name
extern ZvString* ZvCdDeviceJitterCorrect;      // bool
extern ZvString* ZvCdDeviceOffset;             // int, bytes
extern ZvString* ZvCdDeviceByteSwapped;        // bool
extern ZvString* ZvCdDeviceUseScsiPTInterFace; // bool: the command layer (true) or the CD-ROM ioctls
// ---- Keys of the table of contents
extern ZvString* ZvCdTocVolumeName;  // string
extern ZvString* ZvCdTocNumTracks;   // unsigned 8-bit
extern ZvString* ZvCdTocCdTotLength; // unsigned 32-bit, sectors
extern ZvString* ZvCdTocTrackStart;  // format "ZvCdTocTrackStart%02d": first LBA of track n (from 1)
extern ZvString* ZvCdTocTrackLength; // format "ZvCdTocTrackLength%02d": sectors of track n

// Makes the eleven keys (from initializeCodecStatics); false when one could not be made.
bool initializeCdStatics();
// Releases the keys and the table of available devices (from releaseCodecStatics).
void releaseCdStatics();

inline constexpr uint32_t kZvCdSectorBytes = 2352;
inline constexpr uint32_t kZvCdFramesPerSector = 588;
inline constexpr uint32_t kZvCdBlockSectors = 25;
inline constexpr uint32_t kZvCdBlockBufferBytes = 59200;
inline constexpr uint32_t kZvCdOverlapBytes = 4 * kZvCdSectorBytes;

// ---- The command layer's request block
inline constexpr uint8_t kZvCdCommandHostAdapterInquiry = 0;
inline constexpr uint8_t kZvCdCommandDeviceType = 1;
inline constexpr uint8_t kZvCdCommandExecute = 2;

inline constexpr uint8_t kZvCdFlagDataIn = 0x08;
inline constexpr uint8_t kZvCdFlagDataOut = 0x10;
inline constexpr uint8_t kZvCdFlagEventNotify = 0x40;

inline constexpr uint8_t kZvCdStatusPending = 0x00;
inline constexpr uint8_t kZvCdStatusDone = 0x01;
inline constexpr uint8_t kZvCdStatusError = 0x04;
inline constexpr uint8_t kZvCdStatusInvalidHostAdapter = 0x81;
inline constexpr uint8_t kZvCdStatusNoDevice = 0x82;

inline constexpr uint8_t kZvCdDeviceTypeCdRom = 5;
inline constexpr uint8_t kZvCdDeviceTypeUnknown = 0x1F;

// READ CD's byte 9: sync, headers, user data and error bytes; or the user data alone.
inline constexpr int32_t kZvCdReadFlagsFullSector = 0xF0;
inline constexpr int32_t kZvCdReadFlagsUserData = 0x10;

struct ZvCdAdapterInquiry
{
    uint8_t adapterCount;
    uint8_t adapterScsiId;
    char managerId[16];
    char adapterIdentifier[16];
    uint8_t uniqueParameters[16];
    uint8_t reserved[2];
};

struct ZvCdDeviceTypeQuery
{
    uint8_t target;
    uint8_t lun;
    uint8_t deviceType;
};

struct ZvCdExecuteCommand
{
    uint8_t target;
    uint8_t lun;
    uint8_t reserved1[2];
    uint32_t dataLength;
    void* data; // a full pointer, not the 32-bit field of the old request block
    uint8_t senseLength;
    uint8_t cdbLength;
    uint8_t adapterStatus;
    uint8_t targetStatus;
    // Set to condition 1 when the command finishes (flag 0x40).
    Threads::ZvConditionLock* completionEvent;
    uint8_t reserved2[20];
    uint8_t cdb[16];
    uint8_t sense[16];
};

// One request of the command layer: a header, then the fields of its command.
struct ZvCdCommandBlock
{
    uint8_t command;
    uint8_t status;
    uint8_t hostAdapter;
    uint8_t flags;
    uint8_t reserved[4];
    union {
        ZvCdAdapterInquiry inquiry;
        ZvCdDeviceTypeQuery type;
        ZvCdExecuteCommand execute;
    };
};

// What the device knows of one drive letter (index = letter − 'A').
struct ZvCdDriveRecord
{
    uint8_t hostAdapter = 0;
    uint8_t target = 0;
    uint8_t lun = 0;
    uint8_t driveIndex = 0;
    int32_t inUse = 0;
    int32_t handle = -1;
    uint8_t inquiryData[36] = {};
    int32_t readCdFlags = 0;
};

class ZvCdDevice : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvCdDevice", &ZvObject::classRecord};

    static ZvCdDevice* alloc();
    // A device for the drive the information names; null when it cannot be set up.
    static ZvObjectPtr<ZvCdDevice> deviceWithInfo(const ZvDictionary* information);

    // Finds the drives, opens the one named by "ZvCdDevicePath" and reads its table of
    // contents; takes the jitter, offset, byte-swap and transport settings when present.
    // Releases itself and answers null on failure (no path, no drive, the CD lock not had).
    virtual ZvCdDevice* initWithInfo(const ZvDictionary* information);

    // "ZvCdTocVolumeName", "ZvCdTocNumTracks", "ZvCdTocCdTotLength" and the start and length
    // of each track.
    ZvObjectPtr<ZvDictionary> tableOfContents() const;
    // The next read starts at `sector`, without comparing against the block read before.
    void seekSector(int32_t sector);
    // The sector the next readSectors hands out first (0 while positioned before the disc).
    int32_t currentSector() const;
    // Copies up to `count` sectors (count × 2352 bytes) to `destination`; `delivered` gets the
    // sectors copied, fewer at the disc's end or when the drive fails.
    void readSectors(void* destination, uint32_t count, uint32_t* delivered);

    // The process-wide table of CD drives: keys "D:", values device information dictionaries.
    // Built afresh from the drives present at each call; null before initializeCdStatics.
    static ZvObjectPtr<ZvDictionary> availableDevices();

    // The command layer: runs `block` (host-adapter inquiry, device type or a SCSI command)
    // and answers its status; an unknown command gets status 4. Under the caller's CD lock.
    uint8_t sendCommand(ZvCdCommandBlock* block);

    const CLASSINFO* classInfo() const override;
    ~ZvCdDevice() override;

protected:
    ZvCdDevice();

private:
    bool setUp(const ZvDictionary* information);
    bool setUpDrives();
    void probeDrive(uint32_t index);
    bool reopenDeviceHandle();
    void hostAdapterInquiry(ZvCdCommandBlock* block);
    void deviceType(ZvCdCommandBlock* block);
    void executeCommand(ZvCdCommandBlock* block);
    ZvCdDriveRecord* recordFor(uint8_t adapter, uint8_t target, uint8_t lun);
    uint8_t runRequest(const uint8_t* cdb, uint8_t cdbLength, void* data, uint32_t dataLength);
    bool commandDriveUsable() const;
    bool testUnitReady();
    bool readToc();
    void setTrackTable(uint32_t count);
    uint32_t readCd(void* buffer, int32_t lba, uint32_t count);
    bool mciOpen();
    bool mciReadToc();
    uint32_t clampedCount(int32_t lba, uint32_t count) const;
    uint32_t readRaw(void* buffer, int32_t lba, uint32_t count);
    uint32_t readBlock(int32_t sector);
    void realignBlock(uint32_t sectors, bool endOfDisc);
    void saveOverlap(uint32_t sectors);

    int32_t readOffset_ = 0;
    bool byteSwap_ = false;
    int32_t currentDrive_ = -1;
    uint8_t hostAdapterCount_ = 0;
    std::array<ZvCdDriveRecord, 26> drives_{};
    bool useCommandLayer_ = true;
    int32_t deviceHandle_ = -1;
    uint32_t mciDeviceId_ = 0;
    ZvObjectPtr<ZvString> devicePath_;
    // One slot more than the 99 tracks: the lead-out's start ends the last track.
    std::array<int32_t, 100> trackStarts_{};
    std::array<int32_t, 99> trackLengths_{};
    uint32_t totalLength_ = 0;
    // The sector after the last audio track: where reads stop.
    int32_t endSector_ = 0;
    uint8_t trackCount_ = 0;
    ZvObjectPtr<ZvDictionary> tableOfContents_;
    bool firstRead_ = true;
    int32_t nextSector_ = 0;
    uint32_t bufferedSectors_ = 0;
    bool jitterCorrection_ = false;
    uint8_t* blockBuffer_ = nullptr;
    std::array<uint8_t, kZvCdOverlapBytes> overlap_{};

    // Sectors the current block hands out in all (readSectors counts back from it).
    uint32_t blockSectors_ = 0;
    ZvObjectPtr<Threads::ZvConditionLock> cdLock_;
    ZvObjectPtr<Threads::ZvConditionLock> commandEvent_;
};

} // namespace Zelvora::CDRom
