/*
 * Gives preference tabs their common base: a page is created as a child of its tab, its texts are
 * fitted to the font, and its one-shot timers, engine lookups and message boxes run through shared
 * helpers. One-shot work starts in startOneShot and ends in onOneShot, reached either through
 * onTimer or, in manual mode, through firePendingTimers. The engine helpers look the controllers
 * up on each call and return null or do nothing when one is missing.
 */
#include "app/preferences/ZvPreferencePage.h"

#include "app/ZvControllerMixer.h"
#include "app/ZvEngine.h"
#include "app/library/ZvControllerLibrary.h"
#include "app/library/ZvObjectCast.h"
#include "app/preferences/ZvAppPreferences.h"
#include "app/preferences/ZvPreferencesEngine.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "gui/ZvQtString.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {
// Shared by all pages, so switching it affects timers started afterwards on any of them.
bool manualTimers = false;
}

ZvPreferencePage::ZvPreferencePage(const Zelvora::Gui::ZvDialogTemplate& dialogTemplate, ZvAppPreferences* sheet)
    : ZvDialog(dialogTemplate), sheet_(sheet)
{
}

bool ZvPreferencePage::createIn(QWidget* container)
{
    // Timers left pending from an earlier window must not fire in the new one.
    pending_.clear();
    if (!create(container))
        return false;
    QWidget* page = window();
    // A child of the tab, not a window of its own.
    page->setWindowFlags(Qt::Widget);
    // Done before the page joins the layout, which may resize it, because the page's width and
    // height set the limits for growing.
    fitTexts(page);
    // The layout is made once and used again when another page is created in the same container.
    if (!container->layout()) {
        auto* layout = new QVBoxLayout(container);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    container->layout()->addWidget(page);
    // Changing the window flags hides a widget in Qt, so it has to be shown explicitly.
    page->show();
    return true;
}

// The tables are laid out for the classic 8-point dialog font; the desktop's font may run wider,
// so a text too long for its place grows to the right and a wrapped text downwards, each only
// into free room: up to the next control beside or below it, or the page's edge.
void ZvPreferencePage::fitTexts(QWidget* page)
{
    QFont font = page->font();
    font.setPointSizeF(kDialogPointSize);
    page->setFont(font);
    // Direct children only: the inner widgets of a combo box or spin box are no neighbours to be
    // measured against.
    const auto children = page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        auto* label = qobject_cast<QLabel*>(child);
        auto* button = qobject_cast<QAbstractButton*>(child);
        if (!label && !button)
            continue;
        QRect place = child->geometry();
        int32_t right = page->width() - 4;
        int32_t bottom = page->height() - 4;
        for (QWidget* other : children) {
            const QRect there = other->geometry();
            if (other == child)
                continue;
            // A neighbour limits the width only if it starts further right and overlaps this
            // control vertically. With one at x = 120 the text may reach 118; the nearest such
            // neighbour wins.
            if (there.left() > place.left() && there.top() < place.bottom() && there.bottom() > place.top())
                right = std::min(right, there.left() - 2);
            if (there.top() > place.top() && there.left() < place.right() && there.right() > place.left())
                bottom = std::min(bottom, there.top() - 1);
        }
        const QFontMetrics metrics(child->font());
        const int32_t lineHeight = metrics.height();
        int32_t wanted = 0;
        // A label needs its text plus 2 pixels and a push button 12 for its frame. Other buttons,
        // such as check boxes, also draw an indicator, so their size hint is used.
        if (label)
            wanted = metrics.horizontalAdvance(label->text()) + 2;
        else
            wanted = qobject_cast<QPushButton*>(child) ? metrics.horizontalAdvance(button->text()) + 12
                                                        : child->sizeHint().width();
        // Widens but does not shrink: a control 50 wide that wants 70 and has 60 free becomes 60.
        if (wanted > place.width())
            place.setWidth(std::max(place.width(), std::min(wanted, right - place.left())));
        // A label whose text fits on one line gets at least a full line of height. A wrapped label
        // that doesn't qualify grows to the height its text needs at the new width, as far as the
        // room below allows.
        if (label && place.height() < 2 * lineHeight && wanted <= place.width())
            place.setHeight(std::max(place.height(), lineHeight));
        else if (label && label->wordWrap())
            place.setHeight(std::max(place.height(), std::min(label->heightForWidth(place.width()),
                                                              bottom - place.top())));
        // Applied inside the loop, so the controls handled later measure against the enlarged
        // place and do not grow into it.
        child->setGeometry(place);
    }
}

void ZvPreferencePage::setManualTimers(bool manual) noexcept { manualTimers = manual; }

void ZvPreferencePage::startOneShot(int32_t timerId)
{
    // Without a window there is nothing for the timer to belong to, so the request is dropped.
    if (!isWindow())
        return;
    if (manualTimers)
        pending_.insert(timerId);
    else
        setTimer(timerId, kOneShotMilliseconds);
}

int32_t ZvPreferencePage::firePendingTimers()
{
    int32_t fired = 0;
    while (!pending_.empty() && isWindow()) {
        const int32_t timerId = *pending_.begin();
        // Removed before the handler runs, so a handler may start the same timer again; it is then
        // fired within this same call. The window is tested on each round because a handler may
        // close the page.
        pending_.erase(pending_.begin());
        onOneShot(timerId);
        ++fired;
    }
    return fired;
}

void ZvPreferencePage::onTimer(int32_t timerId)
{
    // The timer would otherwise repeat. It is stopped before the handler is called, so that a
    // restart made by the handler survives.
    killTimer(timerId);
    onOneShot(timerId);
}

void ZvPreferencePage::reloadDeviceLists()
{
    if (sheet_)
        sheet_->reloadDeviceLists();
}

// A page ends nothing: Escape and Enter inside a tab leave the sheet open.
void ZvPreferencePage::onCommand(int32_t) {}

ZvController* ZvPreferencePage::engineController(uint32_t element)
{
    ZvEngine* engine = ZvEngine::sharedEngine();
    return engine ? engine->controller(element) : nullptr;
}

// Null when there is no engine, no controller at that element or one of another type, so callers
// have to test the result.
ZvControllerMixer* ZvPreferencePage::mixer()
{
    return dynamic_cast<ZvControllerMixer*>(engineController(ZvEngine::kElementMixer));
}

ZvControllerLibrary* ZvPreferencePage::library()
{
    return dynamic_cast<ZvControllerLibrary*>(engineController(ZvEngine::kElementLibrary));
}

// Unlike reloadDeviceLists, this needs a page that was constructed with a sheet.
ZvPreferencesEngine* ZvPreferencePage::engineSettings() const { return sheet_->engineSettings(); }

// The value stays null when there is no library, and libraryNumber passes that on; a caller has to
// allow for null.
ZvObjectPtr<ZvObject> ZvPreferencePage::libraryProperty(uint32_t id)
{
    ZvObjectPtr<ZvObject> value;
    if (ZvControllerLibrary* controller = library())
        controller->getProperty(value, id, 0, 0);
    return value;
}

ZvObjectPtr<ZvNumber> ZvPreferencePage::libraryNumber(uint32_t id) { return objectAs<ZvNumber>(libraryProperty(id)); }

void ZvPreferencePage::setLibraryNumber(uint32_t id, int32_t value)
{
    if (ZvControllerLibrary* controller = library())
        controller->setProperty(id, 0, 0, ZvNumber::numberWithInt(value).get());
}

void ZvPreferencePage::saveLibrarySettings()
{
    if (ZvControllerLibrary* controller = library())
        controller->saveSettings(ZvString::stringWithWideChars(u"Library").get());
}

ZvMessageBoxResult ZvPreferencePage::message(const char16_t* caption, const ZvString* text, ZvMessageBoxIcon icon,
                                             ZvMessageBoxButtons buttons)
{
    ZvMessageBoxRequest request;
    request.caption = ZvString::stringWithWideChars(caption);
    request.text = ZvString::stringWithString(text);
    request.icon = icon;
    request.buttons = buttons;
    return ZvShowMessageBox(request);
}

// Any result other than Yes counts as a refusal.
bool ZvPreferencePage::askYesNo(const char16_t* caption, const char16_t* text)
{
    return message(caption, ZvString::stringWithWideChars(text).get(), ZvMessageBoxIcon::Question,
                   ZvMessageBoxButtons::YesNo) == ZvMessageBoxResult::Yes;
}

void ZvPreferencePage::tell(const char16_t* caption, const char16_t* text, ZvMessageBoxIcon icon)
{
    message(caption, ZvString::stringWithWideChars(text).get(), icon, ZvMessageBoxButtons::Ok);
}

// Expects a list already in order, ignoring case. An equal entry goes after the existing one: "b"
// added to "a", "B", "c" lands at index 2.
void ZvPreferencePage::addSorted(int32_t id, const ZvString* text)
{
    auto* combo = qobject_cast<QComboBox*>(itemWidget(id));
    if (!combo)
        return;
    const QString entry = toQString(text);
    int32_t index = 0;
    while (index < combo->count() && combo->itemText(index).compare(entry, Qt::CaseInsensitive) <= 0)
        ++index;
    combo->insertItem(index, entry);
}

int32_t ZvPreferencePage::itemInteger(int32_t id) const
{
    QString digits;
    if (auto* spin = qobject_cast<QSpinBox*>(itemWidget(id)))
        digits = spin->text();
    else
        digits = toQString(itemText(id).get());
    // Reads the leading digits and stops at the first other character: "12 ms" gives 12, while
    // "-5" and an empty text give 0. A number too large for an int also gives 0, because toInt
    // fails.
    int32_t end = 0;
    while (end < digits.size() && digits[end].isDigit())
        ++end;
    return end == 0 ? 0 : digits.left(end).toInt();
}

// Blocks typing in the inner text field while the arrows still change the value.
void ZvPreferencePage::makeSpinReadOnly(int32_t id)
{
    if (auto* spin = qobject_cast<QSpinBox*>(itemWidget(id)))
        if (auto* edit = spin->findChild<QLineEdit*>())
            edit->setReadOnly(true);
}
