// The VST editor window over test effects: generic rows, slider writes, closing by request and
// by the close box, effects that fill their text buffers, and an embedded editor under X11.
#include "app/ZvDialogVstEdit.h"

#include "audio/engine/ZvAudioUnitVstHost.h"
#include "audio/engine/ZvVstHost.h"
#include "audio/engine/ZvVstPlugin.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNotificationObserver.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "gui/ZvDialogControls.h"
#include "tests/app/library/EditorDialogsFixture.h"
#include "tests/support/TestHome.h"
#include "tests/support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QSlider>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using EditorDialogs::pumpGuiUntil;

// Under X11 the system's bus library keeps a buffer to the end; nothing of ours. Read only by
// LeakSanitizer.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

// Null becomes the text "(null)", so a missing string shows up as a failed comparison instead of a
// crash. The result is a std::string of its own and stays good after the temporary ZvString is
// gone.
std::string utf8(const ZvString* value)
{
    if (!value)
        return "(null)";
    return ZvString::stringWithString(value)->UTF8String();
}

// Counts "ZvVstEditorClosed" by sender.
class ClosedNotes : public ZvNotificationObserver
{
public:
    // The null sender leaves the observer open to notices from any unit, which is why the tests
    // check the sender as well as the count.
    ClosedNotes() { ZvNotificationCenter::defaultCenter()->addObserver(this, text(u"ZvVstEditorClosed").get(), nullptr); }
    ~ClosedNotes() override { ZvNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr); }
    void handleNotification(ZvNotification* notification) override
    {
        // Each notice overwrites the two pointers, so they describe the latest one. They hold no
        // reference and serve only for comparing addresses. infoUnit is null when the notice
        // carries no user info.
        ++count;
        sender = notification->object();
        ZvDictionary* info = notification->userInfo();
        infoUnit = info ? info->objectForKey(text(u"ZvVstPlugin").get()) : nullptr;
    }
    int count = 0;
    ZvObject* sender = nullptr;
    ZvObject* infoUnit = nullptr;
};

class VstEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The static counter gives each test in the process its own log, vst-editor-1.log for the
        // first, so requests left by one test can't satisfy or upset the next. The effect reads
        // the variable at every request, so it must be set before a window opens.
        log = TestHome::path() + "/vst-editor-" + std::to_string(++counter) + ".log";
        setenv("ZV_TEST_VST_LOG", log.c_str(), 1);
    }
    void TearDown() override
    {
        // Closed editors go once the loop takes their posted deletion.
        Threads::ZvThread::processPendingMessages();
        QApplication::processEvents();
        // This comes last because the deletions run above may still send an editor request, which
        // then lands in this test's own log.
        unsetenv("ZV_TEST_VST_LOG");
    }

    // A host unit with the named test effect loaded.
    ZvObjectPtr<ZvAudioUnitVstHost> unitWith(const char16_t* name)
    {
        auto found = ZvVstHost::scanFolder(ZvString::stringWithUTF8String(TORVEX_EDITOR_TEST_VST_DIR).get());
        auto* record = found ? dynamic_cast<ZvDictionary*>(found->objectForKey(text(name).get())) : nullptr;
        // gtest's ASSERT macros need a function returning void, so a missing effect is recorded as
        // a failure here and the caller still gets a unit, only with nothing loaded.
        EXPECT_TRUE(record) << "no test effect " << utf8(text(name).get());
        auto unit = ZvAudioUnitVstHost::vstHostUnit();
        if (record) {
            EXPECT_TRUE(unit->setProperty(VstHostProperty_PlugIn, 0, 0, record));
        }
        return unit;
    }

    // The unit hands out the effect's address as a number; a missing or non-numeric value gives
    // null. The effect deletes itself on its close opcode, so the pointer must not be used once
    // the unit has closed it.
    static ZvVstEffect* effectOf(ZvAudioUnit* unit)
    {
        ZvObjectPtr<ZvObject> value;
        unit->getProperty(value, VstHostProperty_Effect, 0, 0);
        auto* number = dynamic_cast<ZvNumber*>(value.get());
        return number ? reinterpret_cast<ZvVstEffect*>(static_cast<intptr_t>(number->longLongValue())) : nullptr;
    }

    // The effect opens, appends to and closes the file for each request, so the log can be read
    // while a window is still open. If no request was made there is no file, and the result is
    // empty.
    std::string logText() const
    {
        std::ifstream in(log);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

    // The request has no sender: the unit travels in the user info under "ZvVstPlugin", the same
    // key ClosedNotes reads from the answer.
    static void postClose(ZvObject* unit)
    {
        ZvNotificationCenter::defaultCenter()->postNotificationName(
            text(u"ZvVstCloseEditor").get(), nullptr,
            ZvDictionary::dictionaryWithObjectForKey(unit, text(u"ZvVstPlugin").get()).get());
    }

    std::string log;
    static inline int counter = 0;
};

// An effect by its name in the scanned folder, and the number of generic rows its window should
// show.
struct RowCase
{
    const char16_t* effect;
    int32_t rows;
};

} // namespace

TEST_F(VstEditorTest, GenericRowsFollowTheParameterCount)
{
    // zved25 is expected to stop at 10 rows. zvedgui has an editor of its own, so its 2 rows are
    // checked only where that editor can't be embedded.
    for (const RowCase& row :
         {RowCase{u"zved1", 1}, RowCase{u"zved3", 3}, RowCase{u"zved25", 10}, RowCase{u"zvedgui", 2}}) {
        SCOPED_TRACE(utf8(text(row.effect).get()));
        auto unit = unitWith(row.effect);
        ZvDialogVstEdit* dialog = ZvDialogVstEdit::open(unit.get(), text(u"Test effect").get(), nullptr);
        ASSERT_TRUE(dialog);
        QPointer<QWidget> window = dialog->window();
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            EXPECT_FALSE(dialog->hasEmbeddedEditor()) << "no native parent off X11";
        }
        if (!dialog->hasEmbeddedEditor()) {
            EXPECT_EQ(dialog->rowsShown(), row.rows);
            // Every row shown lies whole inside the window, and the window is no taller than
            // its rows: less than one more row's room below the last.
            for (const std::string& cut : EditorDialogs::controlsOutside(*dialog))
                ADD_FAILURE() << cut;
            const int32_t last = ZvDialogVstEdit::firstSliderId + row.rows - 1;
            // The distance between the first two sliders is one row's height with its gap. The
            // second slider has a position even when its row is hidden, so this also works for the
            // effect with one row.
            const int32_t rowPitch =
                dialog->itemY(ZvDialogVstEdit::firstSliderId + 1) - dialog->itemY(ZvDialogVstEdit::firstSliderId);
            EXPECT_LT(Gui::dialogClientHeight(*dialog) - (dialog->itemY(last) + dialog->itemHeight(last)), rowPitch);
            // All row slots exist in every window; those past the row count must be hidden, and
            // their sliders disabled too.
            for (int32_t i = 0; i < ZvDialogVstEdit::rowCount; ++i) {
                const bool shown = i < row.rows;
                EXPECT_EQ(dialog->isItemShown(ZvDialogVstEdit::firstSliderId + i), shown) << i;
                EXPECT_EQ(dialog->isItemEnabled(ZvDialogVstEdit::firstSliderId + i), shown) << i;
                EXPECT_EQ(dialog->isItemShown(ZvDialogVstEdit::firstNameId + i), shown) << i;
                EXPECT_EQ(dialog->isItemShown(ZvDialogVstEdit::firstValueId + i), shown) << i;
                if (shown) {
                    EXPECT_EQ(utf8(dialog->itemText(ZvDialogVstEdit::firstNameId + i).get()), "Param" + std::to_string(i));
                    EXPECT_EQ(utf8(dialog->itemText(ZvDialogVstEdit::firstValueId + i).get()), "0.250 dB");
                    // Parameters start at 0.25, and 0.25 * 65535 = 16383.75, which the cast cuts
                    // to 16383.
                    EXPECT_EQ(dialog->position(ZvDialogVstEdit::firstSliderId + i), int32_t(0.25f * 65535.0f));
                }
            }
        }
        EXPECT_EQ(utf8(dialog->windowText().get()), "Test effect");
        dialog->destroyWindow();
        // destroyWindow deletes the widget at once, so no event loop has to run first, unlike
        // after a close request or the close box.
        EXPECT_TRUE(window.isNull());
    }
}

TEST_F(VstEditorTest, MovingASliderSetsItsParameterAndValueText)
{
    auto unit = unitWith(u"zved3");
    ZvVstEffect* effect = effectOf(unit.get());
    ASSERT_TRUE(effect);
    ZvDialogVstEdit* dialog = ZvDialogVstEdit::open(unit.get(), text(u"Gain").get(), nullptr);
    ASSERT_TRUE(dialog);
    auto* slider = qobject_cast<QSlider*>(dialog->itemWidget(ZvDialogVstEdit::firstSliderId + 2));
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->maximum(), 65535);
    // Setting the value from code emits the same valueChanged signal as a drag. 32767 / 65535 is
    // about 0.49999, which three decimals round to the "0.500 dB" expected below.
    slider->setValue(32767);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 2), 32767.0f / 65535.0f);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 1), 0.25f) << "the other rows are left alone";
    EXPECT_EQ(utf8(dialog->itemText(ZvDialogVstEdit::firstValueId + 2).get()), "0.500 dB");
    dialog->destroyWindow();
}

TEST_F(VstEditorTest, CloseRequestForItsOwnUnitOnlyClosesItOnce)
{
    auto unit = unitWith(u"zved3");
    auto other = unitWith(u"zved25");
    ClosedNotes closed;
    ZvDialogVstEdit* dialog = ZvDialogVstEdit::open(unit.get(), text(u"Gain").get(), nullptr);
    ASSERT_TRUE(dialog);
    QPointer<QWidget> window = dialog->window();

    postClose(other.get());
    // The condition is never true, so this simply runs the loop for 0.2 seconds. A window wrongly
    // closed would be deleted in that time and turn the QPointer null.
    pumpGuiUntil([] { return false; }, 0.2);
    ASSERT_FALSE(window.isNull()) << "another unit's request closed the window";
    EXPECT_EQ(closed.count, 0);

    // The closed notice is checked before the loop runs, while the window itself goes only later,
    // through the loop. After that wait the dialog pointer is dead, and only the unit and the
    // QPointer may be used.
    postClose(unit.get());
    EXPECT_EQ(closed.count, 1) << "posted at once, on the request";
    EXPECT_EQ(closed.sender, unit.get());
    EXPECT_EQ(closed.infoUnit, unit.get());
    ASSERT_TRUE(pumpGuiUntil([&] { return window.isNull(); }));
    postClose(unit.get());
    pumpGuiUntil([] { return false; }, 0.2);
    EXPECT_EQ(closed.count, 1);
    const std::string requests = logText();
    // Equal first and last positions mean at most one "close", but they are also equal when there
    // is none, so the next check asks for at least one.
    EXPECT_EQ(requests.find("close"), requests.rfind("close")) << "the effect's editor closed once:\n" << requests;
    EXPECT_NE(requests.find("close"), std::string::npos) << requests;
}

TEST_F(VstEditorTest, CloseBoxPostsEditorClosedOnce)
{
    auto unit = unitWith(u"zved3");
    ClosedNotes closed;
    ZvDialogVstEdit* dialog = ZvDialogVstEdit::open(unit.get(), text(u"Gain").get(), nullptr);
    ASSERT_TRUE(dialog);
    QPointer<QWidget> window = dialog->window();
    window->close();
    ASSERT_TRUE(pumpGuiUntil([&] { return window.isNull(); }));
    EXPECT_EQ(closed.count, 1);
    EXPECT_EQ(closed.sender, unit.get());
    // The dialog no longer listens: a late request for the unit changes nothing.
    postClose(unit.get());
    EXPECT_EQ(closed.count, 1);
}

TEST_F(VstEditorTest, TextsFillingTheirBuffersEndWithinThem)
{
    auto unit = unitWith(u"zvedfull");
    ZvDialogVstEdit* dialog = ZvDialogVstEdit::open(unit.get(), text(u"Full").get(), nullptr);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->rowsShown(), 3);
    EXPECT_EQ(utf8(dialog->itemText(ZvDialogVstEdit::firstNameId).get()), std::string(255, 'x'));
    // The value text joins display and unit with a space, and each is cut separately: 255 + 1 +
    // 255 = 511 characters.
    EXPECT_EQ(utf8(dialog->itemText(ZvDialogVstEdit::firstValueId).get()), std::string(255, 'x') + " " + std::string(255, 'x'));
    dialog->destroyWindow();
}

// The embedded editor needs an X server: on any other platform the test runs itself again,
// alone, on a virtual X display of its own.
TEST_F(VstEditorTest, EmbeddedEditorGetsTheWindowAsParentAndAMinimumSize)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        VirtualDisplay display;
        ASSERT_FALSE(display.name.empty()) << "Xvfb did not start";
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        // The variables are set for the child alone. With the xcb platform the child skips this
        // branch, so the test restarts itself only once. The quotes keep a path with spaces whole,
        // and stderr joins the output shown on failure.
        const std::string command = "DISPLAY=" + display.name + " QT_QPA_PLATFORM=xcb '" + self +
                                    "' --gtest_filter=" + test->test_suite_name() + "." + test->name() + " 2>&1";
        FILE* child = popen(command.c_str(), "r");
        ASSERT_TRUE(child);
        std::string output;
        char buffer[4096];
        // The pipe is read to its end before pclose waits; a child with much output would
        // otherwise block on a full pipe and never exit.
        while (size_t read = fread(buffer, 1, sizeof buffer, child))
            output.append(buffer, read);
        const int status = pclose(child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        // Exit status 0 isn't proof enough: gtest also returns it when the filter matches no test
        // or the test is skipped.
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
        return;
    }
    auto unit = unitWith(u"zvedgui");
    ClosedNotes closed;
    ZvDialogVstEdit* dialog = ZvDialogVstEdit::open(unit.get(), text(u"Editor").get(), nullptr);
    ASSERT_TRUE(dialog);
    QPointer<QWidget> window = dialog->window();
    EXPECT_TRUE(dialog->hasEmbeddedEditor());
    EXPECT_EQ(dialog->rowsShown(), 0);
    // The effect's rectangle is 60 x 40, so 100 x 100 shows the minimum applied in both
    // directions.
    EXPECT_EQ(Gui::dialogClientWidth(*dialog), 100);
    EXPECT_EQ(Gui::dialogClientHeight(*dialog), 100);
    EXPECT_FALSE(dialog->isItemShown(ZvDialogVstEdit::firstSliderId));
    // The effect logs the parent handle it was given as a decimal number, the form to_string gives
    // winId, so the two can be compared as text.
    EXPECT_NE(logText().find("open " + std::to_string(window->winId())), std::string::npos) << logText();
    window->close();
    ASSERT_TRUE(pumpGuiUntil([&] { return window.isNull(); }));
    EXPECT_EQ(closed.count, 1);
    EXPECT_NE(logText().find("close"), std::string::npos);
}
