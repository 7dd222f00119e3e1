// The CD drives the CD layer talks to, behind a small transport: SCSI commands (SG_IO) and the
// CD-ROM ioctls (table of contents, raw audio reads) on /dev/sr*. Each drive found in
// /sys/class/block/sr* gets a drive letter from D: in the order found, so stored "D:\Track05.cda"
// paths still name a drive. Tests register drives of their own at letters they choose. The
// drive table is process-wide and safe on any thread; one open handle is used by one thread at a
// time (the CD layer serialises every drive access under its own lock).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Platform {

enum class CdTransferDirection { none, fromDrive, toDrive };

// How a command ended. The CD layer reopens the drive after mediaChanged and invalidHandle.
enum class CdCommandResult { done, failed, mediaChanged, invalidHandle };

// One SCSI command. `sense` receives up to `senseLength` bytes of sense data on failure.
struct CdScsiCommand
{
    const uint8_t* cdb = nullptr;
    uint8_t cdbLength = 0;
    CdTransferDirection direction = CdTransferDirection::none;
    void* data = nullptr;
    uint32_t dataLength = 0;
    uint32_t timeoutMilliseconds = 5000;
    uint8_t* sense = nullptr;
    uint8_t senseLength = 0;
};

// Where the kernel's SCSI layer puts the drive: host adapter (port), channel, target, unit.
struct CdScsiAddress
{
    uint8_t portNumber = 0;
    uint8_t pathId = 0;
    uint8_t targetId = 0;
    uint8_t lun = 0;
};

// One table-of-contents entry as the CD-ROM ioctls give it: control nibble (0x04: data) and the
// absolute start as minutes, seconds and frames (the two-second lead-in included).
struct CdTocEntry
{
    uint8_t control = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint8_t frame = 0;
};

inline constexpr uint8_t kCdLeadOutTrack = 0xAA;
inline constexpr uint32_t kCdSectorBytes = 2352;

// An open drive. Not thread-safe: its owner serialises the calls.
class CdDriveHandle
{
public:
    virtual ~CdDriveHandle() = default;

    // Sends one command and waits for it to finish.
    virtual CdCommandResult execute(const CdScsiCommand& command) = 0;
    // The drive's SCSI address; false when the driver will not say.
    virtual bool scsiAddress(CdScsiAddress& address) = 0;
    // True when a disc is in the drive and ready.
    virtual bool discPresent() = 0;
    // The first and last track numbers of the disc.
    virtual bool readTocHeader(uint8_t& firstTrack, uint8_t& lastTrack) = 0;
    // The entry of `track` (kCdLeadOutTrack for the lead-out).
    virtual bool readTocEntry(uint8_t track, CdTocEntry& entry) = 0;
    // Reads `sectors` CD-DA sectors from `lba` into `destination` (sectors × 2352 bytes).
    virtual bool readAudio(int32_t lba, uint32_t sectors, void* destination) = 0;
};

// A drive that can be opened; tests implement it for their fake drives.
class CdDrive
{
public:
    virtual ~CdDrive() = default;

    // Null when the drive refuses to open in that mode.
    virtual std::unique_ptr<CdDriveHandle> open(bool readWrite) = 0;
    // The name shown for the disc in the drive.
    virtual std::u16string volumeName() = 0;
};

// The letter the first drive found gets.
inline constexpr char kFirstCdDriveLetter = 'D';

// The letters of every CD drive present (the system's and the registered ones), ascending.
std::string cdDriveLetters();
// True when `letter` (either case) names a CD drive.
bool isCdDrive(char letter);
// Opens the drive at `letter` (either case); null when there is none or it refuses.
std::unique_ptr<CdDriveHandle> openCdDrive(char letter, bool readWrite);
// The volume name of the disc in the drive at `letter`; empty when there is no drive.
std::u16string cdDriveVolumeName(char letter);

// For tests: puts `drive` at `letter` (either case, C to Z), in place of any drive there. The
// system's drives then take the letters left free, still in the order found.
void registerCdDrive(char letter, std::shared_ptr<CdDrive> drive);
// Takes a registered drive away; other letters are left alone.
void unregisterCdDrive(char letter);

} // namespace Platform
