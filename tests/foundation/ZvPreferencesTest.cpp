// Preferences: the registry layout of every kind of value, reading them back, reopening the
// store, other processes and threads writing at once, and a writer killed mid-write.
#include "foundation/ZvArray.h"
#include "foundation/ZvData.h"
#include "foundation/ZvDate.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvPropertyListSerialization.h"
#include "foundation/ZvString.h"
#include "platform/PlatformRegistry.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Zelvora;
using Platform::RegistryKey;
using Platform::RegistryStatus;

namespace {

// The length comes from the terminating zero, because just a pointer is handed over. Text with a
// zero inside must go through name() or an explicit length.
ZvObjectPtr<ZvString> str(const char16_t* units) { return ZvString::stringWithWideChars(units); }

// Widens byte by byte, one char to one UTF-16 unit, so the text must be ASCII: a byte above 0x7F
// would not become the character it encodes. Besides value names, the tests also build string
// values with it.
ZvObjectPtr<ZvString> name(const std::string& ascii)
{
    const std::u16string wide(ascii.begin(), ascii.end());
    return ZvString::stringWithCharacters(wide.data(), static_cast<uint32_t>(wide.size()));
}

// Callers pass get() of temporaries that die at the end of the full expression, so the tests rely
// on the array holding its own references to the objects.
ZvObjectPtr<ZvArray> arrayOf(std::initializer_list<ZvObject*> objects)
{
    std::vector<ZvObject*> list(objects);
    return ZvArray::arrayWithObjects(list.data(), static_cast<uint32_t>(list.size()));
}

// The length is passed along, so zero bytes count as content. A literal with zeros needs the
// counted std::string constructor at the call, or it would be cut at the first one.
ZvObjectPtr<ZvData> dataOf(const std::string& bytes)
{
    return ZvData::dataWithBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Reads through the pointer at once, so data must not be null.
std::string bytesOf(const ZvData* data) { return {reinterpret_cast<const char*>(data->bytes()), data->length()}; }

// What the registry holds under the key of the test domain.
struct Stored
{
    RegistryStatus status = RegistryStatus::fileNotFound;
    uint32_t type = 0;
    std::string bytes;
};

// Goes to the registry directly instead of through ZvPreferences, so that a test sees the stored
// type and bytes and not just what the reader makes of them. If the key cannot be opened, type
// stays 0 and bytes stay empty, and status tells why; otherwise status is that of the value read.
Stored storedValue(const char16_t* keyPath, const char16_t* valueName)
{
    Stored stored;
    RegistryKey key;
    stored.status = RegistryKey::currentUser().openKey(keyPath, key);
    if (stored.status != RegistryStatus::success)
        return stored;
    std::vector<uint8_t> bytes;
    stored.status = key.readValue(valueName, stored.type, bytes);
    stored.bytes.assign(bytes.begin(), bytes.end());
    return stored;
}

// Lowest byte first, as the registry holds its numbers: 5 with size 4 gives 05 00 00 00, and
// 5000000000 (0x12A05F200) with size 8 gives 00 F2 05 2A 01 00 00 00.
std::string littleEndian(uint64_t value, int size)
{
    std::string bytes;
    for (int i = 0; i < size; ++i)
        bytes += static_cast<char>(value >> (8 * i));
    return bytes;
}

// One value of every kind with what must come back. `check` says whether a read-back object
// is right (the stored kinds change some classes: integers come back unsigned).
struct Kind
{
    // Doubles as the registry value name and as the failure message, so labels must be ASCII and
    // differ by more than case, or one kind would overwrite another.
    std::string label;
    ZvObjectPtr<ZvObject> value;
    // Gets the result of objectForKey unchecked, so it must answer false for null.
    std::function<bool(const ZvObject*)> check;
};

// Null and objects of another class fail before the cast, so the test function may use its
// argument freely.
bool isNumberWith(const ZvObject* object, const std::function<bool(const ZvNumber*)>& test)
{
    return object && object->isKindOfClass(&ZvNumber::classRecord) && test(static_cast<const ZvNumber*>(object));
}

// Builds new objects on each call, which lets a forked child make its own set and compare it with
// what the parent stored.
std::vector<Kind> everyKind()
{
    // Goes in as a mutable dictionary, while the check below asks for exactly ZvDictionary: what
    // comes back is immutable.
    auto nested = ZvMutableDictionary::dictionaryWithCapacity(0);
    nested->setObjectForKey(ZvNumber::numberWithDouble(0.333).get(), str(u"ratio").get());
    nested->setObjectForKey(ZvNumber::numberWithLongLong(-5000000000LL).get(), str(u"big").get());
    nested->setObjectForKey(dataOf(std::string("\0\1\2\xFF", 4)).get(), str(u"blob").get());
    nested->setObjectForKey(arrayOf({str(u"one").get(), ZvNumber::numberWithBool(false).get()}).get(),
                            str(u"list").get());
    nested->setObjectForKey(str(u"Deck <A> & \"B\"").get(), str(u"title").get());
    // The same text the writer gives for an empty dictionary. Stored as plain bytes it could not
    // be told from a stored dictionary, which is what the last kind below is about.
    const std::string plistBytes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
                                   "\t<dict>\n\t</dict>\n</plist>\n";

    std::vector<Kind> kinds;
    auto add = [&](std::string label, ZvObjectPtr<ZvObject> value, std::function<bool(const ZvObject*)> check) {
        kinds.push_back({std::move(label), std::move(value), std::move(check)});
    };
    // Compares the class record by address, so a subclass such as a mutable one fails even if its
    // contents are equal. The expected object is captured by value and so lives as long as the
    // check does.
    auto equalOfClass = [](ZvObjectPtr<ZvObject> expected, const CLASSINFO* record) {
        return [expected, record](const ZvObject* object) {
            return object && object->classInfo() == record && object->isEqual(expected.get());
        };
    };

    add("string", str(u"Hello"), equalOfClass(str(u"Hello"), &ZvString::classRecord));
    add("empty string", str(u""), equalOfClass(str(u""), &ZvString::classRecord));
    // U+1F3B5 lies outside the basic plane and takes two UTF-16 units, D83C DFB5, so this kind
    // also covers surrogate pairs.
    add("unicode string", str(u"caf\u00e9 \U0001F3B5"), equalOfClass(str(u"caf\u00e9 \U0001F3B5"), &ZvString::classRecord));
    add("int", ZvNumber::numberWithInt(5), [](const ZvObject* o) {
        return isNumberWith(o, [](const ZvNumber* n) { return n->unsignedLongValue() == 5u && n->doubleValue() == 5.0; });
    });
    // Stored as the 32 bits FFFFFFFF and read back unsigned: as a double it is 4294967295, yet
    // intValue still gives -1 because the bits are the same.
    add("negative int", ZvNumber::numberWithInt(-1), [](const ZvObject* o) {
        return isNumberWith(o, [](const ZvNumber* n) { return n->doubleValue() == 4294967295.0 && n->intValue() == -1; });
    });
    add("bool", ZvNumber::numberWithBool(true), [](const ZvObject* o) {
        return isNumberWith(o, [](const ZvNumber* n) { return n->boolValue() && n->doubleValue() == 1.0; });
    });
    // Needs 33 bits. Cut to 32 it would read back as 705032704.
    add("long long", ZvNumber::numberWithLongLong(5000000000LL), [](const ZvObject* o) {
        return isNumberWith(o, [](const ZvNumber* n) { return n->longLongValue() == 5000000000LL; });
    });
    add("negative long long", ZvNumber::numberWithLongLong(-5000000000LL), [](const ZvObject* o) {
        return isNumberWith(o, [](const ZvNumber* n) { return n->longLongValue() == -5000000000LL; });
    });
    add("largest unsigned", ZvNumber::numberWithUnsignedLongLong(UINT64_MAX), [](const ZvObject* o) {
        return isNumberWith(o, [](const ZvNumber* n) { return n->unsignedLongLongValue() == UINT64_MAX; });
    });
    // The kind is checked as well as the value: a real must not come back as an integer or a
    // string.
    add("real", ZvNumber::numberWithDouble(0.333), [](const ZvObject* o) {
        return isNumberWith(o, [](const ZvNumber* n) {
            return n->numberKind() == ZvNumber::KindFloatingPoint && n->doubleValue() == 0.333;
        });
    });
    // Has no finite decimal form, so a writer that rounded to a few digits, such as 0.333333,
    // would fail the exact comparison.
    add("third", ZvNumber::numberWithDouble(1.0 / 3.0), [](const ZvObject* o) {
        return isNumberWith(o, [](const ZvNumber* n) { return n->doubleValue() == 1.0 / 3.0; });
    });
    // Inside a container the -7 must come back equal to -7. The unsigned reading that a lone
    // negative int gets does not apply here, since a tree is stored as a property list with its
    // sign written out.
    add("array", arrayOf({str(u"a").get(), ZvNumber::numberWithInt(-7).get()}),
        equalOfClass(arrayOf({str(u"a").get(), ZvNumber::numberWithInt(-7).get()}), &ZvArray::classRecord));
    add("dictionary", nested, equalOfClass(nested, &ZvDictionary::classRecord));
    add("data", dataOf(std::string("\0\1raw\xFE", 6)), equalOfClass(dataOf(std::string("\0\1raw\xFE", 6)), &ZvData::classRecord));
    // Must come back as a data object of length zero, distinct from the null of a missing value.
    add("empty data", dataOf(""), equalOfClass(dataOf(""), &ZvData::classRecord));
    add("data that looks like a plist", dataOf(plistBytes), equalOfClass(dataOf(plistBytes), &ZvData::classRecord));
    return kinds;
}

class ZvPreferencesTest : public testing::Test
{
protected:
    // The result of the deletion is not checked, since a fresh store has nothing to delete. The
    // preferences are opened afterwards, on the emptied tree. A failed ASSERT here makes
    // GoogleTest skip the test body, so the tests use preferences without checking it.
    void SetUp() override
    {
        // Each test starts from an empty program key.
        RegistryKey::currentUser().deleteTree(u"Software\\Zelvora");
        preferences = ZvPreferences::preferencesForDomain(domain.get());
        ASSERT_TRUE(preferences);
    }

    const ZvObjectPtr<ZvString> domain = str(u"com.zelvora.torvex");
    ZvObjectPtr<ZvPreferences> preferences;
};

} // namespace

// The first part of a domain is dropped and parts two and three name the keys under Software; a
// fourth part is accepted and ignored. So "a.b.c.d" writes to Software\b\c.
TEST_F(ZvPreferencesTest, DomainsNeedThreePartsAndOpenSoftwareSecondThird)
{
    EXPECT_FALSE(ZvPreferences::preferencesForDomain(str(u"com.zelvora").get()));
    EXPECT_FALSE(ZvPreferences::preferencesForDomain(str(u"torvex").get()));
    EXPECT_FALSE(ZvPreferences::preferencesForDomain(nullptr));
    EXPECT_FALSE(ZvPreferences::preferencesForDomain(str(u"com..torvex").get())); // an empty key name

    auto four = ZvPreferences::preferencesForDomain(str(u"a.b.c.d").get());
    ASSERT_TRUE(four);
    EXPECT_STREQ(four->classInfo()->className, "ZvPreferences");
    EXPECT_TRUE(four->setObjectForKey(str(u"v").get(), str(u"Probe").get()));
    EXPECT_EQ(storedValue(u"Software\\b\\c", u"Probe").type, Platform::REG_SZ);
    // SetUp clears just Software\Zelvora, so this tree has to be removed here or it would stay in
    // the store for later runs.
    RegistryKey::currentUser().deleteTree(u"Software\\b");

    // Key names ignore case: the program's domain is Software\Zelvora\Torvex.
    ASSERT_TRUE(preferences->setObjectForKey(str(u"x").get(), str(u"Skin").get()));
    EXPECT_EQ(storedValue(u"Software\\Zelvora\\Torvex", u"skin").status, RegistryStatus::success);
    // The value was written as "Skin" under the lower-case domain; finding it as "SKIN" shows that
    // domain parts and value names both ignore case.
    auto shouting = ZvPreferences::preferencesForDomain(str(u"COM.ZELVORA.TORVEX").get());
    ASSERT_TRUE(shouting);
    EXPECT_TRUE(shouting->objectForKey(str(u"SKIN").get()));
}

// Writes through ZvPreferences and reads the raw value with storedValue, which pins the stored
// format itself. A round trip alone would still pass if writer and reader changed together.
TEST_F(ZvPreferencesTest, EachKindIsStoredAsItsRegistryType)
{
    struct Case
    {
        const char16_t* name;
        ZvObjectPtr<ZvObject> value;
        uint32_t type;
        std::string bytes;
    };
    // The object comes first and its key second in this call.
    auto dictionary = ZvDictionary::dictionaryWithObjectForKey(ZvNumber::numberWithInt(1).get(), str(u"k").get());
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    // Integers are sorted by value and not by class: what fits a signed 32-bit integer becomes
    // REG_DWORD, the rest REG_QWORD. INT32_MIN still fits, while 0x80000000, with the same low 32
    // bits, does not and takes 8 bytes. Strings include their terminator, so "Hello" is 6 units or
    // 12 bytes. Reals and containers are stored as a property list, other data as it is.
    const Case cases[] = {
        {u"Text", str(u"Hello"), Platform::REG_SZ, std::string("H\0e\0l\0l\0o\0\0\0", 12)},
        {u"Five", ZvNumber::numberWithInt(5), Platform::REG_DWORD, littleEndian(5, 4)},
        {u"MinusOne", ZvNumber::numberWithInt(-1), Platform::REG_DWORD, littleEndian(0xFFFFFFFFu, 4)},
        {u"Lowest", ZvNumber::numberWithInt(INT32_MIN), Platform::REG_DWORD, littleEndian(0x80000000u, 4)},
        {u"On", ZvNumber::numberWithBool(true), Platform::REG_DWORD, littleEndian(1, 4)},
        {u"Big", ZvNumber::numberWithLongLong(5000000000LL), Platform::REG_QWORD, littleEndian(5000000000ULL, 8)},
        {u"TwoToThe31", ZvNumber::numberWithUnsignedLong(0x80000000u), Platform::REG_QWORD, littleEndian(0x80000000u, 8)},
        {u"VeryNegative", ZvNumber::numberWithLongLong(-5000000000LL), Platform::REG_QWORD,
         littleEndian(uint64_t(-5000000000LL), 8)},
        {u"Half", ZvNumber::numberWithDouble(0.5), Platform::REG_BINARY, header + "\t<real>0.5</real>\n</plist>\n"},
        {u"Tree", dictionary, Platform::REG_BINARY,
         header + "\t<dict>\n\t\t<key>k</key>\n\t\t<integer>1</integer>\n\t</dict>\n</plist>\n"},
        {u"Raw", dataOf(std::string("\0\1\2", 3)), Platform::REG_BINARY, std::string("\0\1\2", 3)},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(preferences->setObjectForKey(c.value.get(), str(c.name).get()));
        const Stored stored = storedValue(u"Software\\Zelvora\\Torvex", c.name);
        ASSERT_EQ(stored.status, RegistryStatus::success);
        EXPECT_EQ(stored.type, c.type) << std::u16string(c.name).size();
        EXPECT_EQ(stored.bytes, c.bytes);
    }

    // Bytes that form a property list of their own go wrapped as <data>, so that they do not
    // read back as the tree they spell.
    const std::string document = header + "\t<dict>\n\t</dict>\n</plist>\n";
    ASSERT_TRUE(preferences->setObjectForKey(dataOf(document).get(), str(u"LooksLikeAList").get()));
    const Stored wrapped = storedValue(u"Software\\Zelvora\\Torvex", u"LooksLikeAList");
    EXPECT_EQ(wrapped.type, Platform::REG_BINARY);
    // Searching backwards from position 0 can match just at the very start, so this is a prefix
    // test; a document starting otherwise gives npos.
    EXPECT_EQ(wrapped.bytes.rfind(header + "\t<data>", 0), 0u);
    auto back = preferences->objectForKey(str(u"LooksLikeAList").get());
    ASSERT_TRUE(back);
    // Unwrapping must give the original bytes as data again, not the empty dictionary they spell.
    EXPECT_EQ(back->classInfo(), &ZvData::classRecord);
    EXPECT_EQ(bytesOf(static_cast<ZvData*>(back.get())), document);
}

// The same object writes and reads here; the tests below repeat it across objects, connections and
// processes.
TEST_F(ZvPreferencesTest, EveryKindRoundTrips)
{
    for (const Kind& kind : everyKind()) {
        ASSERT_TRUE(preferences->setObjectForKey(kind.value.get(), name(kind.label).get())) << kind.label;
        auto back = preferences->objectForKey(name(kind.label).get());
        EXPECT_TRUE(kind.check(back.get())) << kind.label;
    }
}

TEST_F(ZvPreferencesTest, ValuesSurviveReopeningTheStore)
{
    const auto kinds = everyKind();
    for (const Kind& kind : kinds)
        ASSERT_TRUE(preferences->setObjectForKey(kind.value.get(), name(kind.label).get())) << kind.label;

    // Another object on the same domain sees them at once.
    auto other = ZvPreferences::preferencesForDomain(domain.get());
    ASSERT_TRUE(other);
    for (const Kind& kind : kinds)
        EXPECT_TRUE(kind.check(other->objectForKey(name(kind.label).get()).get())) << kind.label;

    // And so does a fresh connection to the store file.
    preferences = nullptr;
    other = nullptr;
    Platform::closeRegistryStore();
    auto reopened = ZvPreferences::preferencesForDomain(domain.get());
    ASSERT_TRUE(reopened);
    for (const Kind& kind : kinds)
        EXPECT_TRUE(kind.check(reopened->objectForKey(name(kind.label).get()).get())) << kind.label;
}

TEST_F(ZvPreferencesTest, AnotherProcessReadsAndWritesEveryKind)
{
    const auto kinds = everyKind();
    for (const Kind& kind : kinds)
        ASSERT_TRUE(preferences->setObjectForKey(kind.value.get(), name("parent " + kind.label).get()));

    Platform::closeRegistryStore(); // the child must not share the parent's connection
    // The child reports through exit codes. A failed ASSERT there would merely return from the
    // test body and let the copied process run on through the remaining tests.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit codes: 0 all well, 2 a parent's value read wrong, 3 a write refused.
        auto own = ZvPreferences::preferencesForDomain(str(u"com.zelvora.torvex").get());
        // Exit code 1 means that the domain could not be opened.
        if (!own)
            _exit(1);
        for (const Kind& kind : everyKind()) {
            if (!kind.check(own->objectForKey(name("parent " + kind.label).get()).get()))
                _exit(2);
            if (!own->setObjectForKey(kind.value.get(), name("child " + kind.label).get()))
                _exit(3);
        }
        // Leaves with _exit so that the exit handlers and buffered output copied from the parent
        // do not run or appear a second time.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // An exit code exists just for a child that ended by itself, so a crash by signal must stop
    // the test before the code is looked at.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The fixture's object was made before the store was closed for the fork, so these reads also
    // require it to reach the store again by itself.
    for (const Kind& kind : kinds)
        EXPECT_TRUE(kind.check(preferences->objectForKey(name("child " + kind.label).get()).get())) << kind.label;
}

// A null value is a request to delete and reports success; a null key is an error for writing and
// gives null for reading.
TEST_F(ZvPreferencesTest, NullDeletesAndMissingReadsNull)
{
    ASSERT_TRUE(preferences->setObjectForKey(str(u"v").get(), str(u"Gone").get()));
    EXPECT_TRUE(preferences->setObjectForKey(nullptr, str(u"Gone").get()));
    EXPECT_FALSE(preferences->objectForKey(str(u"Gone").get()));
    // Looks in the registry itself, since a leftover value that the reader cannot convert would
    // read as null too.
    EXPECT_EQ(storedValue(u"Software\\Zelvora\\Torvex", u"Gone").status, RegistryStatus::fileNotFound);
    EXPECT_FALSE(preferences->objectForKey(str(u"NeverWritten").get()));

    EXPECT_FALSE(preferences->setObjectForKey(str(u"v").get(), nullptr));
    EXPECT_FALSE(preferences->objectForKey(nullptr));
}

TEST_F(ZvPreferencesTest, UnwritableValuesAreRefusedAndLeaveTheOldValue)
{
    ASSERT_TRUE(preferences->setObjectForKey(ZvNumber::numberWithInt(9).get(), str(u"Kept").get()));
    auto date = ZvDate::dateWithTimeInterval(1.0);
    auto plain = ZvObjectPtr<ZvObject>::adopt(ZvObject::alloc());
    // Refused at different depths: the first two at the top, the array for one element after a
    // good one, the dictionary for its number key. The whole value must therefore be converted
    // before the registry is touched, or the 9 stored above would be lost.
    const ZvObjectPtr<ZvObject> refused[] = {
        date,
        plain,
        arrayOf({str(u"ok").get(), date.get()}),
        ZvDictionary::dictionaryWithObjectForKey(str(u"v").get(), ZvNumber::numberWithInt(1).get()),
    };
    for (const auto& value : refused) {
        EXPECT_FALSE(preferences->setObjectForKey(value.get(), str(u"Kept").get()));
        auto back = preferences->objectForKey(str(u"Kept").get());
        ASSERT_TRUE(back);
        EXPECT_EQ(static_cast<ZvNumber*>(back.get())->unsignedLongValue(), 9u);
    }
}

// The odd values are written straight to the key, as another program might do, because
// setObjectForKey does not produce these types.
TEST_F(ZvPreferencesTest, OtherRegistryTypesAndBrokenValuesReadNull)
{
    RegistryKey key;
    ASSERT_EQ(RegistryKey::currentUser().createKey(u"Software\\Zelvora\\Torvex", key), RegistryStatus::success);
    const char16_t expandable[] = u"%HOME%";
    // The bytes are a well-formed, terminated string of 7 units or 14 bytes, so a null result is
    // due to the type alone.
    ASSERT_EQ(key.setValue(u"Expand", Platform::REG_EXPAND_SZ, expandable, sizeof expandable), RegistryStatus::success);
    EXPECT_FALSE(preferences->objectForKey(str(u"Expand").get()));
    ASSERT_EQ(key.setValue(u"Multi", Platform::REG_MULTI_SZ, expandable, sizeof expandable), RegistryStatus::success);
    EXPECT_FALSE(preferences->objectForKey(str(u"Multi").get()));

    // A REG_SZ written without its zero, or with text after one, reads up to the zero.
    const char16_t cut[] = {u'a', u'b', 0, u'c'};
    ASSERT_EQ(key.setValue(u"Cut", Platform::REG_SZ, cut, sizeof cut), RegistryStatus::success);
    auto back = preferences->objectForKey(str(u"Cut").get());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(str(u"ab").get()));
}

// The prefixes differ, so no two threads write the same value name and all 4 × 150 values must be
// there at the end. Threads a, b and d go through the fixture's one object, while c has its own on
// the same domain.
TEST_F(ZvPreferencesTest, TwoThreadsWritingAtOnceLoseNothing)
{
    constexpr int perThread = 150;
    auto shared = preferences;
    auto writer = [&](const std::string& prefix, ZvPreferences* target, int* failures) {
        // Rotates through a number, a dictionary and a string, so the different stored types are
        // written side by side.
        for (int i = 0; i < perThread; ++i) {
            const std::string label = prefix + std::to_string(i);
            ZvObjectPtr<ZvObject> value;
            if (i % 3 == 0)
                value = ZvNumber::numberWithInt(i);
            else if (i % 3 == 1)
                value = ZvDictionary::dictionaryWithObjectForKey(ZvNumber::numberWithDouble(i + 0.125).get(),
                                                                 name(label).get());
            else
                value = name(label);
            // Failures are counted instead of asserted on the worker thread. Each thread has its
            // own counter, so no lock is needed, and the counters are read after the joins.
            if (!target->setObjectForKey(value.get(), name(label).get()))
                ++*failures;
        }
    };
    auto own = ZvPreferences::preferencesForDomain(domain.get());
    ASSERT_TRUE(own);
    int failures[4] = {};
    {
        // The threads get raw pointers; shared and own outlive them because all four are joined
        // before this block ends.
        std::thread a(writer, "shared-a", shared.get(), &failures[0]);
        std::thread b(writer, "shared-b", shared.get(), &failures[1]);
        std::thread c(writer, "own-c", own.get(), &failures[2]);
        std::thread d(writer, "own-d", preferences.get(), &failures[3]);
        a.join();
        b.join();
        c.join();
        d.join();
    }
    for (int f : failures)
        EXPECT_EQ(f, 0);
    for (const char* prefix : {"shared-a", "shared-b", "own-c", "own-d"})
        for (int i = 0; i < perThread; ++i) {
            const std::string label = prefix + std::to_string(i);
            auto back = preferences->objectForKey(name(label).get());
            ASSERT_TRUE(back) << label;
            if (i % 3 == 0) {
                EXPECT_EQ(static_cast<ZvNumber*>(back.get())->intValue(), i) << label;
            } else if (i % 3 == 1) {
                ASSERT_TRUE(back->isKindOfClass(&ZvDictionary::classRecord)) << label;
                // The entry is a plain pointer into the dictionary, so back must stay alive while
                // it is used. Adding 0.125 is exact in binary, which allows the comparison by
                // equality below.
                auto* entry = static_cast<ZvDictionary*>(back.get())->objectForKey(name(label).get());
                ASSERT_TRUE(entry) << label;
                EXPECT_EQ(static_cast<ZvNumber*>(entry)->doubleValue(), i + 0.125) << label;
            } else {
                EXPECT_TRUE(back->isEqual(name(label).get())) << label;
            }
        }
}

TEST_F(ZvPreferencesTest, AWriterKilledMidWriteLeavesTheOldOrTheNewValue)
{
    // Every write is a dictionary whose parts all carry its sequence number, large enough that
    // the kill lands inside a write more often than not.
    auto valueFor = [](int64_t sequence) {
        auto dictionary = ZvMutableDictionary::dictionaryWithCapacity(0);
        dictionary->setObjectForKey(ZvNumber::numberWithLongLong(sequence).get(), str(u"sequence").get());
        const std::string payload(128 * 1024, static_cast<char>('a' + sequence % 26));
        dictionary->setObjectForKey(name(payload).get(), str(u"payload").get());
        dictionary->setObjectForKey(ZvNumber::numberWithDouble(sequence / 3.0).get(), str(u"third").get());
        return dictionary;
    };
    // Written before the fork, so there is an old value to fall back on even for the child's first
    // write.
    ASSERT_TRUE(preferences->setObjectForKey(valueFor(0).get(), str(u"Crash").get()));

    // Made before the fork so that both processes hold its ends.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    Platform::closeRegistryStore();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        auto own = ZvPreferences::preferencesForDomain(str(u"com.zelvora.torvex").get());
        // Sends a number after the write has returned success, so a sequence read from the pipe
        // stands for a finished write. The loop ends by failure or by the kill.
        for (int64_t sequence = 1; own; ++sequence) {
            if (!own->setObjectForKey(valueFor(sequence).get(), str(u"Crash").get()))
                _exit(1);
            (void)!write(pipeFds[1], &sequence, sizeof sequence);
        }
        _exit(1);
    }
    // With the parent's copy of the write end closed, a child that dies early makes read return 0
    // and fail the test; otherwise the read would block for good.
    close(pipeFds[1]);
    int64_t written = 0;
    while (written < 10)
        ASSERT_EQ(read(pipeFds[0], &written, sizeof written), static_cast<ssize_t>(sizeof written));
    // The child has gone on writing since its tenth report, so the moment of the kill is not tied
    // to the end of a write.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that gave up by itself leaves with code 1 and is caught here, so the checks below do
    // follow a kill.
    ASSERT_TRUE(WIFSIGNALED(status));
    close(pipeFds[0]);

    Platform::closeRegistryStore();
    auto reopened = ZvPreferences::preferencesForDomain(domain.get());
    ASSERT_TRUE(reopened);
    auto back = reopened->objectForKey(str(u"Crash").get());
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->isKindOfClass(&ZvDictionary::classRecord));
    auto* sequence = static_cast<ZvDictionary*>(back.get())->objectForKey(str(u"sequence").get());
    ASSERT_TRUE(sequence);
    const int64_t last = static_cast<ZvNumber*>(sequence)->longLongValue();
    // Write 10 was confirmed before the kill, so falling back further would mean losing a finished
    // write. Later numbers are fine, since the child ran ahead of the pipe.
    EXPECT_GE(last, 10);
    // Rebuilds the full value for the stored sequence and compares every part, which exposes a
    // half-written one.
    EXPECT_TRUE(back->isEqual(valueFor(last).get())) << last;

    // The store takes writes again at once.
    EXPECT_TRUE(reopened->setObjectForKey(str(u"after").get(), str(u"After").get()));
}
