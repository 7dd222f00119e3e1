/*
 * Holds the main menu and its keyboard accelerators as two constant tables and hands them out as
 * spans over static storage, so a caller may keep a span for the whole run. The menu is a flat
 * list in which a Popup entry opens a group and EndPopup closes it. The tables meet only in the
 * command ids: the text after a tab is just a label, and the key works because the accelerator
 * table carries the same id.
 */
#include "gui/ZvFrameResources.h"

namespace Zelvora::Gui {

namespace {

using K = ZvMenuEntryKind;

// Order matters: pop-ups are addressed by position, counted from 0, so File is 0 and Window is 3,
// which kMainMenuWindowPopup must match.
constexpr ZvMenuResourceEntry kMainMenu[] = {
    {K::Popup, 0, u"&File"},
    {K::Item, 153, u"Add file to library...\tAlt+O"},
    {K::Item, 154, u"Add folder to library...\tAlt+F"},
    {K::Item, 32937, u"Import m3u file(s)...\tAlt+Shift+U"},
    {K::Separator, 0, nullptr},
    {K::Item, 32911, u"Change database..."},
    {K::Item, 32966, u"Delete dead track links from library"},
    {K::Separator, 0, nullptr},
    {K::Item, 57665, u"Exit"},
    {K::EndPopup, 0, nullptr},

    // No mnemonic: Alt+E is deck 1's loop-length key.
    {K::Popup, 0, u"Edit"},
    {K::Item, 158, u"Get info...\tAlt+Shift+I"},
    {K::Item, 32910, u"Show track location\tAlt+T"},
    {K::Item, 32915, u"Start/Stop track scanner\tAlt+B"},
    {K::Separator, 0, nullptr},
    {K::Item, 32921, u"Reconnect controllers\tAlt+Shift+R"},
    {K::Item, 32926, u"Reconnect audio\tAlt+Shift+Q"},
    {K::Separator, 0, nullptr},
    {K::Item, 165, u"Preferences...\tAlt+C"},
    {K::EndPopup, 0, nullptr},

    {K::Popup, 0, u"&View"},
    {K::Item, 32798, u"Effects"},
    {K::Item, 32799, u"Plugins"},
    {K::Item, 32800, u"Filter"},
    {K::Item, 32801, u"Vu meter"},
    {K::Separator, 0, nullptr},
    {K::Item, 32843, u"Player 1"},
    {K::Item, 32844, u"Player 2"},
    {K::Item, 32845, u"Player 3"},
    {K::Separator, 0, nullptr},
    {K::Item, 32846, u"Mixer"},
    {K::EndPopup, 0, nullptr},

    {K::Popup, 0, u"&Window"},
    {K::Item, kFirstPluginCommandId, u"(Empty)"},
    {K::EndPopup, 0, nullptr},

    {K::Popup, 0, u"&Help"},
    {K::Item, 32927, u"Torvex Help"},
    {K::Item, 32929, u"Check for Updates..."},
    {K::Separator, 0, nullptr},
    {K::Item, 57664, u"&About Torvex..."},
    {K::EndPopup, 0, nullptr},
};

constexpr int32_t kShift = kZvAcceleratorShift;
constexpr int32_t kAlt = kZvAcceleratorAlt;

// Letters stand for their own key codes: kAlt | kShift | 'U' is 0x400 + 0x100 + 0x55 = 0x555. A
// changed key needs its menu label changed too.
constexpr ZvAcceleratorEntry kMainAccelerators[] = {
    {kAlt | 'C', 165},
    {kAlt | kShift | 'Q', 32926},
    {kAlt | kShift | 'R', 32921},
    {kAlt | 'O', 153},
    {kAlt | 'F', 154},
    {kAlt | kShift | 'I', 158},
    // Not Ctrl+Shift+U, which is deck 2's move-cue key.
    {kAlt | kShift | 'U', 32937},
    {kAlt | 'T', 32910},
    {kAlt | 'B', 32915},
};

} // namespace

std::span<const ZvMenuResourceEntry> ZvMainMenuResource() { return kMainMenu; }
std::span<const ZvAcceleratorEntry> ZvMainAcceleratorResource() { return kMainAccelerators; }

} // namespace Zelvora::Gui
