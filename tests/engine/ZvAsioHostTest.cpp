// The ASIO host layer: the driver list read from the computed "software\asio" key and the
// driver class table, listed names and their cutting, opening and loading by name with the
// fall-back to the previous driver, and the host operations with and without a loaded driver.
// Drivers are in-memory fakes registered in the class table by each test.
#include "audio/engine/ZvAsioHost.h"

#include "platform/PlatformAsioClassTable.h"
#include "platform/PlatformAsioFakeDriver.h"
#include "platform/PlatformJackDriver.h"
#include "platform/PlatformRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Zelvora::Soundcard;
using Platform::AsioFakeDevice;
using Platform::ClassId;

namespace {

// Only the last byte changes, so different numbers give different ids. The tests register 1 to 15
// and keep 99 and 200 for classes that must not be in the table.
ClassId classIdNumbered(uint8_t n)
{
    ClassId id{{0xA5, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, n}};
    return id;
}

// The driver list and the class table belong to the process, not to a test, so whatever a test
// registers has to be gone before the next one starts. The fixture notes both kinds of
// registration and undoes them.
class AsioHostTest : public testing::Test
{
protected:
    void SetUp() override { ZvAsioHost::destroyDriverList(); }
    void TearDown() override
    {
        // The list goes first because it may still hold a driver open; destroying it closes that
        // driver while its class is still in the table.
        ZvAsioHost::destroyDriverList();
        for (const ClassId& id : registered_)
            Platform::unregisterAsioClass(id);
        for (const std::u16string& name : bareListings_)
            Platform::unregisterAsioDriver(name);
    }

    // The device is shared with the class table, so a test can change its setup after this call,
    // even with the driver loaded, and count its live drivers. The name is narrowed one character
    // at a time, so it must be plain ASCII.
    std::shared_ptr<AsioFakeDevice> addFake(uint8_t n, const std::u16string& name)
    {
        auto device = std::make_shared<AsioFakeDevice>();
        device->setup.name = std::string(name.begin(), name.end());
        EXPECT_TRUE(Platform::registerAsioFakeDriver(classIdNumbered(n), name, device));
        registered_.push_back(classIdNumbered(n));
        return device;
    }

    // A listing in "software\asio" without a class behind it.
    void addBareListing(const std::u16string& name, const std::u16string& classText)
    {
        // A failed ASSERT returns here, before the name is noted, so TearDown removes only
        // listings that were made. It leaves this helper but not the calling test.
        ASSERT_TRUE(Platform::registerAsioDriver(name, classText));
        bareListings_.push_back(name);
    }

    // The id of the record listed under `name`, or -1.
    static int32_t idOf(const ZvAsioDriverList& list, const char* name)
    {
        // Names are compared as a 32-byte buffer holds them, so a longer name must be asked for in
        // its cut form, ending in three dots.
        for (int32_t id = 0; id < list.driverCount(); ++id) {
            char listed[32];
            if (list.driverName(id, listed, 32) == 0 && std::strcmp(listed, name) == 0)
                return id;
        }
        return -1;
    }

    std::vector<ClassId> registered_;
    std::vector<std::u16string> bareListings_;
};

} // namespace

TEST(AsioClassIdTest, TextRoundTripsAndBadTextsDoNotParse)
{
    const ClassId id{{0x52, 0x1E, 0x7C, 0x6B, 0x3A, 0x0D, 0x6B, 0x4F, 0x9E, 0x51, 0x5A, 0x1C, 0x2D, 0x7E, 0x8F, 0x90}};
    // The first three groups are stored low byte first and the last eight bytes in reading order:
    // 52 1E 7C 6B becomes 6B7C1E52 and 3A 0D becomes 0D3A. Lower-case digits parse to the same id.
    EXPECT_EQ(Platform::classIdText(id), u"{6B7C1E52-0D3A-4F6B-9E51-5A1C2D7E8F90}");
    auto parsed = Platform::parseClassId(u"{6b7c1e52-0d3a-4f6b-9e51-5a1c2d7e8f90}");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, id);
    for (const char16_t* bad : {u"", u"6B7C1E52-0D3A-4F6B-9E51-5A1C2D7E8F90", u"{6B7C1E52-0D3A-4F6B-9E51-5A1C2D7E8F9G}",
                                u"{6B7C1E520-D3A-4F6B-9E51-5A1C2D7E8F90}", u"{6B7C1E52-0D3A-4F6B-9E51-5A1C2D7E8F900}"}) {
        EXPECT_FALSE(Platform::parseClassId(bad).has_value()) << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
    }
}

TEST(AsioClassTableTest, CreatingAnUnknownClassOrWithoutAPlaceFails)
{
    // A made-up non-null value, never dereferenced: seeing null afterwards proves that the failed
    // call cleared it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(Platform::createAsioInstance(classIdNumbered(200), classIdNumbered(200), &object),
              Platform::kResultClassNotRegistered);
    EXPECT_EQ(object, nullptr);
    // The class is unknown here too, so the answer shows that the missing place is reported ahead
    // of the missing class.
    EXPECT_EQ(Platform::createAsioInstance(classIdNumbered(200), classIdNumbered(200), nullptr),
              Platform::kResultNullPointer);
}

TEST_F(AsioHostTest, TheRegistryListsRegisteredClassesWithTheirClassIdText)
{
    addFake(1, u"Fake Listed");
    Platform::RegistryKey key;
    ASSERT_EQ(Platform::RegistryKey::localMachine().openKey(u"software\\asio\\Fake Listed", key),
              Platform::RegistryStatus::success);
    std::vector<uint8_t> data;
    uint32_t type = 0;
    ASSERT_EQ(key.readValue(u"clsid", type, data), Platform::RegistryStatus::success);
    // The value comes as raw bytes, two to each UTF-16 unit. A class id's text is 38 units long,
    // 32 digits, 4 dashes and 2 braces, and cutting there drops a closing zero if one is stored.
    std::u16string text(reinterpret_cast<const char16_t*>(data.data()), data.size() / 2);
    EXPECT_EQ(text.substr(0, 38), Platform::classIdText(classIdNumbered(1)));

    // A class can be listed once; the built-in driver's id is taken.
    EXPECT_FALSE(Platform::registerAsioFakeDriver(classIdNumbered(1), u"Fake Again", std::make_shared<AsioFakeDevice>()));
    Platform::registerBuiltInAsioDrivers();
    EXPECT_TRUE(Platform::isAsioClassRegistered(Platform::kJackAsioDriverClassId));
}

TEST_F(AsioHostTest, ListHoldsRegisteredDriversInRegistryOrderAndSkipsUnusableKeys)
{
    addFake(2, u"Fake Alpha");
    addFake(3, u"Fake Beta");
    // There are two ways to be unusable: an id that parses but has no class registered, and text
    // that is no id at all. Both must be left out while the good drivers stay listed.
    addBareListing(u"Fake Unregistered", Platform::classIdText(classIdNumbered(99)));
    addBareListing(u"Fake Garbled", u"not a class id");

    ZvAsioDriverList list;
    const int32_t alpha = idOf(list, "Fake Alpha");
    const int32_t beta = idOf(list, "Fake Beta");
    ASSERT_GE(alpha, 0);
    ASSERT_GE(beta, 0);
    EXPECT_LT(alpha, beta);
    EXPECT_EQ(idOf(list, "Fake Unregistered"), -1);
    EXPECT_EQ(idOf(list, "Fake Garbled"), -1);
    EXPECT_GE(idOf(list, "JACK"), 0) << "the built-in driver is always listed";
    // Ids are positions: every id below the count names a record.
    char name[32];
    for (int32_t id = 0; id < list.driverCount(); ++id)
        EXPECT_EQ(list.driverName(id, name, 32), 0);
    EXPECT_EQ(list.driverName(list.driverCount(), name, 32), ZvAsioDriverList::kNoSuchDriver);
}

// A name that does not fit keeps the destination's size less 4 characters, then gets three dots
// and the closing zero. For 32 bytes that is 28 + 3 + 1, so 31 characters pass whole and 32 are
// cut to 28 plus the dots; for 8 bytes it is 4 + 3 + 1, giving "Fake...".
TEST_F(AsioHostTest, DriverNamesAreCutToTheDestination)
{
    const std::u16string forty = u"Fake Driver With A Forty Character Name!";
    ASSERT_EQ(forty.size(), 40u);
    addFake(4, forty);
    addFake(5, u"Fake Thirty One Characters Long");   // 31: fits with its zero
    addFake(6, u"Fake Thirty-Two Characters Long!");  // 32: no room for the zero
    ZvAsioDriverList list;

    struct Case
    {
        const char* listed;
        const char* cut;
    };
    const Case cases[] = {
        {"Fake Driver With A Forty Cha...", "Fake Driver With A Forty Cha..."},
        {"Fake Thirty One Characters Long", "Fake Thirty One Characters Long"},
        {"Fake Thirty-Two Characters L...", "Fake Thirty-Two Characters L..."},
    };
    for (const Case& c : cases) {
        const int32_t id = idOf(list, c.listed);
        ASSERT_GE(id, 0) << c.listed;
        char name[32];
        ASSERT_EQ(list.driverName(id, name, 32), 0);
        EXPECT_STREQ(name, c.cut);
        EXPECT_EQ(std::strlen(name), std::strlen(c.cut));
    }
    const int32_t fortyId = idOf(list, "Fake Driver With A Forty Cha...");
    char small[8];
    ASSERT_EQ(list.driverName(fortyId, small, 8), 0);
    EXPECT_STREQ(small, "Fake...");
    EXPECT_EQ(list.driverName(fortyId, nullptr, 32), ZvAsioDriverList::kNullOutput);

    // driverNames stops at the smaller count.
    char names[2][32];
    EXPECT_EQ(list.driverNames(names, 2), std::min(2, list.driverCount()));
    EXPECT_EQ(list.driverNames(names, 0), 0);
}

TEST_F(AsioHostTest, LongNamesLoadByTheirListedNameOnly)
{
    const std::u16string forty = u"Fake Driver With A Forty Character Name!";
    auto device = addFake(7, forty);
    // The host compares with the name as it is listed, already cut, so the driver's full name
    // finds nothing. A caller has to pass back the text it got from the list.
    EXPECT_FALSE(ZvAsioHost::loadDriver("Fake Driver With A Forty Character Name!"));
    EXPECT_EQ(ZvAsioHost::currentDriver(), nullptr);
    EXPECT_TRUE(ZvAsioHost::loadDriver("Fake Driver With A Forty Cha..."));
    EXPECT_NE(ZvAsioHost::currentDriver(), nullptr);
    EXPECT_EQ(device->liveDrivers(), 1);
    char current[32];
    ASSERT_TRUE(ZvAsioHost::driverList()->currentDriverName(current));
    EXPECT_STREQ(current, "Fake Driver With A Forty Cha...");
}

TEST_F(AsioHostTest, OpenDriverReportsEachRefusal)
{
    auto device = addFake(8, u"Fake Open");
    auto broken = addFake(9, u"Fake Broken");
    broken->setup.factoryMakesDriver = false;
    ZvAsioDriverList list;
    const int32_t id = idOf(list, "Fake Open");
    const int32_t brokenId = idOf(list, "Fake Broken");
    Platform::AsioDriver* driver = nullptr;

    EXPECT_EQ(list.openDriver(id, nullptr), ZvAsioDriverList::kNullOutput);
    EXPECT_EQ(list.openDriver(list.driverCount() + 5, &driver), ZvAsioDriverList::kNoSuchDriver);
    // The record exists but its factory makes no driver, which is answered with a platform result
    // and not with one of the list's own codes.
    EXPECT_EQ(list.openDriver(brokenId, &driver), Platform::kResultOutOfMemory);
    ASSERT_EQ(list.openDriver(id, &driver), 0);
    EXPECT_NE(driver, nullptr);
    EXPECT_EQ(device->liveDrivers(), 1);
    EXPECT_EQ(list.openDriver(id, &driver), ZvAsioDriverList::kDriverAlreadyOpen);
    EXPECT_EQ(list.closeDriver(id), 0);
    EXPECT_EQ(device->liveDrivers(), 0);
    // Closing an id that names no record counts as success, whereas opening one is refused.
    EXPECT_EQ(list.closeDriver(list.driverCount() + 5), 0);
}

TEST_F(AsioHostTest, LoadingAnotherDriverClosesTheCurrentOne)
{
    auto first = addFake(10, u"Fake First");
    auto second = addFake(11, u"Fake Second");
    ASSERT_TRUE(ZvAsioHost::loadDriver("Fake First"));
    ASSERT_TRUE(ZvAsioHost::loadDriver("Fake Second"));
    EXPECT_EQ(first->liveDrivers(), 0);
    EXPECT_EQ(second->liveDrivers(), 1);
    // No such name: false, and the current driver stays.
    EXPECT_FALSE(ZvAsioHost::loadDriver("Fake Nothing"));
    EXPECT_EQ(second->liveDrivers(), 1);
    EXPECT_NE(ZvAsioHost::currentDriver(), nullptr);
}

TEST_F(AsioHostTest, ADriverThatFailsToOpenBringsThePreviousOneBack)
{
    auto first = addFake(12, u"Fake Good");
    auto broken = addFake(13, u"Fake Unopenable");
    broken->setup.factoryMakesDriver = false;
    ASSERT_TRUE(ZvAsioHost::loadDriver("Fake Good"));
    // The name is listed, so unlike an unknown name the load gets as far as opening. False here
    // means that the requested driver is not loaded, not that none is: the previous one is current
    // again, and a caller must ask currentDriver to know.
    EXPECT_FALSE(ZvAsioHost::loadDriver("Fake Unopenable"));
    EXPECT_EQ(first->liveDrivers(), 1) << "the previous driver was opened again";
    EXPECT_NE(ZvAsioHost::currentDriver(), nullptr);
    char current[32];
    ASSERT_TRUE(ZvAsioHost::driverList()->currentDriverName(current));
    EXPECT_STREQ(current, "Fake Good");

    // With nothing loaded before, the failure leaves nothing current.
    ZvAsioHost::destroyDriverList();
    // The broken class is still registered, so a new list finds it and it fails to open as before,
    // this time with no driver to return to.
    EXPECT_FALSE(ZvAsioHost::loadDriver("Fake Unopenable"));
    EXPECT_EQ(ZvAsioHost::currentDriver(), nullptr);
    EXPECT_FALSE(ZvAsioHost::driverList()->currentDriverName(current));
    EXPECT_STREQ(current, "");
}

TEST_F(AsioHostTest, WithoutADriverEveryOperationAnswersNotPresentWithNeutralOutputs)
{
    // The refused load still leaves the host with a list, so the calls below meet a host that has
    // a list but no driver.
    ASSERT_FALSE(ZvAsioHost::loadDriver(""));
    ASSERT_NE(ZvAsioHost::driverList(), nullptr);
    ASSERT_EQ(ZvAsioHost::currentDriver(), nullptr);

    EXPECT_EQ(ZvAsioHost::start(), -1000);
    EXPECT_EQ(ZvAsioHost::stop(), -1000);
    EXPECT_EQ(ZvAsioHost::controlPanel(), -1000);
    EXPECT_EQ(ZvAsioHost::disposeBuffers(), -1000);
    EXPECT_EQ(ZvAsioHost::outputReady(), -1000);
    EXPECT_EQ(ZvAsioHost::setSampleRate(44100.0), -1000);
    EXPECT_EQ(ZvAsioHost::future(2, nullptr), -1000);
    double rate = 1.0;
    EXPECT_EQ(ZvAsioHost::sampleRate(&rate), -1000);
    int64_t position = 0, stamp = 0;
    EXPECT_EQ(ZvAsioHost::samplePosition(&position, &stamp), -1000);

    // The outputs start from values that differ from the expected answers, here and below, so a
    // call that only returned -1000 and left them alone would fail.
    int32_t inputs = 9, outputs = 9;
    EXPECT_EQ(ZvAsioHost::channelCounts(&inputs, &outputs), -1000);
    EXPECT_EQ(inputs, 0);
    EXPECT_EQ(outputs, 0);

    int32_t sizes[4] = {9, 9, 9, 9};
    EXPECT_EQ(ZvAsioHost::bufferSizes(&sizes[0], &sizes[1], &sizes[2], &sizes[3]), -1000);
    EXPECT_EQ(sizes[0] | sizes[1] | sizes[2] | sizes[3], 0);

    Platform::AsioChannelInfo info{};
    info.channelGroup = 5;
    info.sampleType = 19;
    EXPECT_EQ(ZvAsioHost::channelInfo(&info), -1000);
    EXPECT_EQ(info.channelGroup, -1);
    EXPECT_EQ(info.sampleType, 0);
    EXPECT_STREQ(info.name, "None");

    // The address of any live variable serves as a non-null pointer. Both halves of each buffer
    // pair must come back null, so the caller is not left with pointers from before the call.
    int marker = 0;
    Platform::AsioBufferInfo buffers[2] = {{0, 0, {&marker, &marker}}, {1, 0, {&marker, &marker}}};
    Platform::AsioCallbacks callbacks{};
    EXPECT_EQ(ZvAsioHost::createBuffers(buffers, 2, 256, &callbacks), -1000);
    for (const auto& buffer : buffers) {
        EXPECT_EQ(buffer.buffers[0], nullptr);
        EXPECT_EQ(buffer.buffers[1], nullptr);
    }

    Platform::AsioDriverInfo driverInfo{};
    driverInfo.driverVersion = 3;
    EXPECT_EQ(ZvAsioHost::initDriver(&driverInfo), -1000);
    EXPECT_EQ(driverInfo.driverVersion, 0);
    EXPECT_STREQ(driverInfo.name, "No ASIO Driver");
    // Unlike the operations above, leaving without a driver is no error, so a caller may do it
    // unconditionally.
    EXPECT_EQ(ZvAsioHost::exitDriver(), 0);
}

TEST_F(AsioHostTest, InitDriverFillsTheRecordOrDropsARefusingDriver)
{
    auto device = addFake(14, u"Fake Init");
    // addFake gave the driver the name it is listed under. Giving it another here shows that the
    // record takes the name the driver reports, while loadDriver goes by the listed one.
    device->setup.name = "Fake Init Name";
    device->setup.version = 42;
    ASSERT_TRUE(ZvAsioHost::loadDriver("Fake Init"));
    Platform::AsioDriverInfo info{};
    info.version = 2;
    info.systemReference = 0x1234;
    ASSERT_EQ(ZvAsioHost::initDriver(&info), 0);
    EXPECT_STREQ(info.name, "Fake Init Name");
    EXPECT_EQ(info.driverVersion, 42);
    EXPECT_STREQ(info.errorMessage, "No ASIO Driver Error");
    EXPECT_EQ(device->systemReference(), 0x1234);

    device->setup.initSucceeds = false;
    device->setup.initError = "Cable unplugged";
    Platform::AsioDriverInfo refused{};
    EXPECT_EQ(ZvAsioHost::initDriver(&refused), -1000);
    EXPECT_STREQ(refused.errorMessage, "Cable unplugged");
    EXPECT_STREQ(refused.name, "No ASIO Driver");
    EXPECT_EQ(ZvAsioHost::currentDriver(), nullptr);
    EXPECT_EQ(ZvAsioHost::start(), -1000);
    // The list still holds the driver open until it is closed or the list goes.
    EXPECT_EQ(device->liveDrivers(), 1);
    ZvAsioHost::destroyDriverList();
    EXPECT_EQ(device->liveDrivers(), 0);
}

TEST_F(AsioHostTest, OperationsForwardToTheLoadedDriver)
{
    auto device = addFake(15, u"Fake Forward");
    device->setup.inputTypes = {Platform::kAsioInt24Lsb};
    device->setup.outputTypes = {Platform::kAsioInt16Lsb, Platform::kAsioInt32Lsb, Platform::kAsioFloat32Lsb};
    device->setup.minimumFrames = 32;
    device->setup.maximumFrames = 2048;
    device->setup.preferredFrames = 128;
    device->setup.granularity = 2;
    device->setup.sampleRate = 96000.0;
    ASSERT_TRUE(ZvAsioHost::loadDriver("Fake Forward"));
    // Loading may call the driver too; clearing leaves only the forwarded calls for the comparison
    // at the end.
    device->clearCalls();

    int32_t inputs = 0, outputs = 0;
    EXPECT_EQ(ZvAsioHost::channelCounts(&inputs, &outputs), 0);
    EXPECT_EQ(inputs, 1);
    EXPECT_EQ(outputs, 3);
    int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    EXPECT_EQ(ZvAsioHost::bufferSizes(&minimum, &maximum, &preferred, &granularity), 0);
    EXPECT_EQ(minimum, 32);
    EXPECT_EQ(maximum, 2048);
    EXPECT_EQ(preferred, 128);
    EXPECT_EQ(granularity, 2);
    double rate = 0;
    EXPECT_EQ(ZvAsioHost::sampleRate(&rate), 0);
    EXPECT_EQ(rate, 96000.0);
    // The driver's own error comes through unchanged, not turned into the -1000 used when none is
    // loaded.
    EXPECT_EQ(ZvAsioHost::setSampleRate(44100.0), Platform::kAsioNoClock);
    Platform::AsioChannelInfo info{};
    info.channel = 0;
    info.isInput = 1;
    EXPECT_EQ(ZvAsioHost::channelInfo(&info), 0);
    EXPECT_EQ(info.sampleType, Platform::kAsioInt24Lsb);
    EXPECT_EQ(ZvAsioHost::start(), Platform::kAsioInvalidMode) << "the fake refuses to start without buffers";
    EXPECT_EQ(ZvAsioHost::controlPanel(), 0);
    // exitDriver closes the driver at once, while a refused initDriver only stops it being current
    // and leaves it open in the list.
    EXPECT_EQ(ZvAsioHost::exitDriver(), 0);
    EXPECT_EQ(device->liveDrivers(), 0);
    EXPECT_EQ(ZvAsioHost::currentDriver(), nullptr);

    // Refused calls are logged as well, setSampleRate and start among them, and exitDriver adds no
    // entry.
    const std::vector<std::string> expected = {"channels", "bufferSize", "sampleRate", "setSampleRate",
                                               "channelInfo", "start", "controlPanel"};
    EXPECT_EQ(device->calls(), expected);
}
