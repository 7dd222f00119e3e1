// ZvAsioDriverList: the ASIO drivers listed in the registry (HKEY_LOCAL_MACHINE
// "software\asio"), each with its class id, its name and, while it is open, its driver object.
// One list exists per process, made and destroyed by ZvAsioHost, which also keeps the current
// driver; it is used only on the thread that drives the ASIO back end, so it has no lock.
#pragma once

#include "platform/PlatformAsioDriver.h"

#include <cstdint>
#include <memory>

namespace Zelvora::Soundcard {

class ZvAsioDriverList
{
public:
    // Results of the list's operations besides 0 (success).
    static constexpr int32_t kNullOutput = -5001;        // a required output pointer is null
    static constexpr int32_t kDriverAlreadyOpen = -5002;
    static constexpr int32_t kNoSuchDriver = -5003;

    // Reads the registry (initFromRegistry): one record per listed driver whose class is
    // registered, in the registry's order.
    ZvAsioDriverList();
    // Releases every open driver.
    ~ZvAsioDriverList();
    ZvAsioDriverList(const ZvAsioDriverList&) = delete;
    ZvAsioDriverList& operator=(const ZvAsioDriverList&) = delete;

    int32_t driverCount() const noexcept { return driverCount_; }
    // The id of the current driver, -1 when none.
    int32_t currentIndex() const noexcept { return currentIndex_; }

    // Makes the driver object of record `driverId` and keeps it in the record; it is also
    // written to `driver` (the record owns the one reference). 0, kNullOutput, kNoSuchDriver,
    // kDriverAlreadyOpen, or the creation's own result when the object cannot be made.
    int32_t openDriver(int32_t driverId, Platform::AsioDriver** driver);
    // Releases the record's driver; 0, also when there is no such record.
    int32_t closeDriver(int32_t driverId);
    // The record's name into `destination` of `size` bytes: a shorter name with its zero, a
    // longer one cut to size - 4 characters followed by "..." and a zero. 0, kNullOutput or
    // kNoSuchDriver.
    int32_t driverName(int32_t driverId, char* destination, int32_t size) const;
    // Opens the driver whose listed name (as driverName with size 32 gives it) is `name`, after
    // closing the current one, and makes it current; its object goes to `currentDriver`. When it
    // does not open, `currentDriver` becomes null and the previous driver is opened again once.
    // True when the named driver is open and current. No such name: false, nothing changes.
    bool loadDriver(const char* name, Platform::AsioDriver** currentDriver);
    // Closes the current driver, if any; no driver is current afterwards.
    void closeCurrentDriver();
    // The current driver's listed name and true; an empty text and false without one.
    bool currentDriverName(char destination[32]) const;
    // The names of the first records into `names`; answers how many were written.
    int32_t driverNames(char (*names)[32], int32_t count) const;

private:
    struct Record
    {
        int32_t driverId = 0;
        Platform::ClassId classId;
        char name[128] = {};
        Platform::AsioDriver* driver = nullptr;   // one reference while open
        std::unique_ptr<Record> next;
    };

    void initFromRegistry();
    Record* recordWithId(int32_t driverId) const noexcept;

    std::unique_ptr<Record> records_;
    int32_t driverCount_ = 0;
    int32_t currentIndex_ = -1;
};

} // namespace Zelvora::Soundcard
