/*
 * Finds CD drives by letter and carries out disc operations on them through Linux ioctls. Letters
 * come from two sources: drives registered by the program, kept in one table under a mutex, and
 * the system's sr nodes, listed afresh when needed and placed in the letters left free. The public
 * functions resolve a letter to a drive, and opening that drive gives a handle that owns its
 * descriptor. Registered drives go before system ones, so a program can put its own drive at any
 * letter from C to Z.
 */
#include "platform/PlatformCdDrive.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace Platform {

namespace {

// An open /dev/srN. The descriptor is closed with the handle.
class SystemCdHandle final : public CdDriveHandle
{
public:
    explicit SystemCdHandle(int fd) : fd_(fd) {}
    ~SystemCdHandle() override { ::close(fd_); }

    // A copy would close the same descriptor a second time.
    SystemCdHandle(const SystemCdHandle&) = delete;
    SystemCdHandle& operator=(const SystemCdHandle&) = delete;

    // Sends one SCSI command through SG_IO and waits for it, at most for the command's timeout. A
    // negative ioctl result means the request itself was not carried out; otherwise the status and
    // sense data in `io` tell how the drive answered.
    CdCommandResult execute(const CdScsiCommand& command) override
    {
        if (!command.cdb || command.cdbLength == 0 || command.cdbLength > 16)
            return CdCommandResult::failed;
        std::array<unsigned char, 32> sense{};
        sg_io_hdr_t io{};
        io.interface_id = 'S';
        io.cmd_len = command.cdbLength;
        io.cmdp = const_cast<unsigned char*>(command.cdb);
        io.dxferp = command.data;
        // Without a buffer the length is forced to 0, which below also turns the direction into
        // "none", whatever the caller asked for.
        io.dxfer_len = command.data ? command.dataLength : 0;
        switch (command.direction) {
        case CdTransferDirection::fromDrive: io.dxfer_direction = SG_DXFER_FROM_DEV; break;
        case CdTransferDirection::toDrive: io.dxfer_direction = SG_DXFER_TO_DEV; break;
        case CdTransferDirection::none: io.dxfer_direction = SG_DXFER_NONE; break;
        }
        if (io.dxfer_len == 0)
            io.dxfer_direction = SG_DXFER_NONE;
        io.sbp = sense.data();
        io.mx_sb_len = uint8_t(sense.size());
        io.timeout = command.timeoutMilliseconds;

        if (::ioctl(fd_, SG_IO, &io) < 0) {
            // These errors say that the descriptor no longer reaches a device, so repeating the
            // command on this handle is pointless.
            if (errno == EBADF || errno == ENODEV || errno == ENXIO)
                return CdCommandResult::invalidHandle;
            if (errno == ENOMEDIUM)
                return CdCommandResult::mediaChanged;
            return CdCommandResult::failed;
        }
        // Copied before the result is judged, so the caller gets the sense bytes of a failed
        // command too. The length is the smaller of the caller's room and what was written; bytes
        // beyond it keep their old content.
        if (command.sense && command.senseLength)
            std::memcpy(command.sense, sense.data(), std::min<std::size_t>(command.senseLength, io.sb_len_wr));
        if ((io.info & SG_INFO_OK_MASK) == SG_INFO_OK)
            return CdCommandResult::done;
        // Unit attention "medium may have changed": what the drive says after a disc swap.
        if (io.sb_len_wr >= 13 && (sense[0] & 0x7E) == 0x70 && (sense[2] & 0x0F) == 0x06 && sense[12] == 0x28)
            return CdCommandResult::mediaChanged;
        return CdCommandResult::failed;
    }

    bool scsiAddress(CdScsiAddress& address) override
    {
        int idLun[2] = {0, 0};
        if (::ioctl(fd_, SCSI_IOCTL_GET_IDLUN, idLun) < 0)
            return false;
        // The four numbers are packed one per byte, the target lowest: 0x02000001 gives target 1,
        // unit 0, path 0 and port 2.
        const uint32_t packed = uint32_t(idLun[0]);
        address.targetId = uint8_t(packed & 0xFF);
        address.lun = uint8_t((packed >> 8) & 0xFF);
        address.pathId = uint8_t((packed >> 16) & 0xFF);
        address.portNumber = uint8_t((packed >> 24) & 0xFF);
        return true;
    }

    // An empty tray, an open one, a drive not ready and a failed ioctl all count as no disc.
    bool discPresent() override { return ::ioctl(fd_, CDROM_DRIVE_STATUS, CDSL_CURRENT) == CDS_DISC_OK; }

    bool readTocHeader(uint8_t& firstTrack, uint8_t& lastTrack) override
    {
        cdrom_tochdr header{};
        if (::ioctl(fd_, CDROMREADTOCHDR, &header) < 0)
            return false;
        firstTrack = header.cdth_trk0;
        lastTrack = header.cdth_trk1;
        return true;
    }

    bool readTocEntry(uint8_t track, CdTocEntry& entry) override
    {
        cdrom_tocentry raw{};
        raw.cdte_track = track;
        // Asks for minute, second and frame, at 75 frames a second. These times include the
        // two-second lead-in while readAudio takes block addresses, so 00:02:00 corresponds to
        // block 0.
        raw.cdte_format = CDROM_MSF;
        if (::ioctl(fd_, CDROMREADTOCENTRY, &raw) < 0)
            return false;
        entry.control = raw.cdte_ctrl;
        entry.minute = raw.cdte_addr.msf.minute;
        entry.second = raw.cdte_addr.msf.second;
        entry.frame = raw.cdte_addr.msf.frame;
        return true;
    }

    // Reads raw audio sectors of 2352 bytes, so `destination` must have room for `sectors` times
    // that many.
    bool readAudio(int32_t lba, uint32_t sectors, void* destination) override
    {
        if (lba < 0 || !destination)
            return false;
        cdrom_read_audio request{};
        request.addr.lba = lba;
        request.addr_format = CDROM_LBA;
        request.nframes = int(sectors);
        request.buf = static_cast<__u8*>(destination);
        return ::ioctl(fd_, CDROMREADAUDIO, &request) >= 0;
    }

private:
    int fd_;
};

// A drive of the system: its device node.
class SystemCdDrive final : public CdDrive
{
public:
    explicit SystemCdDrive(std::string node) : node_(std::move(node)) {}

    std::unique_ptr<CdDriveHandle> open(bool readWrite) override
    {
        // Non-blocking, so that opening an empty tray does not wait for a disc.
        const int fd = ::open(node_.c_str(), (readWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
        // Success says nothing about a disc, as an empty drive opens too; discPresent answers
        // that.
        if (fd < 0)
            return nullptr;
        return std::make_unique<SystemCdHandle>(fd);
    }

    // Audio discs carry no volume label; this is the name the desktop shows for them.
    std::u16string volumeName() override { return u"Audio CD"; }

private:
    std::string node_;
};

// The registered drives, keyed by upper-case letter; the mutex guards the map, not the drives in
// it.
struct DriveTable
{
    std::mutex mutex;
    std::map<char, std::shared_ptr<CdDrive>> registered;
};

DriveTable& table()
{
    // Created on first use, so a drive can be registered even while other static objects are being
    // initialised.
    static DriveTable instance;
    return instance;
}

char upper(char letter)
{
    // The cast matters where char is signed: toupper is undefined for negative values other than
    // EOF.
    return char(std::toupper(static_cast<unsigned char>(letter)));
}

// The sr nodes of the system, by their number.
std::vector<std::string> systemNodes()
{
    std::vector<std::pair<unsigned long, std::string>> found;
    std::error_code error;
    // With the error code, a directory that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/block", error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 3 || name.compare(0, 2, "sr") != 0)
            continue;
        // Together with the length test this accepts "sr0" and "sr12" but not "sr" or "sr0a", and
        // it ensures stoul below gets digits only.
        if (!std::all_of(name.begin() + 2, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            continue;
        found.emplace_back(std::stoul(name.substr(2)), "/dev/" + name);
    }
    // Sorted by number, not by text, so sr2 comes before sr10 and gets the earlier letter.
    std::sort(found.begin(), found.end());
    std::vector<std::string> nodes;
    for (auto& item : found)
        nodes.push_back(std::move(item.second));
    return nodes;
}

// Every drive by letter: the registered ones where they were put, the system's from D: on in
// the letters left free.
std::map<char, std::shared_ptr<CdDrive>> allDrives()
{
    DriveTable& drives = table();
    std::map<char, std::shared_ptr<CdDrive>> result;
    {
        std::lock_guard guard(drives.mutex);
        // Copied so that the directory scan below runs without the lock.
        result = drives.registered;
    }
    char letter = kFirstCdDriveLetter;
    for (std::string& node : systemNodes()) {
        // Skips letters taken by registered drives: with E registered, sr0 becomes D and sr1
        // becomes F. Registering a drive at D would move sr0 on to the next free letter.
        while (letter <= 'Z' && result.count(letter))
            ++letter;
        if (letter > 'Z')
            break;
        result[letter++] = std::make_shared<SystemCdDrive>(std::move(node));
    }
    return result;
}

// Looks up a letter in either case; null when there is no drive. The returned reference keeps the
// drive alive even if it is unregistered meanwhile.
std::shared_ptr<CdDrive> driveAt(char letter)
{
    const char key = upper(letter);
    {
        DriveTable& drives = table();
        std::lock_guard guard(drives.mutex);
        // A registered drive is found without scanning the system. The lock must end with this
        // block, because allDrives takes the same non-recursive mutex.
        if (auto found = drives.registered.find(key); found != drives.registered.end())
            return found->second;
    }
    auto all = allDrives();
    auto found = all.find(key);
    return found == all.end() ? nullptr : found->second;
}

} // namespace

std::string cdDriveLetters()
{
    std::string letters;
    // The map is ordered by key, so the letters come out ascending, such as "DEF".
    for (const auto& entry : allDrives())
        letters.push_back(entry.first);
    return letters;
}

bool isCdDrive(char letter)
{
    return driveAt(letter) != nullptr;
}

std::unique_ptr<CdDriveHandle> openCdDrive(char letter, bool readWrite)
{
    std::shared_ptr<CdDrive> drive = driveAt(letter);
    // The drive reference may be the last one and ends here, so a handle has to work without its
    // drive. Null means either no such drive or a failed open.
    return drive ? drive->open(readWrite) : nullptr;
}

std::u16string cdDriveVolumeName(char letter)
{
    std::shared_ptr<CdDrive> drive = driveAt(letter);
    return drive ? drive->volumeName() : std::u16string();
}

void registerCdDrive(char letter, std::shared_ptr<CdDrive> drive)
{
    const char key = upper(letter);
    // Other letters are ignored without notice; the range is tested after conversion, so 'd'
    // counts as 'D'.
    if (key < 'C' || key > 'Z')
        return;
    DriveTable& drives = table();
    std::lock_guard guard(drives.mutex);
    // Replaces a drive already at this letter; a null drive removes it instead.
    if (drive)
        drives.registered[key] = std::move(drive);
    else
        drives.registered.erase(key);
}

void unregisterCdDrive(char letter)
{
    DriveTable& drives = table();
    std::lock_guard guard(drives.mutex);
    // Does nothing for a letter that is not registered. Afterwards a system drive may appear at
    // the freed letter.
    drives.registered.erase(upper(letter));
}

} // namespace Platform
