// The framework's plain helpers, mapping records, character sets and host message boxes.
#include "plugins/framework/ZvHostMessageBox.h"
#include "plugins/framework/ZvMappingRecords.h"
#include "plugins/framework/ZvPluginCharacterSets.h"
#include "plugins/framework/ZvPluginFunctions.h"

#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "tests/support/TestStrings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Zelvora;

namespace {

// Checks the plug-in framework's helpers one by one, by calling them with fixed inputs and
// comparing the results with tables of expected values. The helper tests share no state, so their
// order does not matter. The record tests watch retain counts to show that copied records share
// their strings instead of duplicating them. The message box tests need a running QApplication and
// replace the real dialog with a recording function, which is taken out again after each test.
TEST(ZvPluginFunctionsTest, HexToIntReadsDigitsAndNeverPastTheText)
{
    struct Case
    {
        const char* text;
        int32_t count;
        uint32_t value;
    };
    const Case cases[] = {
        {"1a2B", 4, 6699},  {"0x12", 4, 18},  {"FFFF", 4, 65535}, {"12G4", 4, 4612},
        {"FFFF", 0, 0},     {"FFFF", 2, 255}, {"ab", 8, 171},     {"", 4, 0},
        {"7f", -1, 0},
    };
    // A character that is no hex digit still takes up a place and counts as zero: "12G4" reads as
    // 0x1204, which is 4612. The text's end stops the reading early, so "ab" with a count of 8
    // gives 0xAB, and a zero or negative count gives 0.
    for (const Case& entry : cases)
        EXPECT_EQ(hexToInt(entry.text, entry.count), entry.value) << entry.text << " " << entry.count;
    EXPECT_EQ(hexToInt(nullptr, 4), 0u);

    // A text that ends exactly where the buffer ends is read no further (ASan would object).
    char* heap = static_cast<char*>(std::malloc(3));
    // Three bytes take in the two digits and the terminator, so the terminator is the last byte of
    // the allocation.
    std::memcpy(heap, "1F", 3);
    EXPECT_EQ(hexToInt(heap, 16), 0x1Fu);
    std::free(heap);
}

TEST(ZvPluginFunctionsTest, MidiValuesToUnits)
{
    // The expected values fit value / 127 cut down to whole hundredths: 100 / 127 = 0.787 becomes
    // 0.78, and 1 / 127 becomes 0. An input above seven bits, 0x17F, must give the same as 127.
    const std::pair<int32_t, float> sevenBit[] = {{127, 1.0f}, {64, 0.5f}, {1, 0.0f}, {0, 0.0f}, {100, 0.78f},
                                                  {0x17F, 1.0f}};
    for (auto [value, unit] : sevenBit)
        EXPECT_FLOAT_EQ(midiValueToUnit(value), unit) << value;
    // The second argument holds the upper seven bits: 0x40 shifted up by seven is 8192, and 8192 /
    // 16384 = 0.5. Dividing by 16384 means that full deflection stays just below 1.0.
    EXPECT_FLOAT_EQ(midi14BitToUnit(0x7F, 0x7F), 16383.0f / 16384.0f);
    EXPECT_FLOAT_EQ(midi14BitToUnit(0, 0x40), 0.5f);
    EXPECT_FLOAT_EQ(midi14BitToUnit(0, 0), 0.0f);
}

TEST(ZvPluginFunctionsTest, NumberToDisplayByte)
{
    // From 0 to 99 the byte's hex digits are the decimal digits, so 42 becomes 0x42, and a
    // fraction is dropped. 256 + 42 gives the same byte as 42. Negative values and those from 100
    // up have their own fixed results, which the table pins.
    const std::pair<float, uint8_t> cases[] = {
        {42, 0x42}, {99, 0x99}, {-5, 0xA5}, {150, 0xF6}, {165, 0xB5}, {200, 0x08}, {109, 0x60},
        {0, 0x00},  {7.9f, 0x07}, {106, 0x6B}, {107, 0x6A}, {179, 0xA3}, {256 + 42, 0x42}, {-123, 0xAB},
    };
    for (auto [value, byte] : cases) {
        // The start value is none of the expected bytes, so a call that leaves the output
        // untouched fails.
        uint8_t out = 0x5A;
        numberToDisplayByte(&out, value);
        EXPECT_EQ(out, byte) << value;
    }
}

TEST(ZvPluginFunctionsTest, InterfaceIdsCompareWholeAndNumbersAreKnownByName)
{
    Platform::ClassId changed = kZvInputDriverInterfaceId;
    EXPECT_TRUE(isEqualIID(changed, kZvInputDriverInterfaceId));
    // One flipped bit in byte 15 must be enough to make the ids differ, which catches a comparison
    // that stops early.
    changed.bytes[15] ^= 1;
    EXPECT_FALSE(isEqualIID(changed, kZvInputDriverInterfaceId));
    EXPECT_FALSE(isEqualIID(Platform::kUnknownInterfaceId, kZvInputDriverInterfaceId));

    EXPECT_TRUE(isNumberObject(ZvNumber::numberWithInt(1).get()));
    EXPECT_TRUE(isNumberObject(ZvNumber::numberWithUnsignedLongLong(1).get()));
    EXPECT_FALSE(isNumberObject(str(u"1").get()));
    EXPECT_FALSE(isNumberObject(nullptr));
    // A mutable string must also answer to the name "ZvString", not just to its own class.
    EXPECT_TRUE(isObjectOfClassNamed(ZvMutableString::stringWithCapacity(1).get(), "ZvString"));
    EXPECT_FALSE(isObjectOfClassNamed(str(u"1").get(), "ZvNumber"));
}

TEST(ZvPluginFunctionsTest, AssignCStringReplacesItsCopy)
{
    char* held = nullptr;
    assignCString(&held, "onMidi");
    ASSERT_TRUE(held);
    EXPECT_STREQ(held, "onMidi");
    // The source is a writable array that changes after the call; the held text must not change
    // with it, which proves a copy was made.
    char source[] = "onHid";
    assignCString(&held, source);
    source[0] = 'X';
    EXPECT_STREQ(held, "onHid");
    assignCString(&held, nullptr);
    EXPECT_EQ(held, nullptr);
}

// ---- Mapping records

TEST(ZvMappingRecordsTest, ControlNamesAreLuaIdentifierParts)
{
    struct Case
    {
        const char16_t* name;
        bool valid;
        bool startsWithDigit;
    };
    // A valid name is a non-empty run of ASCII letters, digits and underscores that does not begin
    // with a digit. A leading digit is reported separately, so the caller can tell "1Play" from a
    // name with a forbidden character.
    const Case cases[] = {
        {u"Play_1", true, false}, {u"1Play", false, true},  {u"Play 1", false, false}, {u"Pitch+", false, false},
        {u"", false, false},      {u":", false, false},     {u"=", false, false},      {u"Cue\u00e9", false, false},
        {u"_x", true, false},     {u"9", false, true},      {u"a\"]]..", false, false}, {u"Z", true, false},
    };
    for (const Case& entry : cases) {
        // Starting from the opposite of the expected answer forces the function to write the flag
        // on each call, even for empty or invalid names.
        bool digit = !entry.startsWithDigit;
        EXPECT_EQ(isValidControlName(str(entry.name).get(), &digit), entry.valid) << units(str(entry.name).get()).size();
        EXPECT_EQ(digit, entry.startsWithDigit);
    }
    EXPECT_FALSE(isValidControlName(nullptr, nullptr));
}

// The lines readLine gives for `bytes`, until it gives null.
std::vector<std::u16string> readLines(const std::string& bytes)
{
    std::FILE* file = std::tmpfile();
    EXPECT_TRUE(file);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    // C requires a repositioning between writing and reading the same stream; this one also moves
    // back to the start.
    std::rewind(file);
    std::vector<std::u16string> lines;
    // A blank line comes back as an empty string object, not as null, so it does not end the loop.
    while (ZvObjectPtr<ZvString> line = readLine(file))
        lines.push_back(units(line.get()));
    std::fclose(file);
    return lines;
}

TEST(ZvMappingRecordsTest, ReadLineGivesEveryLineWithoutLineEnds)
{
    using Lines = std::vector<std::u16string>;
    EXPECT_EQ(readLines("abc\r\n"), Lines{u"abc"});
    // A carriage return is dropped wherever it stands, not just before the line feed.
    EXPECT_EQ(readLines("a\rb\n"), Lines{u"ab"});
    EXPECT_EQ(readLines("\n"), Lines{u""});
    EXPECT_EQ(readLines(""), Lines{});
    // The inner parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(readLines("first\nlast"), (Lines{u"first", u"last"})) << "a last line without a line feed";
    EXPECT_EQ(readLines("-- caf\xC3\xA9\n"), Lines{u"-- caf\u00e9"});

    // Long lines must come back whole, whether a line feed or the end of the file ends them, and
    // the short line between them must stay separate.
    const std::string longLine(5000, 'x');
    const Lines lines = readLines(longLine + "\nnext\n" + longLine);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::u16string(5000, u'x'));
    EXPECT_EQ(lines[1], u"next");
    EXPECT_EQ(lines[2], std::u16string(5000, u'x'));
    EXPECT_FALSE(readLine(nullptr));
}

TEST(ZvMappingRecordsTest, NamedControlsSortByTypeThenCodes)
{
    auto control = [](int32_t type, int32_t code0, int32_t code, int32_t value2) {
        ZvAssignedControl made;
        made.controlType = type;
        made.code0 = code0;
        made.code = code;
        made.value2 = value2;
        return made;
    };
    // HID: a button before a knob whatever the cookies; buttons by cookie, then byte index.
    EXPECT_TRUE(isHidControlBefore(control(ZvControlTypeButton, 0, 0, 0xFF), control(ZvControlTypeKnob, 0, 0, 1)));
    EXPECT_FALSE(isHidControlBefore(control(ZvControlTypeKnob, 0, 0, 1), control(ZvControlTypeButton, 0, 0, 0xFF)));
    // value2 is compared before code0: 2 comes before 3 although 9 is greater than 1. The next
    // check has equal value2, so code0 decides.
    EXPECT_TRUE(isHidControlBefore(control(ZvControlTypeButton, 9, 0, 2), control(ZvControlTypeButton, 1, 0, 3)));
    EXPECT_TRUE(isHidControlBefore(control(ZvControlTypeButton, 1, 0, 3), control(ZvControlTypeButton, 2, 0, 3)));
    // Equal controls must give false in both directions, because std::sort needs a strict weak
    // ordering.
    EXPECT_FALSE(isHidControlBefore(control(ZvControlTypeButton, 2, 0, 3), control(ZvControlTypeButton, 2, 0, 3)));
    // Untyped controls (-1) come first.
    EXPECT_TRUE(isHidControlBefore(control(ZvControlTypeNone, 0, 0, 0), control(ZvControlTypeButton, 0, 0, 0)));

    // MIDI: by type, then code.
    std::vector<ZvAssignedControl> controls{control(ZvControlTypeSlider, 0xB0, 0xB0007, 0),
                                            control(ZvControlTypeButton, 0x90, 0x90040, 0),
                                            control(ZvControlTypeButton, 0x90, 0x90010, 0)};
    std::sort(controls.begin(), controls.end(), isMidiControlBefore);
    EXPECT_EQ(controls[0].code, 0x90010);
    EXPECT_EQ(controls[1].code, 0x90040);
    EXPECT_EQ(controls[2].code, 0xB0007);
}

TEST(ZvMappingRecordsTest, CopiesShareTheirStrings)
{
    ZvMapHeader header;
    EXPECT_FALSE(header.Name);
    EXPECT_EQ(header.JogwheelResolution, 200);
    EXPECT_TRUE(header.IgnoreRepeats);
    header.Name = str(u"MIDI Controller");
    header.VendorId = str(u"(null)");
    header.Type = ZvMapTypeMidi;
    header.Enabled = true;
    header.JogwheelResolution = 0;
    // The count is read here rather than assumed, so the checks below depend on the change alone.
    const int32_t nameCount = header.Name->retainCount();
    {
        ZvMapHeader copy = header;
        EXPECT_EQ(copy.Name.get(), header.Name.get());
        EXPECT_EQ(header.Name->retainCount(), nameCount + 1);
        EXPECT_EQ(copy.Type, ZvMapTypeMidi);
        EXPECT_TRUE(copy.Enabled);
        // Type, enabled state and resolution go back to their defaults, here from 0 to 200, in the
        // copy alone.
        copy.resetScalars();
        EXPECT_EQ(copy.Type, ZvMapTypeNone);
        EXPECT_FALSE(copy.Enabled);
        EXPECT_EQ(copy.JogwheelResolution, 200);
        EXPECT_EQ(copy.Name.get(), header.Name.get()) << "resetting leaves the strings";
    }
    EXPECT_EQ(header.Name->retainCount(), nameCount);

    ZvMapEntry entry;
    EXPECT_EQ(entry.sectionIdx, 0);
    EXPECT_FALSE(entry.section);
    entry.section = str(u"system");
    std::vector<ZvMapEntry> entries(3, entry);
    // The original and the three vector elements each hold one reference, which makes 4; clearing
    // the vector leaves 1.
    EXPECT_EQ(entry.section->retainCount(), 4);
    entries.clear();
    EXPECT_EQ(entry.section->retainCount(), 1);

    ZvLuaFunctionText function;
    function.body = ZvMutableString::stringWithCapacity(4);
    ZvLuaFunctionText copied = function;
    EXPECT_EQ(copied.body.get(), function.body.get());
    ZvStringPair pair{str(u"Name"), str(u"Deck")};
    ZvStringPair pairCopy = pair;
    EXPECT_EQ(pairCopy.second.get(), pair.second.get());
}

// ---- Character sets

TEST(ZvPluginCharacterSetsTest, ClassifyAsTheCLibraryDoesInCUtf8)
{
    // The user's locale must not matter.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // The previous locale's name was copied first because a later setlocale call may overwrite the
    // returned text. Accented and Greek letters must count as letters even under this "C" locale.
    std::setlocale(LC_ALL, "C");
    struct Case
    {
        ZvObjectPtr<ZvCharacterSet> set;
        std::u16string members;
        std::u16string others;
    };
    const Case cases[] = {
        {ZvPluginCharacterSets::decimalDigitCharacterSet(), u"0123456789", u"A \u0660x"},
        {ZvPluginCharacterSets::alphanumericCharacterSet(), u"09AZaz\u00e9\u00c9", u" .\t_"},
        {ZvPluginCharacterSets::letterCharacterSet(), u"AZaz\u00e9\u03a9", u"0 ."},
        {ZvPluginCharacterSets::controlCharacterSet(), u"\t\n\x01\x7f", u"A ."},
        {ZvPluginCharacterSets::punctuationCharacterSet(), u".,!?-_", u"\tA0 "},
        {ZvPluginCharacterSets::uppercaseLetterCharacterSet(), u"AZ\u00c9", u"az0"},
    };
    for (const Case& entry : cases) {
        ASSERT_TRUE(entry.set);
        EXPECT_TRUE(entry.set->isKindOfClass(&ZvCharacterSet::classRecord));
        EXPECT_EQ(entry.set->classInfo(), &ZvCharacterSet::classRecord);
        // The unit is printed as a number on failure, since tab and control characters would not
        // be readable.
        for (char16_t unit : entry.members)
            EXPECT_TRUE(entry.set->characterIsMember(unit)) << int(unit);
        for (char16_t unit : entry.others)
            EXPECT_FALSE(entry.set->characterIsMember(unit)) << int(unit);
    }
    std::setlocale(LC_ALL, previous.c_str());
}

// ---- Message boxes

class ZvHostMessageBoxTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // This must come before the QApplication, which reads the platform name as it is built.
        // The last argument 0 keeps a value that is already set.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so both
        // are static.
        static int argc = 1;
        static char name[] = "plugins_ZvPluginHelpersTest";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete application;
        application = nullptr;
    }
    // The asker captures local variables of the test by reference, so it must not outlive the test
    // body.
    void TearDown() override { setMessageBoxAsker({}); }

    static inline QApplication* application = nullptr;
};

TEST_F(ZvHostMessageBoxTest, OwnedByTheGivenWindowOrTheProgramsMainWindow)
{
    std::vector<ZvMessageBoxRequest> asked;
    // Caption and text are copied out during the call, because the strings passed in are
    // temporaries that end with the calling statement.
    std::vector<std::u16string> texts;
    bool answer = false;
    setMessageBoxAsker([&](const ZvMessageBoxRequest& request) {
        asked.push_back(request);
        texts.push_back(units(request.caption) + u"|" + units(request.text));
        return answer;
    });

    // No main window: no owner.
    EXPECT_TRUE(showHostMessageBox(nullptr, str(u"Error!").get(), str(u"No device").get(), true, false));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].owner, nullptr);
    EXPECT_EQ(asked[0].kind, ZvMessageBoxKind::error);
    EXPECT_EQ(texts[0], u"Error!|No device");

    // With two top-level windows on show, the one titled "Torvex" must be picked as owner although
    // the other was shown first.
    QWidget other;
    other.setWindowTitle("Other");
    QWidget frame;
    frame.setWindowTitle("Torvex");
    other.show();
    frame.show();
    EXPECT_TRUE(showHostMessageBox(nullptr, str(u"Info").get(), str(u"Saved").get(), false, false));
    EXPECT_EQ(asked.back().owner, &frame);
    EXPECT_EQ(asked.back().kind, ZvMessageBoxKind::information);

    QWidget parent;
    answer = true;
    EXPECT_TRUE(showHostMessageBox(&parent, str(u"Q").get(), str(u"Overwrite?").get(), false, true));
    EXPECT_EQ(asked.back().owner, &parent);
    EXPECT_EQ(asked.back().kind, ZvMessageBoxKind::question);
    answer = false;
    EXPECT_FALSE(showHostMessageBox(&parent, str(u"Q").get(), str(u"Overwrite?").get(), false, true));
    // An OK box answers true whatever the asker says.
    EXPECT_TRUE(showHostMessageBox(&parent, str(u"E").get(), str(u"x").get(), true, false));
}

} // namespace
