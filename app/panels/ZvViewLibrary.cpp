/*
 * Combines controls the panel makes itself (transport buttons, switches, labels) with a search
 * field, a playlist tree and two lists that the delegate makes and the panel merely places. The
 * panel's controls are created first, because the saved state of the two switches decides how the
 * lists share the height. Most controller calls are passed to the delegate or set one button's
 * state, and without a delegate they do nothing or return a neutral answer. The delegate's frames
 * are vertically offset by the container's y, while the panel's own controls use panel
 * coordinates.
 */
#include "app/panels/ZvViewLibrary.h"

#include "app/ZvController.h"
#include "app/panels/ZvViewLibraryDelegate.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "gui/ZvEvent.h"
#include "gui/ZvFont.h"
#include "gui/ZvImage.h"
#include "gui/ZvTextFieldCell.h"
#include "gui/ZvTheme.h"
#include "gui/ZvWindow.h"

#include <algorithm>
#include <cmath>

using namespace Zelvora;
using namespace Zelvora::Gui;
using namespace ZvPanelControls;

namespace {

// Where the container stands when the panel has no superview.
constexpr ZvRect kStandInContainer{0, 423, 1000, 267};
// The button actions.
constexpr int32_t kActionPress = 1000;
constexpr int32_t kActionToggle = 1002;
constexpr int32_t kActionHeld = 1009;
// The top row: the pre-listen time after the transport buttons, then the two switches. The time
// grows past its width only when its text needs it, and pushes the switches along.
constexpr ZvRect kTimeFrame{95, 23, 50, 17};
// With the time at its normal width, 95 + 50 + 5 = 150 is where the first switch starts, and 150 +
// 80 + 10 = 240 where the second does.
constexpr float kTimeToSwitchGap = 5;
constexpr float kSwitchGap = 10;
// The pre-listen time: a blank, minutes (past 99 on long tracks), seconds with hundredths.
constexpr std::initializer_list<std::u16string_view> kPreListenLayouts = {u" 00:00.00", u" 000:00.00"};

// The left and top edges count as inside, the right and bottom edges do not, so two rectangles
// that touch never both claim a point.
bool containsPoint(const ZvRect& rect, ZvPoint point)
{
    return point.x >= rect.x && point.x < rect.x + rect.width && point.y >= rect.y && point.y < rect.y + rect.height;
}

// The cast relies on a text field's cell being a ZvTextFieldCell. A missing field, colour or cell
// leaves the colour as it is.
void setTextColour(ZvTextField* field, ZvColor* colour)
{
    if (field && colour && field->cell())
        static_cast<ZvTextFieldCell*>(field->cell())->setTextColor(colour);
}

// A saved value can be of another class, so the class is checked before the cast and a wrong one
// counts as absent. The result is a raw pointer, so the caller keeps the dictionary alive while
// using it.
ZvNumber* numberIn(const ZvDictionary* dictionary, const char16_t* key)
{
    ZvObject* value = dictionary ? dictionary->objectForKey(text(key).get()) : nullptr;
    return value && value->isKindOfClass(&ZvNumber::classRecord) ? static_cast<ZvNumber*>(value) : nullptr;
}

} // namespace

ZvViewLibrary* ZvViewLibrary::alloc() { return new ZvViewLibrary; }

// The container's frame is passed in because the new panel has no superview to ask yet. If
// initialisation fails, the adopted panel is released and the caller gets an empty pointer.
ZvObjectPtr<ZvViewLibrary> ZvViewLibrary::viewLibraryWithDelegate(ZvViewLibraryDelegate* delegate,
                                                                  const ZvRect& containerFrame, const ZvRect& frame)
{
    auto panel = ZvObjectPtr<ZvViewLibrary>::adopt(alloc());
    if (!panel->initWithDelegate(delegate, containerFrame, frame))
        return {};
    return panel;
}

// Fails on purpose for a plain frame, so that the panel can only be set up through
// initWithDelegate, which calls the base class's version directly.
ZvView* ZvViewLibrary::initWithFrame(const ZvRect&) { return nullptr; }

float ZvViewLibrary::waitListHeightFor(float panelHeight) noexcept
{
    // Half of what remains after the 80 the panel keeps for its own rows: a height of 500 gives
    // 210, which is then held between the minimum and the maximum.
    const float half = (panelHeight - 80) * 0.5f;
    if (half < kWaitListMinimum)
        return kWaitListMinimum;
    if (half > kWaitListMaximum)
        return kWaitListMaximum;
    return half;
}

ZvViewLibrary* ZvViewLibrary::initWithDelegate(ZvViewLibraryDelegate* delegate, const ZvRect& containerFrame,
                                               const ZvRect& frame)
{
    delegate_ = delegate;
    if (!ZvPanel::initWithFrame(frame))
        return nullptr;
    setTitle(text(u"Library").get());
    setAutoresizingMask(18);
    // This has to come before createNativeWindows, which restores the saved states into the two
    // switches made here.
    createControls();
    if (delegate_)
        createNativeWindows(containerFrame);
    return this;
}

void ZvViewLibrary::createControls()
{
    const float W = frame().width;
    const float H = frame().height;
    ZvObjectPtr<ZvColor> fontColour = fontColor();

    time_ = addLabel(this, kTimeFrame, u" 00:00.00", 0, 0);
    setTextColour(time_.get(), fontColour.get());
    // Makes one picture button of the transport group. Rewind and forward send on press and
    // release, so the controller also learns when they are let go; pause and play send on press.
    const auto transport = [&](ZvRect rect, const char16_t* image, int32_t action, int32_t tag, uint32_t sendOn) {
        ZvObjectPtr<ZvButton> button =
            addButton(this, {.frame = rect, .action = action, .tag = tag, .cellStyle = 3, .sendOn = sendOn});
        if (button) {
            button->setImage(ZvImage::imageNamed(text(image).get()).get());
            button->setImageMode(1);
        }
        return button;
    };
    rewind_ = transport({15, 23, 20, 16}, u"rewind", kActionHeld, kFastReverseTag, kSendOnBoth);
    pause_ = transport({35, 23, 20, 16}, u"pause", kActionToggle, kStopTag, kSendOnDown);
    play_ = transport({55, 23, 20, 16}, u"play", kActionToggle, kRunTag, kSendOnDown);
    forward_ = transport({75, 23, 20, 16}, u"forward", kActionHeld, kFastForwardTag, kSendOnBoth);
    smartView_ = addButton(this, {.frame = {150, 22, 80, 19}, .title = u"Smart View", .action = kActionToggle,
                                  .tag = kSmartViewTag, .cellStyle = 0, .sendOn = kSendOnUp});
    waitlist_ = addButton(this, {.frame = {240, 22, 80, 19}, .title = u"Waitlist", .action = kActionToggle,
                                 .tag = kWaitlistTag, .cellStyle = 0, .sendOn = kSendOnUp});
    // The label ends at W - 184, which leaves 8 before the search field that createNativeWindows
    // puts at W - 176.
    searchLabel_ = addLabel(this, {W - 234, 24, 50, 14}, u"Search:", 1, 1);
    status_ = addLabel(this, {155, H - 25, W - 165, 16}, u" ", 10, 0);
    trackLine_ = addLabel(this, {55, 0, W - 100, 16}, u" ", 34, 0);
    trackFont_ = ZvFont::fontWithName(text(u"Arial").get(), 11, 1);
    if (trackLine_ && trackLine_->cell() && trackFont_)
        trackLine_->cell()->setFont(trackFont_.get());
    setTextColour(trackLine_.get(), fontColour.get());
    // The three buttons are 45 wide and start at 6, 55 and 104, so 4 lies between neighbours.
    // Their y is counted from the panel's bottom.
    const auto autoplayButton = [&](float x, const char16_t* title, int32_t action, int32_t tag) {
        return addButton(this, {.frame = {x, H - 26, 45, 19}, .title = title, .action = action, .tag = tag,
                                .cellStyle = 0, .sendOn = kSendOnUp, .mask = 8});
    };
    auto_ = autoplayButton(6, u"Auto", kActionToggle, kAutoTag);
    shuffle_ = autoplayButton(55, u"Shuffle", kActionToggle, kShuffleTag);
    next_ = autoplayButton(104, u"Next", kActionPress, kMixNowTag);
    // Last, because it moves the two switches and so needs them to exist.
    fitTimeRow();
}

void ZvViewLibrary::fitTimeRow()
{
    if (!time_)
        return;
    // Starts from the constant frame and not the present one, so the field can shrink again after
    // a wider font. If the widest layout needs 62, the switches move to 95 + 62 + 5 = 162 and 162
    // + 80 + 10 = 252.
    ZvRect place = kTimeFrame;
    place.width = std::max(kTimeFrame.width, time_->widthToShow(kPreListenLayouts));
    time_->setFrame(place);
    float x = place.x + place.width + kTimeToSwitchGap;
    for (ZvButton* button : {smartView_.get(), waitlist_.get()}) {
        // A missing switch takes no room, so the one after it moves up into its place.
        if (!button)
            continue;
        button->setFrameOrigin({x, button->frame().y});
        x += button->frame().width + kSwitchGap;
    }
    setNeedsDisplay(true);
}

void ZvViewLibrary::createNativeWindows(const ZvRect& containerFrame)
{
    const float W = frame().width;
    const float H = frame().height;
    const float cy = containerFrame.y;
    delegate_->createFonts(delegate_->fontSize());
    delegate_->createColors();
    const int32_t size = delegate_->fontSize();
    // For font size 12 the field is floor(14.4 + 4) = 18 high and starts at cy + 22. The size is
    // halved as an integer, so 13 also subtracts 6.
    delegate_->createSearchField({W - 176, std::floor(cy + 28 - float(size / 2)), 165, std::floor(float(size) * 1.2f + 4)});
    delegate_->createPlaylistTree({20, cy + 45, 125, H - 80});
    // The width of 472 is a first value; if the wait area is shown, the frame is set again below
    // from the tree's actual width.
    delegate_->createTrackList({155, cy + 45, 472, H - 80});
    const float k = waitListHeightFor(H);

    auto preferences = ZvPreferences::preferencesForDomain(text(u"com.zelvora.torvex").get());
    // This pointer keeps the dictionary alive while saved and the numbers taken from it are in
    // use. Anything but a dictionary is treated as no saved settings.
    ZvObjectPtr<ZvObject> columns = preferences ? preferences->objectForKey(text(u"LibraryColumns").get()) : nullptr;
    const ZvDictionary* saved = columns && columns->isKindOfClass(&ZvDictionary::classRecord)
                                    ? static_cast<const ZvDictionary*>(columns.get())
                                    : nullptr;
    if (ZvNumber* shown = numberIn(saved, u"ZvShowWaitlist"); shown && waitlist_)
        waitlist_->setState(stateOf(shown->boolValue()));
    // Waitlist goes first: the saved Smart View state is looked at only when Waitlist is off, so
    // the preferences cannot turn both on.
    if (!isOn(waitlist_)) {
        if (ZvNumber* smart = numberIn(saved, u"ZvShowSmartWaitlist"); smart && smartView_)
            smartView_->setState(stateOf(smart->boolValue()));
    }
    // Created even when neither switch is on; in that case the area is hidden below. Of its share
    // k, 8 is left free for the splitter.
    delegate_->createWaitList({155, cy + 140, W - 165, k - 8});
    if (waitAreaShown()) {
        const ZvRect t = delegate_->playlistTreeFrame();
        // For a tree at x 20 and 125 wide, the list starts at 155 and is W - 165 wide, which
        // leaves 10 at the right.
        delegate_->setTrackListFrame(
            {t.x + t.width + 10, cy + 45, W - (t.x + t.width) - 20, H - 80 - k});
    } else {
        delegate_->setWaitListAreaVisible(false);
    }
}

ZvViewLibrary::~ZvViewLibrary() = default;

// The two switches share one area below the track list, so either of them is enough to show it.
bool ZvViewLibrary::waitAreaShown() const { return isOn(waitlist_) || isOn(smartView_); }

void ZvViewLibrary::setFrame(const ZvRect& rect)
{
    ZvPanel::setFrame(rect);
    if (!delegate_)
        return;
    const float W = rect.width;
    const float H = rect.height;
    const ZvRect container = superview() ? superview()->frame() : kStandInContainer;
    const float cy = container.y;
    const float cb = container.y + container.height;
    // The tree's width is read back from the delegate and kept, so a resize preserves a width set
    // with the splitter; only the tree's height follows the panel.
    const ZvRect t = delegate_->playlistTreeFrame();
    const int32_t size = delegate_->fontSize();
    delegate_->setSearchFieldOrigin(W - 176, std::floor(cy + 28 - float(size / 2)));
    float k = waitListHeightFor(H);
    const float x = t.x + t.width + 10;
    const float w = W - (t.x + t.width) - 20;
    if (!waitAreaShown()) {
        delegate_->setTrackListFrame({x, cy + 45, w, H - 80});
    } else {
        const ZvRect f = delegate_->waitListFrame();
        // The wait list keeps its present height as long as the track list gets at least 50. With
        // H at 400, a height of 200 leaves 112 and is kept, while 280 leaves 32 and brings back
        // the computed split. The 88 is the 80 for the panel's rows and the 8 for the splitter.
        if (H - 88 - f.height < 50) {
            delegate_->setTrackListFrame({x, cy + 45, w, H - 80 - k});
            // With k at 8 the wait list's height, k - 8, becomes 0.
            if (H - 80 - k < 10)
                k = 8;
            delegate_->setWaitListFrame({x, cy + 45 + (H - 80 - k) + 8, w, k - 8});
        } else {
            delegate_->setTrackListFrame({x, cy + 45, w, H - 88 - f.height});
            // Placed from the container's bottom edge, so the list's lower end stays 40 above it
            // whatever its height.
            delegate_->setWaitListFrame({x, cb - f.height - 40, w, f.height});
        }
    }
    delegate_->setPlaylistTreeFrame({20, cy + 45, t.width, H - 80});
}

// Answers 1 for the strip beside the tree, 2 for the one between the two lists and 0 elsewhere,
// with p in panel coordinates. It uses delegate_ unchecked, so the caller has to make sure there
// is one.
int32_t ZvViewLibrary::splitterKindAt(ZvPoint p)
{
    const ZvRect t = delegate_->playlistTreeFrame();
    // A tree that starts at 20 and is 125 wide ends at 145; the strip runs from 140 to 150 and so
    // reaches 5 to either side of that edge.
    if (containsPoint({t.width + 15, 45, 10, t.height - 2}, p))
        return 1;
    const ZvRect l = delegate_->trackListFrame();
    if (containsPoint({t.width + 25, l.height + 45, l.width, 8}, p) && waitAreaShown())
        return 2;
    return 0;
}

// Runs a splitter drag from press to release in its own event loop, so the call returns only when
// the drag is over. The hit test uses panel coordinates, but the delegate gets positions in window
// coordinates.
void ZvViewLibrary::mouseDown(ZvEvent* event)
{
    ZvPanel::mouseDown(event);
    if (!delegate_ || !event)
        return;
    const ZvPoint p = convertPointFromView(event->locationInWindow(), nullptr);
    const int32_t kind = splitterKindAt(p);
    if (kind == 0 || event->type() != ZvLeftMouseDown)
        return;
    // Kept outside the loop so that endSplitterDrag gets the last known position on each way out.
    // Without a window the loop is skipped, and begin and end still come as a pair.
    ZvPoint at = event->locationInWindow();
    delegate_->beginSplitterDrag(kind, at.x, at.y);
    ZvWindow* owner = window();
    while (owner) {
        ZvObjectPtr<ZvEvent> next = owner->nextEventMatchingMask(kSplitterEventMask, false);
        if (!next)
            break;   // the window went; no release will come
        at = next->locationInWindow();
        // The release is passed on as a drag too, before the loop ends, so the splitter follows to
        // the point where the button was let go.
        delegate_->dragSplitter(kind, at.x, at.y);
        if (next->type() == ZvLeftMouseUp)
            break;
    }
    delegate_->endSplitterDrag(kind, at.x, at.y);
}

// ---- ZvControllerLibraryView

void ZvViewLibrary::setController(ZvController* controller)
{
    thread_.check();
    controller_ = controller;
    setTargets(targetOf(controller), {waitlist_.get(), smartView_.get(), play_.get(), pause_.get(), rewind_.get(),
                                      forward_.get(), auto_.get(), next_.get(), shuffle_.get()});
    // Binding a controller shows pause as on; the play button's state is not touched.
    if (pause_)
        pause_->setState(1);
}

void ZvViewLibrary::reloadData()
{
    if (delegate_)
        delegate_->reloadSelectedPlaylist();
}

void ZvViewLibrary::reloadPlaylistTree()
{
    if (delegate_)
        delegate_->reloadPlaylists();
}

// Only remembers the type; nothing is reloaded or redrawn.
void ZvViewLibrary::setCurrentListType(int32_t type) { selectedType_ = type; }

void ZvViewLibrary::playlistAdded(const ZvString* name, int32_t kind)
{
    if (delegate_)
        delegate_->addPlaylistItem(name, kind);
}

void ZvViewLibrary::playlistRemoved(const ZvString* name)
{
    if (delegate_)
        delegate_->removePlaylistItem(name);
}

void ZvViewLibrary::playlistMoved(const ZvString* name, int32_t type, const ZvString* destination,
                                  bool destinationIsGroup)
{
    if (delegate_)
        delegate_->refreshPlaylists(name, type, destination, destinationIsGroup);
}

void ZvViewLibrary::selectFirstRow()
{
    if (delegate_)
        delegate_->moveToFirstRow();
}

void ZvViewLibrary::stepSelectionUp(int32_t rows)
{
    if (delegate_)
        delegate_->moveUp(rows);
}

void ZvViewLibrary::stepSelectionDown(int32_t rows, bool wrap)
{
    if (delegate_)
        delegate_->moveDown(rows, wrap);
}

void ZvViewLibrary::pageSelectionUp(int32_t pages)
{
    if (delegate_)
        delegate_->pageUp(pages);
}

void ZvViewLibrary::pageSelectionDown(int32_t pages)
{
    if (delegate_)
        delegate_->pageDown(pages);
}

ZvObjectPtr<ZvArray> ZvViewLibrary::columnNames() { return delegate_ ? delegate_->trackListColumns() : nullptr; }

ZvObjectPtr<ZvArray> ZvViewLibrary::waitListColumnNames()
{
    return delegate_ ? delegate_->waitListColumns() : nullptr;
}

ZvObjectPtr<ZvString> ZvViewLibrary::focusedTrackKey() { return delegate_ ? delegate_->focusedTrackKey() : nullptr; }

ZvObjectPtr<ZvString> ZvViewLibrary::focusedWaitListTrackKey()
{
    return delegate_ ? delegate_->focusedWaitListTrackKey() : nullptr;
}

ZvObjectPtr<ZvString> ZvViewLibrary::focusedStaticListTrackKey()
{
    return delegate_ ? delegate_->focusedTrackListTrackKey() : nullptr;
}

ZvObjectPtr<ZvString> ZvViewLibrary::searchText()
{
    // No text and an empty text both come back as null, so callers have one case to test.
    if (!searchText_ || searchText_->length() == 0)
        return nullptr;
    return searchText_;
}

void ZvViewLibrary::setSearchText(const ZvString* value)
{
    // Builds a string of its own, so a later change to the caller's string does not alter the
    // stored search.
    searchText_ = value ? ZvString::stringWithFormat(u"%S", value) : nullptr;
}

ZvObjectPtr<ZvString> ZvViewLibrary::currentPlaylistName()
{
    return delegate_ ? delegate_->selectedPlaylistName() : nullptr;
}

void ZvViewLibrary::showText(ZvTextField* field, const ZvString* value)
{
    if (!field)
        return;
    // Null shows as a single blank, the same text both fields are created with.
    field->setStringValue(value ? ZvString::stringWithFormat(u"%S", value).get() : text(u" ").get());
    field->setNeedsDisplay(true);
}

void ZvViewLibrary::setScanStatusText(const ZvString* value) { showText(status_.get(), value); }

void ZvViewLibrary::setAutoplayStatusText(const ZvString* value) { showText(trackLine_.get(), value); }

void ZvViewLibrary::showWaitlist(bool shown)
{
    if (delegate_)
        delegate_->showWaitList(shown);
}

// Reads the switch button, not the list. showWaitlist passes its flag to the delegate and sets no
// button state itself.
bool ZvViewLibrary::isWaitlistShown() { return isOn(waitlist_); }

void ZvViewLibrary::setSmartlistTrackKey(const ZvString* key)
{
    // A null key reaches the delegate as -1.
    if (delegate_)
        delegate_->setSmartWaitListSource(key ? key->intValue() : -1);
}

void ZvViewLibrary::showSmartlist(bool shown)
{
    if (delegate_)
        delegate_->showSmartWaitList(shown);
}

bool ZvViewLibrary::isSmartlistShown() { return isOn(smartView_); }

void ZvViewLibrary::addCurrentToWaitlist()
{
    if (delegate_)
        delegate_->addSelectionToWaitList();
}

bool ZvViewLibrary::isSideListFocused() { return waitListFocused_; }

int32_t ZvViewLibrary::currentRow() { return delegate_ ? delegate_->focusedTrackListRow() : -1; }

void ZvViewLibrary::focusWaitSmartlist()
{
    if (delegate_)
        delegate_->focusWaitList();
}

void ZvViewLibrary::focusTracklist()
{
    if (delegate_)
        delegate_->focusTrackList();
}

void ZvViewLibrary::refreshRows(bool newCount)
{
    if (delegate_)
        delegate_->refreshTrackList(newCount);
}

void ZvViewLibrary::trackPlayed(const ZvString*)
{
    // The played fade shows at the next refresh; the window has nothing more to do.
    if (delegate_)
        delegate_->idle();
}

void ZvViewLibrary::reloadWaitlist(bool newCount)
{
    if (delegate_)
        delegate_->refreshWaitList(newCount);
}

void ZvViewLibrary::deleteCurrentFromWaitlist()
{
    if (delegate_)
        delegate_->removeSelectionFromWaitList();
}

void ZvViewLibrary::deleteSelectedTracks()
{
    if (delegate_)
        delegate_->deleteSelectedTracks();
}

bool ZvViewLibrary::showOperationProgress(int32_t index, int32_t total)
{
    // Without a window to show it in, the operation goes on.
    return delegate_ ? delegate_->deletingTracksProgress(index, total) : true;
}

void ZvViewLibrary::setFastForwardIndicator(bool on)
{
    if (forward_)
        forward_->setState(stateOf(on));
}

void ZvViewLibrary::setRewindIndicator(bool on)
{
    if (rewind_)
        rewind_->setState(stateOf(on));
}

bool ZvViewLibrary::fastForwardIndicator() { return isOn(forward_); }
bool ZvViewLibrary::rewindIndicator() { return isOn(rewind_); }

void ZvViewLibrary::setPlayIndicator(bool on)
{
    // Play and pause are set independently: turning one on does not turn the other off, so the
    // caller has to set both.
    if (play_)
        play_->setState(stateOf(on));
}

void ZvViewLibrary::setPauseIndicator(bool on)
{
    if (pause_)
        pause_->setState(stateOf(on));
}

bool ZvViewLibrary::isPlayOn() const { return isOn(play_); }
bool ZvViewLibrary::isPauseOn() const { return isOn(pause_); }

void ZvViewLibrary::setPreListenTime(const ZvString* value)
{
    if (!time_)
        return;
    // The row is not fitted again here. fitTimeRow has already made room for the widest layouts,
    // up to three-digit minutes, so the switches stay still while the time runs.
    time_->setStringValue(value ? ZvString::stringWithFormat(u"%S", value).get() : text(u"").get());
    time_->setNeedsDisplay(true);
}

void ZvViewLibrary::setMixIndicator(bool on)
{
    if (next_)
        next_->setState(stateOf(on));
}

bool ZvViewLibrary::isNextOn() const { return isOn(next_); }

void ZvViewLibrary::setAutoplayIndicator(bool on)
{
    if (auto_)
        auto_->setState(stateOf(on));
}

void ZvViewLibrary::setShuffleIndicator(bool on)
{
    if (shuffle_)
        shuffle_->setState(stateOf(on));
}

void ZvViewLibrary::selectPlaylistNamed(const ZvString* name)
{
    if (delegate_)
        delegate_->selectPlaylist(name);
}

void ZvViewLibrary::stepPlaylistSelection(int32_t steps)
{
    if (delegate_)
        delegate_->moveTreeSelection(steps);
}

void ZvViewLibrary::toggleGroup(int32_t mode)
{
    if (delegate_)
        delegate_->expandSelectedGroup(mode);
}

void ZvViewLibrary::setFontSize(int32_t size)
{
    if (delegate_)
        delegate_->setFontSize(size);
}

int32_t ZvViewLibrary::fontSize() { return delegate_ ? delegate_->fontSize() : 0; }

void ZvViewLibrary::setPlayedTrackFadeTime(int32_t minutes)
{
    if (delegate_)
        delegate_->setPlayedTrackFadeTime(minutes);
}

int32_t ZvViewLibrary::playedTrackFadeTime() { return delegate_ ? delegate_->playedTrackFadeTime() : 0; }

void ZvViewLibrary::tick()
{
    if (delegate_)
        delegate_->refreshTick();
}

void ZvViewLibrary::setPlayerFocusColor(int32_t element, uint32_t mask)
{
    if (delegate_)
        delegate_->setFocusMask(element, mask);
}

uint32_t ZvViewLibrary::focusMaskOf(int32_t element) { return delegate_ ? delegate_->focusMask(element) : 0; }

void ZvViewLibrary::applyTheme()
{
    thread_.check();
    ZvTheme* theme = ZvTheme::currentTheme();
    ZvPanel::applyTheme(theme);
    for (ZvButton* button : {pause_.get(), play_.get(), rewind_.get(), forward_.get(), auto_.get(), next_.get(),
                             shuffle_.get(), smartView_.get(), waitlist_.get()}) {
        if (button)
            button->applyTheme(theme);
    }
    // The fields take the theme before fitTimeRow runs, because that measures the time with the
    // font the field has then.
    for (ZvTextField* field : {time_.get(), trackLine_.get(), status_.get(), searchLabel_.get()}) {
        if (field)
            field->applyTheme(theme);
    }
    // A theme may bring another font.
    fitTimeRow();
    if (delegate_)
        delegate_->applyTheme();
}
