/*
 * Sits as an event filter on the browser's controls and turns their Qt key events into calls on
 * the shortcut handler, which calls back into this object to reach the engine, the lists and the
 * focus. A key runs through eventFilter, filterKeyEvent and the key filter to keyCallback, which
 * finds out what kind of control it came from. Focus and activation events take a separate path
 * that remembers the last focused control and hands the keyboard back to it. The lists are
 * borrowed, so setBrowserLists must be called with null before they are destroyed.
 */
#include "app/browser/ZvWindowKeyboard.h"

#include "app/ZvController.h"
#include "app/ZvControllerPlayer.h"
#include "app/ZvEngine.h"
#include "app/browser/ZvBrowserLists.h"
#include "gui/ZvKeyTranslation.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvNumber.h"
#include "library/ZvTrack.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

#include <chrono>

using namespace Zelvora;

namespace {

ZvController* controllerAt(int32_t index)
{
    ZvEngine* engine = ZvEngine::sharedEngine();
    // The sign test stops an index of -1 from becoming 4294967295 in the cast.
    return engine && index >= 0 ? engine->controller(uint32_t(index)) : nullptr;
}

int qtKeyFor(uint16_t virtualKey)
{
    // Zero means that the key has no counterpart here; the two methods that send keys to a control
    // then drop it.
    switch (virtualKey) {
    case 13: return Qt::Key_Return;
    case 27: return Qt::Key_Escape;
    case 36: return Qt::Key_Home;
    case 38: return Qt::Key_Up;
    case 40: return Qt::Key_Down;
    default: return 0;
    }
}

ZvObjectPtr<ZvString> textOf(const QString& value)
{
    // QString::size counts UTF-16 units, the same units utf16() points to, so the length fits the
    // data even with surrogate pairs.
    return ZvString::stringWithCharacters(reinterpret_cast<const char16_t*>(value.utf16()), uint32_t(value.size()));
}

bool isModifierKey(int key)
{
    return key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Meta || key == Qt::Key_Alt;
}

uint8_t modifierBits(Qt::KeyboardModifiers held)
{
    // Other Qt modifiers, such as Meta or the keypad flag, leave the bits unchanged.
    uint8_t bits = 0;
    if (held & Qt::ShiftModifier)
        bits |= Gui::ZvKeyModifierShift;
    if (held & Qt::ControlModifier)
        bits |= Gui::ZvKeyModifierControl;
    if (held & Qt::AltModifier)
        bits |= Gui::ZvKeyModifierAlt;
    return bits;
}

} // namespace

// Both members are handed this object: filter_ for keyCallback, which casts its user data back
// without a check, and shortcuts_ as the targets it acts on.
ZvWindowKeyboard::ZvWindowKeyboard(QWidget* window)
    : window_(window), filter_(this, &ZvWindowKeyboard::keyCallback), shortcuts_(*this)
{
}

ZvWindowKeyboard::~ZvWindowKeyboard()
{
    // A QPointer turns null when its control is destroyed, so only controls that still exist are
    // touched.
    for (const Watched& entry : watched_)
        if (entry.control)
            entry.control->removeEventFilter(this);
    if (topLevel_)
        topLevel_->removeEventFilter(this);
}

void ZvWindowKeyboard::setBrowserLists(ZvBrowserLists* lists)
{
    // The lists' controls are watched afresh; cue lists stay.
    std::erase_if(watched_, [this](const Watched& entry) {
        const bool listControl = entry.kind != ZvShortcutFocus::CueList;
        if (listControl && entry.control)
            entry.control->removeEventFilter(this);
        // Entries whose control is gone are dropped as well, cue lists included, so dead ones do
        // not pile up.
        return listControl || !entry.control;
    });
    lists_ = lists;
    if (!lists)
        return;
    watch(lists->searchBox(), ZvShortcutFocus::SearchBox);
    watch(lists->trackList(), ZvShortcutFocus::TrackList);
    watch(lists->waitList(), ZvShortcutFocus::WaitList);
    watch(lists->playlistTree(), ZvShortcutFocus::PlaylistTree);
}

void ZvWindowKeyboard::watch(QWidget* control, ZvShortcutFocus kind)
{
    if (!control)
        return;
    watched_.push_back({control, kind});
    control->installEventFilter(this);
    // Its window's activation too, which gives the keyboard back.
    if (QWidget* top = control->window(); top != control && top != topLevel_) {
        // One top-level window is watched at a time: the filter moves from the old one to the new
        // one.
        if (topLevel_)
            topLevel_->removeEventFilter(this);
        topLevel_ = top;
        top->installEventFilter(this);
    }
}

int32_t ZvWindowKeyboard::keyCallback(uint16_t, uint16_t code, bool isDown, bool isRepeat, void* userData,
                                      QObject* window)
{
    auto* self = static_cast<ZvWindowKeyboard*>(userData);
    ZvShortcutFocus source = ZvShortcutFocus::Other;
    for (const Watched& entry : self->watched_)
        if (entry.control && entry.control == window)
            source = entry.kind;
    // Set just for the length of the shortcut call, because focus() falls back on it when Qt
    // reports no focus widget. Without the reset afterwards, a later query would still name this
    // control.
    self->keySource_ = source;
    const int32_t handled = self->shortcuts_.keyboardShortcut(code, isDown, isRepeat, source);
    self->keySource_ = ZvShortcutFocus::Other;
    return handled;
}

bool ZvWindowKeyboard::belongsToWindow(const QWidget* control) const
{
    // Comparing top-level windows means that a control moved into another window stays watched,
    // but its keys are no longer taken.
    if (!control || !window_ || control->window() != window_->window())
        return false;
    // While a dialog, message box or menu of our own is up, its keys are its own.
    const QWidget* modal = QApplication::activeModalWidget();
    return (!modal || modal == window_->window()) && !QApplication::activePopupWidget();
}

bool ZvWindowKeyboard::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // These events are only noted. The base class filter returns false, so the control still
    // receives them.
    if (type == QEvent::FocusIn || type == QEvent::EnabledChange || type == QEvent::WindowActivate) {
        if (auto* control = qobject_cast<QWidget*>(watched))
            noteFocusEvent(control, type);
        return QObject::eventFilter(watched, event);
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    auto* control = qobject_cast<QWidget*>(watched);
    // True keeps Qt from delivering the event to the control, so a consumed shortcut does not also
    // act on the list or type into the search box.
    return control && filterKeyEvent(control, event);
}

void ZvWindowKeyboard::noteFocusEvent(QWidget* control, QEvent::Type type)
{
    if (type == QEvent::FocusIn) {
        keysControl_ = control;
        return;
    }
    // EnabledChange is sent for disabling too, hence the isEnabled test. The control passed in may
    // be the top-level window; the one to get the focus is keysControl_.
    if (type == QEvent::WindowActivate || (type == QEvent::EnabledChange && control->isEnabled()))
        giveKeysBack();
}

void ZvWindowKeyboard::giveKeysBack()
{
    // A window disabled while a dialog works (a library operation's progress) loses its focus
    // control, and neither enabling nor activating it again gives the keyboard back.
    QWidget* control = keysControl_;
    // The last test matters when the focus has moved on: if the window already has a focus widget,
    // that one keeps it.
    if (!control || !control->isEnabled() || !control->isVisible() || control->window()->focusWidget())
        return;
    control->setFocus(Qt::OtherFocusReason);
}

bool ZvWindowKeyboard::filterKeyEvent(QWidget* control, QEvent* event)
{
    if (!belongsToWindow(control))
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (event->type() == QEvent::ShortcutOverride) {
        // A shortcut of ours wins over the menus' mnemonics and accelerators: claim the key so
        // it comes as a key press. The override announces the press, with the modifiers held.
        const uint16_t virtualKey = Gui::ZvVirtualKeyForQtKey(key->key(), key->modifiers());
        const uint8_t held = modifierBits(key->modifiers());
        // The code is the modifiers' part plus the low byte of the virtual key. Alt without
        // Control also sets 0x400; with both held that bit stays clear. For key 13 with Alt alone
        // the result is ZvShortcutModifierCode(held) + 13, with 0x400 set on top.
        uint16_t code = uint16_t(Gui::ZvShortcutModifierCode(held) + (virtualKey & 0xFF));
        if ((held & Gui::ZvKeyModifierAlt) && !(held & Gui::ZvKeyModifierControl))
            code |= 0x400;
        // Nothing is carried out here. The shortcut runs when the press itself arrives and goes
        // through the filter below, so it acts once per press.
        if (virtualKey != 0 && ZvKeyboardShortcuts::isShortcut(code)) {
            event->accept();
            return true;
        }
        return false;
    }
    const Gui::ZvKeyMessage message = Gui::ZvKeyMessageFromEvent(control, *key);
    // Stored before the filter runs, since the shortcuts called from there can ask heldModifiers
    // for it.
    lastModifiers_ = message.modifiers;
    if (isModifierKey(key->key()))
        shortcuts_.modifiersChanged(message.modifiers);
    // A result of 1 means consumed; anything else lets the key go on to the control.
    if (filter_.filterMessage(message) == 1)
        return true;
    // Reached only when the filter left the release alone. The search box still gets the event
    // afterwards, as the method returns false.
    if (event->type() == QEvent::KeyRelease) {
        for (const Watched& entry : watched_)
            if (entry.control == control && entry.kind == ZvShortcutFocus::SearchBox)
                shortcuts_.searchBoxKeyReleased(message.virtualKey);
    }
    return false;
}

void ZvWindowKeyboard::tick()
{
    // If Ctrl is let go while another window has the keyboard, no event arrives here, so the state
    // is polled while a toggle is pending. queryKeyboardModifiers asks the system;
    // keyboardModifiers would give the state as of the last event Qt received.
    if (shortcuts_.isAutoPlayTogglePending())
        shortcuts_.modifiersChanged(modifierBits(QGuiApplication::queryKeyboardModifiers()));
}

// ---- ZvShortcutTargets: the engine

float ZvWindowKeyboard::parameter(int32_t controller, uint32_t id, int32_t element)
{
    ZvController* target = controllerAt(controller);
    float value = 0;
    uint32_t offset = 0;
    // A missing controller and a failed read both give 0, which the caller cannot tell from a real
    // 0.
    if (!target || !target->getScheduledParameter(id, 0, uint32_t(element), &value, &offset))
        return 0;
    return value;
}

void ZvWindowKeyboard::setParameter(int32_t controller, uint32_t id, int32_t element, float value)
{
    if (ZvController* target = controllerAt(controller))
        target->setParameterAtOffset(id, 0, uint32_t(element), value, 0);
}

ZvObjectPtr<ZvObject> ZvWindowKeyboard::property(int32_t controller, uint32_t id)
{
    ZvObjectPtr<ZvObject> value;
    if (ZvController* target = controllerAt(controller))
        target->getProperty(value, id, 0, 0);
    return value;
}

bool ZvWindowKeyboard::setProperty(int32_t controller, uint32_t id, ZvObject* value)
{
    ZvController* target = controllerAt(controller);
    return target && target->setProperty(id, 0, 0, value);
}

ZvObjectPtr<ZvString> ZvWindowKeyboard::trackPath(ZvObject* track)
{
    // dynamic_cast yields null for a null track and for an object of another class, so both give
    // an empty pointer.
    auto* libraryTrack = dynamic_cast<Recordcase::ZvTrack*>(track);
    return libraryTrack ? libraryTrack->path() : ZvObjectPtr<ZvString>();
}

void ZvWindowKeyboard::saveDeckSettings(int32_t deck)
{
    auto* player = dynamic_cast<ZvControllerPlayer*>(controllerAt(deck));
    if (!player)
        return;
    // The settings key follows the parameter's value and not the deck index: a value of 2.0 on
    // deck 0 saves under "Player2".
    const auto number = int32_t(parameter(deck, PlayerParameter_BpmIdInMaster, 0));
    player->saveSettingsForKey(ZvString::stringWithFormat(u"Player%d", number).get());
}

double ZvWindowKeyboard::now()
{
    // The steady clock does not jump when the system time is changed, so two results can be
    // subtracted. A single value says nothing about the time of day.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint8_t ZvWindowKeyboard::heldModifiers() { return lastModifiers_; }

// ---- ZvShortcutTargets: the browser's controls

QWidget* ZvWindowKeyboard::controlFor(ZvShortcutFocus kind) const
{
    // The first live control of the kind wins: with several cue lists, the one watched earliest.
    for (const Watched& entry : watched_)
        if (entry.kind == kind && entry.control)
            return entry.control;
    return nullptr;
}

ZvShortcutFocus ZvWindowKeyboard::focus()
{
    const QWidget* focused = QApplication::focusWidget();
    // While no window of the program is active, a key still reaches the control that last
    // had the focus: that control holds it.
    if (!focused)
        return keySource_;
    // A focused child counts for its watched parent, for example an editor opened inside a list.
    for (const Watched& entry : watched_)
        if (entry.control && (entry.control == focused || entry.control->isAncestorOf(focused)))
            return entry.kind;
    return ZvShortcutFocus::Other;
}

bool ZvWindowKeyboard::hasLibraryPanel() { return lists_ && lists_->hasLibraryPanel(); }
bool ZvWindowKeyboard::isWaitListShown() { return lists_ && lists_->isWaitListShown(); }
bool ZvWindowKeyboard::isSmartWaitListShown() { return lists_ && lists_->isSmartWaitListShown(); }
bool ZvWindowKeyboard::isWaitListFocused() { return lists_ && lists_->isWaitListFocused(); }

void ZvWindowKeyboard::setFocus(ZvShortcutFocus target)
{
    QWidget* control = controlFor(target);
    if (!control)
        return;
    control->setFocus(Qt::OtherFocusReason);
    // With the old text selected, the next typed character replaces it.
    if (auto* box = qobject_cast<QLineEdit*>(control))
        box->selectAll();
}

void ZvWindowKeyboard::sendKeyToSearchBox(uint16_t virtualKey, bool down)
{
    QWidget* box = controlFor(ZvShortcutFocus::SearchBox);
    const int key = qtKeyFor(virtualKey);
    if (!box || !key)
        return;
    // sendEvent delivers before it returns, so the event can live on the stack. It also passes
    // this object's own event filter, since the box is a watched control.
    QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(box, &event);
}

void ZvWindowKeyboard::postKeyToTrackList(uint16_t virtualKey)
{
    QWidget* list = controlFor(ZvShortcutFocus::TrackList);
    const int key = qtKeyFor(virtualKey);
    // postEvent takes ownership, so the event must be on the heap. The list gets it later from the
    // event loop, once the present key has been dealt with.
    if (list && key)
        QApplication::postEvent(list, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
}

void ZvWindowKeyboard::addSelectionToWaitList()
{
    if (lists_)
        lists_->addSelectionToWaitList();
}

void ZvWindowKeyboard::removeSelectionFromWaitList()
{
    if (lists_)
        lists_->removeSelectionFromWaitList();
}

void ZvWindowKeyboard::deleteSelectedTracks()
{
    if (lists_)
        lists_->deleteSelectedTracks();
}

ZvObjectPtr<ZvString> ZvWindowKeyboard::searchBoxText()
{
    // qobject_cast accepts null, so a missing box needs no test of its own.
    auto* box = qobject_cast<QLineEdit*>(controlFor(ZvShortcutFocus::SearchBox));
    return box ? textOf(box->text()) : ZvObjectPtr<ZvString>();
}

void ZvWindowKeyboard::clearSearchBox()
{
    if (auto* box = qobject_cast<QLineEdit*>(controlFor(ZvShortcutFocus::SearchBox)))
        box->clear();
}

ZvObjectPtr<ZvString> ZvWindowKeyboard::searchText()
{
    // Asks the lists, whereas searchBoxText reads the widget itself.
    return lists_ ? lists_->searchText() : ZvObjectPtr<ZvString>();
}

void ZvWindowKeyboard::setSearchText(const ZvString* text)
{
    if (lists_)
        lists_->setSearchText(text);
}
