// What the smart-list and track information dialog tests share: text conversions, clicking a
// dialog's button by id, and waiting on the GUI thread.
#pragma once

#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvString.h"
#include "gui/ZvDialog.h"

#include <functional>
#include <string>
#include <vector>

namespace EditorDialogs {

std::string utf8(const Zelvora::ZvString* value);
Zelvora::ZvObjectPtr<Zelvora::ZvString> zs(const std::string& value);
// The control's text as UTF-8 ("" for none).
std::string itemText(const Zelvora::Gui::ZvDialog& dialog, int32_t id);
void setItemText(Zelvora::Gui::ZvDialog& dialog, int32_t id, const std::string& value);
// Clicks the button (as the mouse does); false when it is missing, hidden or disabled.
bool click(Zelvora::Gui::ZvDialog& dialog, int32_t id);
// Selects the combo box entry with exactly that text; false when there is none.
bool selectEntry(Zelvora::Gui::ZvDialog& dialog, int32_t id, const std::string& entry);
// The combo box entries in their order.
std::vector<std::string> entries(Zelvora::Gui::ZvDialog& dialog, int32_t id);
// Takes posted calls and Qt's events until `done` holds or the time passes.
bool pumpGuiUntil(const std::function<bool()>& done, double seconds = 20.0);
// The dialog's shown controls that its window's edge cuts off, each described with its place;
// empty when all lie inside.
std::vector<std::string> controlsOutside(const Zelvora::Gui::ZvDialog& dialog);
// The pairs of shown controls of which one partly covers the other (one holding another whole,
// as a frame does, covers nothing); empty when every control has its own room.
std::vector<std::string> controlsOverlapping(const Zelvora::Gui::ZvDialog& dialog);

} // namespace EditorDialogs

namespace EditorDialogs {

// A click track at the tempo, encoded by the path's extension ("mp3" with an ID3v2.3 tag,
// "flac", "wav"), made once per test run.
std::string encodedClickTrack(const std::string& path, double bpm, double seconds);
// Runs a shell command quietly; true when it succeeded.
bool runQuietly(const std::string& command);
// The text of an MP3 file's ID3 frame ("TIT2"), read by an independent reader (mutagen).
std::string id3Frame(const std::string& path, const std::string& frame);

} // namespace EditorDialogs
