/*
 * Exercises a registry-like store of keys and typed values through its public calls: values
 * round-trip, names ignore case, deleted keys stay deleted for open handles, and data survives
 * reopening, concurrent writers and a killed process. The fixture clears and remakes one key per
 * test below the current user's root, so data left by an earlier run cannot change a result. Tests
 * that fork or move the config folder also close the store, and the handles they opened earlier go
 * on working afterwards. The machine tests at the end use no fixture, because that root refuses
 * writes and its content follows registered drivers, an environment variable and serial devices.
 */
#include "platform/PlatformRegistry.h"

#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Platform::RegistryKey;
using Platform::RegistryStatus;

namespace Platform {
// gtest finds this by argument-dependent lookup, so it has to live in the namespace of the enum. A
// failed comparison then shows the number, in the form RegistryStatus(5).
void PrintTo(RegistryStatus status, std::ostream* out)
{
    *out << "RegistryStatus(" << static_cast<int32_t>(status) << ")";
}
} // namespace Platform

namespace {

namespace fs = std::filesystem;

// Gives the form in which a string is stored: two bytes for each UTF-16 unit in the host's byte
// order, then two zero bytes if terminated. "Hello" gives 5 * 2 + 2 = 12 bytes, and an empty
// string still gives 2.
std::vector<uint8_t> bytesOf(std::u16string_view text, bool terminate = true)
{
    // The buffer starts out as zeros, so the terminator is already in place and the copy covers
    // the text alone. A string view need not have a zero behind it, so the terminator cannot be
    // copied along.
    std::vector<uint8_t> bytes((text.size() + (terminate ? 1 : 0)) * 2, 0);
    std::memcpy(bytes.data(), text.data(), text.size() * 2);
    return bytes;
}

// Spells out the low bytes of a number, lowest first, without relying on the host's order. The
// value 7 with size 8 gives 07 and seven zeros. The size may be at most 8, since shifting a 64-bit
// value by 64 or more is undefined.
std::vector<uint8_t> littleEndian(uint64_t value, size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
}

// Widens char by char, which is right for ASCII alone: where char is signed, a byte of 0x80 would
// turn into the unit 0xFF80.
std::u16string ascii(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// Each test works below a key of its own, so that tests do not see each other's keys.
class PlatformRegistry : public testing::Test
{
protected:
    void SetUp() override
    {
        // The name of the running test completes the path, which keeps the keys of this fixture's
        // tests apart.
        root = ascii("Software\\Zelvora\\Test\\") + ascii(testing::UnitTest::GetInstance()->current_test_info()->name());
        // The store is a file that outlives the process, so values of an earlier run may still be
        // there and would spoil counts and enumerations. On a first run there is nothing to
        // delete, which is why fileNotFound is accepted as well.
        RegistryStatus cleared = RegistryKey::currentUser().deleteTree(root);
        ASSERT_TRUE(cleared == RegistryStatus::success || cleared == RegistryStatus::fileNotFound);
        ASSERT_EQ(RegistryKey::currentUser().createKey(root, key), RegistryStatus::success);
    }

    // Kept so that another thread or a forked process can open the same key with a handle of its
    // own.
    std::u16string root;
    // Opened by SetUp. Several tests close the store and use this handle again without reopening
    // it.
    RegistryKey key;
};

// Asks for index 0, 1, 2 and so on until the answer is not success. Any other status ends the
// count just as noMoreItems does, so an error shows up as too small a number.
size_t valueCount(const RegistryKey& key)
{
    std::u16string name;
    uint32_t index = 0;
    while (key.enumerateValue(index, name) == RegistryStatus::success)
        ++index;
    return index;
}

} // namespace

// All cases are written before the first one is read, so a value that damaged one of its
// neighbours would be noticed too.
TEST_F(PlatformRegistry, EveryValueTypeRoundTrips)
{
    // The step of 7 is odd, so the pattern (3, 10, 17 and so on) runs through all 256 byte values
    // before it repeats. Lost or displaced bytes therefore show, unless the displacement is a
    // multiple of 256.
    std::vector<uint8_t> large(300000);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<uint8_t>(i * 7 + 3);
    // The cases cover empty data, zero bytes inside data, a bare type number, the unnamed value
    // and names beyond ASCII. In the multi-string case the explicit length 8 keeps the zeros
    // inside the literal: "one", zero, "two", zero. bytesOf adds the closing zero, which makes 9
    // units or 18 bytes.
    const struct
    {
        std::u16string name;
        uint32_t type;
        std::vector<uint8_t> data;
    } cases[] = {
        {u"None", Platform::REG_NONE, {}},
        {u"NoneWithBytes", Platform::REG_NONE, {1, 2, 3}},
        {u"Text", Platform::REG_SZ, bytesOf(u"Hello")},
        {u"EmptyText", Platform::REG_SZ, bytesOf(u"")},
        {u"Expandable", Platform::REG_EXPAND_SZ, bytesOf(u"%HOME%\\Music")},
        {u"Binary", Platform::REG_BINARY, {0, 255, 0, 128, 0}},
        {u"EmptyBinary", Platform::REG_BINARY, {}},
        {u"LargeBinary", Platform::REG_BINARY, large},
        {u"Word", Platform::REG_DWORD, littleEndian(0xFFFFFFFFu, 4)},
        {u"Strings", Platform::REG_MULTI_SZ, bytesOf(std::u16string(u"one\0two\0", 8))},
        {u"Quad", Platform::REG_QWORD, littleEndian(5000000000ull, 8)},
        {u"Unusual type", 42, {9}},
        {u"", Platform::REG_SZ, bytesOf(u"default value")},
        {u"\u00c4rger \u03a9", Platform::REG_SZ, bytesOf(u"\u00fc\U0001F3B5")},
    };
    for (const auto& c : cases) {
        // Narrowing cuts units above 0xFF, which affects nothing but the text of a failure
        // message.
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        ASSERT_EQ(key.setValue(c.name, c.type, c.data.data(), static_cast<uint32_t>(c.data.size())),
                  RegistryStatus::success);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        // None of the cases uses this number, so a query that leaves the type unwritten is caught.
        uint32_t type = 0xDEAD;
        uint32_t size = 0;
        // A null buffer together with a size pointer asks for type and size without copying data.
        ASSERT_EQ(key.queryValue(c.name, &type, nullptr, &size), RegistryStatus::success);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.data.size());
        // The extra byte keeps the pointer non-null for empty values, where a null one would be a
        // mere size query. It also means that room goes in as size + 1 and has to come back as the
        // real length.
        std::vector<uint8_t> buffer(size + 1, 0xEE);
        uint32_t room = static_cast<uint32_t>(buffer.size());
        ASSERT_EQ(key.queryValue(c.name, &type, buffer.data(), &room), RegistryStatus::success);
        EXPECT_EQ(room, c.data.size());
        buffer.resize(room);
        EXPECT_EQ(buffer, c.data);

        // readValue sizes the vector itself and has to agree with the two-step query above.
        std::vector<uint8_t> read;
        ASSERT_EQ(key.readValue(c.name, type, read), RegistryStatus::success);
        EXPECT_EQ(read, c.data);
    }
    // The unnamed value is enumerated like the others, so all 14 cases must be counted.
    EXPECT_EQ(valueCount(key), std::size(cases));
}

// The second write is longer than the first, 18 bytes after 4, and has another type. Neither the
// old type nor the old length may survive, and no second entry may appear.
TEST_F(PlatformRegistry, OverwriteReplacesTypeAndBytes)
{
    uint32_t five = 5;
    ASSERT_EQ(key.setValue(u"Value", Platform::REG_DWORD, &five, 4), RegistryStatus::success);
    std::vector<uint8_t> text = bytesOf(u"now text");
    ASSERT_EQ(key.setValue(u"Value", Platform::REG_SZ, text.data(), static_cast<uint32_t>(text.size())),
              RegistryStatus::success);
    uint32_t type = 0;
    std::vector<uint8_t> read;
    ASSERT_EQ(key.readValue(u"Value", type, read), RegistryStatus::success);
    EXPECT_EQ(type, Platform::REG_SZ);
    EXPECT_EQ(read, text);
    EXPECT_EQ(valueCount(key), 1u);
}

// A 32-bit number needs exactly 4 bytes and a 64-bit one exactly 8. Each refused write aims at an
// existing value, so the final read shows that a refusal changes neither its type nor its bytes.
TEST_F(PlatformRegistry, WrongSizedNumbersAreRefusedAndLeaveTheOldValue)
{
    uint64_t quad = 7;
    ASSERT_EQ(key.setValue(u"Number", Platform::REG_QWORD, &quad, 8), RegistryStatus::success);
    const struct
    {
        uint32_t type;
        uint32_t size;
    } cases[] = {{Platform::REG_DWORD, 2}, {Platform::REG_DWORD, 8}, {Platform::REG_QWORD, 4}, {Platform::REG_QWORD, 0}};
    for (const auto& c : cases) {
        // Eight bytes cover the largest size among the cases, so the stated length never reaches
        // past the array.
        uint8_t bytes[8] = {};
        EXPECT_EQ(key.setValue(u"Number", c.type, bytes, c.size), RegistryStatus::invalidParameter);
    }
    // Binary data may have any length, so what is refused here is a null pointer that claims 3
    // bytes.
    EXPECT_EQ(key.setValue(u"Number", Platform::REG_BINARY, nullptr, 3), RegistryStatus::invalidParameter);
    uint32_t type = 0;
    std::vector<uint8_t> read;
    ASSERT_EQ(key.readValue(u"Number", type, read), RegistryStatus::success);
    EXPECT_EQ(type, Platform::REG_QWORD);
    EXPECT_EQ(read, littleEndian(7, 8));
}

// Lookups ignore case while enumeration returns the spelling of the first write. Keys and values
// are both checked, through two handles to one key.
TEST_F(PlatformRegistry, NamesIgnoreCaseAndKeepTheirCase)
{
    RegistryKey made;
    bool created = false;
    ASSERT_EQ(key.createKey(u"Decks\\Player1", made, &created), RegistryStatus::success);
    EXPECT_TRUE(created);
    RegistryKey again;
    // The flag is still true from the first call, so the false expected below must be written by
    // this call.
    ASSERT_EQ(key.createKey(u"DECKS\\player1", again, &created), RegistryStatus::success);
    EXPECT_FALSE(created);

    uint32_t one = 1;
    ASSERT_EQ(made.setValue(u"MixerMode", Platform::REG_DWORD, &one, 4), RegistryStatus::success);
    uint32_t two = 2;
    // Written through the other handle and in another spelling. The enumeration through the first
    // handle must show this 2 under the name MixerMode.
    ASSERT_EQ(again.setValue(u"MIXERMODE", Platform::REG_DWORD, &two, 4), RegistryStatus::success);

    // One key, one value, both spelled as first written.
    std::u16string name;
    ASSERT_EQ(key.enumerateKey(0, name), RegistryStatus::success);
    EXPECT_EQ(name, u"Decks");
    EXPECT_EQ(key.enumerateKey(1, name), RegistryStatus::noMoreItems);
    uint32_t type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(made.enumerateValue(0, name, &type, &data), RegistryStatus::success);
    EXPECT_EQ(name, u"MixerMode");
    EXPECT_EQ(data, littleEndian(2, 4));
    EXPECT_EQ(made.enumerateValue(1, name), RegistryStatus::noMoreItems);

    // Letters beyond ASCII fold too; letters without a one-letter upper case stay themselves.
    const struct
    {
        std::u16string written;
        std::u16string asked;
        bool same;
    } cases[] = {
        {u"\u00c4rger", u"\u00e4RGER", true},
        {u"\u03a9mega", u"\u03c9MEGA", true},
        {u"\u0416\u0443\u043a", u"\u0436\u0423\u041a", true},
        {u"Stra\u00dfe", u"STRASSE", false},
        {u"caf\u00e9", u"CAFE", false},
    };
    // Each pair is tried as a key name and then as a value name, as both must fold alike. The
    // sharp s would need two capitals, so it does not match "STRASSE", and accents are not
    // dropped, so "café" is not "CAFE".
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.asked.begin(), c.asked.end()));
        RegistryKey written;
        ASSERT_EQ(key.createKey(c.written, written), RegistryStatus::success);
        RegistryKey opened;
        EXPECT_EQ(key.openKey(c.asked, opened), c.same ? RegistryStatus::success : RegistryStatus::fileNotFound);
        ASSERT_EQ(written.setValue(c.written, Platform::REG_DWORD, &one, 4), RegistryStatus::success);
        // With all three outputs null the call answers just one question: whether the value
        // exists.
        EXPECT_EQ(written.queryValue(c.asked, nullptr, nullptr, nullptr),
                  c.same ? RegistryStatus::success : RegistryStatus::fileNotFound);
    }
}

// Builds values on two levels below "a" and deletes the tree through another spelling of its name.
// The neighbour "a2" begins with the same letter, so a removal that compared mere text prefixes
// would take it along.
TEST_F(PlatformRegistry, DeleteTreeRemovesTheWholeSubtree)
{
    RegistryKey deep;
    ASSERT_EQ(key.createKey(u"a\\b\\c", deep), RegistryStatus::success);
    uint32_t value = 3;
    ASSERT_EQ(deep.setValue(u"v", Platform::REG_DWORD, &value, 4), RegistryStatus::success);
    RegistryKey middle;
    ASSERT_EQ(key.createKey(u"a\\b", middle), RegistryStatus::success);
    ASSERT_EQ(middle.setValue(u"w", Platform::REG_DWORD, &value, 4), RegistryStatus::success);
    RegistryKey sibling;
    ASSERT_EQ(key.createKey(u"a2\\keep", sibling), RegistryStatus::success);
    ASSERT_EQ(sibling.setValue(u"x", Platform::REG_DWORD, &value, 4), RegistryStatus::success);

    ASSERT_EQ(key.deleteTree(u"A"), RegistryStatus::success);

    RegistryKey opened;
    for (const char16_t* path : {u"a", u"a\\b", u"a\\b\\c"})
        EXPECT_EQ(key.openKey(path, opened), RegistryStatus::fileNotFound);
    EXPECT_EQ(sibling.queryValue(u"x", nullptr, nullptr, nullptr), RegistryStatus::success);
    // Deleting a missing tree is reported and not passed over, which is the answer SetUp has to
    // allow for.
    EXPECT_EQ(key.deleteTree(u"a"), RegistryStatus::fileNotFound);

    // Handles to deleted keys stay deleted, also when a key of that name is made again.
    EXPECT_EQ(deep.queryValue(u"v", nullptr, nullptr, nullptr), RegistryStatus::keyDeleted);
    EXPECT_EQ(deep.setValue(u"v", Platform::REG_DWORD, &value, 4), RegistryStatus::keyDeleted);
    RegistryKey remade;
    ASSERT_EQ(key.createKey(u"a\\b\\c", remade), RegistryStatus::success);
    // The path is the old one but the key is new, so the old value must not come back. The handle
    // deep still answers keyDeleted although its path exists again: a handle belongs to the key it
    // was opened on and not to the path.
    EXPECT_EQ(remade.queryValue(u"v", nullptr, nullptr, nullptr), RegistryStatus::fileNotFound);
    EXPECT_EQ(deep.createKey(u"child", opened), RegistryStatus::keyDeleted);
    std::u16string name;
    EXPECT_EQ(deep.enumerateKey(0, name), RegistryStatus::keyDeleted);
}

// An empty path names the key itself. deleteTree then removes the subkeys and values and leaves
// the key, whereas deleteKey with an empty path removes the key.
TEST_F(PlatformRegistry, DeleteTreeOfTheEmptyPathEmptiesTheKeyAndKeepsIt)
{
    RegistryKey child;
    ASSERT_EQ(key.createKey(u"child\\grandchild", child), RegistryStatus::success);
    uint32_t value = 1;
    ASSERT_EQ(key.setValue(u"own", Platform::REG_DWORD, &value, 4), RegistryStatus::success);
    ASSERT_EQ(key.deleteTree(u""), RegistryStatus::success);
    std::u16string name;
    EXPECT_EQ(key.enumerateKey(0, name), RegistryStatus::noMoreItems);
    EXPECT_EQ(key.enumerateValue(0, name), RegistryStatus::noMoreItems);
    // Writing through the same handle shows that the key was kept; had it been deleted and made
    // again, the answer would be keyDeleted.
    EXPECT_EQ(key.setValue(u"own", Platform::REG_DWORD, &value, 4), RegistryStatus::success);
}

// deleteKey takes a key together with its values but refuses one that has subkeys. A tree must
// therefore be taken down from the leaves: parent\child first, then parent.
TEST_F(PlatformRegistry, DeleteKeyRefusesAKeyWithSubkeys)
{
    RegistryKey child;
    ASSERT_EQ(key.createKey(u"parent\\child", child), RegistryStatus::success);
    RegistryKey parent;
    ASSERT_EQ(key.openKey(u"parent", parent), RegistryStatus::success);
    uint32_t value = 1;
    ASSERT_EQ(parent.setValue(u"v", Platform::REG_DWORD, &value, 4), RegistryStatus::success);

    EXPECT_EQ(key.deleteKey(u"parent"), RegistryStatus::accessDenied);
    // The refused call must not have removed the values on its way to the error.
    EXPECT_EQ(parent.queryValue(u"v", nullptr, nullptr, nullptr), RegistryStatus::success);
    EXPECT_EQ(key.deleteKey(u"parent\\child"), RegistryStatus::success);
    EXPECT_EQ(key.deleteKey(u"parent"), RegistryStatus::success);
    EXPECT_EQ(parent.queryValue(u"v", nullptr, nullptr, nullptr), RegistryStatus::keyDeleted);
    EXPECT_EQ(key.deleteKey(u"parent"), RegistryStatus::fileNotFound);

    RegistryKey self;
    ASSERT_EQ(key.createKey(u"self", self), RegistryStatus::success);
    // A key can be deleted through its own handle, after which its parent no longer finds it.
    EXPECT_EQ(self.deleteKey(u""), RegistryStatus::success);
    EXPECT_EQ(key.openKey(u"self", self), RegistryStatus::fileNotFound);

    // The user's root has subkeys at this point, at least the path to the fixture's key, and
    // answers as "parent" did above.
    EXPECT_EQ(RegistryKey::currentUser().deleteKey(u""), RegistryStatus::accessDenied);
}

// A query with too little room fails but still reports the type and the full size, so the caller
// can retry with a buffer that fits. Sizes count bytes, terminator included.
TEST_F(PlatformRegistry, TooSmallBufferAnswersMoreDataWithTheNeededSize)
{
    std::vector<uint8_t> hello = bytesOf(u"Hello");
    ASSERT_EQ(key.setValue(u"Greeting", Platform::REG_SZ, hello.data(), 12), RegistryStatus::success);

    uint8_t small[4] = {};
    uint32_t size = sizeof small;
    uint32_t type = 0;
    EXPECT_EQ(key.queryValue(u"Greeting", &type, small, &size), RegistryStatus::moreData);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(type, Platform::REG_SZ);

    // The growing loop of a reader that does not ask for the size first.
    std::vector<uint8_t> buffer(1);
    size = 1;
    int rounds = 0;
    RegistryStatus status;
    while ((status = key.queryValue(u"Greeting", nullptr, buffer.data(), &size)) == RegistryStatus::moreData) {
        buffer.resize(buffer.size() * 2);
        // The size is input and output in one: the failed query has just replaced it with the
        // needed 12. It must be set back to the real length of the buffer, or the next query would
        // be told of room that is not there.
        size = static_cast<uint32_t>(buffer.size());
        ++rounds;
    }
    ASSERT_EQ(status, RegistryStatus::success);
    EXPECT_EQ(rounds, 4); // 1, 2, 4, 8 are too small; 16 holds 12
    // On success the size is the 12 bytes that were filled, so the unused tail of the 16 is cut
    // off before comparing.
    buffer.resize(size);
    EXPECT_EQ(buffer, hello);

    // A buffer without a size pointer is refused, because the call could not know how much it may
    // write.
    EXPECT_EQ(key.queryValue(u"Greeting", nullptr, small, nullptr), RegistryStatus::invalidParameter);
}

// Goes through missing names, malformed paths, names with a zero inside and closed handles. Each
// has its own status, and a call that fails to open or create must leave its output handle closed.
TEST_F(PlatformRegistry, MissingThingsAndBadPathsAnswerTheirErrors)
{
    RegistryKey opened;
    uint32_t size = 0;
    EXPECT_EQ(key.queryValue(u"absent", nullptr, nullptr, &size), RegistryStatus::fileNotFound);
    EXPECT_EQ(key.deleteValue(u"absent"), RegistryStatus::fileNotFound);
    EXPECT_EQ(key.openKey(u"absent", opened), RegistryStatus::fileNotFound);
    EXPECT_FALSE(opened.isOpen());

    // One part of a path may have 255 units but not 256. An empty part at the start or in the
    // middle is a bad path, while a single separator at the end is ignored; opening "TRAILING"
    // later confirms that.
    const struct
    {
        std::u16string path;
        RegistryStatus status;
    } paths[] = {
        {u"one\\\\two", RegistryStatus::badPathname},
        {u"\\one", RegistryStatus::badPathname},
        {std::u16string(256, u'k'), RegistryStatus::invalidParameter},
        {u"trailing\\", RegistryStatus::success},
        {std::u16string(255, u'k'), RegistryStatus::success},
    };
    for (const auto& c : paths) {
        RegistryKey made;
        EXPECT_EQ(key.createKey(c.path, made), c.status);
        EXPECT_EQ(made.isOpen(), c.status == RegistryStatus::success);
    }
    EXPECT_EQ(key.openKey(u"TRAILING", opened), RegistryStatus::success);

    // A name ends at its first zero.
    uint32_t value = 9;
    // The explicit length 8 brings the zero into the name: "cut", zero, "tail". The value is then
    // found as plain "cut".
    ASSERT_EQ(key.setValue(std::u16string(u"cut\0tail", 8), Platform::REG_DWORD, &value, 4), RegistryStatus::success);
    EXPECT_EQ(key.queryValue(u"cut", nullptr, nullptr, nullptr), RegistryStatus::success);

    RegistryKey closed;
    EXPECT_EQ(closed.queryValue(u"x", nullptr, nullptr, &size), RegistryStatus::invalidHandle);
    EXPECT_EQ(closed.setValue(u"x", Platform::REG_DWORD, &value, 4), RegistryStatus::invalidHandle);
    EXPECT_EQ(closed.openKey(u"", opened), RegistryStatus::invalidHandle);
    // A copy is a handle of its own, so closing it leaves the original open. The deletion through
    // the closed copy must fail without touching the key, otherwise the value queried in the last
    // line would be gone.
    RegistryKey copy = key;
    copy.close();
    EXPECT_EQ(copy.deleteTree(u""), RegistryStatus::invalidHandle);
    EXPECT_EQ(key.queryValue(u"cut", nullptr, nullptr, nullptr), RegistryStatus::success);
}

// Keys come sorted by name whatever the order of creation, and values come in the order of their
// first write. Ä follows gamma, where its code 0xC4 puts it, and does not stand beside Alpha.
TEST_F(PlatformRegistry, EnumerationOrdersKeysByNameAndValuesByFirstWrite)
{
    RegistryKey made;
    for (const char16_t* name : {u"gamma", u"Alpha", u"beta", u"\u00c4lter"})
        ASSERT_EQ(key.createKey(name, made), RegistryStatus::success);
    for (const char16_t* name : {u"zulu", u"Yankee", u"x-ray"}) {
        uint32_t value = 0;
        ASSERT_EQ(key.setValue(name, Platform::REG_DWORD, &value, 4), RegistryStatus::success);
    }
    uint32_t value = 1;
    // Writing again in another spelling moves and renames nothing: "zulu" stays first and in lower
    // case.
    ASSERT_EQ(key.setValue(u"ZULU", Platform::REG_DWORD, &value, 4), RegistryStatus::success);

    std::vector<std::u16string> keys, values;
    std::u16string name;
    for (uint32_t i = 0; key.enumerateKey(i, name) == RegistryStatus::success; ++i)
        keys.push_back(name);
    for (uint32_t i = 0; key.enumerateValue(i, name) == RegistryStatus::success; ++i)
        values.push_back(name);
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma", u"\u00c4lter"}));
    EXPECT_EQ(values, (std::vector<std::u16string>{u"zulu", u"Yankee", u"x-ray"}));
}

// Both threads work on the same key through handles of their own, mixing value writes with key
// creation. Their prefixes keep the names apart, so nothing is overwritten and all 600 values and
// 600 leaves must be found.
TEST_F(PlatformRegistry, TwoThreadsWritingAtOnceLoseNothing)
{
    constexpr int perThread = 300;
    // A failed assertion inside the lambda leaves the lambda alone. A writer that fails thus stops
    // early, and the checks after the joins still run.
    auto writer = [this](char16_t prefix) {
        RegistryKey own;
        ASSERT_EQ(RegistryKey::currentUser().createKey(root, own), RegistryStatus::success);
        for (int i = 0; i < perThread; ++i) {
            std::u16string name = std::u16string(1, prefix) + ascii(std::to_string(i));
            // The prefix fills the upper half and the index the lower: 'a' with 5 gives
            // 0x00610005. A value stored under the other thread's name would be recognised.
            uint32_t value = static_cast<uint32_t>(i) | (prefix << 16);
            ASSERT_EQ(own.setValue(name, Platform::REG_DWORD, &value, 4), RegistryStatus::success);
            RegistryKey sub;
            // The key named like the value does not exist yet, so this one call creates two
            // levels.
            ASSERT_EQ(own.createKey(name + u"\\leaf", sub), RegistryStatus::success);
        }
    };
    std::thread first(writer, u'a');
    std::thread second(writer, u'b');
    // The writers use members of the fixture, so both have to end before the checks and before the
    // test object goes away.
    first.join();
    second.join();

    EXPECT_EQ(valueCount(key), 2u * perThread);
    for (char16_t prefix : {u'a', u'b'}) {
        for (int i = 0; i < perThread; ++i) {
            std::u16string name = std::u16string(1, prefix) + ascii(std::to_string(i));
            uint32_t value = 0;
            uint32_t size = 4;
            ASSERT_EQ(key.queryValue(name, nullptr, &value, &size), RegistryStatus::success);
            EXPECT_EQ(value, static_cast<uint32_t>(i) | (prefix << 16));
            RegistryKey leaf;
            EXPECT_EQ(key.openKey(name + u"\\leaf", leaf), RegistryStatus::success);
        }
    }
}

// The same demand as for two threads, but between processes, where no lock held in memory can help
// and the file itself has to keep the writers in order.
TEST_F(PlatformRegistry, TwoProcessesWritingAtOnceLoseNothing)
{
    constexpr int perProcess = 200;
    // Reports failure as a result and not by an assertion, because it also runs in the child,
    // whose gtest failures the parent would never see. The child turns the result into its exit
    // code.
    auto writeAll = [this](const std::u16string& prefix) {
        RegistryKey own;
        if (RegistryKey::currentUser().createKey(root, own) != RegistryStatus::success)
            return false;
        for (int i = 0; i < perProcess; ++i) {
            uint32_t value = static_cast<uint32_t>(i);
            if (own.setValue(prefix + ascii(std::to_string(i)), Platform::REG_DWORD, &value, 4)
                != RegistryStatus::success)
                return false;
        }
        return true;
    };
    // Closed before the fork so that the child inherits no open store. Each process opens its own
    // with its first call.
    Platform::closeRegistryStore();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit skips the exit handlers and keeps the child from returning into gtest, where it would
    // run the remaining tests a second time.
    if (child == 0)
        _exit(writeAll(u"child") ? 0 : 1);
    // An expectation and not an assertion, so that the child is still waited for if the parent's
    // writes fail.
    EXPECT_TRUE(writeAll(u"parent"));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The handle was opened before the fork and must see the child's 200 values beside the
    // parent's 200.
    EXPECT_EQ(valueCount(key), 2u * perProcess);
}

TEST_F(PlatformRegistry, TheStoreSurvivesReopeningInItsPrivateFile)
{
    uint64_t quad = 0x0123456789ABCDEFull;
    ASSERT_EQ(key.setValue(u"Kept", Platform::REG_QWORD, &quad, 8), RegistryStatus::success);
    // From here on the data has to come from the file. The handle is not reopened and must find
    // its key again by itself.
    Platform::closeRegistryStore();

    uint64_t read = 0;
    uint32_t size = 8;
    ASSERT_EQ(key.queryValue(u"kept", nullptr, &read, &size), RegistryStatus::success);
    EXPECT_EQ(read, quad);

    const std::string path = Platform::registryStorePath();
    // XDG_CONFIG_HOME must be set while the tests run, since a string cannot be built from the
    // null that getenv returns for an unset variable.
    EXPECT_EQ(path, std::string(std::getenv("XDG_CONFIG_HOME")) + "/Zelvora/registry.db");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type. The owner may read and write the
    // file and nobody else may do anything; the folder adds the search bit for the owner.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(fs::path(path).parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// The variable is changed first and the store closed after, so the next call opens a store in the
// new place and makes the folders it needs.
TEST_F(PlatformRegistry, TheStoreFollowsTheConfigFolderAndMakesItPrivate)
{
    // Copied into a string, because the pointer from getenv may become invalid with the next
    // setenv.
    const std::string saved = std::getenv("XDG_CONFIG_HOME");
    const std::string other = TestHome::path() + "/other-config/deeper";
    setenv("XDG_CONFIG_HOME", other.c_str(), 1);
    Platform::closeRegistryStore();
    RegistryKey made;
    EXPECT_EQ(RegistryKey::currentUser().createKey(u"Software\\Elsewhere", made), RegistryStatus::success);
    EXPECT_TRUE(fs::exists(other + "/Zelvora/registry.db"));
    struct stat info {};
    ASSERT_EQ(stat(other.c_str(), &info), 0);
    // This is the config folder itself and not the Zelvora folder inside it, so folders made on
    // the way must be private as well.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Restored before the last check, which has to look into the first store: the key made in the
    // other one must be unknown there. Later tests depend on the old folder too.
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    Platform::closeRegistryStore();
    EXPECT_EQ(RegistryKey::currentUser().openKey(u"Software\\Elsewhere", made), RegistryStatus::fileNotFound);
}

// A child overwrites one large value without pause until the parent kills it, which may happen in
// the middle of a write. What the parent then reads must be one complete value and no mixture of
// two.
TEST_F(PlatformRegistry, AKilledWriterLeavesTheOldOrTheNewValue)
{
    // Each write is a whole value whose bytes all carry its sequence number.
    constexpr size_t valueSize = 256 * 1024;
    // The number fills the first four bytes and a byte derived from it the rest: 20 gives 20 * 31
    // + 1 = 621, cut to 0x6D. The whole expected value can thus be rebuilt from the number found
    // in the store.
    auto valueFor = [](uint32_t sequence) {
        std::vector<uint8_t> bytes(valueSize, static_cast<uint8_t>(sequence * 31 + 1));
        std::memcpy(bytes.data(), &sequence, sizeof sequence);
        return bytes;
    };
    std::vector<uint8_t> first = valueFor(0);
    ASSERT_EQ(key.setValue(u"Big", Platform::REG_BINARY, first.data(), valueSize), RegistryStatus::success);

    // Carries the number of each finished write from the child to the parent, which so knows when
    // enough writes have succeeded.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    Platform::closeRegistryStore();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With its own read end closed, the child is stopped by SIGPIPE once the parent is gone,
        // instead of writing forever.
        close(pipeFds[0]);
        for (uint32_t sequence = 1;; ++sequence) {
            std::vector<uint8_t> bytes = valueFor(sequence);
            if (key.setValue(u"Big", Platform::REG_BINARY, bytes.data(), valueSize) != RegistryStatus::success)
                _exit(1);
            // Sent after setValue has succeeded, so each number the parent receives stands for a
            // completed write.
            uint32_t word = sequence;
            (void)!write(pipeFds[1], &word, sizeof word);
        }
    }
    // As long as the parent held a write end itself, read would block forever after an early exit
    // of the child. Now it returns 0 and the assertion in the loop fails.
    close(pipeFds[1]);
    uint32_t written = 0;
    while (written < 20)
        ASSERT_EQ(read(pipeFds[0], &written, sizeof written), static_cast<ssize_t>(sizeof written));
    // SIGKILL cannot be caught, so the child has no chance to finish a write or tidy up.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A normal exit would mean that one of the child's writes had failed before the signal came.
    ASSERT_TRUE(WIFSIGNALED(status));
    close(pipeFds[0]);

    Platform::closeRegistryStore();
    uint32_t type = 0;
    std::vector<uint8_t> read;
    ASSERT_EQ(key.readValue(u"Big", type, read), RegistryStatus::success);
    EXPECT_EQ(type, Platform::REG_BINARY);
    ASSERT_EQ(read.size(), valueSize);
    uint32_t sequence = 0;
    std::memcpy(&sequence, read.data(), sizeof sequence);
    // The number may be above 20, as the child can complete further writes before the signal
    // reaches it. A smaller one would mean that a reported write was lost.
    EXPECT_GE(sequence, 20u);
    EXPECT_EQ(read, valueFor(sequence));

    // The store is writable again at once.
    uint32_t value = 1;
    EXPECT_EQ(key.setValue(u"After", Platform::REG_DWORD, &value, 4), RegistryStatus::success);
}

// ---- HKEY_LOCAL_MACHINE ------------------------------------------------------------------

TEST(PlatformRegistryMachine, IsReadOnly)
{
    RegistryKey machine = RegistryKey::localMachine();
    RegistryKey opened;
    EXPECT_EQ(machine.createKey(u"SOFTWARE\\New", opened), RegistryStatus::accessDenied);
    // Creating a key that exists merely opens it, so this succeeds even under the read-only root,
    // while the missing key above is refused.
    EXPECT_EQ(machine.createKey(u"software\\vst", opened), RegistryStatus::success);
    uint32_t value = 1;
    EXPECT_EQ(opened.setValue(u"VSTPluginsPath", Platform::REG_DWORD, &value, 4), RegistryStatus::accessDenied);
    // Whether this value exists depends on VST_PATH, but the expected refusal does not.
    EXPECT_EQ(opened.deleteValue(u"VSTPluginsPath"), RegistryStatus::accessDenied);
    EXPECT_EQ(machine.deleteKey(u"SOFTWARE\\VST"), RegistryStatus::accessDenied);
    EXPECT_EQ(machine.deleteTree(u"SOFTWARE"), RegistryStatus::accessDenied);
    EXPECT_EQ(machine.openKey(u"SOFTWARE\\Missing", opened), RegistryStatus::fileNotFound);
}

// Registered drivers must appear as subkeys through a handle that was opened before their
// registration. The test expects an empty list at its start and takes both drivers out again at
// its end, since no fixture clears them.
TEST(PlatformRegistryMachine, AsioKeyListsTheRegisteredDrivers)
{
    RegistryKey asio;
    ASSERT_EQ(RegistryKey::localMachine().openKey(u"software\\asio", asio), RegistryStatus::success);
    std::u16string name;
    EXPECT_EQ(asio.enumerateKey(0, name), RegistryStatus::noMoreItems);

    const std::u16string classId = u"{8B1F6F52-0D2B-4C57-9A8A-0F5C3E2B7A11}";
    ASSERT_TRUE(Platform::registerAsioDriver(u"JACK Audio", classId));
    ASSERT_TRUE(Platform::registerAsioDriver(u"Another Driver", u"{00000000-0000-0000-0000-000000000001}"));
    // Refused are a name already taken in another spelling, an empty name, and one with a
    // separator, which could not be the name of a single key.
    EXPECT_FALSE(Platform::registerAsioDriver(u"jack audio", classId));
    EXPECT_FALSE(Platform::registerAsioDriver(u"", classId));
    EXPECT_FALSE(Platform::registerAsioDriver(u"a\\b", classId));

    // The list goes by name: "Another Driver" comes first although it was registered second.
    ASSERT_EQ(asio.enumerateKey(0, name), RegistryStatus::success);
    EXPECT_EQ(name, u"Another Driver");
    ASSERT_EQ(asio.enumerateKey(1, name), RegistryStatus::success);
    EXPECT_EQ(name, u"JACK Audio");
    EXPECT_EQ(asio.enumerateKey(2, name), RegistryStatus::noMoreItems);

    RegistryKey driver;
    ASSERT_EQ(asio.openKey(u"jack AUDIO", driver), RegistryStatus::success);
    uint32_t type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(driver.readValue(u"clsid", type, data), RegistryStatus::success);
    EXPECT_EQ(type, Platform::REG_SZ);
    EXPECT_EQ(data, bytesOf(classId));
    ASSERT_EQ(driver.readValue(u"Description", type, data), RegistryStatus::success);
    EXPECT_EQ(data, bytesOf(u"JACK Audio"));
    uint8_t small[4];
    uint32_t size = sizeof small;
    // Short buffers are answered as for stored values. The class id has 38 units, so with its
    // terminator it needs 78 bytes where 4 are offered.
    EXPECT_EQ(driver.queryValue(u"CLSID", nullptr, small, &size), RegistryStatus::moreData);
    EXPECT_EQ(size, bytesOf(classId).size());

    EXPECT_TRUE(Platform::unregisterAsioDriver(u"JACK AUDIO"));
    EXPECT_FALSE(Platform::unregisterAsioDriver(u"JACK Audio"));
    // A handle to the key of a driver that has been unregistered answers like one to any deleted
    // key.
    EXPECT_EQ(driver.readValue(u"clsid", type, data), RegistryStatus::keyDeleted);
    EXPECT_TRUE(Platform::unregisterAsioDriver(u"Another Driver"));
    EXPECT_EQ(asio.enumerateKey(0, name), RegistryStatus::noMoreItems);
}

// VST_PATH lists folders separated by colons, and the value holds the first one that is not empty:
// ":/second" gives "/second". The folder with ü must arrive as proper UTF-16, not as single bytes
// widened one by one.
TEST(PlatformRegistryMachine, VstPathIsTheFirstFolderOfVstPath)
{
    const struct
    {
        const char* environment; // null: unset
        std::u16string expected; // empty: no value
    } cases[] = {
        {"/opt/vst:/usr/lib/vst", u"/opt/vst"},
        {"/only", u"/only"},
        {":/second", u"/second"},
        {"/m\u00fcsik/vst", u"/m\u00fcsik/vst"},
        {"", u""},
        {nullptr, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment ? c.environment : "(unset)");
        if (c.environment)
            setenv("VST_PATH", c.environment, 1);
        else
            unsetenv("VST_PATH");
        // The key can be opened even when the variable is unset; what is missing then is the
        // value.
        RegistryKey vst;
        ASSERT_EQ(RegistryKey::localMachine().openKey(u"SOFTWARE\\VST\\", vst), RegistryStatus::success);
        uint32_t type = 0;
        std::vector<uint8_t> data;
        RegistryStatus status = vst.readValue(u"VSTPluginsPath", type, data);
        // Without a folder there is no value at all, rather than one with empty text.
        if (c.expected.empty()) {
            EXPECT_EQ(status, RegistryStatus::fileNotFound);
        } else {
            ASSERT_EQ(status, RegistryStatus::success);
            EXPECT_EQ(type, Platform::REG_SZ);
            EXPECT_EQ(data, bytesOf(c.expected));
        }
    }
    // The environment belongs to the whole process, so the last setting must not reach later
    // tests.
    unsetenv("VST_PATH");
}

// Builds a device tree of its own, because the real ports differ from machine to machine.
TEST(PlatformRegistryMachine, SerialPortsComeFromTtyDevicesAndByIdLinks)
{
    const fs::path top = fs::path(TestHome::path()) / "serial-fixture";
    const fs::path tty = top / "class-tty";
    const fs::path byId = top / "by-id";
    fs::create_directories(byId);
    // A null type leaves the type file out, as for the USB adapter below; the flag decides whether
    // the entry gets a device folder.
    auto ttyEntry = [&](const std::string& name, bool device, const char* type) {
        fs::create_directories(tty / name);
        if (device)
            fs::create_directories(tty / name / "device");
        if (type) {
            std::FILE* file = std::fopen((tty / name / "type").c_str(), "w");
            std::fputs(type, file);
            std::fclose(file);
        }
    };
    ttyEntry("tty1", false, nullptr);       // a virtual terminal
    ttyEntry("ttyS0", true, "0\n");         // a UART slot without a UART
    ttyEntry("ttyS1", true, "4\n");         // a real UART
    ttyEntry("ttyUSB0", true, nullptr);     // a USB adapter
    // The links lead to files that the fixture does not create, so a port's name has to come from
    // the text of the link and not from an existing target.
    fs::create_symlink("../../ttyUSB0", byId / "usb-FTDI_Cable_A1-if00-port0");
    fs::create_symlink("../../ttyACM0", byId / "usb-Board_42-if00");

    std::vector<Platform::SerialPortEntry> ports = Platform::listSerialPorts(byId.string(), tty.string(), "/dev");
    // Five names are on offer. tty1 drops out for lack of a device folder and ttyS0 for its type
    // 0. ttyUSB0 is found in both folders but listed once, and ttyACM0 is known from its link
    // alone.
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].name, "ttyACM0");
    EXPECT_EQ(ports[0].path, (byId / "usb-Board_42-if00").string());
    EXPECT_EQ(ports[1].name, "ttyS1");
    // Without a link the path is made from the third argument and the name; a port that has a link
    // is given by the link's path.
    EXPECT_EQ(ports[1].path, "/dev/ttyS1");
    EXPECT_EQ(ports[2].name, "ttyUSB0");
    EXPECT_EQ(ports[2].path, (byId / "usb-FTDI_Cable_A1-if00-port0").string());

    // Folders that do not exist give an empty list and no error.
    EXPECT_TRUE(Platform::listSerialPorts((top / "none").string(), (top / "none").string()).empty());
}

// The machine may have any number of ports, even none, so the expected list comes from
// listSerialPorts itself. The key has to show the same entries in the same order.
TEST(PlatformRegistryMachine, SerialCommKeyListsTheSystemsPorts)
{
    RegistryKey serial;
    ASSERT_EQ(RegistryKey::localMachine().openKey(u"HARDWARE\\DEVICEMAP\\SERIALCOMM", serial),
              RegistryStatus::success);
    std::vector<Platform::SerialPortEntry> expected = Platform::listSerialPorts();
    uint32_t index = 0;
    std::u16string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    while (serial.enumerateValue(index, name, &type, &data) == RegistryStatus::success) {
        // Keeps the indexing below within bounds if the key lists too many values; the comparison
        // after the loop catches too few.
        ASSERT_LT(index, expected.size());
        EXPECT_EQ(name, ascii(expected[index].name));
        EXPECT_EQ(type, Platform::REG_SZ);
        EXPECT_EQ(data, bytesOf(ascii(expected[index].path)));
        ++index;
    }
    EXPECT_EQ(index, expected.size());

    std::vector<std::u16string> path;
    // Goes down one level at a time, which shows that the keys in between can be opened and listed
    // themselves.
    RegistryKey walk = RegistryKey::localMachine();
    for (const char16_t* step : {u"hardware", u"devicemap"}) {
        RegistryKey next;
        ASSERT_EQ(walk.openKey(step, next), RegistryStatus::success);
        // The copy keeps the key open after next has gone out of scope at the end of the round.
        walk = next;
    }
    ASSERT_EQ(walk.enumerateKey(0, name), RegistryStatus::success);
    EXPECT_EQ(name, u"SERIALCOMM");
}
