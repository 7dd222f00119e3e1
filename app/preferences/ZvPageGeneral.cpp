/*
 * Builds the general page and passes each change of its switches, lists and repeat time on at
 * once, without an apply step. Some switches call methods of the library or mixer controller; the
 * rest, like the lists, are stored with setLibraryNumber and then saved with saveLibrarySettings.
 * onInitDialog fills the lists and selects the stored values under a Filling, so onSelectionChange
 * does not write them back. Check-box states come in by number through setOption.
 */
#include "app/preferences/ZvPageGeneral.h"

#include "app/ZvControllerMixer.h"
#include "app/library/ZvControllerLibrary.h"
#include "contract/ZvLibraryIds.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

#include <array>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

using K = ZvDialogItemKind;
// The combo boxes and the up-down control have no text here; onInitDialog gives them their
// entries, range and value.
constexpr ZvDialogItem items[] = {
    {K::Static, -1, u"Options", 20, 10, 26, 8},
    {K::CheckBox, ZvPageGeneral::kScanner, u"Enable background track scanner", 29, 24, 150, 10},
    {K::CheckBox, ZvPageGeneral::kWriteTags, u"Write database changes to tag", 29, 39, 150, 10},
    {K::Static, -1,
     u"If this option is enabled, all changes made to database including bpm scan results, will also be written "
     u"to file tag (unless track file is read only).",
     40, 51, 191, 25},
    {K::CheckBox, ZvPageGeneral::kVolumeCompensation, u"Enable intelligent volume compensation", 29, 81, 150, 10},
    {K::Static, -1,
     u"If this option is enabled, tracks will play with the same perceptual volume, so low volume tracks will play "
     u"louder and louder tracks lower, it does this with out any degradation to audio, this is NOT a compressor.",
     39, 93, 184, 34},
    {K::CheckBox, ZvPageGeneral::kTrackLog, u"Enable track log", 29, 131, 63, 10},
    {K::Button, ZvPageGeneral::kClearLog, u"Clear log", 106, 129, 50, 14},
    {K::CheckBox, ZvPageGeneral::kDeleteFromWaitlist, u"Delete track from waitlist on its playcount increase", 29,
     146, 178, 10},
    {K::CheckBox, ZvPageGeneral::kSortPlaylists, u"Sort playlists alphabetically", 29, 160, 102, 10},
    {K::CheckBox, ZvPageGeneral::kNextLoadsFocused,
     u"On \"Next\" click and autoplay is off, then also load focused track.", 29, 175, 223, 10},
    {K::CheckBox, ZvPageGeneral::kAutoplayViewMode, u"Autoplay current view mode", 29, 189, 110, 10},
    {K::Static, -1, u"Minutes before allowing autoplay track repeat", 29, 206, 156, 10},
    {K::UpDown, ZvPageGeneral::kRepeatTime, nullptr, 196, 204, 45, 14},
    {K::Static, -1, u"Autoplay fadeout length", 29, 223, 92, 10},
    {K::ComboBox, ZvPageGeneral::kFadeOutLength, nullptr, 154, 221, 27, 14},
    {K::Static, -1, u"seconds", 184, 223, 32, 10},
    {K::Static, -1, u"Autoplay mix on seconds left", 29, 238, 95, 10},
    {K::ComboBox, ZvPageGeneral::kMixEndSeconds, nullptr, 154, 236, 27, 14},
    {K::Static, -1, u"seconds", 184, 238, 32, 10},
    {K::Static, -1, u"Bpm match running on load if within +-", 29, 253, 123, 10},
    {K::ComboBox, ZvPageGeneral::kMatchPercent, nullptr, 154, 251, 27, 14},
    {K::Static, -1, u"%", 184, 254, 8, 10},
    {K::CheckBox, ZvPageGeneral::kMatchInAutoplayOnly, u"Autoplay only", 194, 254, 58, 10},
};
constexpr ZvDialogTemplate pageTemplate{103, u"General", 263, 275, items, int32_t(std::size(items))};

// The position in this array is the `which` of setOption and follows the order in which
// refreshGeneral sends the options: 0 is background scanning, 2 volume compensation, 8 matching in
// autoplay only. Moving an entry without changing that order would tick the wrong box.
constexpr std::array<int32_t, 9> optionBoxes{
    ZvPageGeneral::kScanner,           ZvPageGeneral::kWriteTags,       ZvPageGeneral::kVolumeCompensation,
    ZvPageGeneral::kTrackLog,          ZvPageGeneral::kDeleteFromWaitlist, ZvPageGeneral::kSortPlaylists,
    ZvPageGeneral::kNextLoadsFocused,  ZvPageGeneral::kAutoplayViewMode, ZvPageGeneral::kMatchInAutoplayOnly};

// The page labels this field in minutes, so the longest time is 999 minutes, or 16 hours 39
// minutes.
constexpr int32_t kRepeatTimeMaximum = 999;

// Used both to add list entries and to search for them, so the two texts agree.
ZvObjectPtr<ZvString> decimal(int32_t value) { return ZvString::stringWithFormat(u"%d", value); }

} // namespace

ZvPageGeneral::ZvPageGeneral(ZvAppPreferences* sheet) : ZvPreferencePage(pageTemplate, sheet) {}

void ZvPageGeneral::setOption(bool on, int32_t which)
{
    // The bounds are checked before the array is read; a number outside 0 to 8, such as -1 or 9,
    // falls back to kScanner.
    const int32_t box = which >= 0 && which < int32_t(optionBoxes.size()) ? optionBoxes[size_t(which)] : kScanner;
    checkItem(box, on);
}

bool ZvPageGeneral::onInitDialog()
{
    // Lasts until the function returns, so it covers the filling of the lists as well as the
    // selections.
    Filling filling(*this);
    // "off" takes position 0, which puts each percentage at the position of its own number: 3 is
    // entry 3.
    addString(kMatchPercent, ZvString::stringWithWideChars(u"off").get());
    for (int32_t i = 1; i <= 8; ++i)
        addString(kMatchPercent, decimal(i).get());
    // Here position and value differ: 3 seconds is entry 0 and 5 seconds is entry 2. That is why
    // stored values are selected by text and not by position.
    for (int32_t i = 3; i <= 10; ++i)
        addString(kFadeOutLength, decimal(i).get());
    for (int32_t i = 5; i <= 20; ++i)
        addString(kMixEndSeconds, decimal(i).get());
    // Starts the lists with nothing selected, and a list stays that way when the library has no
    // number for it.
    setCurrentSelection(kFadeOutLength, -1);
    setCurrentSelection(kMixEndSeconds, -1);
    setCurrentSelection(kMatchPercent, -1);
    selectNumber(kFadeOutLength, LibraryProperty_AutoplayFadeOutLength);
    selectNumber(kMixEndSeconds, LibraryProperty_AutoplayMixEndSec);
    auto match = libraryNumber(LibraryProperty_MatchOnLoadPercentDiff);
    // A stored 0 stands for "off", and the list holds no "0" to search for, so it is selected by
    // position. A missing number goes to selectNumber, which then does nothing.
    if (match && match->intValue() == 0)
        setCurrentSelection(kMatchPercent, 0);
    else
        selectNumber(kMatchPercent, LibraryProperty_MatchOnLoadPercentDiff);
    makeSpinReadOnly(kRepeatTime);
    // The range is set before the position because a spin control holds its value within its
    // range.
    setRange(kRepeatTime, 0, kRepeatTimeMaximum);
    auto repeat = libraryNumber(LibraryProperty_AutoPlayMinimumRepeatTime);
    setPosition(kRepeatTime, repeat ? repeat->intValue() : 0);
    return true;
}

void ZvPageGeneral::selectNumber(int32_t list, uint32_t property)
{
    if (auto number = libraryNumber(property))
        selectString(list, decimal(number->intValue()).get(), 0);
}

// `checked` is the state after the click, so it is the new value to store. For the clear-log
// button it has no use.
void ZvPageGeneral::onCommand(int32_t id)
{
    ZvControllerLibrary* controller = library();
    const bool checked = isItemChecked(id);
    // Stores the switch as 1 or 0 and saves at once, in that order, so the save includes the new
    // value.
    auto setFlag = [checked](uint32_t property) {
        setLibraryNumber(property, checked ? 1 : 0);
        saveLibrarySettings();
    };
    switch (id) {
    case kScanner:
        // setAutoScan can refuse while a scan request is still being completed. The box is then
        // set back to its former state, so it does not show a setting that was not taken.
        if (controller && !controller->setAutoScan(checked)) {
            tell(u"Warning", u"Scanner is busy completing last request!", ZvMessageBoxIcon::Warning);
            checkItem(kScanner, !checked);
        }
        break;
    case kWriteTags:
        if (controller)
            controller->setSaveToTag(checked);
        break;
    case kVolumeCompensation:
        if (ZvControllerMixer* mixerController = mixer())
            mixerController->setUseReplayGain(checked);
        break;
    case kTrackLog:
        if (controller)
            controller->setTrackLog(checked);
        break;
    case kDeleteFromWaitlist:
        setFlag(LibraryProperty_DeleteTrackFromWaitlistOnPlayCountIncrease);
        break;
    case kNextLoadsFocused:
        setFlag(LibraryProperty_NextTrackLoad);
        break;
    case kAutoplayViewMode:
        // Differs from setFlag in one step: the library's autoplay parameter is set to 0 between
        // storing the flag and saving, whether the box was ticked or cleared.
        setLibraryNumber(LibraryProperty_AutoPlayCurrentViewMode, checked ? 1 : 0);
        if (controller)
            controller->setParameterAtOffset(LibraryParameter_AutoPlay, 0, 0, 0.0f, 0);
        saveLibrarySettings();
        break;
    case kMatchInAutoplayOnly:
        setFlag(LibraryProperty_MatchOnLoadInAutoplayOnly);
        break;
    case kSortPlaylists:
        setFlag(LibraryProperty_SortPlaylists);
        break;
    case kClearLog:
        // The question appears only when there is a library to clear, and nothing is cleared
        // unless the answer is yes.
        if (controller && askYesNo(u"Confirmation",
                                   u"This will empty the loglist, set all tracks playcount to zero\n"
                                   u"and also clear the mix suggestion list, continue ?"))
            controller->clearPlayLog();
        break;
    default:
        break;
    }
}

void ZvPageGeneral::onSelectionChange(int32_t id)
{
    // Skips changes made while onInitDialog fills the lists, so opening the page does not store
    // and save settings again.
    if (filling())
        return;
    uint32_t property = 0;
    switch (id) {
    case kFadeOutLength:
        property = LibraryProperty_AutoplayFadeOutLength;
        break;
    case kMixEndSeconds:
        property = LibraryProperty_AutoplayMixEndSec;
        break;
    case kMatchPercent:
        property = LibraryProperty_MatchOnLoadPercentDiff;
        break;
    default:
        // Leaves before anything is stored, so `property` is never used with its starting value of
        // 0.
        return;
    }
    // With no entry selected there is no number to store, and the library keeps its old value.
    if (currentSelection(id) < 0)
        return;
    // "off" reads as 0.
    setLibraryNumber(property, itemInteger(id));
    saveLibrarySettings();
}

// Stores the position the control has now, from 0 to 999, and saves on each scroll event from this
// field; other ids are ignored.
void ZvPageGeneral::onScroll(int32_t id)
{
    if (id != kRepeatTime)
        return;
    setLibraryNumber(LibraryProperty_AutoPlayMinimumRepeatTime, position(kRepeatTime));
    saveLibrarySettings();
}
