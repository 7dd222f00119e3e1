// Not a test: shows the smart-list editor (with a test run), the track information dialog of a
// track, the VST editor of test effects with 3 and 10 parameters, the progress dialog with and
// without its "Stop" button and the small library dialogs as a user sees them, and saves each
// window to a PNG in the folder named by the first argument. Run under a display (xvfb-run -a,
// QT_QPA_PLATFORM=xcb).
#include "app/ZvDialogVstEdit.h"
#include "app/browser/ZvSelectPlaylistDlg.h"
#include "app/library/ZvControllerLibrary.h"
#include "app/library/ZvDialogProgress.h"
#include "app/library/ZvLibraryDialogs.h"
#include "app/library/ZvSmartListDlg.h"
#include "app/library/ZvTrackInfoDlg.h"
#include "audio/engine/ZvAudioUnitVstHost.h"
#include "audio/engine/ZvVstHost.h"
#include "audio/codecs/ZvCodecStatics.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "foundation/ZvString.h"
#include "library/ZvDatabase.h"
#include "tests/gui/ScreenshotSession.h"
#include "tests/support/TestHome.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <filesystem>
#include <string>

using namespace Zelvora;

namespace {

ZvObjectPtr<ZvString> zs(const std::string& value) { return ZvString::stringWithUTF8String(value.c_str()); }

// The dialog must have been created already. Pumping events after showing it lets layout and
// painting happen before the window is grabbed. A dialog without a window counts as a failure, and
// the outcome is printed with the path either way.
bool save(Gui::ZvDialog& dialog, const std::string& folder, const std::string& name)
{
    dialog.showWindow(true);
    TestGui::ScreenshotSession::pump();
    const std::string path = folder + "/" + name;
    const bool ok = dialog.window() && dialog.window()->grab().save(QString::fromStdString(path));
    std::printf("%s %s\n", ok ? "saved" : "could not save", path.c_str());
    return ok;
}

} // namespace

// Builds a small library in a test home, then takes each dialog through the same steps: fill in
// its data, create it, save its picture, destroy its window. Exits with 2 without a folder
// argument, 1 when something failed and 0 when every picture was saved.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    TestHome::setUp();
    bool ok = true;
    {
        TestGui::ScreenshotSession session(argc, argv);
        Codecs::initializeCodecStatics();
        const std::string music = TestHome::path() + "/Music";
        std::filesystem::create_directories(music);
        // Stored before the library is created, so the music folder is already in place when it
        // starts.
        auto preferences = ZvPreferences::preferencesForDomain(zs("com.zelvora.torvex").get());
        preferences->setObjectForKey(zs(music).get(), zs("MusicFolder").get());
        auto library = ZvControllerLibrary::create();
        if (!library)
            return 1;
        // The rows below name files that are not created here, so the library is kept from
        // scanning by itself.
        library->setAutoScan(false);
        library->attachPlaylistModels();
        auto database = Database::ZvDatabase::databaseWithPath(library->libraryPath());
        // Title, artist, album and tempo, in the order they are bound below.
        const char* rows[][4] = {{"Hyperballad", "Björk", "Post", "128.0"},
                                 {"Teardrop", "Massive Attack", "Mezzanine", "77.0"},
                                 {"Windowlicker", "Aphex Twin", "Windowlicker", "127.0"}};
        // Genre, year and rating are the same for all rows. The tempo is bound as a number, not
        // text, and the file name comes from the title, as in "Hyperballad.mp3".
        for (const auto& row : rows)
            database->executeWithValues(u"insert into tracks (Title,Artist,Album,Bpm,Genre,Year,Rating,PathOnly,Filename,"
                                        u"Kind,BitRate,SampleRate,Channels,PlayLength) values (?1,?2,?3,?4,'Electronic',"
                                        u"1995,4,?5,?6,'MPEG Layer 3',320,44100,2,'05:21.00')",
                                        {zs(row[0]), zs(row[1]), zs(row[2]), std::stod(row[3]), zs(music),
                                         zs(std::string(row[0]) + ".mp3")});
        // Lets go of this database handle before the dialogs start working on the same library.
        database = nullptr;

        ZvSmartListDlg smart;
        smart.setFields(ZvSmartListDlg::tracksFieldNames().get(), ZvSmartListDlg::tracksFieldTypes().get());
        smart.setLibraryPath(library->libraryPath());
        smart.setListName(zs("Warm-up").get());
        // Of the three rows, those at 128 and 127 match and the one at 77 does not, so the test
        // run has two tracks to find.
        smart.setWhereClause(zs("Bpm>120 and\nGenre like '%Electronic%'").get());
        smart.setSortField(zs("Bpm").get());
        smart.create(nullptr);
        smart.testQuery();
        // save stands before "&& ok", so it runs even after an earlier failure; the other way
        // round, one failure would skip all later pictures. The same order is kept below.
        ok = save(smart, out, "smart-list-editor.png") && ok;
        smart.destroyWindow();

        ZvTrackInfoDlg info;
        info.setLibrary(library.get());
        // Ids here and in the next dialog count on a fresh library numbering its rows from 1.
        info.setTrackIds(ZvArray::arrayWithObject(ZvNumber::numberWithInt(1).get()).get());
        info.create(nullptr);
        ok = save(info, out, "track-information.png") && ok;
        info.destroyWindow();

        // Tracks 1 and 2 differ in title, artist, album and tempo but share genre, year and
        // rating, so the dialog is shown with both kinds of field.
        ZvTrackInfoDlg several;
        several.setLibrary(library.get());
        auto ids = ZvMutableArray::array();
        ids->addObject(ZvNumber::numberWithInt(1).get());
        ids->addObject(ZvNumber::numberWithInt(2).get());
        several.setTrackIds(ids.get());
        several.create(nullptr);
        ok = save(several, out, "track-information-several.png") && ok;
        several.destroyWindow();

        auto found = AudioUnit::ZvVstHost::scanFolder(zs(TORVEX_EDITOR_TEST_VST_DIR).get());
        for (const char* effect : {"zved3", "zved25"}) {
            // When the scan finds nothing or lacks this effect, record is null and the run is
            // marked failed below, but the remaining pictures are still taken.
            auto* record = found ? dynamic_cast<ZvDictionary*>(found->objectForKey(zs(effect).get())) : nullptr;
            auto unit = AudioUnit::ZvAudioUnitVstHost::vstHostUnit();
            // The unit must accept the scanned record before an editor is opened on it.
            if (record && unit->setProperty(AudioUnit::VstHostProperty_PlugIn, 0, 0, record)) {
                ZvDialogVstEdit* editor =
                    ZvDialogVstEdit::open(unit.get(), zs(std::string("Test gain (") + effect + ")").get(), nullptr);
                ok = editor && save(*editor, out, std::string("vst-editor-") + effect + ".png") && ok;
                // The window goes while unit still exists; unit is released at the end of this
                // pass.
                if (editor)
                    editor->destroyWindow();
            } else {
                ok = false;
            }
        }

        // Same dialog twice, with the stop button and without; title and file name follow the
        // flag.
        for (bool stoppable : {true, false}) {
            ZvDialogProgress progress;
            progress.setTitle(zs(stoppable ? "Adding music to recordcase..." : "Updating database").get());
            progress.create(nullptr);
            // Set after create, unlike the title, so it acts on a dialog that already has its
            // window.
            progress.setStoppable(stoppable);
            progress.setProgress(40, zs("/music/Deep Track.mp3").get());
            ok = save(progress, out, stoppable ? "progress-stoppable.png" : "progress.png") && ok;
            progress.destroyWindow();
        }

        // Takes its names from a plain array, so this picture does not depend on playlists in the
        // library.
        ZvSelectPlaylistDlg select;
        auto names = ZvMutableArray::array();
        names->addObject(zs("Friday").get());
        names->addObject(zs("Warm-up").get());
        select.setPlaylistNames(names.get());
        select.create(nullptr);
        ok = save(select, out, "select-playlist.png") && ok;
        select.destroyWindow();

        ZvSetNameDlg name;
        name.setName(zs("Friday night").get());
        name.create(nullptr);
        ok = save(name, out, "playlist-name.png") && ok;
        name.destroyWindow();

        ZvDialogChooseLibrary choose;
        choose.create(nullptr);
        ok = save(choose, out, "choose-library.png") && ok;
        choose.destroyWindow();
        // Released inside the block, while the session is still alive.
        library = nullptr;
    }
    TestHome::tearDown();
    return ok ? 0 : 1;
}
