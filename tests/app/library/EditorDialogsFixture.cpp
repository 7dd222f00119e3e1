/*
 * Lets tests drive dialogs by control id, check their layout and prepare or inspect audio files.
 * The dialog helpers look up the Qt widget behind an id and cast it to the expected kind, so a
 * missing control and one of the wrong kind give the same result. The layout checks share one list
 * of shown controls and return readable descriptions, so a test can expect an empty list. The
 * audio helpers run external programs through the shell: Python and ffmpeg.
 */
#include "tests/app/library/EditorDialogsFixture.h"

#include "foundation/ZvClock.h"
#include "foundation/ZvThread.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QWidget>

#include <vector>

using namespace Zelvora;

namespace EditorDialogs {

std::string utf8(const ZvString* value)
{
    if (!value)
        return "";
    // The length is passed explicitly, so the conversion does not depend on a terminating null.
    return QString::fromUtf16(value->wideChars(), qsizetype(value->length())).toStdString();
}

ZvObjectPtr<ZvString> zs(const std::string& value) { return ZvString::stringWithUTF8String(value.c_str()); }

std::string itemText(const Gui::ZvDialog& dialog, int32_t id) { return utf8(dialog.itemText(id).get()); }

void setItemText(Gui::ZvDialog& dialog, int32_t id, const std::string& value) { dialog.setItemText(id, zs(value).get()); }

bool click(Gui::ZvDialog& dialog, int32_t id)
{
    auto* button = qobject_cast<QAbstractButton*>(dialog.itemWidget(id));
    // isHidden is true only for a control hidden itself, so a button still counts as clickable
    // when its dialog's window has not been shown.
    if (!button || button->isHidden() || !button->isEnabled())
        return false;
    button->click();
    return true;
}

bool selectEntry(Gui::ZvDialog& dialog, int32_t id, const std::string& entry)
{
    auto* combo = qobject_cast<QComboBox*>(dialog.itemWidget(id));
    if (!combo)
        return false;
    const int index = combo->findText(QString::fromStdString(entry), Qt::MatchExactly);
    if (index < 0)
        return false;
    // Emits currentIndexChanged only when the index really changes, and never activated, which Qt
    // keeps for user choices.
    combo->setCurrentIndex(index);
    return true;
}

std::vector<std::string> entries(Gui::ZvDialog& dialog, int32_t id)
{
    std::vector<std::string> all;
    if (auto* combo = qobject_cast<QComboBox*>(dialog.itemWidget(id)))
        for (int index = 0; index < combo->count(); ++index)
            all.push_back(combo->itemText(index).toStdString());
    return all;
}

// Tests the condition before the clock, so a condition that already holds succeeds even with zero
// seconds. Each pass serves the posted messages and then Qt's events for about 10 ms at most; one
// long handler can still overrun the deadline.
bool pumpGuiUntil(const std::function<bool()>& done, double seconds)
{
    const double until = ZvTimeNow() + seconds;
    while (!done()) {
        if (ZvTimeNow() > until)
            return false;
        Threads::ZvThread::processPendingMessages();
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

namespace {

std::string describe(const QWidget* control)
{
    const QRect place = control->geometry();
    return control->objectName().toStdString() + " at " + std::to_string(place.x()) + "," + std::to_string(place.y()) +
           " " + std::to_string(place.width()) + "x" + std::to_string(place.height());
}

// Only direct children are taken: their geometry is in the window's coordinates, so the rectangles
// can be compared with each other and with the window.
std::vector<QWidget*> shownControls(const Gui::ZvDialog& dialog)
{
    std::vector<QWidget*> shown;
    if (QWidget* window = dialog.window())
        for (QWidget* control : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!control->isHidden())
                shown.push_back(control);
    return shown;
}

} // namespace

std::vector<std::string> controlsOutside(const Gui::ZvDialog& dialog)
{
    QWidget* window = dialog.window();
    // A missing window yields an entry, so a test expecting an empty list fails instead of passing
    // unnoticed.
    if (!window)
        return {"no window"};
    std::vector<std::string> found;
    for (QWidget* control : shownControls(dialog))
        if (!window->rect().contains(control->geometry()))
            found.push_back(describe(control) + " outside the window " + std::to_string(window->width()) + "x" +
                            std::to_string(window->height()));
    return found;
}

std::vector<std::string> controlsOverlapping(const Gui::ZvDialog& dialog)
{
    if (!dialog.window())
        return {"no window"};
    std::vector<std::string> found;
    const std::vector<QWidget*> shown = shownControls(dialog);
    for (size_t index = 0; index < shown.size(); ++index) {
        const QRect place = shown[index]->geometry();
        // Starting after index reports each pair once and never compares a control with itself.
        for (size_t other = index + 1; other < shown.size(); ++other) {
            const QRect there = shown[other]->geometry();
            // 0,0 100x20 and 90,0 50x20 share ten columns and are listed. Controls that merely
            // touch do not intersect, and identical rectangles contain each other, so neither pair
            // is listed.
            if (place.intersects(there) && !place.contains(there) && !there.contains(place))
                found.push_back(describe(shown[index]) + " over " + describe(shown[other]));
        }
    }
    return found;
}

} // namespace EditorDialogs

#include "tests/support/FixtureCache.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace EditorDialogs {

// The redirection binds to the last command in the string, so pass a single command.
bool runQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string encodedClickTrack(const std::string& path, double bpm, double seconds)
{
    // The comparison includes the dot and is case-sensitive; any other extension gets 16-bit PCM.
    const std::string extension = std::filesystem::path(path).extension().string();
    const std::string encoder = extension == ".mp3"    ? "-c:a libmp3lame -b:a 128k -id3v2_version 3"
                                : extension == ".flac" ? "-c:a flac"
                                                       : "-c:a pcm_s16le";
    // Serves as both script arguments and part of the cache key, so another tempo or length gets
    // its own entry. 128 and 60 become "128.000000 60.000000 44100".
    const std::string settings = std::to_string(bpm) + " " + std::to_string(seconds) + " 44100";
    FixtureCache::made("editor click " + settings + " " + encoder + " " + extension, path, [&](const std::string& out) {
        const std::string raw = out + ".source.wav";
        const bool ok = runQuietly("/usr/bin/python3 '" TORVEX_SOURCE_DIR "/tests/app/library/fixtures/click_track.py' '" +
                                   raw + "' " + settings) &&
                        runQuietly("ffmpeg -y -i '" + raw + "' " + encoder + " '" + out + "'");
        // Runs after success or failure; removing a file that was never written is not an error.
        std::filesystem::remove(raw);
        return ok;
    });
    return path;
}

std::string id3Frame(const std::string& path, const std::string& frame)
{
    // Path and frame reach Python as arguments rather than program text, but are single-quoted for
    // the shell, so neither may contain a single quote. A missing frame reads "(none)"; if Python
    // itself fails, the result is empty.
    const std::string command = "/usr/bin/python3 -c \"import mutagen.id3,sys; t=mutagen.id3.ID3(sys.argv[1]); "
                                "f=t.get(sys.argv[2]); sys.stdout.write(str(f.text[0]) if f else '(none)')\" '" +
                                path + "' '" + frame + "'";
    // pclose as the deleter closes the pipe on every return and waits for the child to end.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return "(failed)";
    std::string out;
    char buffer[256];
    while (size_t read = fread(buffer, 1, sizeof buffer, pipe.get()))
        out.append(buffer, read);
    return out;
}

} // namespace EditorDialogs
