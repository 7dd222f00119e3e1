/*
 * Runs the decks' cue lists: it shows the names each deck's controller reports, turns clicks, menu
 * choices and row drags into parameters and properties of that controller, and scrolls each list
 * with a themed bar beside it. bindDeck supplies a deck's controller and panel, createCueList
 * builds its widgets hidden, and layoutCueList places and shows them. While reloadCueNames and
 * selectCue change a list they raise updating_, so that their changes are not sent back as the
 * user's. Colours, font and the state of a drag are shared by all decks, so one drag runs at a
 * time.
 */
#include "app/browser/ZvWindowPlayer.h"

#include "app/ZvController.h"
#include "app/library/ZvLibraryDialogs.h"
#include "app/panels/ZvViewPlayer.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "gui/ZvColor.h"
#include "gui/ZvFont.h"
#include "gui/ZvMenu.h"
#include "gui/ZvMessageBox.h"
#include "gui/ZvTheme.h"
#include "gui/ZvWindow.h"

#include <QAction>
#include <QFrame>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

using namespace Zelvora;

namespace {

constexpr int32_t kSelectAction = 20000;
constexpr int32_t kFontSize = 11;
constexpr int32_t kLineWidth = 2;

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

// The text is read as 16-bit units with its length given, so it needs no terminator. QString
// copies it, and null becomes an empty string.
QString qText(const ZvString* value)
{
    return value ? QString(reinterpret_cast<const QChar*>(value->wideChars()), qsizetype(value->length())) : QString();
}

QColor qColour(float red, float green, float blue, float alpha)
{
    return QColor::fromRgbF(red, green, blue, alpha);
}

// Paints the rows in the list colours and the drag's insertion line.
class CueRowDelegate : public QStyledItemDelegate
{
public:
    // The owner is kept by reference and asked for its colours at each paint, so a theme change
    // needs a repaint but no new delegate. It has to outlive the delegate, which goes with its
    // list in the owner's destructor.
    CueRowDelegate(const ZvWindowPlayer& owner, QObject* parent) : QStyledItemDelegate(parent), owner_(owner) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        painter->fillRect(option.rect, selected ? owner_.highlightColor() : owner_.backgroundColor());
        painter->setPen(selected ? owner_.highlightTextColor() : owner_.textColor());
        painter->setFont(option.font);
        painter->drawText(option.rect, Qt::AlignLeft | Qt::AlignTop, index.data().toString());
        const auto* view = qobject_cast<const QListWidget*>(option.widget);
        const int32_t insert = owner_.insertionRow();
        // The insertion line belongs to the list being dragged in. Outside a drag activeDeck is
        // -1, for which list() gives null, so no view matches and painting ends here.
        if (!view || insert < 0 || view != owner_.list(activeDeck))
            return;
        const int32_t row = index.row();
        const int32_t count = view->count();
        // The line lies along the top of the row the drop goes before, and is left out on the
        // dragged row itself. With five rows an insertion row of 5 has no row of its own, so row 4
        // draws the line along its bottom edge, from bottom - 1 to bottom.
        if (row == insert && row != startRow)
            painter->fillRect(QRect(option.rect.left(), option.rect.top(), option.rect.width(), kLineWidth),
                              owner_.highlightColor());
        else if (insert == count && row == count - 1)
            painter->fillRect(QRect(option.rect.left(), option.rect.bottom() - kLineWidth + 1, option.rect.width(),
                                    kLineWidth),
                              owner_.highlightColor());
    }

    int32_t activeDeck = -1;
    int32_t startRow = -1;

private:
    const ZvWindowPlayer& owner_;
};

} // namespace

ZvWindowPlayer::ZvWindowPlayer(QWidget* parent) : parent_(parent)
{
    // Defaults until a theme says otherwise.
    background_ = qColour(0.1328125f, 0.1328125f, 0.1328125f, 1);
    highlight_ = qColour(0.8f, 0.918f, 0.545f, 1);
    text_ = qColour(0.945f, 0.945f, 0.945f, 1);
    highlightText_ = qColour(0.125f, 0.125f, 0.125f, 1);
    // "Tahoma" as this system draws it, so that a theme's "Tahoma" is the same face.
    auto tahoma = Gui::ZvFont::fontWithName(text(u"Tahoma").get(), kFontSize, 0);
    font_ = QFont(tahoma ? tahoma->nativeFont()->family() : QStringLiteral("DejaVu Sans"));
    font_.setPixelSize(kFontSize);
    scrollTimer_.setTimerType(Qt::PreciseTimer);
    // The direction is read when the timer fires, so dragTo can turn the scrolling round without
    // connecting again.
    QObject::connect(&scrollTimer_, &QTimer::timeout, this, [this] { autoScrollStep(scrollDirection_); });
}

ZvWindowPlayer::~ZvWindowPlayer()
{
    if (parent_)
        parent_->removeEventFilter(this);
    // The lists send events while they are taken apart: they reach no filter of ours by then.
    for (Deck& deck : decks_) {
        if (QListWidget* list = deck.list.data()) {
            list->removeEventFilter(this);
            list->viewport()->removeEventFilter(this);
        }
    }
    // With the list pointer cleared, list() and deckOf() find nothing while the frame's deletion
    // takes the list, its child, along. If the parent was deleted earlier, the frame pointer is
    // already null and the delete does nothing.
    for (Deck& deck : decks_) {
        deck.list.clear();
        delete deck.frame.data();
    }
}

QListWidget* ZvWindowPlayer::list(int32_t deck) const { return validDeck(deck) ? decks_[size_t(deck)].list.data() : nullptr; }
QFrame* ZvWindowPlayer::frame(int32_t deck) const { return validDeck(deck) ? decks_[size_t(deck)].frame.data() : nullptr; }
Gui::ZvRect ZvWindowPlayer::listRect(int32_t deck) const { return validDeck(deck) ? decks_[size_t(deck)].rect : Gui::ZvRect{}; }

// Events reach the filter from a list or from its viewport, so either one stands for the deck; -1
// means that the object is neither.
int32_t ZvWindowPlayer::deckOf(const QObject* object) const
{
    for (int32_t d = 0; d < kDeckCount; ++d) {
        const QListWidget* list = decks_[size_t(d)].list.data();
        if (list && (object == list || object == list->viewport()))
            return d;
    }
    return -1;
}

void ZvWindowPlayer::createCueList(int32_t deck, const Gui::ZvRect& rect)
{
    // A second call for the same deck changes nothing, not even its rectangle.
    if (!validDeck(deck) || !parent_ || decks_[size_t(deck)].list)
        return;
    // The theme is read before the first list is built, so that setFont below already gets the
    // themed font. Later lists use the same fields and need no reading of their own.
    if (createdLists_++ == 0)
        applyTheme(deck);
    Deck& entry = decks_[size_t(deck)];
    entry.rect = rect;
    auto* frame = new QFrame(parent_);
    frame->setFrameShape(QFrame::Box);
    frame->setLineWidth(1);
    frame->setGeometry(int(rect.x), int(rect.y), int(rect.width), int(rect.height));
    auto* list = new QListWidget(frame);
    list->setObjectName(QStringLiteral("cueList%1").arg(deck + 1));
    list->setFrameShape(QFrame::NoFrame);
    list->setFont(font_);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setContextMenuPolicy(Qt::DefaultContextMenu);
    list->setUniformItemSizes(true);
    // Taken by a click, never by the window's first focus, which would select its first row.
    list->setFocusPolicy(Qt::ClickFocus);
    list->setItemDelegate(new CueRowDelegate(*this, list));
    // The themed bar beside it scrolls the list; the list's own stays off.
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    list->setGeometry(0, 0, int(rect.width), int(rect.height));
    // A blank row stands in until names are loaded; it also gives updateScrollBar a row to
    // measure.
    list->addItem(QStringLiteral(" "));
    list->installEventFilter(this);
    list->viewport()->installEventFilter(this);
    // The signal comes for changes made by code as well as by the user, hence the test of
    // updating_.
    QObject::connect(list, &QListWidget::currentRowChanged, this, [this, deck](int row) {
        if (!updating_)
            userSelected(deck, row);
    });
    entry.frame = frame;
    entry.list = list;
    entry.bar = std::make_unique<Gui::CzelvoViewWndClass>();
    // The bar is a child of the parent, not of the frame, so it neither moves nor hides with the
    // frame: updateScrollBar has to do both.
    entry.bar->createNativeWindow({rect.x + rect.width - Gui::CzelvoViewWndClass::barThickness, rect.y,
                                   Gui::CzelvoViewWndClass::barThickness, rect.height + 2},
                                  parent_, u"ScrollBar", 0x3000 + deck);
    entry.bar->window()->hide();
    // Scroll events of the bars arrive at the parent, which all decks share, so its filter goes in
    // with the first list. The counter was already raised above, so 1 means the first.
    if (createdLists_ == 1)
        parent_->installEventFilter(this);
    // The range changes with the rows and the height, the value when the list is scrolled by any
    // other means than the bar, so both are followed.
    const auto follow = [this, deck] { updateScrollBar(deck); };
    QObject::connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this, follow);
    QObject::connect(list->verticalScrollBar(), &QScrollBar::rangeChanged, this, follow);
    applyColours();
    // Shown once the deck panel has placed it.
    frame->hide();
}

void ZvWindowPlayer::layoutCueList(int32_t deck, const Gui::ZvRect& panelFrame, float top)
{
    if (!validDeck(deck))
        return;
    Deck& entry = decks_[size_t(deck)];
    // The rectangle is kept even while the deck has no widgets. In a narrow panel its width can
    // fall below 0, which the frame's geometry does not take over.
    entry.rect = {kListX, top, panelFrame.width - kWidthInset, kListHeight};
    if (!entry.frame)
        return;
    entry.frame->setGeometry(int(entry.rect.x), int(entry.rect.y), std::max(0, int(entry.rect.width)),
                             int(entry.rect.height));
    entry.list->setGeometry(0, 0, entry.frame->width(), entry.frame->height());
    // This comes before updateScrollBar, which reads from the frame whether it is hidden and would
    // otherwise leave the bar in the old state.
    entry.frame->setVisible(panelFrame.height > kHiddenBelowHeight);
    updateScrollBar(deck);
    if (movedCallback_)
        movedCallback_();
}

Gui::CzelvoViewWndClass* ZvWindowPlayer::scrollBar(int32_t deck) const
{
    return validDeck(deck) ? decks_[size_t(deck)].bar.get() : nullptr;
}

void ZvWindowPlayer::updateScrollBar(int32_t deck)
{
    Deck& entry = decks_[size_t(deck)];
    QListWidget* shown = entry.list.data();
    QWidget* bar = entry.bar ? entry.bar->window() : nullptr;
    if (!shown || !bar || !entry.frame)
        return;
    // The rows share one height, so the first one measures the page. A frame 60 high with rows of
    // 14 holds 4 whole rows: five cues need the bar, four do not. An empty list has a size hint of
    // -1, which the lower bound of 1 keeps out of the division.
    const int32_t rowHeight = std::max(shown->sizeHintForRow(0), 1);
    const int32_t count = shown->count();
    const int32_t page = std::max(entry.frame->height() / rowHeight, 1);
    // isHidden tells whether the frame itself was hidden, not whether it is on screen, so the need
    // for a bar can be worked out before the main window is shown.
    const bool needed = !entry.frame->isHidden() && count > page;
    const int32_t width = entry.frame->width() - (needed ? int(Gui::CzelvoViewWndClass::barThickness) : 0);
    // A new width can change the list's scroll range and so call this method again through the
    // signal; the comparison ends that after one round.
    if (shown->width() != width)
        shown->setGeometry(0, 0, std::max(width, 0), entry.frame->height());
    if (!needed) {
        bar->hide();
        return;
    }
    entry.bar->setFrame({entry.rect.x + entry.rect.width - Gui::CzelvoViewWndClass::barThickness, entry.rect.y,
                         Gui::CzelvoViewWndClass::barThickness, entry.rect.height + 2},
                        true);
    bar->raise();
    const auto top = uint32_t(std::max(shown->verticalScrollBar()->value(), 0));
    // All three values count rows, since the list scrolls per item. Comparing them first spares
    // the bar a redraw when nothing moved.
    if (top != entry.bar->position() || uint32_t(page) != entry.bar->page() || count != entry.bar->range()) {
        entry.bar->setScrollState(top, uint32_t(page), count);
        bar->update();
    }
}

void ZvWindowPlayer::scrollByBar(int32_t deck, int32_t code)
{
    QListWidget* shown = list(deck);
    if (!shown || !decks_[size_t(deck)].bar)
        return;
    const Gui::CzelvoViewWndClass& bar = *decks_[size_t(deck)].bar;
    const int32_t count = shown->count();
    const int32_t top = shown->verticalScrollBar()->value();
    const int32_t page = int32_t(bar.page());
    int32_t row = top;
    // Each code gives a new top row. For the thumb the greatest top row is count - page: 20 cues,
    // a page of 4 and a thumb fraction of 0.5 give row 8. Codes without a case leave the list
    // where it is.
    switch (code) {
    case Gui::ZvScrollLineUp: row = std::max(top - 1, 0); break;
    case Gui::ZvScrollLineDown: row = std::min(top + 1, count - 1); break;
    case Gui::ZvScrollPageUp: row = std::max(top - page, 0); break;
    case Gui::ZvScrollPageDown: row = top + page - 1 < count ? top + page - 1 : count - 1; break;
    case Gui::ZvScrollThumbTrack: row = int32_t(float(count - page) * bar.thumbFraction()); break;
    default: return;
    }
    // The list lays its rows out lazily; its range must hold the new names first.
    shown->doItemsLayout();
    // Qt's scroll bar holds the value within its range, so a row past the last possible top is cut
    // back. It signals nothing when the value stays the same, hence the explicit update after it.
    shown->verticalScrollBar()->setValue(std::max(row, 0));
    updateScrollBar(deck);
}

// Has to be called regularly, as the bars have their repeated scrolling driven from here; bars
// that are not visible are skipped.
void ZvWindowPlayer::tick()
{
    for (Deck& entry : decks_)
        if (entry.bar && entry.bar->window() && entry.bar->window()->isVisible())
            entry.bar->autoRepeatScroll();
}

// The frame is the timer's context object, so if it is deleted before the event loop gets there,
// the call is dropped.
void ZvWindowPlayer::redrawCueList(int32_t deck)
{
    // Asked while the deck panel draws: the list repaints after the panel's pass has ended.
    if (QFrame* shown = frame(deck))
        QTimer::singleShot(0, shown, [shown] { shown->update(); });
}

void ZvWindowPlayer::reloadCueNames(int32_t deck)
{
    if (!validDeck(deck))
        return;
    Deck& entry = decks_[size_t(deck)];
    ZvObjectPtr<ZvObject> names;
    if (entry.controller)
        entry.controller->getProperty(names, PlayerProperty_CueNames, 0, 0);
    // A property that is not an array counts as no names. The names are stored even when the deck
    // has no list, and loadedName reads them from here.
    entry.names = names && names->isKindOfClass(&ZvArray::classRecord)
                      ? ZvObjectPtr<ZvArray>(static_cast<ZvArray*>(names.get()))
                      : ZvObjectPtr<ZvArray>();
    if (!entry.list)
        return;
    // clear() takes the current row away and would report that as a choice. The selection is lost
    // with it and has to be set again through selectCue.
    updating_ = true;
    entry.list->clear();
    // Null names give one blank row, an empty array gives no rows. An entry that is not text still
    // gets an empty row, so that rows and cue indices stay in step: after an unreadable second
    // entry the third is still row 2.
    if (!entry.names) {
        entry.list->addItem(QStringLiteral(" "));
    } else {
        for (uint32_t i = 0; i < entry.names->count(); ++i) {
            ZvObject* name = entry.names->objectAtIndex(i);
            const bool isText = name && name->isKindOfClass(&ZvString::classRecord);
            entry.list->addItem(isText ? qText(static_cast<ZvString*>(name)) : QString());
        }
    }
    updating_ = false;
    updateScrollBar(deck);
}

void ZvWindowPlayer::selectCue(int32_t deck, int32_t index)
{
    QListWidget* shown = list(deck);
    if (!shown)
        return;
    updating_ = true;
    shown->setCurrentRow(index);
    // An index outside the rows stands for no cue: nothing stays selected, and selectedCue then
    // returns -1.
    if (index < 0 || index >= shown->count())
        shown->clearSelection();
    updating_ = false;
}

int32_t ZvWindowPlayer::selectedCue(int32_t deck)
{
    QListWidget* shown = list(deck);
    if (!shown)
        return -1;
    // The selection is asked, not the current row: Qt keeps the two apart, and a current row need
    // not be selected.
    const QList<QListWidgetItem*> selected = shown->selectedItems();
    return selected.isEmpty() ? -1 : shown->row(selected.first());
}

// Binding loads no names; that takes a call of reloadCueNames. A null controller is allowed: the
// list then shows its blank row, and clicks and commands stop at their own checks.
void ZvWindowPlayer::bindDeck(int32_t deck, ZvController* controller, ZvViewPlayer* panel)
{
    if (!validDeck(deck))
        return;
    decks_[size_t(deck)].controller = controller;
    decks_[size_t(deck)].panel = panel;
}

void ZvWindowPlayer::applyTheme(int32_t deck)
{
    Gui::ZvTheme* theme = Gui::ZvTheme::currentTheme();
    if (!theme)
        return;
    // The bars share one set of colours, loaded when deck 0 is themed. A run over the decks should
    // therefore begin with 0, or the bars before it repaint in the old colours.
    if (deck == 0)
        Gui::CzelvoViewWndClass::loadThemeColors();
    if (Gui::CzelvoViewWndClass* bar = scrollBar(deck); bar && bar->window())
        bar->window()->repaint();
    auto element = text(u"ListBoxView");
    bool changed = false;
    // An attribute that is missing or of another type keeps the colour used so far.
    const auto take = [&](const char16_t* attribute, QColor* colour) {
        ZvObject* value = theme->attribute(element.get(), text(attribute).get());
        if (!value || !value->isKindOfClass(&Gui::ZvColor::classRecord))
            return;
        float red = 0, green = 0, blue = 0, alpha = 1;
        static_cast<Gui::ZvColor*>(value)->getRedGreenBlueAlpha(&red, &green, &blue, &alpha);
        const QColor themed = qColour(red, green, blue, alpha);
        if (themed != *colour) {
            *colour = themed;
            changed = true;
        }
    };
    take(u"Background Color", &background_);
    take(u"Highlight Color", &highlight_);
    take(u"Font Color", &text_);
    take(u"Highlight Font Color", &highlightText_);
    ZvObject* fontValue = theme->attribute(element.get(), text(u"Font").get());
    if (fontValue && fontValue->isKindOfClass(&Gui::ZvFont::classRecord)) {
        const auto* themed = static_cast<Gui::ZvFont*>(fontValue);
        // The family the font really draws with ("Arial" is Liberation Sans here).
        const QString family = themed->nativeFont()->family();
        // The size is cut to whole pixels, 11.5 to 11. A size below 1 leaves the whole font as it
        // is, family included, while an empty family name still lets the size through.
        const int size = int(themed->size());
        if (size > 0 && (size != font_.pixelSize() || (!family.isEmpty() && family != font_.family()))) {
            if (!family.isEmpty())
                font_.setFamily(family);
            font_.setPixelSize(size);
            changed = true;
        }
    }
    // One change restyles the lists of all decks, so the calls for the other decks under the same
    // theme find nothing changed and skip this.
    if (changed)
        applyColours();
}

void ZvWindowPlayer::applyColours()
{
    for (Deck& entry : decks_) {
        if (!entry.list)
            continue;
        // The rows are painted by the delegate from the owner's colours; the palette is for the
        // rest, such as the space below the last row. Starting from the list's own palette keeps
        // the roles not set here.
        QPalette palette = entry.list->palette();
        palette.setColor(QPalette::Base, background_);
        palette.setColor(QPalette::Window, background_);
        palette.setColor(QPalette::Text, text_);
        palette.setColor(QPalette::Highlight, highlight_);
        palette.setColor(QPalette::HighlightedText, highlightText_);
        entry.list->setPalette(palette);
        entry.list->setFont(font_);
        entry.frame->update();
        entry.list->viewport()->update();
    }
}

// ---- User actions

void ZvWindowPlayer::userSelected(int32_t deck, int32_t row)
{
    ZvController* controller = decks_[size_t(deck)].controller;
    // Row -1 comes when a list loses its current row; no cue is made active for it.
    if (!controller || row < 0)
        return;
    // The start value of -1 matches no row, so the row is sent if the controller leaves it
    // untouched. With 2.0 active, row 2 sends nothing; 2.5 passes the first comparison as 2 but
    // differs in the second, so row 2 is sent.
    float active = -1;
    controller->getParameter(PlayerParameter_ActiveCue, 0, 0, &active);
    if (int32_t(active) != row || active != float(row))
        controller->setParameter(PlayerParameter_ActiveCue, 0, 0, float(row));
}

// The deck number is used unchecked here; menuItems tests it first.
bool ZvWindowPlayer::hasTrack(int32_t deck) const
{
    ZvController* controller = decks_[size_t(deck)].controller;
    if (!controller)
        return false;
    ZvObjectPtr<ZvObject> track;
    controller->getProperty(track, PlayerProperty_Track, 0, 0);
    return track != nullptr;
}

ZvObjectPtr<ZvString> ZvWindowPlayer::loadedName(int32_t deck, int32_t row) const
{
    const ZvArray* names = decks_[size_t(deck)].names.get();
    // The list may show rows of names since replaced: only a row the names hold has one.
    if (!names || row < 0 || uint32_t(row) >= names->count())
        return {};
    ZvObject* name = names->objectAtIndex(uint32_t(row));
    return name && name->isKindOfClass(&ZvString::classRecord) ? ZvObjectPtr<ZvString>(static_cast<ZvString*>(name))
                                                              : ZvObjectPtr<ZvString>();
}

std::array<ZvWindowPlayer::MenuItem, 4> ZvWindowPlayer::menuItems(int32_t deck) const
{
    const bool track = validDeck(deck) && hasTrack(deck);
    const QListWidget* shown = list(deck);
    const int32_t count = shown ? shown->count() : 0;
    // The order here is the order in the menu, and showMenu turns the chosen position back into a
    // command by it. Deleting needs two rows, so a deck's single cue can be cleared but not
    // deleted.
    return {{
        {AddCue, u"Add new cue", track},
        {RenameCue, u"Rename cue", track},
        {ClearCue, u"Clear cue", track},
        {DeleteCue, u"Delete cue", track && count >= 2},
    }};
}

void ZvWindowPlayer::runCommand(int32_t deck, Command command)
{
    if (!validDeck(deck))
        return;
    bool enabled = false;
    // The state is asked again when the command runs, because it may have changed while the menu
    // was open. A command that is not in the table stays disabled.
    for (const MenuItem& item : menuItems(deck))
        if (item.command == command)
            enabled = item.enabled;
    ZvController* controller = decks_[size_t(deck)].controller;
    if (!enabled || !controller)
        return;
    switch (command) {
    case AddCue: {
        float position = 0;
        uint32_t offset = 0;
        // The position and the offset found with it are passed on together; when the controller
        // gives none, no cue is added.
        if (controller->getScheduledParameter(PlayerParameter_FindHalfBeatPosition, 0, 0, &position, &offset))
            controller->setParameterAtOffset(PlayerParameter_AddCueAtPosition, 0, 0, position, offset);
        break;
    }
    case RenameCue: renameCue(deck); break;
    case DeleteCue: confirmAndSet(deck, u"Delete cue: %S ?", PlayerParameter_DeleteCueAtIndex); break;
    case ClearCue: confirmAndSet(deck, u"Clear cue: %S ?", PlayerParameter_ClearCue); break;
    }
}

void ZvWindowPlayer::showMenu(int32_t deck, const QPoint& globalPosition)
{
    Deck& entry = decks_[size_t(deck)];
    ZvObjectPtr<Gui::ZvMenu> menu = Gui::ZvMenu::menu();
    Gui::ZvView* panel = entry.panel;
    if (!menu || !panel || !panel->window())
        return;
    const auto items = menuItems(deck);
    for (const MenuItem& item : items)
        menu->insertItemWithTitle(text(item.title).get(), menu->numberOfItems());
    const QList<QAction*> actions = menu->nativeMenu()->actions();
    // The native actions are matched to the items by position, and the second bound covers a menu
    // that has fewer actions than items.
    for (size_t i = 0; i < items.size() && i < size_t(actions.size()); ++i) {
        actions[qsizetype(i)]->setCheckable(false);
        actions[qsizetype(i)]->setEnabled(items[i].enabled);
    }
    // The menu opens at the pointer, in the toolkit window's coordinates.
    const QPoint local = parent_ ? parent_->mapFromGlobal(globalPosition) : globalPosition;
    const int32_t chosen = menu->popUpMenu(float(local.x()), float(local.y()), panel);
    // Position 2, for example, runs ClearCue; a result outside the items runs nothing.
    if (chosen >= 0 && size_t(chosen) < items.size())
        runCommand(deck, items[size_t(chosen)].command);
}

void ZvWindowPlayer::renameCue(int32_t deck)
{
    const int32_t row = selectedCue(deck);
    ZvController* controller = decks_[size_t(deck)].controller;
    if (row < 0 || !controller)
        return;
    // The name is read and written through the active cue, so the selected row has to be made
    // active first.
    controller->setParameter(PlayerParameter_ActiveCue, 0, 0, float(row));
    ZvObjectPtr<ZvObject> current;
    controller->getProperty(current, PlayerProperty_ActiveCueName, 0, 0);
    ZvObjectPtr<ZvString> name = current && current->isKindOfClass(&ZvString::classRecord)
                                     ? ZvObjectPtr<ZvString>(static_cast<ZvString*>(current.get()))
                                     : ZvString::string();
    ZvSetNameDlg dialog;
    dialog.setName(name.get());
    dialog.setCaption(ZvString::stringWithFormat(u"Rename cue: %S", name.get()).get());
    if (dialog.doModal(parent_ ? parent_->window() : nullptr) != Gui::ZvDialogIdOk)
        return;
    ZvObjectPtr<ZvString> entered = dialog.name();
    // A null name from the dialog is replaced by an empty string, so the property receives a
    // string either way.
    controller->setProperty(PlayerProperty_ActiveCueName, 0, 0, entered ? entered.get() : ZvString::string().get());
    if (ZvViewPlayer* panel = decks_[size_t(deck)].panel)
        panel->refreshCueList();
}

void ZvWindowPlayer::confirmAndSet(int32_t deck, const char16_t* question, uint32_t parameter)
{
    const int32_t row = selectedCue(deck);
    ZvController* controller = decks_[size_t(deck)].controller;
    // Row and name are taken before the box opens, so the question and the parameter speak of the
    // same row whatever is selected meanwhile. For row 2, named "Drop", it asks "Delete cue: Drop
    // ?" and a Yes sends 2.0.
    ZvObjectPtr<ZvString> name = loadedName(deck, row);
    if (row < 0 || !controller || !name)
        return;
    Gui::ZvMessageBoxRequest request;
    request.ownedByMainFrame = true;
    request.caption = text(u"Confirmation");
    request.text = ZvString::stringWithFormat(question, name.get());
    request.icon = Gui::ZvMessageBoxIcon::Question;
    request.buttons = Gui::ZvMessageBoxButtons::YesNo;
    // A command of the deck: it acts through the deck's schedule, as the deck panel's do.
    if (Gui::ZvShowMessageBox(request) == Gui::ZvMessageBoxResult::Yes)
        controller->setParameterAtOffset(parameter, 0, 0, float(row), 0);
}

// ---- Mouse, keys and dragging

bool ZvWindowPlayer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent_.data()) {
        // A scroll event from one of the decks' bars is consumed; everything else that reaches the
        // parent goes on to it untouched.
        if (event->type() != Gui::ZvScrollNotifyEvent::eventType())
            return false;
        auto* scroll = static_cast<Gui::ZvScrollNotifyEvent*>(event);
        for (int32_t d = 0; d < kDeckCount; ++d) {
            const Deck& entry = decks_[size_t(d)];
            if (scroll->bar && entry.bar && scroll->bar == entry.bar->window()) {
                scrollByBar(d, scroll->code);
                return true;
            }
        }
        return false;
    }
    const int32_t deck = deckOf(watched);
    if (deck < 0)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
        // The callback's answer decides: true keeps the key from the list, and without a callback
        // the list gets it. Qt sends ShortcutOverride ahead of the key press so that a widget can
        // claim the key before a shortcut does.
        return keyCallback_ && keyCallback_(decks_[size_t(deck)].list, event);
    case QEvent::ContextMenu:
        showMenu(deck, static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        return mouseEvent(deck, event);
    default:
        return QObject::eventFilter(watched, event);
    }
}

bool ZvWindowPlayer::mouseEvent(int32_t deck, QEvent* event)
{
    auto* mouse = static_cast<QMouseEvent*>(event);
    QListWidget* shown = decks_[size_t(deck)].list;
    ZvController* controller = decks_[size_t(deck)].controller;
    // Positions in the list's viewport.
    const QPoint position = shown->viewport()->mapFromGlobal(mouse->globalPosition().toPoint());
    // The event comes from the viewport or, once the mouse is grabbed, from the list, which is why
    // the position is mapped from the global one. The row is -1 below the last row.
    const int32_t row = shown->indexAt(position).row();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // The press picks the row the menu will act on; the menu itself opens with the separate
        // ContextMenu event.
        if (mouse->button() == Qt::RightButton) {
            if (row >= 0) {
                shown->setCurrentRow(row);
                if (controller)
                    controller->setParameterAtOffset(PlayerParameter_ActiveCueAndLoopMode, 0, 0, float(row), 0);
            }
            return true;
        }
        if (mouse->button() != Qt::LeftButton)
            return false;
        // The choice travels on through currentRowChanged to userSelected; a row that is already
        // current signals nothing.
        if (row >= 0)
            shown->setCurrentRow(row);
        if (controller)
            controller->performAction(kSelectAction, nullptr);
        // This records a possible drag, which begins once the mouse has moved far enough. A press
        // below the last row leaves startRow_ at -1, and endDrag then moves nothing.
        pressed_ = true;
        dragging_ = false;
        dragDeck_ = deck;
        startRow_ = row;
        startY_ = position.y();
        insertRow_ = -1;
        return true;
    case QEvent::MouseMove:
        if (!pressed_ || dragDeck_ != deck || !(mouse->buttons() & Qt::LeftButton))
            return false;
        if (!dragging_) {
            // Vertical movement alone starts a drag. Shorter moves are consumed too, so that the
            // list does not select other rows under the pressed button.
            if (std::abs(position.y() - startY_) < kDragThreshold)
                return true;
            dragging_ = true;
            // With the grab, moves outside the list arrive as well, which auto-scrolling depends
            // on; endDrag releases it. The delegate needs the deck and start row before it can
            // draw the insertion line.
            shown->grabMouse();
            if (auto* rows = dynamic_cast<CueRowDelegate*>(shown->itemDelegate())) {
                rows->activeDeck = deck;
                rows->startRow = startRow_;
            }
        }
        dragTo(deck, position.y());
        return true;
    case QEvent::MouseButtonRelease:
        if (mouse->button() != Qt::LeftButton || !pressed_)
            return false;
        // A plain click ends here as well, with dragging_ false, so that the drag fields are reset
        // without a move being sent.
        endDrag(deck, position.y(), dragging_);
        return true;
    default:
        return false;
    }
}

int32_t ZvWindowPlayer::autoScrollIntervalFor(int32_t distance, int32_t rowHeight) noexcept
{
    // The interval shrinks with each whole row height of distance. With rows of 14, a distance of
    // 10 gives the full kAutoScrollBase and one of 30 a third of it, since 30 / 14 is 2 in whole
    // numbers.
    return kAutoScrollBase / (distance / std::max(1, rowHeight) + 1);
}

void ZvWindowPlayer::dragTo(int32_t deck, int32_t y)
{
    QListWidget* shown = decks_[size_t(deck)].list;
    const int32_t height = shown->viewport()->height();
    const int32_t rowHeight = std::max(1, shown->sizeHintForRow(0));
    int32_t direction = 0;
    int32_t distance = 0;
    // The height is the first pixel outside the viewport, so y equal to it already scrolls, at
    // distance 0 and so at the slowest rate.
    if (y >= height) {
        direction = 1;
        distance = y - height;
    } else if (y < 0) {
        direction = -1;
        distance = -y;
    }
    if (direction == 0) {
        stopAutoScroll();
        // x is fixed at 1, so moving sideways does not matter. Below the last row indexAt finds
        // nothing, and the insertion row becomes the count, the place after the last row.
        const int32_t row = shown->indexAt(QPoint(1, y)).row();
        insertRow_ = row < 0 ? shown->count() : std::min(row, shown->count());
    } else {
        const int32_t interval = autoScrollIntervalFor(distance, rowHeight);
        // Starting the timer again at every mouse move would keep putting off its next tick, so it
        // restarts only for a new direction or interval. The first step is taken at once.
        if (direction != scrollDirection_ || interval != scrollInterval_) {
            scrollDirection_ = direction;
            scrollInterval_ = interval;
            scrollTimer_.start(interval);
            autoScrollStep(direction);
        }
    }
    shown->viewport()->update();
}

void ZvWindowPlayer::autoScrollStep(int32_t direction)
{
    if (!dragging_ || dragDeck_ < 0)
        return;
    QListWidget* shown = decks_[size_t(dragDeck_)].list;
    if (!shown)
        return;
    QScrollBar* bar = shown->verticalScrollBar();
    bar->setValue(bar->value() + direction);
    // A drag that left the list before it had an insertion row starts from the end it is heading
    // for.
    if (insertRow_ < 0)
        insertRow_ = direction > 0 ? shown->count() : 0;
    // The insertion row travels with the scrolling, one row per step, and stops at either end:
    // with ten rows, 9 becomes 10 on the way down and stays there.
    insertRow_ = std::clamp(insertRow_ + direction, 0, shown->count());
    shown->viewport()->update();
}

void ZvWindowPlayer::stopAutoScroll()
{
    // With direction and interval at 0, the next time the pointer leaves the list counts as a
    // change in dragTo and starts the timer again.
    scrollTimer_.stop();
    scrollDirection_ = 0;
    scrollInterval_ = 0;
}

void ZvWindowPlayer::endDrag(int32_t deck, int32_t y, bool dropped)
{
    QListWidget* shown = decks_[size_t(deck)].list;
    stopAutoScroll();
    if (dropped) {
        shown->releaseMouse();
        // A release above or below the viewport cancels the move; its sideways position is not
        // tested.
        const bool inside = y >= 0 && y < shown->viewport()->height();
        ZvController* controller = decks_[size_t(deck)].controller;
        if (inside && controller && startRow_ >= 0 && insertRow_ >= 0) {
            // NewRow is counted with the dragged row still in its old place: row 1 dragged below
            // the last of six rows sends OldRow 1 and NewRow 6.
            auto move = ZvMutableDictionary::dictionaryWithCapacity(2);
            move->setObjectForKey(ZvNumber::numberWithInt(startRow_).get(), text(u"OldRow").get());
            move->setObjectForKey(ZvNumber::numberWithInt(insertRow_).get(), text(u"NewRow").get());
            controller->setProperty(PlayerProperty_MoveCueListEntry, 0, 0, move.get());
        }
    }
    pressed_ = false;
    dragging_ = false;
    dragDeck_ = -1;
    startRow_ = -1;
    insertRow_ = -1;
    // With activeDeck back at -1, the repaint below removes the insertion line.
    if (auto* rows = dynamic_cast<CueRowDelegate*>(shown->itemDelegate())) {
        rows->activeDeck = -1;
        rows->startRow = -1;
    }
    shown->viewport()->update();
}
