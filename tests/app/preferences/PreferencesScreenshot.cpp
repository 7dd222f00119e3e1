// Takes a picture of each tab of the preferences window (and the Outputs page's inner tabs) on
// the test engine, into the folder given (default: the current one). Run under a display:
//     QT_QPA_PLATFORM=xcb xvfb-run -a build/tests/app/preferences/app_preferences_screenshot out/
#include "tests/app/preferences/PreferencesFixture.h"
#include "tests/gui/ScreenshotSession.h"
#include "tests/support/TestHome.h"

#include <QPixmap>
#include <QTabWidget>

#include <cstdio>
#include <string>

namespace {

class Pictures : public PreferencesTesting::PreferencesTest
{
public:
    void TestBody() override {}
    void take(const std::string& folder)
    {
        SetUpTestSuite();
        SetUp();
        {
            ZvAppPreferences sheet;
            sheet.open(nullptr);
            const char* names[] = {"general", "audio", "outputs", "player", "library", "theme"};
            for (int32_t page = 0; page < ZvAppPreferences::PageCount; ++page) {
                sheet.showPage(ZvAppPreferences::Page(page));
                TestGui::ScreenshotSession::pump();
                save(sheet.window(), folder + "/preferences-" + names[page] + ".png");
            }
            sheet.showPage(ZvAppPreferences::Outputs);
            sheet.outputs().showInnerPage(1);
            TestGui::ScreenshotSession::pump();
            save(sheet.window(), folder + "/preferences-effects.png");
            sheet.showPage(ZvAppPreferences::Theme);
            TestGui::ScreenshotSession::pump();
        }
        TearDown();
    }

private:
    static void save(QWidget* window, const std::string& path)
    {
        if (window->grab().save(QString::fromStdString(path)))
            std::printf("%s\n", path.c_str());
        else
            std::fprintf(stderr, "could not write %s\n", path.c_str());
    }
};

} // namespace

int main(int argc, char** argv)
{
    const std::string folder = argc > 1 ? argv[1] : ".";
    TestHome::setUp();
    {
        TestGui::ScreenshotSession session(argc, argv);
        Pictures pictures;
        pictures.take(folder);
    }
    TestHome::tearDown();
    return 0;
}
