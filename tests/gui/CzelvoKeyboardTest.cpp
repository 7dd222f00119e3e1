// Keyboard shortcut filter: shortcut codes from key sequences, key-up codes from the key's own
// press, consumed characters, bindings and pages, and the records made from Qt key events.
#include "gui/CzelvoKeyboard.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

#include <vector>

using namespace Zelvora::Gui;

namespace {

struct Shortcut
{
    uint16_t code;
    bool down;
    bool repeat;
    bool operator==(const Shortcut&) const = default;
};

// Handed to the filter as user data: record() appends to seen and returns answer, so a test can
// switch from taking keys (1) to letting them through (0).
struct Recorder
{
    std::vector<Shortcut> seen;
    int32_t answer = 1;
};

int32_t record(uint16_t, uint16_t code, bool isDown, bool isRepeat, void* userData, QObject*)
{
    auto* recorder = static_cast<Recorder*>(userData);
    recorder->seen.push_back({code, isDown, isRepeat});
    return recorder->answer;
}

constexpr uint8_t S = ZvKeyModifierShift;
constexpr uint8_t C = ZvKeyModifierControl;
constexpr uint8_t A = ZvKeyModifierAlt;

// The modifiers are those held once the key is down, so Ctrl's own press carries C. With Alt among
// them the message is of the system kind.
ZvKeyMessage down(uint16_t key, uint8_t modifiers, bool repeat = false)
{
    const bool system = (modifiers & A) != 0;
    return {nullptr, system ? ZvKeyMessageKind::SystemKeyDown : ZvKeyMessageKind::KeyDown, key, repeat, modifiers};
}

// The modifiers are those left after the release: up(0x12, 0), Alt let go, is therefore a plain
// KeyUp.
ZvKeyMessage up(uint16_t key, uint8_t modifiers)
{
    const bool system = (modifiers & A) != 0;
    return {nullptr, system ? ZvKeyMessageKind::SystemKeyUp : ZvKeyMessageKind::KeyUp, key, false, modifiers};
}

// answers has one entry for each message, while shortcuts lists just what reached the callback, so
// the two can differ in length.
struct SequenceCase
{
    const char* name;
    std::vector<ZvKeyMessage> messages;
    std::vector<int32_t> answers;
    std::vector<Shortcut> shortcuts;
    int32_t modifierCodeAfter;
};

// A code is the key in the low byte plus 0x100 for Shift, 0x200 for Ctrl and 0x400 for Alt:
// Ctrl+Shift+A is 0x341. In these cases Alt counts only beside Ctrl, so Ctrl+Alt+X gives 0x658 but
// Shift+Alt+X 0x158. A key-up repeats the code of its own press, even when Shift went up first.
// Modifiers are taken from each message, so a Ctrl release the filter missed does not stick.
TEST(CzelvoKeyboardTest, KeySequencesGiveShortcutCodes)
{
    const SequenceCase cases[] = {
        {"Ctrl then N", {down(0x11, C), down('N', C)}, {0, 1}, {{0x24E, true, false}}, 0x200},
        {"Ctrl alone", {down(0x11, C), up(0x11, 0)}, {0, 0}, {}, 0},
        {"Ctrl+Shift+A, Shift released first",
         {down(0x11, C), down(0x10, C | S), down('A', C | S), up(0x10, C), up('A', C)},
         {0, 0, 1, 0, 1},
         {{0x341, true, false}, {0x341, false, false}},
         0x200},
        {"Alt's own keys", {down(0x12, A), up(0x12, 0)}, {1, 1}, {}, 0},
        {"Alt with a letter", {down(0x12, A), down('B', A)}, {1, 1}, {{0x42, true, false}}, 0},
        {"Ctrl+Alt+X", {down('X', C | A)}, {1}, {{0x658, true, false}}, 0x600},
        {"Shift+Alt+X", {down('X', S | A)}, {1}, {{0x158, true, false}}, 0x100},
        {"F13 is never filtered", {down(0x7C, 0), up(0x7C, 0)}, {0, 0}, {}, 0},
        {"F12 is", {down(0x7B, 0)}, {1}, {{0x7B, true, false}}, 0},
        {"Ctrl released where the filter did not see it",
         {down(0x11, C), down('N', 0)},
         {0, 1},
         {{0x4E, true, false}},
         0},
        {"an auto-repeated key", {down(0x28, 0), down(0x28, 0, true)}, {1, 1}, {{0x28, true, false}, {0x28, true, true}}, 0},
        {"punctuation keys", {down(0xBA, S), down(0xBF, 0)}, {1, 1}, {{0x1BA, true, false}, {0xBF, true, false}}, 0},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        // Each case needs a new filter, because the modifier code and the pressed keys are
        // remembered between messages.
        CzelvoKeyboard keyboard(&recorder, record);
        std::vector<int32_t> answers;
        for (const ZvKeyMessage& message : c.messages)
            answers.push_back(keyboard.filterMessage(message));
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(recorder.seen, c.shortcuts);
        EXPECT_EQ(keyboard.modifierCode(), c.modifierCodeAfter);
    }
}

// A consumed key-down swallows one character: the first 'a' answers 1, the second 0. When the
// callback answers 0, the character passes as well. UnicodeCharacter answers 1 even with no
// consumed press before it. The callback hears of the two key-downs alone, hence the size of 2.
TEST(CzelvoKeyboardTest, ConsumedKeyDownSwallowsItsCharacterOnly)
{
    Recorder recorder;
    CzelvoKeyboard keyboard(&recorder, record);
    const ZvKeyMessage character{nullptr, ZvKeyMessageKind::Character, 'a', false, 0};
    const ZvKeyMessage unicode{nullptr, ZvKeyMessageKind::UnicodeCharacter, 0, false, 0};
    EXPECT_EQ(keyboard.filterMessage(down('A', 0)), 1);
    EXPECT_EQ(keyboard.filterMessage(character), 1);
    EXPECT_EQ(keyboard.filterMessage(character), 0);
    recorder.answer = 0;
    EXPECT_EQ(keyboard.filterMessage(down('A', 0)), 0);
    EXPECT_EQ(keyboard.filterMessage(character), 0);
    EXPECT_EQ(keyboard.filterMessage(unicode), 1);
    EXPECT_EQ(keyboard.filterMessage({nullptr, ZvKeyMessageKind::Other, 'A', false, 0}), 0);
    EXPECT_EQ(recorder.seen.size(), 2u);
}

// A binding belongs to a page, a key and its modifiers together. It reads back whole as 0x1041,
// but the callback gets 0x041. The release of N with Ctrl already up still reports 0x041, while N
// pressed without Ctrl has no binding and reports its own 0x4E.
TEST(CzelvoKeyboardTest, BindingsRemapByPageKeyAndModifiers)
{
    Recorder recorder;
    CzelvoKeyboard keyboard(&recorder, record);
    keyboard.setBinding(0, 0x24E, 0x1041);   // Ctrl+N -> A, high bits dropped
    keyboard.setBinding(3, 0x24E, 0x0099);
    EXPECT_EQ(keyboard.binding(0, 0x24E), 0x1041);
    EXPECT_EQ(keyboard.binding(0, 0x04E), 0);
    EXPECT_EQ(keyboard.binding(0, 0x7C), 0);   // a key without index
    keyboard.filterMessage(down('N', C));
    keyboard.filterMessage(up('N', 0));
    keyboard.filterMessage(down('N', 0));
    EXPECT_EQ(recorder.seen, (std::vector<Shortcut>{{0x041, true, false}, {0x041, false, false}, {0x4E, true, false}}));
    // The high bits of the argument are dropped, so 0x103 selects page 3, and the selected page is
    // returned.
    EXPECT_EQ(keyboard.setPage(0x103), 3);
    EXPECT_EQ(keyboard.page(), 3);
    recorder.seen.clear();
    keyboard.filterMessage(down('N', C));
    EXPECT_EQ(recorder.seen, (std::vector<Shortcut>{{0x099, true, false}}));

    // Clearing page 3 leaves page 0 alone, while the value 8 reaches page 0 too.
    keyboard.clearBindings(3);
    EXPECT_EQ(keyboard.binding(3, 0x24E), 0);
    EXPECT_EQ(keyboard.binding(0, 0x24E), 0x1041);
    keyboard.clearBindings(8);
    EXPECT_EQ(keyboard.binding(0, 0x24E), 0);
    keyboard.setBinding(9, 0x24E, 0x41);   // pages past the table hold nothing
    EXPECT_EQ(keyboard.binding(9, 0x24E), 0);
}

// The pairs test the ends of each run of keys. Letters give 26 + (key - 65), so 90 gives 51, and
// 96 to 123 map to 53 to 80. Keys without a place in the table, such as Shift, Ctrl and Alt, give
// -1.
TEST(CzelvoKeyboardTest, KeyIndexesFollowTheTable)
{
    const std::pair<uint8_t, int32_t> keys[] = {{8, 0},    {27, 4},   {32, 5},   {40, 13},  {45, 14},
                                                {48, 16},  {57, 25},  {65, 26},  {90, 51},  {93, 52},
                                                {96, 53},  {123, 80}, {219, 81}, {220, 86}, {191, 91},
                                                {0x10, -1}, {0x11, -1}, {0x12, -1}, {124, -1}, {41, -1}};
    for (auto [key, index] : keys)
        EXPECT_EQ(ZvShortcutKeyIndex(key), index) << int(key);
}

TEST(CzelvoKeyboardTest, QtKeyEventsBecomeRecordsWithTheirModifiers)
{
    struct Case
    {
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers modifiers;
        ZvKeyMessageKind kind;
        uint16_t virtualKey;
        uint8_t held;
    };
    // The record holds the modifiers as they stand after the event. Qt may leave a modifier key's
    // own change out of modifiers(), so pressing Ctrl with no modifiers expects C, and releasing
    // Shift with Shift and Ctrl reported expects C alone.
    const Case cases[] = {
        {QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, ZvKeyMessageKind::KeyDown, 0x11, C},
        {QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier | Qt::ControlModifier, ZvKeyMessageKind::KeyUp, 0x10, C},
        {QEvent::KeyPress, Qt::Key_N, Qt::ControlModifier, ZvKeyMessageKind::KeyDown, 0x4E, C},
        {QEvent::KeyPress, Qt::Key_B, Qt::AltModifier, ZvKeyMessageKind::SystemKeyDown, 0x42, A},
        {QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier, ZvKeyMessageKind::SystemKeyDown, 0x12, A},
        {QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier, ZvKeyMessageKind::KeyUp, 0x28, 0},
    };
    // Used for its address alone, so no real window is needed.
    QObject window;
    for (const Case& c : cases) {
        QKeyEvent event(c.type, c.key, c.modifiers);
        const ZvKeyMessage message = ZvKeyMessageFromEvent(&window, event);
        EXPECT_EQ(message.window, &window);
        EXPECT_EQ(message.kind, c.kind) << c.key;
        EXPECT_EQ(message.virtualKey, c.virtualKey) << c.key;
        EXPECT_EQ(message.modifiers, c.held) << c.key;
    }
    QKeyEvent other(QEvent::ShortcutOverride, Qt::Key_A, Qt::NoModifier);
    EXPECT_EQ(ZvKeyMessageFromEvent(&window, other).kind, ZvKeyMessageKind::Other);
}

} // namespace
