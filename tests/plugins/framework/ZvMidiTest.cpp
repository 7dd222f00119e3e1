// MIDI ports, packets and the parser: packet lists cut from bytes, the parser over tables of
// packets, the ports over the in-memory back end (listing, opening, reading, closing, writing)
// and the ALSA sequencer back end against a controller port the test makes itself.
#include "plugins/framework/ZvMidiPackets.h"
#include "plugins/framework/ZvMidiParser.h"
#include "plugins/framework/ZvMidiPortDescription.h"
#include "plugins/framework/ZvSourceMidiPort.h"
#include "plugins/framework/ZvTargetMidiPort.h"

#include "foundation/ZvData.h"
#include "platform/PlatformMidi.h"
#include "tests/support/TestStrings.h"

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace Zelvora;
using namespace Zelvora::MidiPort;

namespace {

using Bytes = std::vector<uint8_t>;

// Joins the bytes as two-digit upper-case hex with single spaces, so {0x90, 0x3C} becomes "90 3C".
// A count of 0 gives an empty string without reading the pointer.
std::string hex(const uint8_t* bytes, size_t count)
{
    std::string out;
    // Room for the longest piece: a space, two digits and the terminating zero.
    char digits[4];
    for (size_t at = 0; at < count; ++at) {
        std::snprintf(digits, sizeof digits, at ? " %02X" : "%02X", bytes[at]);
        out += digits;
    }
    return out;
}

// A list of packets, each {time stamp, bytes}.
struct Packets
{
    // Held as 64-bit words rather than bytes so that the list laid over it is aligned for 8-byte
    // fields.
    std::vector<uint64_t> storage;

    explicit Packets(const std::vector<std::pair<double, Bytes>>& packets)
    {
        // The size depends on the number of packets alone, not on their lengths. Adding 7 before
        // dividing rounds up to whole words, so 20 bytes would take 3 words, and the zero fill
        // leaves unused data bytes at 0.
        storage.assign((zvMidiPacketListSize(uint32_t(packets.size())) + 7) / 8, 0);
        auto* list = reinterpret_cast<ZvMidiPacketList*>(storage.data());
        list->count = uint32_t(packets.size());
        for (size_t index = 0; index < packets.size(); ++index) {
            list->packet[index].timeStamp = packets[index].first;
            list->packet[index].length = uint16_t(packets[index].second.size());
            // No length is checked here, so a table entry must fit within the data array of one
            // packet.
            std::copy(packets[index].second.begin(), packets[index].second.end(), list->packet[index].data);
        }
    }
    // Points into storage, so it is valid only while this object lives. In
    // parse(Packets(...).list()) the temporary lasts until the whole expression ends, which is
    // after parse has returned.
    const ZvMidiPacketList* list() const { return reinterpret_cast<const ZvMidiPacketList*>(storage.data()); }
};

// Writes down every message as text: "S t=.. 90 3C 7F" or "X t=.. m=00 20 29 02" (SysEx data
// of more than 8 bytes as its length).
class RecordingParser final : public ZvMidiParser
{
public:
    // The data comes without F0, the manufacturer byte and F7: F0 00 20 29 02 F7 is written as
    // m=00 followed by 20 29 02. The time stamp is cut to a whole number, so the tables use whole
    // times.
    void handleSysex(double timeStamp, uint8_t manufacturerId, const uint8_t* data, size_t count) override
    {
        // The ALSA test polls take() while input may still be arriving, so adding to the list and
        // emptying it share this lock.
        std::lock_guard lock(mutex);
        calls.push_back("X t=" + std::to_string(int(timeStamp)) + " m=" + hex(&manufacturerId, 1) + " "
                        + (count > 8 ? "len " + std::to_string(count) : hex(data, count)));
    }
    // Three bytes are written whatever the status, so a program change shows its unused second
    // data byte, as in "C5 07 00".
    void handleShortMessage(double timeStamp, uint8_t status, uint8_t data1, uint8_t data2) override
    {
        std::lock_guard lock(mutex);
        const uint8_t bytes[3] = {status, data1, data2};
        calls.push_back("S t=" + std::to_string(int(timeStamp)) + " " + hex(bytes, 3));
    }
    // Hands over the calls and leaves the list empty, so each check sees only what arrived since
    // the previous take().
    std::vector<std::string> take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }

    std::mutex mutex;
    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

// ---- Packets

TEST(ZvMidiPacketsTest, BytesAreCutIntoPacketsOf256)
{
    struct Case
    {
        size_t bytes;
        std::vector<uint16_t> lengths;
    };
    // No bytes still give one packet, of length 0. 300 is cut into 256 + 44. A single full packet
    // stands alone at 256, but 512 is expected to end with an empty third packet.
    const Case cases[] = {{0, {0}}, {3, {3}}, {256, {256}}, {300, {256, 44}}, {512, {256, 256, 0}}, {600, {256, 256, 88}}};
    for (const Case& entry : cases) {
        Bytes bytes(entry.bytes);
        for (size_t at = 0; at < bytes.size(); ++at)
            bytes[at] = uint8_t(at);
        // The input bytes count up and wrap after 255, so byte 256 is 0 again and byte 299 is 43.
        auto packets = ZvMidiPackets::packetsWithBytes(bytes.data(), bytes.size());
        ASSERT_TRUE(packets);
        const ZvMidiPacketList* list = packets->packetList();
        ASSERT_EQ(list->count, entry.lengths.size()) << entry.bytes;
        // Runs on across the packets instead of restarting in each, so every byte is compared with
        // its place in the whole input; the final value shows that no byte was lost or doubled.
        size_t at = 0;
        for (uint32_t index = 0; index < list->count; ++index) {
            EXPECT_EQ(list->packet[index].length, entry.lengths[index]) << entry.bytes;
            // Packets cut from one run of bytes carry the same time stamp.
            EXPECT_EQ(list->packet[index].timeStamp, list->packet[0].timeStamp);
            for (uint16_t place = 0; place < list->packet[index].length; ++place, ++at)
                EXPECT_EQ(list->packet[index].data[place], uint8_t(at));
        }
        EXPECT_EQ(at, entry.bytes);
    }

    // The list made without bytes has the same form as the one cut from 0 bytes: one packet of
    // length 0, not a count of 0.
    auto empty = ZvMidiPackets::packets();
    EXPECT_EQ(empty->count(), 1u);
    EXPECT_EQ(empty->packetList()->packet[0].length, 0);
    EXPECT_EQ(empty->classInfo()->className, std::string("ZvMidiPackets"));

    // Copying a list keeps the packet borders and each packet's own time, unlike cutting from
    // bytes, where one time serves all. A null list gives a null result.
    Packets raw({{1, {0x90, 0x3C}}, {2, {0xF8}}});
    auto copied = ZvMidiPackets::packetsWithPacketList(raw.list());
    ASSERT_EQ(copied->count(), 2u);
    EXPECT_EQ(copied->packetList()->packet[1].timeStamp, 2);
    EXPECT_EQ(copied->packetList()->packet[0].data[1], 0x3C);
    EXPECT_FALSE(ZvMidiPackets::packetsWithPacketList(nullptr));
}

// ---- Parser

TEST(ZvMidiParserTest, CutsPacketsIntoMessages)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<double, Bytes>> packets;
        Calls calls;
    };
    // Each message takes the time of the packet that completes it: B0 07 at 1 and 64 at 4 give
    // t=4. Clock bytes (F8) vanish without disturbing the message around them. F2 swallows its two
    // data bytes and F1 its one, and a half message goes on afterwards. A data byte with its top
    // bit set is masked, so BC becomes 3C. FF ends a SysEx just as F7 does, and what was collected
    // is still delivered.
    const Case cases[] = {
        {"note on", {{5, {0x90, 0x3C, 0x7F}}}, {"S t=5 90 3C 7F"}},
        {"program change as three bytes", {{1, {0xC5, 0x07, 0x00}}}, {"S t=1 C5 07 00"}},
        {"sysex", {{2, {0xF0, 0x00, 0x20, 0x29, 0x02, 0xF7}}}, {"X t=2 m=00 20 29 02"}},
        {"sysex over two packets with a clock inside", {{1, {0xF0, 0x00, 0x20}}, {2, {0x29, 0xF8, 0x02, 0xF7}}},
         {"X t=2 m=00 20 29 02"}},
        {"clock between status and data", {{3, {0x90, 0xF8, 0x3C, 0x7F}}}, {"S t=3 90 3C 7F"}},
        {"F0 ending a packet", {{1, {0x90, 0x3C, 0x7F, 0xF0}}, {2, {0x43, 0x01, 0xF7}}},
         {"S t=1 90 3C 7F", "X t=2 m=43 01"}},
        {"data bytes before any status", {{1, {0x3C, 0x7F, 0x40, 0x90, 0x3C, 0x7F}}}, {"S t=1 90 3C 7F"}},
        {"song position before a note", {{1, {0xF2, 0x10, 0x20, 0x90, 0x3C, 0x7F}}}, {"S t=1 90 3C 7F"}},
        {"system common inside a half message", {{1, {0x90, 0xF1, 0x05, 0x3C, 0x7F}}}, {"S t=1 90 3C 7F"}},
        {"tune request and stray end byte", {{1, {0xF6, 0xF7, 0xB0, 0x07, 0x64}}}, {"S t=1 B0 07 64"}},
        {"running status", {{1, {0x90, 0x3C, 0x7F, 0x3D, 0x00}}}, {"S t=1 90 3C 7F", "S t=1 90 3D 00"}},
        {"message over packets takes the last packet's time", {{1, {0xB0, 0x07}}, {4, {0x64}}}, {"S t=4 B0 07 64"}},
        {"a status byte inside a message is taken as data", {{1, {0x90, 0xBC, 0x7F}}}, {"S t=1 90 3C 7F"}},
        {"empty packet skipped", {{1, {}}, {2, {0x80, 0x3C, 0x00}}}, {"S t=2 80 3C 00"}},
        {"reset byte ends a sysex", {{1, {0xF0, 0x7E, 0x01, 0xFF, 0x90, 0x01, 0x02}}},
         {"X t=1 m=7E 01", "S t=1 90 01 02"}},
        {"empty sysex gives nothing", {{1, {0xF0, 0xF7, 0x90, 0x01, 0x02}}}, {"S t=1 90 01 02"}},
    };
    for (const Case& entry : cases) {
        // A new parser for each case, because an open SysEx would otherwise be carried into the
        // next one.
        RecordingParser parser;
        parser.parse(Packets(entry.packets).list());
        EXPECT_EQ(parser.take(), entry.calls) << entry.what;
        // Every SysEx in the table is closed by F7 or FF, so none may be left open.
        EXPECT_FALSE(parser.inSysex()) << entry.what;
    }
}

// An open SysEx is parser state that survives between parse() calls, and it takes the time of the
// call that ends it. A half short message is not kept: after 90 3C, the 7F that opens the next
// call counts as data without a status and is skipped, so only 80 3C 00 comes out.
TEST(ZvMidiParserTest, SysexContinuesInTheNextCallButShortMessagesDoNot)
{
    RecordingParser parser;
    parser.parse(Packets({{1, {0xF0, 0x00, 0x01}}}).list());
    EXPECT_TRUE(parser.inSysex());
    EXPECT_EQ(parser.take(), Calls{});
    parser.parse(Packets({{2, {0x02, 0xF7}}}).list());
    EXPECT_EQ(parser.take(), Calls{"X t=2 m=00 01 02"});

    parser.parse(Packets({{3, {0x90, 0x3C}}}).list());
    parser.parse(Packets({{4, {0x7F, 0x80, 0x3C, 0x00}}}).list());
    EXPECT_EQ(parser.take(), Calls{"S t=4 80 3C 00"});
    // A null list is accepted and gives no messages.
    parser.parse(nullptr);
    EXPECT_EQ(parser.take(), Calls{});
}

// While an overlong SysEx is being dropped the parser must still look for its end; otherwise the
// note behind it would be lost or read as SysEx data.
TEST(ZvMidiParserTest, OverlongSysexIsDroppedAndParsingResumesAfterItsEnd)
{
    // dataBytes counts only the bytes after the manufacturer byte 7D, which is also how the limit
    // is counted. The whole message is 3 bytes longer.
    auto sysex = [](size_t dataBytes) {
        Bytes bytes{0xF0, 0x7D};
        bytes.insert(bytes.end(), dataBytes, 0x11);
        bytes.push_back(0xF7);
        return bytes;
    };
    RecordingParser parser;
    // 70 * 1024 is 71680 data bytes, above the limit of 65536. With the note the stream has 71686
    // bytes, so the closing F7 and the note both fall into the last packet, which holds 6 bytes.
    Bytes stream = sysex(70 * 1024);
    stream.insert(stream.end(), {0x90, 0x3C, 0x7F});
    auto packets = ZvMidiPackets::packetsWithBytes(stream.data(), stream.size());
    parser.parse(packets->packetList());
    Calls calls = parser.take();
    ASSERT_EQ(calls.size(), 1u);
    // packetsWithBytes sets the time itself, so the text is compared from the space after "t=..".
    // Starting the search at 2 passes over the space that follows "S".
    EXPECT_EQ(calls[0].substr(calls[0].find(' ', 2)), " 90 3C 7F") << "the next message arrives whole";
    EXPECT_FALSE(parser.inSysex());

    // At the limit a SysEx still arrives, and the next one after a dropped one too.
    Bytes limit = sysex(kZvMaxSysexBytes);
    packets = ZvMidiPackets::packetsWithBytes(limit.data(), limit.size());
    parser.parse(packets->packetList());
    calls = parser.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find("m=7D len 65536"), std::string::npos) << calls[0];
    // A single byte over the limit drops the whole message; nothing is delivered in shortened
    // form.
    Bytes over = sysex(kZvMaxSysexBytes + 1);
    packets = ZvMidiPackets::packetsWithBytes(over.data(), over.size());
    parser.parse(packets->packetList());
    EXPECT_EQ(parser.take(), Calls{});
    parser.parse(Packets({{9, {0xF0, 0x00, 0x05, 0xF7}}}).list());
    EXPECT_EQ(parser.take(), Calls{"X t=9 m=00 05"});
}

// ---- Ports over the in-memory back end

class RecordingDelegate final : public ZvSourceMidiPortDelegate
{
public:
    void portDidOpen(ZvSourceMidiPort*) override { ++opened; }
    void portDidClose(ZvSourceMidiPort*) override { ++closed; }
    // Keeps each packet as text as well as feeding the parser, so a test can check both what the
    // port handed over and what it means once parsed. The parser's own lock is taken inside this
    // one; no code here takes them in the opposite order.
    void midiPortDidReceivePackets(const ZvMidiPacketList* packets, ZvSourceMidiPort*) override
    {
        std::lock_guard lock(mutex);
        for (uint32_t index = 0; index < packets->count; ++index) {
            const ZvMidiPacket& packet = packets->packet[index];
            received.push_back(hex(packet.data, packet.length));
            stamps.push_back(packet.timeStamp);
        }
        parser.parse(packets);
    }
    std::vector<std::string> takeReceived()
    {
        std::lock_guard lock(mutex);
        return std::exchange(received, {});
    }

    std::atomic<int> opened{0};
    std::atomic<int> closed{0};
    std::mutex mutex;
    std::vector<std::string> received;
    // Not emptied by takeReceived(), so it holds the stamps of every packet since the delegate was
    // made.
    std::vector<double> stamps;
    RecordingParser parser;
};

// Gives each test a new, empty in-memory back end and keeps a pointer to it, through which the
// test adds devices, delivers input and reads what was written. The back end is a global setting,
// so TearDown clears it to keep one test's devices out of the next.
class ZvMidiPortTest : public testing::Test
{
protected:
    void SetUp() override
    {
        backend = std::make_shared<Platform::FakeMidiBackend>();
        Platform::setMidiBackend(backend);
    }
    void TearDown() override { Platform::setMidiBackend(nullptr); }

    // Looks up a port by its two-digit number and returns its name, or "(none)" if the list has no
    // such number. It also checks that the id stored in the description equals the key it was
    // found under, since opening relies on that id.
    static std::u16string nameOf(const ZvDictionary* list, const char16_t* id)
    {
        const auto* description = static_cast<const ZvDictionary*>(list->objectForKey(str(id).get()));
        if (!description)
            return u"(none)";
        const auto* name = static_cast<const ZvString*>(description->objectForKey(str(kZvMidiDriverNameKey).get()));
        const auto* key = static_cast<const ZvString*>(description->objectForKey(str(kZvMidiDriverIdKey).get()));
        EXPECT_EQ(units(key), id);
        return units(name);
    }

    std::shared_ptr<Platform::FakeMidiBackend> backend;
};

TEST_F(ZvMidiPortTest, ListsPortsAsWindowsNamesThemWithoutTheFilteredOnes)
{
    backend->addSource("nanoKONTROL2");
    backend->addSource("Creative Sound Blaster MPU-401 MIDI");
    backend->addSource("nanoKONTROL2");
    backend->addSource("DN-HC4500");
    backend->addDestination("nanoKONTROL2");
    backend->addDestination("nanoKONTROL2");
    backend->addDestination("Microsoft GS Wavetable Synth");
    backend->addDestination("Live Port");
    backend->addDestination("my synth");
    backend->addDestination("DN-HC4500");

    // Four sources are added and three are listed. The second nanoKONTROL2 was added third but is
    // expected at 01, next to its namesake, and 02 stays a gap.
    ZvObjectPtr<ZvDictionary> sources = ZvSourceMidiPort::sources();
    EXPECT_EQ(sources->count(), 3u);
    EXPECT_EQ(nameOf(sources.get(), u"00"), u"nanoKONTROL2");
    EXPECT_EQ(nameOf(sources.get(), u"01"), u"MIDIIN2 (nanoKONTROL2)");
    EXPECT_EQ(nameOf(sources.get(), u"02"), u"(none)") << "the MPU-401 keeps its number but is left out";
    EXPECT_EQ(nameOf(sources.get(), u"03"), u"DN-HC4500");

    // Here the ports left out leave no gap: of six destinations three are dropped, and DN-HC4500,
    // added last, gets 02.
    ZvObjectPtr<ZvDictionary> destinations = ZvTargetMidiPort::destinations();
    EXPECT_EQ(destinations->count(), 3u);
    EXPECT_EQ(nameOf(destinations.get(), u"00"), u"nanoKONTROL2");
    EXPECT_EQ(nameOf(destinations.get(), u"01"), u"MIDIOUT2 (nanoKONTROL2)");
    EXPECT_EQ(nameOf(destinations.get(), u"02"), u"DN-HC4500");
}

TEST_F(ZvMidiPortTest, AnInputDeliversShortMessagesAndSysexUntilClosed)
{
    backend->addSource("DN-HC4500");
    ZvObjectPtr<ZvDictionary> sources = ZvSourceMidiPort::sources();
    auto* description = static_cast<ZvDictionary*>(sources->objectForKey(str(u"00").get()));
    ASSERT_TRUE(description);

    // Declared before the port so that it outlives it: the port calls portDidClose on it when
    // released.
    RecordingDelegate delegate;
    auto port = ZvSourceMidiPort::portWithSource(description, &delegate);
    ASSERT_TRUE(port);
    // Opening reports to the delegate before portWithSource returns, so there is nothing to wait
    // for.
    EXPECT_EQ(delegate.opened, 1);
    EXPECT_EQ(port->portDescription().get(), description);

    // A short message is packed with the status in the lowest byte: 0x7F3C90 is 90 3C 7F, and
    // 0x0007C5 is C5 07 00.
    EXPECT_TRUE(backend->deliverShort(0, 0x7F3C90, 12));
    EXPECT_TRUE(backend->deliverShort(0, 0x0007C5, 13));
    // The back end accepts this and the next message, but neither reaches the delegate: BC and 80
    // are not valid data bytes. The port drops such a message whole, where the parser would mask
    // the bit, so time 14 is missing from the stamps.
    EXPECT_TRUE(backend->deliverShort(0, 0x7FBC90, 14)) << "a data byte with its top bit set";
    EXPECT_TRUE(backend->deliverShort(0, 0x803C90, 14));
    EXPECT_EQ(delegate.takeReceived(), (std::vector<std::string>{"90 3C 7F", "C5 07 00"}));
    EXPECT_EQ(delegate.stamps, (std::vector<double>{12, 13}));
    EXPECT_EQ(delegate.parser.take(), (Calls{"S t=12 90 3C 7F", "S t=13 C5 07 00"}));

    // A raw stream as the sequencer hands it over: real-time bytes and system common messages
    // gone, a long SysEx in pieces of 1024 bytes, which the parser puts back together.
    Bytes stream{0x90, 0xF8, 0x3C, 0x7F, 0xF2, 0x01, 0x02, 0x3D, 0x40, 0xF0, 0x47};
    // The 3D 40 just before the SysEx gives no message, because F2 ended the running status of 90.
    // That leaves three messages: the note, the SysEx and the controller.
    stream.insert(stream.end(), 2000, 0x05);
    stream.insert(stream.end(), {0xF7, 0xB0, 0x07, 0x64});
    EXPECT_TRUE(backend->deliverBytes(0, stream, 20));
    std::vector<std::string> received = delegate.takeReceived();
    // With F0, 47 and F7 the SysEx has 2003 bytes, too many for one piece of 1024. Only a lower
    // bound is checked, as the parsed calls below show whether the pieces fit together.
    ASSERT_GE(received.size(), 3u);
    EXPECT_EQ(received[0], "90 3C 7F");
    Calls calls = delegate.parser.take();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "S t=20 90 3C 7F");
    EXPECT_EQ(calls[1].substr(calls[1].find(" m=")), " m=47 len 2000");
    EXPECT_EQ(calls[2], "S t=20 B0 07 64");

    // Releasing the only reference closes the port, which tells the delegate once and closes the
    // input in the back end. Later deliveries return false.
    port.reset();
    EXPECT_EQ(delegate.closed, 1);
    EXPECT_FALSE(backend->isInputOpen(0));
    EXPECT_FALSE(backend->deliverShort(0, 0x7F3C90, 30));
    EXPECT_TRUE(delegate.takeReceived().empty());
}

// A failed opening returns null and leaves the delegate alone, so a delegate never gets a close
// without an open.
TEST_F(ZvMidiPortTest, OpeningFailsWithoutADeviceAndTellsNoOne)
{
    backend->addSource("DN-HC4500");
    backend->addDestination("DN-HC4500");
    RecordingDelegate delegate;
    auto noId = ZvMutableDictionary::dictionaryWithCapacity(1);
    noId->setObjectForKey(str(u"DN-HC4500").get(), str(kZvMidiDriverNameKey).get());
    auto missing = ZvMutableDictionary::dictionaryWithCapacity(1);
    missing->setObjectForKey(str(u"07").get(), str(kZvMidiDriverIdKey).get());
    // Three ways to fail: no description, a description without an id, and an id that no device
    // has. The casts give the list elements one common type.
    for (const ZvDictionary* description : {static_cast<const ZvDictionary*>(nullptr),
                                            static_cast<const ZvDictionary*>(noId.get()),
                                            static_cast<const ZvDictionary*>(missing.get())}) {
        EXPECT_FALSE(ZvSourceMidiPort::portWithSource(description, &delegate));
        EXPECT_FALSE(ZvTargetMidiPort::portWithDestination(description));
    }
    EXPECT_EQ(delegate.opened, 0);
    EXPECT_EQ(delegate.closed, 0);

    // An input already open elsewhere cannot be opened twice on the fake.
    auto source = ZvSourceMidiPort::sources();
    auto first = ZvSourceMidiPort::portWithSource(static_cast<ZvDictionary*>(source->objectForKey(str(u"00").get())),
                                                  &delegate);
    // This port must stay alive for the next check, since holding it is what makes the second
    // opening fail.
    ASSERT_TRUE(first);
    EXPECT_FALSE(ZvSourceMidiPort::portWithSource(static_cast<ZvDictionary*>(source->objectForKey(str(u"00").get())),
                                                  &delegate));
}

TEST_F(ZvMidiPortTest, AnOutputSendsShortAndLongMessagesOneLongAtATime)
{
    backend->addDestination("DN-HC4500");
    auto destinations = ZvTargetMidiPort::destinations();
    auto port = ZvTargetMidiPort::portWithDestination(
        static_cast<ZvDictionary*>(destinations->objectForKey(str(u"00").get())));
    ASSERT_TRUE(port);

    port->sendShortMessage(0x90, 0x3C, 0x7F);
    // Each value is cut to its low byte, so 0x1C5 is sent as C5 and 0x107 as 07. A program change
    // has one data byte, so 0x55 is not sent and two bytes go out.
    port->sendShortMessage(0x1C5, 0x107, 0x55);
    const uint8_t sysex[] = {0xF0, 0x00, 0x02, 0x0B, 0xF7};
    auto data = ZvData::dataWithBytes(sysex, sizeof sysex);
    EXPECT_TRUE(port->sendLongMessage(data.get()));
    EXPECT_FALSE(port->sendLongMessage(nullptr));

    // While the back end still sends one long message, the next is refused.
    backend->holdLongSends(true);
    EXPECT_TRUE(port->sendLongMessage(data.get()));
    EXPECT_FALSE(port->sendLongMessage(data.get()));
    // Finishing the held message frees the port for the next one. Holding is switched off
    // afterwards, so the last send completes by itself.
    backend->finishLongSends();
    backend->holdLongSends(false);
    EXPECT_TRUE(port->sendLongMessage(data.get()));

    // Three copies of the SysEx, from the three sends that returned true. The refused and the null
    // send leave no trace.
    const std::vector<Bytes> expected{{0x90, 0x3C, 0x7F}, {0xC5, 0x07}, Bytes(sysex, sysex + 5), Bytes(sysex, sysex + 5),
                                      Bytes(sysex, sysex + 5)};
    EXPECT_EQ(backend->written(0), expected);
}

// The first port of a client keeps the plain name and later ones count from 2, with the given
// prefix in front. The result has one name per endpoint in the same order, so index 2 is the
// second DJ Control port.
TEST(MidiPortNamesTest, FurtherPortsOfAClientAreNumbered)
{
    const std::vector<Platform::MidiEndpoint> endpoints{
        {"Midi Through", 14, 0}, {"DJ Control", 20, 0}, {"DJ Control", 20, 1}, {"DJ Control", 20, 2}, {"Pad", 24, 0}};
    EXPECT_EQ(Platform::midiPortNames(endpoints, "MIDIIN"),
              (std::vector<std::string>{"Midi Through", "DJ Control", "MIDIIN2 (DJ Control)", "MIDIIN3 (DJ Control)", "Pad"}));
    EXPECT_EQ(Platform::midiPortNames(endpoints, "MIDIOUT")[2], "MIDIOUT2 (DJ Control)");
}

// ---- The ALSA sequencer back end

// A controller the test plays: a sequencer client with two duplex ports.
struct TestController
{
    // Owned by this object and closed in the destructor. It stays null until open() succeeds, so a
    // controller that never opened is destroyed without a close.
    snd_seq_t* seq = nullptr;
    int client = -1;
    int ports[2] = {-1, -1};

    bool open(const char* name)
    {
        if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0)
            return false;
        snd_seq_set_client_name(seq, name);
        client = snd_seq_client_id(seq);
        // The READ pair lets others subscribe to what the port sends, and the WRITE pair lets them
        // connect to it and send. The test needs both, as it plays the device for an input and for
        // an output.
        const unsigned caps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE
                              | SND_SEQ_PORT_CAP_SUBS_WRITE;
        // A failed creation stores a negative number, which the check on return catches for either
        // port.
        for (int& port : ports)
            port = snd_seq_create_simple_port(seq, "port", caps, SND_SEQ_PORT_TYPE_MIDI_GENERIC);
        return ports[0] >= 0 && ports[1] >= 0;
    }
    ~TestController()
    {
        if (seq)
            snd_seq_close(seq);
    }
    // Sends from the first port to whoever is subscribed to it, so the input under test must be
    // open before this is called. The event uses no queue and skips the output buffer, so it
    // leaves at once and needs no drain.
    void sendToSubscribers(snd_seq_event_t& event)
    {
        snd_seq_ev_set_source(&event, ports[0]);
        snd_seq_ev_set_subs(&event);
        snd_seq_ev_set_direct(&event);
        snd_seq_event_output_direct(seq, &event);
    }
    // The next event received, waiting at most 20 s.
    bool receive(snd_seq_event_t& out)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Without this the read would block while nothing arrives and the deadline would never be
        // looked at. The handle stays non-blocking afterwards.
        snd_seq_nonblock(seq, 1);
        while (std::chrono::steady_clock::now() < deadline) {
            snd_seq_event_t* event = nullptr;
            if (snd_seq_event_input(seq, &event) >= 0 && event) {
                // Connecting to the port makes the sequencer announce the subscription there,
                // ahead of the data the test waits for.
                if (event->type == SND_SEQ_EVENT_PORT_SUBSCRIBED || event->type == SND_SEQ_EVENT_PORT_UNSUBSCRIBED)
                    continue;
                // Copies the event structure only. The bytes of a SysEx stay in the library's
                // input buffer, so they must be read before the next receive().
                out = *event;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

// Runs the command through the shell and returns its standard output, or an empty string if it
// could not be started. Lines longer than the buffer come in pieces and are joined again.
std::string commandOutput(const std::string& command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe.get()))
        out += buffer;
    return out;
}

TEST(ZvMidiAlsaTest, ListsOpensReadsAndWritesASequencerPort)
{
    if (access("/dev/snd/seq", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no ALSA sequencer device (/dev/snd/seq)";
    // The process id keeps the name unique, so runs at the same time do not find each other's
    // controller.
    const std::string controllerName = "Torvex Test Controller " + std::to_string(getpid());
    TestController controller;
    ASSERT_TRUE(controller.open(controllerName.c_str()));
    Platform::setMidiBackend(Platform::makeAlsaMidiBackend());

    // Both ports listed, under the names Windows gives; aconnect sees the client so named.
    EXPECT_NE(commandOutput("aconnect -l").find("'" + controllerName + "'"), std::string::npos);
    const std::vector<std::string> names = Platform::midiBackend()->sources();
    auto first = std::find(names.begin(), names.end(), controllerName);
    // These stop the test at once, since the iterators are dereferenced below.
    ASSERT_NE(first, names.end());
    ASSERT_NE(first + 1, names.end());
    EXPECT_EQ(*(first + 1), "MIDIIN2 (" + controllerName + ")");
    for (const std::string& name : names)
        EXPECT_EQ(name.find("Torvex MIDI"), std::string::npos) << "our own ports are not listed";
    // A source's place in the back end's list is its number, and its two-digit form is the key in
    // sources(): place 3 is found under "03".
    const int32_t number = int32_t(first - names.begin());

    auto sources = ZvSourceMidiPort::sources();
    auto id = ZvString::stringWithFormat(u"%02d", number);
    auto* description = static_cast<ZvDictionary*>(sources->objectForKey(id.get()));
    ASSERT_TRUE(description);
    RecordingDelegate delegate;
    auto input = ZvSourceMidiPort::portWithSource(description, &delegate);
    ASSERT_TRUE(input);

    snd_seq_event_t note;
    snd_seq_ev_clear(&note);
    snd_seq_ev_set_noteon(&note, 0, 0x3C, 0x7F);
    controller.sendToSubscribers(note);
    uint8_t sysexBytes[] = {0xF0, 0x00, 0x20, 0x29, 0x02, 0xF7};
    snd_seq_event_t sysex;
    snd_seq_ev_clear(&sysex);
    // The event stores only a pointer to sysexBytes, so the array must live until the event has
    // been sent.
    snd_seq_ev_set_sysex(&sysex, sizeof sysexBytes, sysexBytes);
    controller.sendToSubscribers(sysex);

    // The events travel through the sequencer and may arrive late or one at a time, so calls are
    // gathered until both are there or 20 s have passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    Calls calls;
    while (calls.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        for (std::string& call : delegate.parser.take())
            calls.push_back(call);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(calls.size(), 2u);
    // The time stamps come from the running system, so only the parts after them are compared.
    EXPECT_EQ(calls[0].substr(calls[0].find(' ', 2)), " 90 3C 7F");
    EXPECT_EQ(calls[1].substr(calls[1].find(" m=")), " m=00 20 29 02");
    input.reset();
    EXPECT_EQ(delegate.closed, 1);

    // Writing: the controller's first port receives what the output sends.
    const std::vector<std::string> outputs = Platform::midiBackend()->destinations();
    auto target = std::find(outputs.begin(), outputs.end(), controllerName);
    ASSERT_NE(target, outputs.end());
    auto destinations = ZvTargetMidiPort::destinations();
    auto outputId = ZvString::stringWithFormat(u"%02d", int32_t(target - outputs.begin()));
    auto output = ZvTargetMidiPort::portWithDestination(
        static_cast<ZvDictionary*>(destinations->objectForKey(outputId.get())));
    ASSERT_TRUE(output);
    // B1 is a controller change on channel 1, counted from 0. The sequencer passes it on as a
    // decoded event, so channel, controller 7 and value 0x64 are checked as separate fields.
    output->sendShortMessage(0xB1, 0x07, 0x64);
    snd_seq_event_t received;
    ASSERT_TRUE(controller.receive(received));
    EXPECT_EQ(received.type, SND_SEQ_EVENT_CONTROLLER);
    EXPECT_EQ(received.data.control.channel, 1);
    EXPECT_EQ(received.data.control.param, 7u);
    EXPECT_EQ(received.data.control.value, 0x64);
    auto data = ZvData::dataWithBytes(sysexBytes, sizeof sysexBytes);
    EXPECT_TRUE(output->sendLongMessage(data.get()));
    ASSERT_TRUE(controller.receive(received));
    // Stops the test for any other type, because the pointer and length read below are only
    // meaningful for an event with external data.
    ASSERT_EQ(received.type, SND_SEQ_EVENT_SYSEX);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(received.data.ext.ptr),
                    static_cast<uint8_t*>(received.data.ext.ptr) + received.data.ext.len),
              Bytes(sysexBytes, sysexBytes + sizeof sysexBytes));
    Platform::setMidiBackend(nullptr);
}

} // namespace
