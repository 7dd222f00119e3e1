/*
 * Delivers CD audio sectors from a drive, through SCSI command blocks or through the platform's
 * own CD calls, as useCommandLayer_ selects during setup. Setup opens a shared drive handle and
 * turns the disc's track list into start and length tables and a dictionary. Reading then goes
 * from readSectors through readBlock to readRaw, and the block buffer is realigned, shifted by the
 * read offset and byte-swapped in that order. The CD lock, the handle table and the key strings
 * belong to the whole process; initializeCdStatics has to run first, because setup fails without
 * the path key.
 */
#include "audio/codecs/ZvCdDevice.h"

#include "foundation/ZvAlignedAlloc.h"
#include "foundation/ZvConditionLock.h"
#include "foundation/ZvDate.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvSleep.h"
#include "foundation/ZvString.h"
#include "platform/PlatformCdDrive.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Zelvora::CDRom {

using Threads::ZvConditionLock;

// These keys are null until initializeCdStatics fills them and null again after releaseCdStatics.
// The lookups below treat a null key as a missing value.
ZvString* ZvCdDevicePath = nullptr;
ZvString* ZvCdDeviceId = nullptr;
ZvString* ZvCdDeviceJitterCorrect = nullptr;
ZvString* ZvCdDeviceOffset = nullptr;
ZvString* ZvCdDeviceByteSwapped = nullptr;
ZvString* ZvCdDeviceUseScsiPTInterFace = nullptr;
ZvString* ZvCdTocVolumeName = nullptr;
ZvString* ZvCdTocNumTracks = nullptr;
ZvString* ZvCdTocCdTotLength = nullptr;
// This key and the next are format strings, not finished keys: track 7 is stored under
// "ZvCdTocTrackStart07".
ZvString* ZvCdTocTrackStart = nullptr;
ZvString* ZvCdTocTrackLength = nullptr;

namespace {

constexpr double kCdLockWaitSeconds = 15.0;
// Limits the wait for a command that is reported as pending.
constexpr double kCommandWaitSeconds = 4.0;
// Minute-second-frame addresses start two seconds, 150 sectors, before sector 0, so 00:02:00
// becomes 150 - 150 = 0.
constexpr int32_t kLeadInSectors = 150;
// Room for a 4-byte header and 100 descriptors of 8 bytes, which is 99 tracks and the lead-out: 4
// + 800 = 804.
constexpr uint32_t kTocAllocation = 804;
constexpr uint32_t kInquiryAllocation = 100;
constexpr uint8_t kCommandSenseLength = 14;
constexpr uint32_t kHalfOverlap = 2 * kZvCdSectorBytes; // 4704: the two re-read sectors
constexpr uint32_t kAlignProbe = 128;
// The second probe covers bytes 2152 to 2279, so it still lies inside the first 2352-byte sector.
constexpr uint32_t kAlignCheckOffset = 2152;

// Holds the address of the global, so one loop can fill the keys and another can clear them.
struct KeyEntry
{
    ZvString** slot;
    const char16_t* text;
};

const KeyEntry kCdKeys[] = {
    {&ZvCdDevicePath, u"ZvCdDevicePath"},
    {&ZvCdDeviceId, u"ZvCdDeviceId"},
    {&ZvCdDeviceJitterCorrect, u"ZvCdDeviceJitterCorrect"},
    {&ZvCdDeviceOffset, u"ZvCdDeviceOffset"},
    {&ZvCdDeviceByteSwapped, u"ZvCdDeviceByteSwapped"},
    {&ZvCdDeviceUseScsiPTInterFace, u"ZvCdDeviceUseScsiPTInterFace"},
    {&ZvCdTocVolumeName, u"ZvCdTocVolumeName"},
    {&ZvCdTocNumTracks, u"ZvCdTocNumTracks"},
    {&ZvCdTocCdTotLength, u"ZvCdTocCdTotLength"},
    {&ZvCdTocTrackStart, u"ZvCdTocTrackStart%02d"},
    {&ZvCdTocTrackLength, u"ZvCdTocTrackLength%02d"},
};

// ---- Process-wide state

// The CD lock, made by the first device and dropped by the last; each device keeps its own
// reference, so a device never outlives the lock it unlocks.
std::mutex gDeviceCountMutex;
// Guarded by gDeviceCountMutex, as is gCdLock; going from 0 to 1 makes the lock, and going back to
// 0 drops it.
int32_t gDeviceCount = 0;
ZvConditionLock* gCdLock = nullptr;

// The drive-handle table: devices of one drive path share one open handle.
struct HandleRecord
{
    std::u16string path; // upper-cased
    // The number of openDrive calls not yet matched by a closeDrive.
    int32_t count = 0;
    // A number handed out by this table, not a system handle; -1 means none.
    int32_t handle = -1;
    std::unique_ptr<Platform::CdDriveHandle> drive;
};
std::mutex gHandleMutex;
std::vector<HandleRecord> gHandles;
int32_t gNextHandle = 1;

std::mutex gDeviceTableMutex;
// The table made by the latest availableDevices call. The global owns one reference to it, guarded
// by gDeviceTableMutex.
ZvDictionary* gDeviceTable = nullptr;

std::atomic<uint32_t> gNextMciDeviceId{1};

// Changes ASCII letters only, which is enough for drive paths.
char16_t upperUnit(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c;
}

std::u16string drivePathFor(char letter)
{
    return std::u16string(u"\\\\.\\") + char16_t(letter) + u":";
}

// "\\.\X:" names drive X; anything else names none.
char letterOfDevicePath(const std::u16string& path)
{
    if (path.size() != 6 || path.compare(0, 4, u"\\\\.\\") != 0 || path[5] != u':')
        return 0;
    const char16_t letter = upperUnit(path[4]);
    return (letter >= u'A' && letter <= u'Z') ? char(letter) : 0;
}

// Gives a handle that must be paired with one closeDrive, or -1. When the path is already open,
// its count goes up and readWrite is ignored, so the first opener decides the access. The mutex
// stays held while the drive opens, so two threads cannot both open the same path.
int32_t openDrive(const std::u16string& devicePath, bool readWrite)
{
    // The upper-cased copy is the table's key, so "\\.\d:" and "\\.\D:" share one record.
    std::u16string key = devicePath;
    for (char16_t& c : key)
        c = upperUnit(c);
    std::lock_guard guard(gHandleMutex);
    for (HandleRecord& record : gHandles)
        if (record.path == key) {
            ++record.count;
            return record.handle;
        }
    const char letter = letterOfDevicePath(key);
    if (!letter)
        return -1;
    std::unique_ptr<Platform::CdDriveHandle> drive = Platform::openCdDrive(letter, readWrite);
    if (!drive)
        return -1;
    HandleRecord record;
    record.path = std::move(key);
    record.count = 1;
    record.handle = gNextHandle++;
    record.drive = std::move(drive);
    gHandles.push_back(std::move(record));
    return gHandles.back().handle;
}

// Read-write when the drive allows it, else read-only.
int32_t openDriveAnyAccess(const std::u16string& devicePath)
{
    const int32_t handle = openDrive(devicePath, true);
    return handle >= 0 ? handle : openDrive(devicePath, false);
}

// Drops one count, and the last one closes the drive. An unknown handle is ignored.
void closeDrive(int32_t handle)
{
    // Declared outside the locked block, so the drive object is destroyed after the mutex has been
    // released and a slow close does not hold up other threads.
    std::unique_ptr<Platform::CdDriveHandle> closing;
    {
        std::lock_guard guard(gHandleMutex);
        auto found = std::find_if(gHandles.begin(), gHandles.end(),
                                  [handle](const HandleRecord& record) { return record.handle == handle; });
        if (found == gHandles.end())
            return;
        if (--found->count > 0)
            return;
        closing = std::move(found->drive);
        gHandles.erase(found);
    }
}

// The open drive behind a handle; valid while the caller holds a count of it.
Platform::CdDriveHandle* driveForHandle(int32_t handle)
{
    std::lock_guard guard(gHandleMutex);
    for (HandleRecord& record : gHandles)
        if (record.handle == handle)
            return record.drive.get();
    return nullptr;
}

// Holds the CD lock for a scope, when it could be had within 15 seconds.
class CdLockScope
{
public:
    explicit CdLockScope(ZvConditionLock* lock) : lock_(lock)
    {
        if (lock_) {
            ZvObjectPtr<ZvDate> deadline = ZvDate::dateWithTimeIntervalSinceNow(kCdLockWaitSeconds);
            // A null lock or a timeout leaves locked_ false; callers must test the scope, and the
            // destructor then unlocks nothing.
            locked_ = lock_->lockBeforeDate(deadline.get());
        }
    }
    ~CdLockScope()
    {
        if (locked_)
            lock_->unlock();
    }
    CdLockScope(const CdLockScope&) = delete;
    CdLockScope& operator=(const CdLockScope&) = delete;

    explicit operator bool() const noexcept { return locked_; }

private:
    ZvConditionLock* lock_;
    bool locked_ = false;
};

// A minute has 60 * 75 = 4500 sectors: 03:10:20 gives 13500 + 750 + 20 = 14270. The lead-in is
// still included; the callers subtract it.
int32_t msfToSectors(uint8_t m, uint8_t s, uint8_t f)
{
    return int32_t(m) * 4500 + int32_t(s) * 75 + int32_t(f);
}

// A value of another class counts as missing, so the caller keeps its default. The result is
// borrowed from the dictionary.
ZvNumber* numberFor(const ZvDictionary* dictionary, const ZvString* key)
{
    if (!dictionary || !key)
        return nullptr;
    ZvObject* value = dictionary->objectForKey(key);
    return value && value->isKindOfClass(&ZvNumber::classRecord) ? static_cast<ZvNumber*>(value) : nullptr;
}

ZvString* stringFor(const ZvDictionary* dictionary, const ZvString* key)
{
    if (!dictionary || !key)
        return nullptr;
    ZvObject* value = dictionary->objectForKey(key);
    return value && value->isKindOfClass(&ZvString::classRecord) ? static_cast<ZvString*>(value) : nullptr;
}

} // namespace

// ---- Statics

bool initializeCdStatics()
{
    bool made = true;
    for (const KeyEntry& entry : kCdKeys) {
        // Filled slots are skipped, so a repeated call makes just the keys that are still missing.
        if (*entry.slot)
            continue;
        *entry.slot = ZvString::stringWithWideChars(entry.text).detach();
        made = made && *entry.slot;
    }
    return made;
}

void releaseCdStatics()
{
    {
        std::lock_guard guard(gDeviceTableMutex);
        if (ZvDictionary* devices = std::exchange(gDeviceTable, nullptr))
            devices->release();
    }
    // Exchanging each slot with null makes a second call do nothing and lets initializeCdStatics
    // fill the keys again.
    for (const KeyEntry& entry : kCdKeys)
        if (ZvString* key = std::exchange(*entry.slot, nullptr))
            key->release();
}

// Lists the drives under names such as "D:". Each entry uses the keys that setUp reads, so it can
// be given to deviceWithInfo, and it asks for jitter correction and the command layer. Returns
// null before initializeCdStatics has run.
ZvObjectPtr<ZvDictionary> ZvCdDevice::availableDevices()
{
    if (!ZvCdDevicePath)
        return nullptr;
    const std::string letters = Platform::cdDriveLetters();
    ZvObjectPtr<ZvMutableDictionary> devices = ZvMutableDictionary::dictionaryWithCapacity(uint32_t(letters.size()));
    for (char letter : letters) {
        const std::u16string path = drivePathFor(letter);
        const std::u16string name = Platform::cdDriveVolumeName(letter);
        const char16_t keyText[] = {char16_t(letter), u':'};
        ZvObjectPtr<ZvMutableDictionary> info = ZvMutableDictionary::dictionaryWithCapacity(4);
        info->setObjectForKey(ZvString::stringWithCharacters(path.data(), uint32_t(path.size())).get(),
                              ZvCdDevicePath);
        info->setObjectForKey(ZvString::stringWithCharacters(name.data(), uint32_t(name.size())).get(),
                              ZvCdDeviceId);
        info->setObjectForKey(ZvNumber::numberWithBool(true).get(), ZvCdDeviceJitterCorrect);
        info->setObjectForKey(ZvNumber::numberWithBool(true).get(), ZvCdDeviceUseScsiPTInterFace);
        devices->setObjectForKey(info.get(), ZvString::stringWithCharacters(keyText, 2).get());
    }
    // The result is constructed while the mutex is still held, before another call could replace
    // the table and release it.
    std::lock_guard guard(gDeviceTableMutex);
    ZvDictionary* made = devices.detach();
    if (ZvDictionary* old = std::exchange(gDeviceTable, made))
        old->release();
    return ZvObjectPtr<ZvDictionary>(gDeviceTable);
}

// ---- Life cycle

ZvCdDevice::ZvCdDevice()
{
    {
        // Count and lock change together under one mutex, so a device made while the last one goes
        // away finds either the old lock or a new one.
        std::lock_guard guard(gDeviceCountMutex);
        if (gDeviceCount++ == 0)
            gCdLock = ZvConditionLock::conditionLockWithCondition(0).detach();
        cdLock_.assign(gCdLock);
    }
    // Condition 0 means a command is under way and 1 means it has finished.
    commandEvent_ = ZvConditionLock::conditionLockWithCondition(0);
    for (uint32_t i = 0; i < drives_.size(); ++i)
        drives_[i].driveIndex = uint8_t(i);
}

ZvCdDevice* ZvCdDevice::alloc()
{
    return ZvNew("ZvCdDevice::alloc", [] { return new ZvCdDevice; });
}

ZvObjectPtr<ZvCdDevice> ZvCdDevice::deviceWithInfo(const ZvDictionary* information)
{
    return ZvObjectPtr<ZvCdDevice>::adopt(alloc()->initWithInfo(information));
}

ZvCdDevice* ZvCdDevice::initWithInfo(const ZvDictionary* information)
{
    bool ready;
    {
        // The scope ends before ZvFailInit is called. The destructor takes the same lock, so
        // destroying the object inside the scope would ask for a lock already held.
        CdLockScope lock(cdLock_.get());
        ready = lock && setUp(information);
    }
    return ready ? this : ZvFailInit(this);
}

// Runs with the CD lock held. The device path is required; the other settings keep their defaults
// when absent or of another class. False leaves the object partly set up, to be discarded by
// initWithInfo.
bool ZvCdDevice::setUp(const ZvDictionary* information)
{
    ZvString* path = stringFor(information, ZvCdDevicePath);
    if (!path)
        return false;
    devicePath_.assign(path);
    if (ZvNumber* value = numberFor(information, ZvCdDeviceJitterCorrect))
        jitterCorrection_ = value->boolValue();
    if (ZvNumber* value = numberFor(information, ZvCdDeviceOffset))
        readOffset_ = value->intValue();
    if (ZvNumber* value = numberFor(information, ZvCdDeviceByteSwapped))
        byteSwap_ = value->boolValue();
    if (ZvNumber* value = numberFor(information, ZvCdDeviceUseScsiPTInterFace))
        useCommandLayer_ = value->boolValue();

    blockBuffer_ = static_cast<uint8_t*>(ZvAlignedAlloc(kZvCdBlockBufferBytes));
    if (!blockBuffer_)
        ZvFatalOutOfMemory("ZvCdDevice block buffer");

    if (!setUpDrives())
        return false;
    // Starts at sector 0 with nothing buffered, the same state that seekSector(0) leaves.
    nextSector_ = 0;
    bufferedSectors_ = 0;
    blockSectors_ = 0;
    firstRead_ = true;

    // Three general entries plus a start and a length for each track: 12 tracks need 27.
    ZvObjectPtr<ZvMutableDictionary> contents = ZvMutableDictionary::dictionaryWithCapacity(3 + 2u * trackCount_);
    ZvString* volume = stringFor(information, ZvCdDeviceId);
    // Without a volume name an empty string is stored, so the key is present on every disc.
    contents->setObjectForKey(volume ? static_cast<ZvObject*>(volume) : ZvString::string().get(), ZvCdTocVolumeName);
    contents->setObjectForKey(ZvNumber::numberWithUnsignedChar(trackCount_).get(), ZvCdTocNumTracks);
    contents->setObjectForKey(ZvNumber::numberWithUnsignedLong(totalLength_).get(), ZvCdTocCdTotLength);
    // The keys count tracks from 1 while the arrays count from 0.
    for (uint32_t track = 1; track <= trackCount_; ++track) {
        contents->setObjectForKey(ZvNumber::numberWithUnsignedLong(uint32_t(trackStarts_[track - 1])).get(),
                                  ZvString::stringWithFormat(ZvCdTocTrackStart, int32_t(track)).get());
        contents->setObjectForKey(ZvNumber::numberWithUnsignedLong(uint32_t(trackLengths_[track - 1])).get(),
                                  ZvString::stringWithFormat(ZvCdTocTrackLength, int32_t(track)).get());
    }
    tableOfContents_ = std::move(contents);
    return true;
}

ZvCdDevice::~ZvCdDevice()
{
    {
        // The scope must end before cdLock_ is reset below, because it unlocks through a plain
        // pointer and holds no reference of its own.
        CdLockScope lock(cdLock_.get());
        if (lock) {
            mciDeviceId_ = 0;
            if (deviceHandle_ >= 0)
                closeDrive(std::exchange(deviceHandle_, -1));
        }
    }
    ZvAlignedFree(blockBuffer_);
    cdLock_.reset();
    std::lock_guard guard(gDeviceCountMutex);
    // The process's own reference goes with the last device; the next device to be made creates a
    // new lock.
    if (--gDeviceCount == 0)
        if (ZvConditionLock* lock = std::exchange(gCdLock, nullptr))
            lock->release();
}

const CLASSINFO* ZvCdDevice::classInfo() const
{
    return &classRecord;
}

ZvObjectPtr<ZvDictionary> ZvCdDevice::tableOfContents() const
{
    return tableOfContents_;
}

// ---- Drives

bool ZvCdDevice::setUpDrives()
{
    // The command layer addresses drives by adapter, target and unit, so the drives are probed
    // first to learn those numbers. The other way needs nothing but the handle.
    if (useCommandLayer_) {
        bool any = false;
        uint8_t highestAdapter = 0;
        for (uint32_t index = 'C' - 'A'; index < drives_.size(); ++index) {
            if (!Platform::isCdDrive(char('A' + index)))
                continue;
            probeDrive(index);
            // Set after the probe because probeDrive carries the old flags over. Drives start with
            // the full sector, and readCd lowers the request when a drive refuses it.
            drives_[index].readCdFlags = kZvCdReadFlagsFullSector;
            if (drives_[index].inUse) {
                any = true;
                highestAdapter = std::max(highestAdapter, drives_[index].hostAdapter);
            }
        }
        if (!any)
            return false;
        // Adapters count from 0, so the count is one more than the highest number seen: adapters 0
        // and 2 give 3.
        hostAdapterCount_ = uint8_t(highestAdapter + 1);
    }

    const std::u16string path(devicePath_->wideChars(), devicePath_->length());
    // Three tries with 0.2 seconds between them, so a drive that stays unavailable costs at least
    // 0.4 seconds before setup fails.
    for (int attempt = 0; attempt < 3 && deviceHandle_ < 0; ++attempt) {
        if (attempt > 0)
            Threads::sleepForTimeInterval(0.2);
        deviceHandle_ = openDriveAnyAccess(path);
    }
    if (deviceHandle_ < 0)
        return false;

    if (!useCommandLayer_) {
        if (!mciOpen())
            return false;
        // The result is not checked, so a drive without a readable disc can still be set up.
        mciReadToc();
        return true;
    }

    // Character 4 of "\\.\D:" is the drive letter. The probe must have found that drive, since
    // commands are addressed with what it stored.
    const char letter = devicePath_->length() > 4 ? char(upperUnit(devicePath_->characterAtIndex(4))) : 0;
    if (letter < 'A' || letter > 'Z' || !drives_[uint32_t(letter - 'A')].inUse)
        return false;
    ZvCdDriveRecord& record = drives_[uint32_t(letter - 'A')];
    // The record repeats the device's handle without a count of its own, so whoever replaces
    // deviceHandle_ for the command layer must replace this too, as reopenDeviceHandle does.
    record.handle = deviceHandle_;
    currentDrive_ = int32_t(letter - 'A');
    // Commands go only to drives D: to P:.
    if (!commandDriveUsable())
        return false;
    // An unreadable disc gives an empty table rather than a failed setup; the end sector is then 0
    // and reads deliver nothing.
    if (!readToc())
        setTrackTable(0);
    return true;
}

// Clears the drive's record and fills it from an inquiry. The read flags survive, so a drive that
// refused full sectors is not asked for them again after a reopen. inUse is set when both the
// inquiry and the address query succeed.
void ZvCdDevice::probeDrive(uint32_t index)
{
    ZvCdDriveRecord& record = drives_[index];
    const int32_t keptFlags = record.readCdFlags;
    record = ZvCdDriveRecord{};
    record.driveIndex = uint8_t(index);
    record.readCdFlags = keptFlags;

    const int32_t handle = openDriveAnyAccess(drivePathFor(char('A' + index)));
    if (handle < 0)
        return;
    Platform::CdDriveHandle* drive = driveForHandle(handle);
    // 0x12 is the SCSI INQUIRY command, and its fifth byte tells the drive how many answer bytes
    // fit.
    uint8_t cdb[6] = {0x12, 0, 0, 0, uint8_t(kInquiryAllocation), 0};
    uint8_t answer[kInquiryAllocation] = {};
    uint8_t sense[24] = {};
    Platform::CdScsiCommand inquiry;
    inquiry.cdb = cdb;
    inquiry.cdbLength = sizeof cdb;
    inquiry.direction = Platform::CdTransferDirection::fromDrive;
    inquiry.data = answer;
    inquiry.dataLength = sizeof answer;
    inquiry.timeoutMilliseconds = 2000;
    inquiry.sense = sense;
    inquiry.senseLength = sizeof sense;
    Platform::CdScsiAddress address;
    if (drive && drive->execute(inquiry) == Platform::CdCommandResult::done) {
        std::memcpy(record.inquiryData, answer, sizeof record.inquiryData);
        if (drive->scsiAddress(address)) {
            record.hostAdapter = address.portNumber;
            record.target = address.targetId;
            record.lun = address.lun;
            record.inUse = 1;
            record.handle = -1;
        }
    }
    // Gives back the probe's own count, which is why the record's handle was left at -1;
    // setUpDrives or reopenDeviceHandle fills it in afterwards.
    closeDrive(handle);
}

// After the drive reported a disc change or a dead handle: give the handle back, probe the drive
// again and open a fresh handle, so that the retried command has a drive to go to.
bool ZvCdDevice::reopenDeviceHandle()
{
    if (currentDrive_ < 0)
        return false;
    // Our count is dropped before the probe opens the path, because openDrive would otherwise find
    // the old record and return the same dead handle.
    if (deviceHandle_ >= 0)
        closeDrive(std::exchange(deviceHandle_, -1));
    drives_[uint32_t(currentDrive_)].handle = -1;
    probeDrive(uint32_t(currentDrive_));
    ZvCdDriveRecord& record = drives_[uint32_t(currentDrive_)];
    if (!record.inUse)
        return false;
    deviceHandle_ = openDriveAnyAccess(std::u16string(devicePath_->wideChars(), devicePath_->length()));
    record.handle = deviceHandle_;
    return deviceHandle_ >= 0;
}

// ---- The command layer

uint8_t ZvCdDevice::sendCommand(ZvCdCommandBlock* block)
{
    // The answer is also left in the block's status field; a null block or an unknown command
    // gives an error.
    if (!block)
        return kZvCdStatusError;
    switch (block->command) {
    case kZvCdCommandHostAdapterInquiry: hostAdapterInquiry(block); break;
    case kZvCdCommandDeviceType: deviceType(block); break;
    case kZvCdCommandExecute: executeCommand(block); break;
    default: block->status = kZvCdStatusError; break;
    }
    return block->status;
}

void ZvCdDevice::hostAdapterInquiry(ZvCdCommandBlock* block)
{
    ZvCdAdapterInquiry& inquiry = block->inquiry;
    inquiry.adapterCount = hostAdapterCount_;
    // Adapter numbers run from 0, so the count itself is already out of range. The caller still
    // gets the adapter count, even with this error.
    if (block->hostAdapter >= hostAdapterCount_) {
        block->status = kZvCdStatusInvalidHostAdapter;
        return;
    }
    inquiry.adapterScsiId = 7;
    std::memcpy(inquiry.managerId, "ZELVOI v1.000000", 16);
    std::memcpy(inquiry.adapterIdentifier, "SCSI Adapter    ", 16);
    // Position 13 is a blank in the padded text, so adapter 1 reads "SCSI Adapter 1"; just the
    // last digit is used, and adapter 12 shows a 2.
    inquiry.adapterIdentifier[13] = char('0' + block->hostAdapter % 10);
    std::memset(inquiry.uniqueParameters, 0, sizeof inquiry.uniqueParameters);
    inquiry.uniqueParameters[3] = 8; // targets
    // Largest transfer, 64 KiB, little-endian.
    const uint32_t largestTransfer = 0x00010000;
    // The lowest byte goes first, so entries 4 to 7 become 0, 0, 1, 0.
    for (int i = 0; i < 4; ++i)
        inquiry.uniqueParameters[4 + i] = uint8_t(largestTransfer >> (8 * i));
    block->status = kZvCdStatusDone;
}

// Finds a probed drive by its address. Records not in use are passed over, because their address
// fields hold no answer from a drive.
ZvCdDriveRecord* ZvCdDevice::recordFor(uint8_t adapter, uint8_t target, uint8_t lun)
{
    for (ZvCdDriveRecord& record : drives_)
        if (record.inUse && record.hostAdapter == adapter && record.target == target && record.lun == lun)
            return &record;
    return nullptr;
}

void ZvCdDevice::deviceType(ZvCdCommandBlock* block)
{
    if (recordFor(block->hostAdapter, block->type.target, block->type.lun)) {
        block->type.deviceType = kZvCdDeviceTypeCdRom;
        block->status = kZvCdStatusDone;
    } else {
        block->type.deviceType = kZvCdDeviceTypeUnknown;
        block->status = kZvCdStatusNoDevice;
    }
}

void ZvCdDevice::executeCommand(ZvCdCommandBlock* block)
{
    ZvCdExecuteCommand& execute = block->execute;
    // The status is written before the event is signalled, so a waiter that wakes reads the final
    // value. Each way out of this method goes through here.
    auto finish = [&](uint8_t status) {
        block->status = status;
        if ((block->flags & kZvCdFlagEventNotify) && execute.completionEvent) {
            execute.completionEvent->lock();
            execute.completionEvent->unlockWithCondition(1);
        }
    };

    ZvCdDriveRecord* record = recordFor(block->hostAdapter, execute.target, execute.lun);
    if (!record || record->handle < 0) {
        finish(kZvCdStatusError);
        return;
    }
    // The probe kept the drive's identity: no need to ask the drive again.
    if (execute.cdb[0] == 0x12) {
        // Copies at most 36 bytes; when the caller's buffer is larger, the rest of it is left
        // untouched.
        if (execute.data)
            std::memcpy(execute.data, record->inquiryData, std::min<uint32_t>(execute.dataLength, 36));
        finish(kZvCdStatusDone);
        return;
    }

    Platform::CdScsiCommand command;
    command.cdb = execute.cdb;
    command.cdbLength = std::min<uint8_t>(execute.cdbLength, 16);
    command.direction = (block->flags & kZvCdFlagDataIn)    ? Platform::CdTransferDirection::fromDrive
                        : (block->flags & kZvCdFlagDataOut) ? Platform::CdTransferDirection::toDrive
                                                            : Platform::CdTransferDirection::none;
    command.data = execute.data;
    command.dataLength = execute.dataLength;
    command.timeoutMilliseconds = 5000;
    command.sense = execute.sense;
    command.senseLength = std::min<uint8_t>(execute.senseLength, sizeof execute.sense);

    // The second try happens only after a disc change or a dead handle, and only once the drive
    // has been reopened. The drive is looked up again on each pass because reopening changes the
    // handle.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Platform::CdDriveHandle* drive = driveForHandle(record->handle);
        const Platform::CdCommandResult result =
            drive ? drive->execute(command) : Platform::CdCommandResult::invalidHandle;
        if (result == Platform::CdCommandResult::done) {
            finish(kZvCdStatusDone);
            return;
        }
        execute.targetStatus = kZvCdStatusError;
        const bool reopen = result == Platform::CdCommandResult::mediaChanged ||
                            result == Platform::CdCommandResult::invalidHandle;
        // The reopen works on the current drive, so a command for another drive is not retried.
        // The max keeps the index valid when no drive has been chosen.
        if (attempt > 0 || !reopen || record != &drives_[uint32_t(std::max(currentDrive_, 0))] ||
            !reopenDeviceHandle())
            break;
        // The probe has rewritten the record, so the address is looked up again; if the drive now
        // answers at another address, the search finds nothing and the command fails.
        record = recordFor(block->hostAdapter, execute.target, execute.lun);
        if (!record || record->handle < 0)
            break;
    }
    finish(kZvCdStatusError);
}

// Sends a command that reads data, or transfers none, to the current drive and returns the block's
// status. The buffer must hold dataLength bytes.
uint8_t ZvCdDevice::runRequest(const uint8_t* cdb, uint8_t cdbLength, void* data, uint32_t dataLength)
{
    if (currentDrive_ < 0)
        return kZvCdStatusError;
    const ZvCdDriveRecord& record = drives_[uint32_t(currentDrive_)];
    // Every byte zero, whichever member of the union the braces would have picked.
    ZvCdCommandBlock block;
    std::memset(&block, 0, sizeof block);
    block.command = kZvCdCommandExecute;
    block.hostAdapter = record.hostAdapter;
    block.flags = kZvCdFlagDataIn | kZvCdFlagEventNotify;
    block.execute.target = record.target;
    block.execute.lun = record.lun;
    block.execute.data = data;
    block.execute.dataLength = dataLength;
    block.execute.senseLength = kCommandSenseLength;
    block.execute.cdbLength = cdbLength;
    block.execute.completionEvent = commandEvent_.get();
    std::memcpy(block.execute.cdb, cdb, std::min<uint32_t>(cdbLength, 16));

    // Puts the event back to 0 before sending, so the completion of an earlier command is not
    // taken for this one's.
    commandEvent_->lock();
    commandEvent_->unlockWithCondition(0);
    if (sendCommand(&block) == kZvCdStatusPending) {
        ZvObjectPtr<ZvDate> deadline = ZvDate::dateWithTimeIntervalSinceNow(kCommandWaitSeconds);
        if (commandEvent_->lockWhenConditionBeforeDate(1, deadline.get()))
            commandEvent_->unlock();
    }
    return block.status;
}

// The index counts from A as 0, so 3 is D and 15 is P.
bool ZvCdDevice::commandDriveUsable() const
{
    return currentDrive_ >= 3 && currentDrive_ <= 15;
}

// Twelve zero bytes form the SCSI TEST UNIT READY command, which transfers no data.
bool ZvCdDevice::testUnitReady()
{
    if (!commandDriveUsable())
        return false;
    const uint8_t cdb[12] = {};
    return runRequest(cdb, sizeof cdb, nullptr, 0) == kZvCdStatusDone;
}

bool ZvCdDevice::readToc()
{
    uint8_t answer[kTocAllocation] = {};
    // 0x43 is READ TOC and the 0x02 asks for minute-second-frame addresses. The allocation length
    // goes high byte first: 804 is 3 * 256 + 36.
    const uint8_t cdb[10] = {0x43, 0x02, 0, 0, 0, 0, 0, uint8_t(kTocAllocation >> 8), uint8_t(kTocAllocation & 0xFF), 0};
    if (runRequest(cdb, sizeof cdb, answer, sizeof answer) != kZvCdStatusDone)
        return false;

    // Only descriptors the drive really returned count: the header's data length (which
    // leaves out its own two bytes) bounds them, and so does the answer's size.
    const uint32_t dataLength = (uint32_t(answer[0]) << 8) | answer[1];
    // With 10 tracks the header says 2 + 11 * 8 = 90, so 92 bytes came back and (92 - 4) / 8 gives
    // 11 descriptors: ten tracks and the lead-out.
    const uint32_t returned = std::min<uint32_t>(dataLength + 2, kTocAllocation);
    const uint32_t descriptors = returned > 4 ? (returned - 4) / 8 : 0;
    const uint32_t lastTrack = answer[3];
    const uint32_t parse = std::min<uint32_t>({lastTrack + 1, descriptors, uint32_t(trackStarts_.size())});

    uint32_t count = 0;
    bool stopped = false;
    for (uint32_t i = 0; i < parse; ++i) {
        const uint8_t* descriptor = answer + 4 + 8 * i;
        // Stored before the data-track test, so the start of a data track remains in the table as
        // the end of the audio track before it. A disc that begins with a data track ends up with
        // no tracks.
        trackStarts_[i] = msfToSectors(descriptor[5], descriptor[6], descriptor[7]) - kLeadInSectors;
        if (descriptor[1] & 0x04) {
            stopped = true;
            break;
        }
        ++count;
    }
    // Without a data track the last descriptor parsed is the lead-out, which ends the last
    // track; that sector itself is left out.
    if (!stopped) {
        if (count == 0)
            return false;
        // The last entry is an end, not a track. With 10 tracks and all 11 descriptors, count
        // falls from 11 to 10 and entry 10 is the lead-out. If only 6 came back, count becomes 5
        // and entry 5 is a track's start, so it is not reduced.
        --count;
        if (count == lastTrack)
            trackStarts_[count] -= 1;
    }
    setTrackTable(std::min<uint32_t>(count, 99));
    return true;
}

// Lengths from the starts (entry `count` ends the last track), the total, the end of the
// audio, and the entry after the last track cleared.
void ZvCdDevice::setTrackTable(uint32_t count)
{
    // Needs trackStarts_ filled up to and including entry count. Starts 0, 15000 and 34000 with a
    // count of 2 give lengths 15000 and 19000, a total of 34000 and an end sector of 34000.
    trackCount_ = uint8_t(count);
    totalLength_ = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // A table that runs backwards gives an empty track rather than a negative one.
        trackLengths_[i] = std::max(trackStarts_[i + 1] - trackStarts_[i], 0);
        totalLength_ += uint32_t(trackLengths_[i]);
    }
    endSector_ = count ? std::max(trackStarts_[count], 0) : 0;
    // Cleared last, since the final length and the end sector are taken from it. The starts must
    // be filled again before another call.
    trackStarts_[count] = 0;
}

// Reads stop at the end of the last audio track. That is the total length only when the first
// track starts at sector 0; a disc with audio before its first track would lose its end.
uint32_t ZvCdDevice::clampedCount(int32_t lba, uint32_t count) const
{
    // With an end sector of 34000, asking for 26 sectors at 33990 gives 10; a negative sector or
    // one from 34000 on gives 0.
    if (lba < 0 || lba >= endSector_)
        return 0;
    return std::min<uint32_t>(count, uint32_t(endSector_ - lba));
}

// Reads up to count sectors and returns how many, or 0. The buffer needs 2352 bytes for each
// sector.
uint32_t ZvCdDevice::readCd(void* buffer, int32_t lba, uint32_t count)
{
    if (!commandDriveUsable())
        return 0;
    count = clampedCount(lba, count);
    if (count == 0)
        return 0;
    ZvCdDriveRecord& record = drives_[uint32_t(currentDrive_)];
    // Runs at most twice: a refusal lowers the flags, and a second refusal finds them already
    // lowered and gives up. The lowered flags stay with the drive, so later reads start with them.
    for (;;) {
        // The answer is not needed. If the drive reports a changed disc here, executeCommand
        // reopens it before the read is sent.
        testUnitReady();
        // 0xBE is the READ CD command. The start sector fills four bytes and the count three, high
        // byte first; sector 0x12345 goes out as 00 01 23 45.
        const uint8_t cdb[12] = {0xBE,
                                 0,
                                 uint8_t(uint32_t(lba) >> 24),
                                 uint8_t(uint32_t(lba) >> 16),
                                 uint8_t(uint32_t(lba) >> 8),
                                 uint8_t(lba),
                                 uint8_t(count >> 16),
                                 uint8_t(count >> 8),
                                 uint8_t(count),
                                 uint8_t(record.readCdFlags),
                                 0,
                                 0};
        if (runRequest(cdb, sizeof cdb, buffer, count * kZvCdSectorBytes) == kZvCdStatusDone)
            return count;
        // Many drives refuse sync and header bytes for audio sectors: from now on ask for the
        // user data alone.
        if (record.readCdFlags != kZvCdReadFlagsFullSector)
            return 0;
        record.readCdFlags = kZvCdReadFlagsUserData;
    }
}

// ---- The CD-ROM ioctl way

bool ZvCdDevice::mciOpen()
{
    // Opens nothing itself: it checks that the handle has a drive behind it and then hands out the
    // next id.
    if (deviceHandle_ < 0 || !driveForHandle(deviceHandle_))
        return false;
    mciDeviceId_ = gNextMciDeviceId.fetch_add(1);
    return true;
}

bool ZvCdDevice::mciReadToc()
{
    Platform::CdDriveHandle* drive = driveForHandle(deviceHandle_);
    uint8_t first = 0;
    uint8_t last = 0;
    if (!drive || !drive->discPresent() || !drive->readTocHeader(first, last) || first == 0 || last < first)
        return false;
    // Tracks 1 to 12 give 12. The loop below runs one step further, and that extra entry is the
    // lead-out that ends the last track.
    const uint32_t count = std::min<uint32_t>(last - first + 1, 99);
    for (uint32_t i = 0; i <= count; ++i) {
        const uint8_t track = i < count ? uint8_t(first + i) : Platform::kCdLeadOutTrack;
        Platform::CdTocEntry entry;
        // Leaves before setTrackTable, so the track count and end sector keep their former values
        // even though some starts have been overwritten.
        if (!drive->readTocEntry(track, entry))
            return false;
        trackStarts_[i] = msfToSectors(entry.minute, entry.second, entry.frame) - kLeadInSectors;
    }
    setTrackTable(count);
    return true;
}

// Does one drive read under the CD lock and returns the sectors read. 0 can mean that the lock was
// not had in time, that the sector lies outside the audio, or that the drive failed.
uint32_t ZvCdDevice::readRaw(void* buffer, int32_t lba, uint32_t count)
{
    CdLockScope lock(cdLock_.get());
    if (!lock)
        return 0;
    if (useCommandLayer_)
        return readCd(buffer, lba, count);
    count = clampedCount(lba, count);
    if (count == 0)
        return 0;
    Platform::CdDriveHandle* drive = driveForHandle(deviceHandle_);
    if (drive && drive->readAudio(lba, count, buffer))
        return count;
    // After a failed read the handle is replaced, closing first so that the shared record can go.
    // This read is not repeated; the next call uses the new handle.
    if (deviceHandle_ >= 0)
        closeDrive(std::exchange(deviceHandle_, -1));
    deviceHandle_ = openDriveAnyAccess(std::u16string(devicePath_->wideChars(), devicePath_->length()));
    return 0;
}

// ---- Blocks

uint32_t ZvCdDevice::readBlock(int32_t sector)
{
    // Fills the block buffer and returns how many sectors may be handed out, which can be fewer
    // than were read.
    uint32_t n = readRaw(blockBuffer_, sector, kZvCdBlockSectors);
    // nextSector_ is left as it was, so the next call tries the same sector again.
    if (n == 0) {
        std::memset(blockBuffer_, 0, kZvCdBlockBufferBytes);
        firstRead_ = false;
        return 0;
    }
    // In C++ the remainder keeps the sign of the dividend, so a sector is added and the remainder
    // taken again to land in 0 to 2351: 4 stays 4, and -4 becomes 2348.
    const uint32_t offsetShift =
        uint32_t(((readOffset_ % int32_t(kZvCdSectorBytes)) + int32_t(kZvCdSectorBytes)) % int32_t(kZvCdSectorBytes));
    // The block that reaches the disc's end hands out all it read: no block follows that would
    // read its last sectors again. Other blocks keep back the sectors the next block re-reads:
    // two for the jitter overlap, or one whose bytes complete the last sector shifted by the
    // read offset.
    const bool endOfDisc = int64_t(sector) + n >= endSector_;
    // Limiting this to n - 1 makes each successful read deliver at least one sector, so reading
    // always moves forward.
    const uint32_t keptBack =
        std::min<uint32_t>(endOfDisc ? 0 : jitterCorrection_ ? 2 : offsetShift ? 1 : 0, n - 1);
    // With jitter correction, 10 sectors read at sector 100 hand out 8 and move this to 108, so
    // the next block reads 108 and 109 again for comparison.
    nextSector_ += int32_t(n - keptBack);

    if (jitterCorrection_) {
        // After a seek the overlap comes from another place on the disc, so the first block is
        // taken as it is.
        if (!firstRead_)
            realignBlock(n, endOfDisc);
        // Saved after realigning but before the offset shift and the byte swap, because the next
        // block is compared as it comes from the drive. n must still include the sectors kept
        // back.
        saveOverlap(n);
    }
    n -= keptBack;

    if (offsetShift) {
        // With 10 sectors read, one kept back and a shift of 4, all 23520 bytes take part: the
        // ninth sector gets its last 4 bytes from the tenth.
        const uint32_t bytes = (n + keptBack) * kZvCdSectorBytes;
        std::memmove(blockBuffer_, blockBuffer_ + offsetShift, bytes - offsetShift);
        // Past the disc's end there is nothing to move in.
        std::memset(blockBuffer_ + bytes - offsetShift, 0, offsetShift);
    }
    if (n == 0)
        std::memset(blockBuffer_, 0, kZvCdBlockBufferBytes);
    firstRead_ = false;
    if (byteSwap_) {
        // Exchanges the two bytes of each 16-bit sample, and only in the sectors that are handed
        // out.
        for (uint32_t i = 0; i + 1 < n * kZvCdSectorBytes; i += 2)
            std::swap(blockBuffer_[i], blockBuffer_[i + 1]);
    }
    return n;
}

// The block should begin with the two sectors the previous block ended with (the second half
// of the overlap). When the drive landed elsewhere, find the block's first sector in the
// overlap and move the block so that it starts where it should.
void ZvCdDevice::realignBlock(uint32_t sectors, bool endOfDisc)
{
    uint8_t* block = blockBuffer_;
    const uint8_t* overlap = overlap_.data();
    // The usual case: a probe at the start of the first sector and another near its end both
    // match, so the block is already in place and the search is skipped.
    if (std::memcmp(block + kAlignCheckOffset, overlap + kHalfOverlap + kAlignCheckOffset, kAlignProbe) == 0 &&
        std::memcmp(block, overlap + kHalfOverlap, kAlignProbe) == 0)
        return;

    // The search moves in steps of 4 bytes, one 16-bit stereo sample. Each probe match that is not
    // confirmed by a whole sector doubles the probe, which keeps repetitive audio or silence from
    // causing endless full comparisons. At the sixth match the length would reach 8192, more than
    // the 4704-byte half, and the search gives up.
    uint32_t length = kAlignProbe;
    uint32_t offset = 0;
    bool found = false;
    while (offset < kZvCdOverlapBytes - length) {
        if (std::memcmp(overlap + offset, block, length) != 0) {
            offset += 4;
            continue;
        }
        length *= 2;
        if (length > kHalfOverlap)
            break;
        // The whole first sector must match, and must lie inside the overlap.
        if (offset + kZvCdSectorBytes <= kZvCdOverlapBytes &&
            std::memcmp(overlap + offset, block, kZvCdSectorBytes) == 0) {
            found = true;
            break;
        }
        offset += 4;
    }
    // Without a confirmed match the block stays as the drive delivered it.
    if (!found)
        return;

    const uint32_t blockBytes = sectors * kZvCdSectorBytes;
    // The right place is byte 4704 of the overlap. A match at 4600 means the drive landed 104
    // bytes early, so that many are dropped from the front. A match at 4712 means it landed 8
    // bytes late, so the block moves up by 8 and the gap is filled from the overlap.
    const int32_t shift = int32_t(kHalfOverlap) - int32_t(offset);
    if (shift > 0) {
        const uint32_t drop = std::min<uint32_t>(uint32_t(shift), blockBytes);
        std::memmove(block, block + drop, blockBytes - drop);
        // Only the final block hands these bytes out; the drive never gave them.
        if (endOfDisc)
            std::memset(block + blockBytes - drop, 0, drop);
    } else if (shift < 0) {
        const uint32_t lift = std::min<uint32_t>(uint32_t(-shift), blockBytes);
        std::memmove(block + lift, block, blockBytes - lift);
        std::memcpy(block, overlap + kHalfOverlap, lift);
    }
}

// The overlap always holds the last four sectors read. A block of fewer than four (at the
// disc's end) slides into it.
void ZvCdDevice::saveOverlap(uint32_t sectors)
{
    const uint32_t blockBytes = sectors * kZvCdSectorBytes;
    if (blockBytes >= kZvCdOverlapBytes) {
        std::memcpy(overlap_.data(), blockBuffer_ + blockBytes - kZvCdOverlapBytes, kZvCdOverlapBytes);
        return;
    }
    // A block of one sector moves the newest 7056 bytes to the front and puts its own 2352 behind
    // them.
    std::memmove(overlap_.data(), overlap_.data() + blockBytes, kZvCdOverlapBytes - blockBytes);
    std::memcpy(overlap_.data() + kZvCdOverlapBytes - blockBytes, blockBuffer_, blockBytes);
}

// ---- Reading

void ZvCdDevice::seekSector(int32_t sector)
{
    // Touches no drive and checks no range; a sector outside the audio shows up as an empty read
    // later. What was buffered is dropped, and firstRead_ keeps the next block from being compared
    // with the old overlap.
    nextSector_ = sector;
    bufferedSectors_ = 0;
    firstRead_ = true;
}

int32_t ZvCdDevice::currentSector() const
{
    if (nextSector_ < 0)
        return 0;
    // nextSector_ is where the next block starts, so the sectors not yet handed out are taken off:
    // 108 with 5 still buffered is sector 103.
    return nextSector_ - int32_t(bufferedSectors_);
}

// Copies from the buffered block and reads further blocks as needed. Fewer sectors than asked for
// means the end of the audio or a failed read, and a null destination delivers none.
void ZvCdDevice::readSectors(void* destination, uint32_t count, uint32_t* delivered)
{
    uint32_t copied = 0;
    uint8_t* out = static_cast<uint8_t*>(destination);
    while (count > 0 && out) {
        if (bufferedSectors_ == 0) {
            blockSectors_ = readBlock(nextSector_);
            bufferedSectors_ = blockSectors_;
            if (bufferedSectors_ == 0)
                break;
            continue;
        }
        const uint32_t m = std::min(count, bufferedSectors_);
        // The buffered sectors are the tail of the block: with 8 in the block and 5 left, copying
        // starts at sector 3.
        const uint32_t first = blockSectors_ - bufferedSectors_;
        std::memcpy(out, blockBuffer_ + first * kZvCdSectorBytes, m * kZvCdSectorBytes);
        out += m * kZvCdSectorBytes;
        bufferedSectors_ -= m;
        copied += m;
        count -= m;
    }
    if (delivered)
        *delivered = copied;
}

} // namespace Zelvora::CDRom
