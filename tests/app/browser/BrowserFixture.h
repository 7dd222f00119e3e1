// The main window in the program's main frame over a real engine on the silent soundcard with
// a generated library, for the browser's commands, keys, menus and cue lists. Message boxes
// are recorded (answered Yes); the open-file dialog answers with `chosenFiles`; a recording view
// stands in for the library panel.
#pragma once

#include "app/ZvEngine.h"
#include "app/browser/ZvWindowOmbrel.h"
#include "app/library/ZvControllerLibrary.h"
#include "app/program/ZvFrameOMBREL.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvPreferences.h"
#include "tests/app/library/LibraryControllerFixture.h"
#include "tests/app/program/ProgramFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class ZvLibraryBrowser;

class BrowserFixture : public testing::Test
{
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The main window's first update without showing it (no timer ticks come, the test
    // ticks), then `ticks` update ticks.
    void build(uint32_t ticks = 0);
    // Shows the frame, which runs the first update, and waits until it is the active window.
    void show();
    // Shows the frame, waits past the start-up steps (which give the track list the keyboard
    // themselves) and answers the library browser with its lists; null on a failure.
    ZvLibraryBrowser* showPastStartUp();
    // Closes the frame and makes a new one, as a restart of the program would.
    void restart();
    void openFrame();
    void closeFrame();
    // The frame openFrame makes; a test may stand a subclass in.
    virtual std::unique_ptr<ZvFrameOMBREL> makeFrame() { return std::make_unique<ZvFrameOMBREL>(); }
    void ticks(uint32_t count);
    ZvControllerLibrary* library() const;
    ZvController* deck(int32_t index) const { return engine->controller(uint32_t(index)); }
    static Zelvora::ZvObjectPtr<Zelvora::ZvPreferences> preferences();
    // The test's own folder.
    std::string root;
    ZvEngine* engine = nullptr;
    std::unique_ptr<ZvFrameOMBREL> frame;
    ZvWindowOmbrel* window = nullptr;
    std::unique_ptr<ProgramTest::MessageBoxes> boxes;
    // What the open-file dialog answers (paths); empty: cancelled.
    std::vector<std::string> chosenFiles;
    // The library panel's stand-in, which gives the library controller its lists.
    RecordingLibraryView libraryView;
    int32_t openDialogs = 0;
    // What the last open-file dialog was asked to show.
    std::string dialogTitle;
    std::string dialogStartFolder;
    std::vector<std::string> dialogFilters;
    bool dialogMultiple = false;
};
