// The browser's windows: creation, placing, fonts, colours, splitters, focus marks, the theme,
// the search box and the routing of the hosted widgets' events.
#include "app/browser/ZvLibraryBrowser.h"

#include "app/ZvEngine.h"
#include "app/library/ZvControllerLibrary.h"
#include "app/panels/ZvViewLibrary.h"
#include "app/panels/ZvViewPlayers.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "gui/ZvColor.h"
#include "gui/ZvFont.h"
#include "gui/ZvMessageBox.h"
#include "gui/ZvPanel.h"
#include "gui/ZvQtString.h"
#include "gui/ZvTheme.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvPlaylist.h"

#include <QApplication>
#include <QScrollBar>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QStandardItemModel>
#include <QTableView>
#include <QTreeView>

#include <cmath>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {


// The returned pointer holds the string as a temporary, which lives to the end of the calling
// expression. Passing `text(...).get()` straight as an argument is therefore fine, but the raw
// pointer must not be stored for later use.
ZvObjectPtr<ZvString> text(const char16_t* characters) { return ZvString::stringWithWideChars(characters); }

// Qt takes the level as a fraction from 0 (black) to 1 (white): 0.134 comes out at about 34 of
// 255.
QColor grey(float level) { return QColor::fromRgbF(level, level, level); }

// The family the program draws "Tahoma" with.
QString defaultFace()
{
    auto font = ZvFont::fontWithName(text(u"Tahoma").get(), 11, 0);
    return font ? font->nativeFont()->family() : QStringLiteral("DejaVu Sans");
}

// Falls back when there is no theme, when the theme lacks the attribute, and when the attribute is
// some other kind of object. Only red, green and blue are taken over, so the result is opaque
// whatever alpha the theme's colour has.
QColor themeColour(ZvTheme* theme, const char16_t* element, const char16_t* attribute, const QColor& fallback)
{
    ZvObject* value = theme ? theme->attribute(text(element).get(), text(attribute).get()) : nullptr;
    // This class test is what makes the static_cast below valid; a theme attribute arrives as a
    // plain ZvObject.
    if (!value || !value->isKindOfClass(&ZvColor::classRecord))
        return fallback;
    auto* colour = static_cast<ZvColor*>(value);
    return QColor::fromRgbF(colour->redComponent(), colour->greenComponent(), colour->blueComponent());
}

} // namespace

// Prepares the models and timers only; the widgets come later from the create methods. The models
// exist from here on, so applyFonts can hand them fonts before a view has been made.
ZvLibraryBrowser::ZvLibraryBrowser(QWidget* host) : host_(host)
{
    trackModel_ = std::make_unique<ZvTrackListModel>(this);
    waitModel_ = std::make_unique<ZvTrackListModel>(this);
    treeModel_ = std::make_unique<QStandardItemModel>();
    hoverExpandTimer_.setSingleShot(true);
    hoverExpandTimer_.setInterval(1000);
    QObject::connect(&hoverExpandTimer_, &QTimer::timeout, this, [this] { hoverExpand(); });
    // This timer repeats until stopped, unlike the two single-shot ones, and asks Qt for
    // millisecond accuracy so that the scrolling steps come evenly.
    treeScrollTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&treeScrollTimer_, &QTimer::timeout, this, [this] { scrollTreeForDrag(); });
    // Starting a running QTimer begins its countdown again. A quick run of changes in the wait
    // list's current row therefore ends in one filter pass, kSmartFilterDelay milliseconds after
    // the last change.
    smartFilterTimer_.setSingleShot(true);
    smartFilterTimer_.setInterval(kSmartFilterDelay);
    QObject::connect(&smartFilterTimer_, &QTimer::timeout, this, [this] { applySmartWaitListFilter(); });
    // The themed bars post their steps to their parent, the host.
    if (host_)
        host_->installEventFilter(this);
}

ZvLibraryBrowser::~ZvLibraryBrowser()
{
    // The widgets go with the host; stop hearing from them first.
    for (QWidget* widget : {tree_.window(), tracks_.list.window(), waits_.list.window()}) {
        // Null when the matching create method was never called.
        if (widget)
            widget->removeEventFilter(this);
    }
    for (QTableView* view : {trackList(), waitList()})
        if (view)
            view->horizontalHeader()->viewport()->removeEventFilter(this);
    // The models belong to this object while the views belong to the host and may live longer, so
    // each view lets go of its model before the models are destroyed.
    if (auto* view = trackList())
        view->setModel(nullptr);
    if (auto* view = waitList())
        view->setModel(nullptr);
    if (auto* view = playlistTree())
        view->setModel(nullptr);
}

// Looked up afresh on each call, and null when there is no engine or its library element is of
// another type. The four property and parameter helpers below test for that, so they may be called
// before the engine is up.
ZvControllerLibrary* ZvLibraryBrowser::library() const
{
    ZvEngine* engine = ZvEngine::sharedEngine();
    return engine ? dynamic_cast<ZvControllerLibrary*>(engine->controller(ZvEngine::kElementLibrary)) : nullptr;
}

ZvViewLibrary* ZvLibraryBrowser::panel() const { return panel_ ? panel_() : nullptr; }

// False means either that there was no library controller or that the controller refused the
// value. Note the order: `element` comes last here but third in the controller's call, after a
// fixed 0.
bool ZvLibraryBrowser::setLibraryProperty(uint32_t id, ZvObject* value, uint32_t element)
{
    ZvControllerLibrary* controller = library();
    return controller && controller->setProperty(id, 0, element, value);
}

ZvObjectPtr<ZvObject> ZvLibraryBrowser::libraryProperty(uint32_t id)
{
    ZvObjectPtr<ZvObject> value;
    if (ZvControllerLibrary* controller = library())
        controller->getProperty(value, id, 0, 0);
    return value;
}

void ZvLibraryBrowser::setLibraryParameter(uint32_t id, float value, uint32_t element)
{
    if (ZvControllerLibrary* controller = library())
        controller->setParameterAtOffset(id, 0, element, value, 0);
}

// Answers 0 when there is no library controller, which a caller can't tell from a parameter that
// really is 0.
float ZvLibraryBrowser::libraryParameter(uint32_t id)
{
    float value = 0;
    if (ZvControllerLibrary* controller = library())
        controller->getParameter(id, 0, 0, &value);
    return value;
}

void ZvLibraryBrowser::showError(const char16_t* message)
{
    ZvMessageBoxRequest request;
    request.ownedByMainFrame = true;
    request.caption = text(u"Error");
    request.text = text(message);
    request.icon = ZvMessageBoxIcon::Error;
    ZvShowMessageBox(request);
}

// ---- Creation

void ZvLibraryBrowser::createSearchField(const ZvRect& rect)
{
    // A second call changes nothing; the first field, its place and its text stay.
    if (!host_ || search_)
        return;
    auto* field = new QLineEdit(host_);
    field->setObjectName(QStringLiteral("searchField"));
    field->setMaxLength(kSearchLength);
    field->setFont(searchFont_);
    field->setGeometry(int(rect.x), int(rect.y), int(rect.width), int(rect.height));
    field->setProperty("controlId", kSearchFieldId);
    // Its keys are the window keyboard's: shortcuts first, then the search text on each release.
    field->show();
    // Must be set before the colouring call below: applyListColours compares the widget with
    // `search_` to choose the search box's colours, and would otherwise give it those of a list.
    search_ = field;
    applyListColours(field);
}

// Builds three windows: a frame in the host, the tree filling that frame, and a bar that is the
// frame's sibling rather than its child. The bar therefore uses the host's coordinates, and has to
// be moved and hidden separately from the frame.
void ZvLibraryBrowser::createPlaylistTree(const ZvRect& rect)
{
    if (!host_ || tree_.window())
        return;
    treeRect_ = rect;
    treeFrame_.createNativeWindow(rect, host_, u"STATIC", 4012);
    treeFrame_.window()->setObjectName(QStringLiteral("playlistTreeFrame"));
    // Puts the bar's right edge on the right edge of the rect: the bar takes the last barThickness
    // pixels of the width and reaches 2 pixels further down than the rect.
    treeBar_.createNativeWindow({rect.x + rect.width - CzelvoViewWndClass::barThickness, rect.y,
                                 CzelvoViewWndClass::barThickness, rect.height + 2},
                                host_, u"ScrollBar", 4011);
    treeBar_.window()->hide();
    tree_.createNativeWindow({0, 0, rect.width, rect.height}, treeFrame_.window(), u"SysTreeView32", kTreeId,
                             u"playlistTree");
    treeBar_.setDelegate(&tree_);
    auto* view = playlistTree();
    // The model has to be in place before the selection signal is connected below. setModel gives
    // the view a new selection model, so a connection made earlier would stay with the old one and
    // stop reporting.
    view->setModel(treeModel_.get());
    view->setHeaderHidden(true);
    // Lets Qt measure one row and use its height for the whole tree, which holds only as long as
    // no item is given a height of its own.
    view->setUniformRowHeights(true);
    // Its bar counts items, as the steps of scrollTree do.
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setFont(treeFont_);
    // Both need the filter: in a Qt scroll area the keys and focus changes go to the view, the
    // mouse, paint and drop events to its viewport. eventFilter sends the two to the same handler.
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
    // The selection, not the current item: a click moves the current item first and selects
    // after, so the current item's signal would read the list selected before the click.
    QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this] { treeSelectionChanged(); });
    QObject::connect(view, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        setTreeItemImage(treeModel_->itemFromIndex(index), true);
    });
    QObject::connect(view, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        setTreeItemImage(treeModel_->itemFromIndex(index), false);
    });
    applyListColours(view);
}

// Builds either list from the same parts. `waitList` decides the object names, whether header
// clicks and drops are accepted, and what a change of the current row does. The bars take their
// ids from the frame's: frame 2012 gives 2011 for the vertical bar and 2010 for the horizontal
// one, frame 3012 gives 3011 and 3010.
void ZvLibraryBrowser::createList(HostedList& hosted, const ZvRect& rect, int32_t frameId, int32_t listId,
                                  ZvTrackListModel* model, bool waitList)
{
    hosted.frame.createNativeWindow(rect, host_, u"STATIC", frameId,
                                    waitList ? u"waitListFrame" : u"trackListFrame");
    // Lets containerEvent hear the frame's resizes and keep the bars at its size.
    hosted.frame.window()->installEventFilter(this);
    hosted.verticalBar.createNativeWindow({rect.x + rect.width - CzelvoViewWndClass::barThickness, rect.y,
                                           CzelvoViewWndClass::barThickness, rect.height + 2},
                                          host_, u"ScrollBar", frameId - 1);
    // Runs along the bottom and stops short of the right edge by the vertical bar's thickness,
    // less one pixel of overlap, so the two bars meet in the corner.
    hosted.horizontalBar.createNativeWindow({rect.x, rect.y + rect.height - CzelvoViewWndClass::barThickness,
                                             rect.width - CzelvoViewWndClass::barThickness + 1,
                                             CzelvoViewWndClass::barThickness},
                                            host_, u"ScrollBar", frameId - 2);
    hosted.verticalBar.window()->hide();
    hosted.horizontalBar.window()->hide();
    // The bars post their steps to their parent, the host; each bar knows its list.
    hosted.verticalBar.setDelegate(&hosted.list);
    hosted.horizontalBar.setDelegate(&hosted.list);
    hosted.list.createNativeWindow({0, 0, rect.width, rect.height}, hosted.frame.window(), u"SysListView32", listId,
                                   waitList ? u"waitList" : u"trackList");
    auto* view = static_cast<QTableView*>(hosted.list.window());
    // As in the tree, the model goes in before the selection model is connected, because setModel
    // replaces the selection model.
    view->setModel(model);
    view->verticalHeader()->hide();
    // Takes row resizing away from the user and from automatic sizing, so that the height set by
    // applyRowHeight holds for the rows.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->setShowGrid(false);
    view->setWordWrap(false);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // updateScrollers gives the horizontal bar its range and page in pixels, so the view's scroll
    // value must count pixels too. Scrolling by column would mix the two units.
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->horizontalHeader()->setSectionsMovable(true);
    view->horizontalHeader()->setHighlightSections(false);
    view->horizontalHeader()->setSectionsClickable(!waitList);
    view->setFont(listFont_);
    applyRowHeight(view);
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
    // A right click on the header opens the column menu.
    view->horizontalHeader()->viewport()->installEventFilter(this);
    if (!waitList) {
        view->setAcceptDrops(true);
        view->viewport()->setAcceptDrops(true);
        QObject::connect(view->horizontalHeader(), &QHeaderView::sectionClicked, this,
                         [this](int section) { columnClicked(section); });
        // The row is -1 when the current index is cleared, for example when the list is emptied,
        // so the handler must be ready for it.
        QObject::connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this,
                         [this](const QModelIndex& current) { trackListCurrentChanged(current.row()); });
    } else {
        // While the smart filter is on, a new current row only restarts the delay; the filtering
        // itself waits until the row has stopped changing.
        QObject::connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
            if (smartActive_)
                smartFilterTimer_.start();
        });
    }
    model->setFonts(listFont_, italicFont_);
    applyListColours(view);
    // Placing comes last because it needs the frame, the list and both bars to exist, and the row
    // height to be set.
    placeList(hosted, rect);
}

void ZvLibraryBrowser::createTrackList(const ZvRect& rect)
{
    if (!host_ || tracks_.list.window())
        return;
    trackRect_ = rect;
    createList(tracks_, rect, 2012, kTrackListId, trackModel_.get(), false);
    auto preferences = ZvPreferences::preferencesForDomain(text(u"com.zelvora.torvex").get());
    // The saved columns are used only when the preference really is a dictionary. For no
    // preferences, no entry or an entry of another kind, applyColumnSettings gets a null pointer.
    // `saved` keeps the dictionary alive during that call.
    ZvObjectPtr<ZvObject> saved = preferences ? preferences->objectForKey(text(u"LibraryColumns").get()) : nullptr;
    applyColumnSettings(saved && saved->isKindOfClass(&ZvDictionary::classRecord)
                            ? static_cast<ZvDictionary*>(saved.get())
                            : nullptr,
                        false, nullptr);
    trackModel_->deleteAllItems();
}

void ZvLibraryBrowser::createWaitList(const ZvRect& rect)
{
    if (!host_ || waits_.list.window())
        return;
    waitRect_ = rect;
    createList(waits_, rect, 3012, kWaitListId, waitModel_.get(), true);
    auto preferences = ZvPreferences::preferencesForDomain(text(u"com.zelvora.torvex").get());
    // The same rule as for the track list, under a key of its own, so the two lists keep separate
    // column settings.
    ZvObjectPtr<ZvObject> saved = preferences ? preferences->objectForKey(text(u"WaitlistColumns").get()) : nullptr;
    applyColumnSettings(saved && saved->isKindOfClass(&ZvDictionary::classRecord)
                            ? static_cast<ZvDictionary*>(saved.get())
                            : nullptr,
                        true, nullptr);
    waitModel_->deleteAllItems();
}

// Puts the default face back in all four places, including faces taken from a theme earlier.
// applyTheme has to run after this for the theme's faces to show.
void ZvLibraryBrowser::createFonts(int32_t size)
{
    fontSize_ = size;
    const QString face = defaultFace();
    listFace_ = face;
    headerFace_ = face;
    searchFace_ = face;
    treeFace_ = face;
    makeFonts();
    applyFonts();
}

void ZvLibraryBrowser::makeFonts()
{
    // The window's size in pixels, normal weight: a theme gives only the face.
    const auto font = [this](const QString& face, bool italic) {
        QFont made(face);
        // Qt accepts only pixel sizes above 0, so a size of 0 or less is drawn as 1.
        made.setPixelSize(std::max(fontSize_, 1));
        made.setWeight(QFont::Normal);
        made.setItalic(italic);
        return made;
    };
    listFont_ = font(listFace_, false);
    italicFont_ = font(listFace_, true);
    headerFont_ = font(headerFace_, false);
    searchFont_ = font(searchFace_, false);
    treeFont_ = font(treeFace_, false);
}

// Widgets not created yet are skipped without loss: the fonts stay in the members, and the create
// methods read them from there. makeFonts has to run first, since this only hands out what it
// built.
void ZvLibraryBrowser::applyFonts()
{
    trackModel_->setFonts(listFont_, italicFont_);
    waitModel_->setFonts(listFont_, italicFont_);
    for (QTableView* view : {trackList(), waitList()}) {
        if (!view)
            continue;
        view->setFont(listFont_);
        view->horizontalHeader()->setFont(headerFont_);
        applyRowHeight(view);
    }
    if (search_)
        search_->setFont(searchFont_);
    if (auto* tree = playlistTree()) {
        tree->setFont(treeFont_);
        // Above 16 pixels the rows get an explicit height of 1.2 times the font size, cut to whole
        // pixels: size 18 gives 21.6 and so 21.
        if (fontSize_ > 16)
            tree->setStyleSheet(QStringLiteral("QTreeView::item { height: %1px; }").arg(int(float(fontSize_) * 1.2f)));
    }
}

void ZvLibraryBrowser::applyRowHeight(QTableView* view)
{
    // The list font's line and 2 pixels; the hidden row header's own minimum (its font and
    // margins) would otherwise hold the rows higher whatever the list font.
    const int height = QFontMetrics(listFont_).height() + 2;
    view->verticalHeader()->setMinimumSectionSize(height);
    view->verticalHeader()->setDefaultSectionSize(height);
}

// Sets the starting colours that applyTheme then replaces one by one where the theme has an entry.
// Calling this after applyTheme would undo the theme.
void ZvLibraryBrowser::createColors()
{
    headerBackground_ = grey(0.667f);
    headerText_ = Qt::black;
    headerBorder_ = grey(0.5f);
    headerSortText_ = Qt::black;
    headerSortFill_ = Qt::white;
    listBackground_ = grey(0.134f);
    highlight_ = QColor::fromRgbF(0.8f, 0.918f, 0.545f);
    listText_ = grey(0.949f);
    highlightText_ = grey(0.125f);
    // Copies the value set a few lines up, so it must stay below that line. The two are not tied
    // afterwards: a theme that changes only the list background leaves this colour as it is.
    playedText_ = listBackground_;
    treeBackground_ = grey(0.134f);
    treeHighlight_ = highlight_;
    treeText_ = grey(0.949f);
    treeHighlightText_ = grey(0.125f);
    searchBackground_ = grey(0.9453f);
    searchText_ = grey(0.125f);
}

void ZvLibraryBrowser::applyListColours(QWidget* widget)
{
    if (!widget)
        return;
    QPalette palette = widget->palette();
    // Three colour sets are chosen by identity, not by widget type: the search box, the tree, and
    // anything else as a list.
    if (widget == search_.data()) {
        palette.setColor(QPalette::Base, searchBackground_);
        palette.setColor(QPalette::Text, searchText_);
    } else {
        const bool tree = widget == tree_.window();
        palette.setColor(QPalette::Base, tree ? treeBackground_ : listBackground_);
        palette.setColor(QPalette::AlternateBase, tree ? treeBackground_ : listBackground_);
        palette.setColor(QPalette::Text, tree ? treeText_ : listText_);
        palette.setColor(QPalette::Highlight, tree ? treeHighlight_ : highlight_);
        palette.setColor(QPalette::HighlightedText, tree ? treeHighlightText_ : highlightText_);
        palette.setColor(QPalette::Inactive, QPalette::Highlight, tree ? treeHighlight_ : highlight_);
        palette.setColor(QPalette::Inactive, QPalette::HighlightedText, tree ? treeHighlightText_ : highlightText_);
        palette.setColor(QPalette::Button, headerBackground_);
        palette.setColor(QPalette::ButtonText, headerText_);
    }
    widget->setPalette(palette);
    // The section colours come from a style sheet instead of the palette. The three-argument arg
    // fills all the places in one pass, and name() yields the #rrggbb form that the style sheet
    // reads.
    if (auto* table = qobject_cast<QTableView*>(widget)) {
        table->horizontalHeader()->setStyleSheet(
            QStringLiteral("QHeaderView::section { background-color: %1; color: %2; border: 1px solid %3; "
                           "padding-left: 4px; }")
                .arg(headerBackground_.name(), headerText_.name(), headerBorder_.name()));
    }
}

void ZvLibraryBrowser::applyTheme()
{
    // Each colour passes its present value as the fallback, so an entry the theme leaves out keeps
    // what was shown before, be it a starting colour or one from the previous theme.
    ZvTheme* theme = ZvTheme::currentTheme();
    headerBackground_ = themeColour(theme, u"Column Header", u"Background Color", headerBackground_);
    headerText_ = themeColour(theme, u"Column Header", u"Font Color", headerText_);
    headerBorder_ = themeColour(theme, u"Column Header", u"Border Color", headerBorder_);
    headerSortText_ = themeColour(theme, u"Column Header", u"Font On Color", headerSortText_);
    headerSortFill_ = themeColour(theme, u"Column Header", u"Alternate Color", headerSortFill_);
    listBackground_ = themeColour(theme, u"ListView", u"Background Color", listBackground_);
    highlight_ = themeColour(theme, u"ListView", u"Highlight Color", highlight_);
    listText_ = themeColour(theme, u"ListView", u"Font Color", listText_);
    highlightText_ = themeColour(theme, u"ListView", u"Highlight Font Color", highlightText_);
    playedText_ = themeColour(theme, u"ListView", u"Alternate Font Color", playedText_);
    treeBackground_ = themeColour(theme, u"TreeView", u"Background Color", treeBackground_);
    treeHighlight_ = themeColour(theme, u"TreeView", u"Highlight Color", treeHighlight_);
    treeText_ = themeColour(theme, u"TreeView", u"Font Color", treeText_);
    treeHighlightText_ = themeColour(theme, u"TreeView", u"Highlight Font Color", treeHighlightText_);
    searchBackground_ = themeColour(theme, u"Edit Field", u"Background Color", searchBackground_);
    searchText_ = themeColour(theme, u"Edit Field", u"Font Color", searchText_);
    // A header or list font recreates its fonts whenever the theme has one; the search box and
    // the tree only for a new face.
    bool fontsChanged = takeThemeFace(u"Edit Field", searchFace_, false);
    // `|=` is deliberate in effect: it makes the call whatever the flag already is. With `||`, the
    // first changed face would keep the later ones from being read from the theme.
    fontsChanged |= takeThemeFace(u"Column Header", headerFace_, true);
    fontsChanged |= takeThemeFace(u"ListView", listFace_, true);
    fontsChanged |= takeThemeFace(u"TreeView", treeFace_, false);
    if (fontsChanged) {
        makeFonts();
        applyFonts();
    }
    CzelvoViewWndClass::loadThemeColors();
    // The cast gives the list a single element type, which the loop needs. Widgets that don't
    // exist yet are null here, and applyListColours returns at once for them.
    for (QWidget* widget : {static_cast<QWidget*>(search_.data()), tree_.window(), tracks_.list.window(),
                            waits_.list.window()})
        applyListColours(widget);
    repaintLists();
}

// Answers whether the fonts must be rebuilt, and writes `face` only in that case. Without a theme,
// or without a font under that element, the old face stays. The theme font's size is not read;
// makeFonts uses `fontSize_`.
bool ZvLibraryBrowser::takeThemeFace(const char16_t* element, QString& face, bool always)
{
    ZvTheme* theme = ZvTheme::currentTheme();
    ZvObject* value = theme ? theme->attribute(text(element).get(), text(u"Font").get()) : nullptr;
    if (!value || !value->isKindOfClass(&ZvFont::classRecord))
        return false;
    // The family the font really draws with: "Arial" is drawn in Liberation Sans here.
    const QString family = static_cast<ZvFont*>(value)->nativeFont()->family();
    if (!always && family == face)
        return false;
    face = family;
    return true;
}

// Also resizes the search box about its text. The new geometry is worked out from the old size
// first and applied last, after the new font is in. From size 11 to 16 the box moves by 5 - 8, so
// 3 pixels up, and its height becomes 23, from 16 * 1.2 + 4 = 23.2 rounded down.
void ZvLibraryBrowser::setFontSize(int32_t size)
{
    if (size == fontSize_)
        return;
    const int32_t old = fontSize_;
    ZvRect field{};
    if (search_) {
        const QRect geometry = search_->geometry();
        field = {float(geometry.x()), float(geometry.y() + old / 2 - size / 2), float(geometry.width()),
                 std::floor(float(size) * 1.2f + 4)};
    }
    // The same faces at the new size.
    fontSize_ = size;
    makeFonts();
    applyFonts();
    if (search_)
        search_->setGeometry(int(field.x), int(field.y), int(field.width), int(field.height));
}

// ---- Placing

void ZvLibraryBrowser::placeList(HostedList& hosted, const ZvRect& rect)
{
    if (!hosted.list.window())
        return;
    // Lays out the windows first; only then does updateScrollers read the page and scroll values,
    // which depend on the new size.
    ZvUpdateNativeScroller(rect, &hosted.frame, &hosted.list, &hosted.horizontalBar, &hosted.verticalBar);
    updateScrollers(hosted);
}

void ZvLibraryBrowser::placeTree()
{
    QTreeView* tree = playlistTree();
    if (!tree)
        return;
    // The null stands for the horizontal bar, which the tree doesn't have.
    ZvUpdateNativeScroller(treeRect_, &treeFrame_, &tree_, nullptr, &treeBar_);
    updateTreeScroller();
}

void ZvLibraryBrowser::updateTreeScroller()
{
    QTreeView* tree = playlistTree();
    if (!tree || !treeBar_.window())
        return;
    // The tree scrolls by items: its value counts the items above the first one shown.
    const QScrollBar* rows = tree->verticalScrollBar();
    const auto position = uint32_t(std::max(rows->value(), 0));
    const auto page = uint32_t(rows->pageStep());
    // Qt's maximum is the last scroll position, not the number of items, so a page is added back:
    // 100 items with 20 in view give a maximum of 80, and 80 + 20 = 100.
    const int32_t total = rows->maximum() + rows->pageStep();
    if (position != treeBar_.position() || page != treeBar_.page() || total != treeBar_.range())
        treeBar_.setScrollState(position, page, total);
}

// Merges several requests into one placing, done once control is back in the event loop. With
// `this` as the context, Qt drops the queued call if the browser is destroyed first.
void ZvLibraryBrowser::placeListsLater()
{
    if (placingPending_)
        return;
    placingPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the placing, so that a request made while the lists are being placed
            // queues another pass instead of being swallowed.
            placingPending_ = false;
            placeList(tracks_, trackRect_);
            if (waitAreaVisible_)
                placeList(waits_, waitRect_);
            placeTree();
        },
        Qt::QueuedConnection);
}

// Brings the bars in line with the list. The vertical bar counts rows and the horizontal one
// pixels. A hidden bar is left alone, and a bar is written and repainted only when its position,
// page or range differs.
void ZvLibraryBrowser::updateScrollers(HostedList& hosted)
{
    auto* view = static_cast<QTableView*>(hosted.list.window());
    if (!view)
        return;
    if (hosted.verticalBar.window() && hosted.verticalBar.window()->isVisible()) {
        const int32_t total = view->model() ? view->model()->rowCount() : 0;
        // The hosted parts don't say which list they are, so the address tells: only the wait
        // list's parts are `waits_`.
        const uint32_t page = uint32_t(std::max(rowsPerPage(&hosted == &waits_), 0));
        // The scroll value, not the row at the top: on the last page the rows are aligned to
        // the bottom and the top row shows only in part.
        const uint32_t position = uint32_t(std::max(view->verticalScrollBar()->value(), 0));
        if (position != hosted.verticalBar.position() || page != hosted.verticalBar.page() ||
            total != hosted.verticalBar.range()) {
            hosted.verticalBar.setScrollState(position, page, total);
            hosted.verticalBar.window()->update();
        }
    }
    if (hosted.horizontalBar.window() && hosted.horizontalBar.window()->isVisible()) {
        // With columns 900 pixels wide in a 600 pixel viewport, the range is 900 and the page 600,
        // so the position can run from 0 to 300.
        const int32_t total = view->horizontalHeader()->length();
        const uint32_t page = uint32_t(view->viewport()->width());
        const uint32_t position = uint32_t(std::max(view->horizontalScrollBar()->value(), 0));
        if (position != hosted.horizontalBar.position() || page != hosted.horizontalBar.page() ||
            total != hosted.horizontalBar.range()) {
            hosted.horizontalBar.setScrollState(position, page, total);
            hosted.horizontalBar.window()->update();
        }
    }
}

void ZvLibraryBrowser::setSearchFieldOrigin(float x, float y)
{
    if (!search_)
        return;
    search_->move(int(x), int(y));
    search_->update();
}

void ZvLibraryBrowser::setTrackListFrame(const ZvRect& rect)
{
    trackRect_ = rect;
    placeList(tracks_, rect);
}

void ZvLibraryBrowser::setWaitListFrame(const ZvRect& rect)
{
    // A rect this low is dropped whole, its x and width included, so `waitRect_` keeps the last
    // usable place.
    if (rect.height < 20)
        return;
    waitRect_ = rect;
    // While the area is hidden the rect is only remembered; setWaitListAreaVisible places the list
    // by it when the area is shown again.
    if (waitAreaVisible_)
        placeList(waits_, rect);
}

void ZvLibraryBrowser::setWaitListAreaVisible(bool visible)
{
    waitAreaVisible_ = visible;
    if (QWidget* frame = waits_.frame.window())
        frame->setVisible(visible);
    if (!visible) {
        // Hiding the frame takes the list along, as its child, but the bars are children of the
        // host and would stay on screen over the free area.
        for (QWidget* bar : {waits_.verticalBar.window(), waits_.horizontalBar.window()}) {
            if (bar)
                bar->hide();
        }
        return;
    }
    placeList(waits_, waitRect_);
}

void ZvLibraryBrowser::setPlaylistTreeFrame(const ZvRect& rect)
{
    treeRect_ = rect;
    if (!tree_.window())
        return;
    // The bar shares the host with the tree's frame, so it doesn't move along with the frame and
    // needs its own new place here.
    treeBar_.setFrame({rect.x + rect.width - CzelvoViewWndClass::barThickness, rect.y,
                       CzelvoViewWndClass::barThickness, rect.height + 2},
                      false);
    placeTree();
}

// A QHeaderView draws its sections in its viewport, so that is the widget to update. The paint
// event then comes back through eventFilter to paintHeader.
void ZvLibraryBrowser::repaintHeaders()
{
    for (QTableView* view : {trackList(), waitList()})
        if (view)
            view->horizontalHeader()->viewport()->update();
}

void ZvLibraryBrowser::repaintLists()
{
    repaintHeaders();
    for (QWidget* widget : {waits_.frame.window(), waits_.list.window(), tracks_.frame.window(), tracks_.list.window(),
                            treeFrame_.window(), tree_.window()}) {
        if (widget && widget->isVisible())
            widget->update();
    }
}

// ---- Splitters

void ZvLibraryBrowser::beginSplitterDrag(int32_t kind, float x, float y)
{
    // Kind 1 is the splitter between tree and track list, kind 2 the one between track list and
    // wait list. Any other kind is ignored and leaves the state of the last drag in place.
    if (kind != 1 && kind != 2)
        return;
    splitterKind_ = kind;
    splitterX_ = x;
    splitterY_ = y;
    // The drag keeps the rects as they were at the press, and dragSplitter adds the whole distance
    // from there each time. Rounding doesn't pile up, and after a refused move the splitter meets
    // the pointer again.
    splitterFirst_ = kind == 1 ? treeRect_ : trackRect_;
    splitterSecond_ = kind == 1 ? trackRect_ : waitRect_;
}

void ZvLibraryBrowser::dragSplitter(int32_t kind, float x, float y)
{
    if (kind == 1 && splitterKind_ == 1) {
        const float width = splitterFirst_.width + (x - splitterX_);
        // A move past the limits is ignored, not clamped: the panes stay at the last accepted
        // width, which may be a little short of the limit when the pointer moves fast.
        if (width < kTreeMinimum || width > kTreeMaximum)
            return;
        ZvRect tree = treeRect_;
        tree.width = width;
        tree.height = splitterFirst_.height;
        setPlaylistTreeFrame(tree);
        ZvRect tracks = trackRect_;
        // The track list starts 30 right of the tree's width and gives up what the tree gains.
        // With a tree of 200 and tracks of 600, dragging 50 to the right gives a tree of 250 and
        // tracks at x 280, 550 wide.
        tracks.x = width + 30;
        tracks.width = splitterSecond_.width - (x - splitterX_);
        setTrackListFrame(tracks);
        // The wait list takes its left edge and width from the track list, so the two stay in
        // line; its y and height don't change.
        ZvRect wait = waitRect_;
        wait.x = tracks.x;
        wait.width = tracks.width;
        setWaitListFrame(wait);
    } else if (kind == 2 && splitterKind_ == 2) {
        const float d = y - splitterY_;
        // Both heights are tested before either list is touched, so a refused move can't leave one
        // resized and the other not.
        if (splitterFirst_.height + d < kListMinimum || splitterSecond_.height - d < kListMinimum)
            return;
        ZvRect tracks = splitterFirst_;
        tracks.height = splitterFirst_.height + d;
        setTrackListFrame(tracks);
        // The sum of the heights stays the same: with 300 and 200 and a drag of 40 down, the
        // tracks get 340 and the wait list 160, starting 40 lower, so its bottom edge stays put.
        setWaitListFrame({tracks.x, splitterSecond_.y + d, tracks.width, splitterSecond_.height - d});
    }
    repaintLists();
}

// ---- Focus marks

void ZvLibraryBrowser::setFocusMask(int32_t element, uint32_t mask)
{
    // Elements 0 to 2 are the decks; any other number, negative ones included, goes to the library
    // panel.
    if (element >= 0 && element <= 2) {
        if (ZvViewPlayers* players = players_ ? players_() : nullptr)
            players->setFocusMask(element, mask);
        return;
    }
    if (ZvViewLibrary* library = panel())
        library->ZvPanel::setFocusMask(mask);
}

// Reads from where setFocusMask writes: the deck's panel is found by its index in the decks
// column. Answers 0 when the views or the panel aren't there, the same as for a panel without
// marks.
uint32_t ZvLibraryBrowser::focusMask(int32_t element)
{
    if (element >= 0 && element <= 2) {
        ZvViewPlayers* players = players_ ? players_() : nullptr;
        auto* deck = players ? dynamic_cast<ZvPanel*>(ZvViewPlayers::panelAt(players->decksColumn(), element))
                             : nullptr;
        return deck ? deck->focusMask() : 0;
    }
    ZvViewLibrary* library = panel();
    return library ? library->ZvPanel::focusMask() : 0;
}

// Sorts the events by the widget they were sent to. True consumes the event, false lets the widget
// handle it as usual. The context menu is asked first for any watched widget, so the branches
// below see such an event only when contextMenuEvent turned it down.
bool ZvLibraryBrowser::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ContextMenu && contextMenuEvent(watched, static_cast<QContextMenuEvent*>(event)))
        return true;
    if (watched == host_.data()) {
        // The host sends all its events through here, and only the bars' scroll notices matter.
        // The test must also come before the cast below, which relies on the type.
        if (event->type() != ZvScrollNotifyEvent::eventType())
            return false;
        auto* scroll = static_cast<ZvScrollNotifyEvent*>(event);
        for (HostedList* hosted : {&tracks_, &waits_}) {
            // The test of `scroll->bar` itself matters: a bar not created yet has a null window,
            // and a notice without a bar would otherwise match it.
            if (scroll->bar && (scroll->bar == hosted->verticalBar.window() || scroll->bar == hosted->horizontalBar.window())) {
                scrollList(*hosted, scroll->horizontal, scroll->code);
                return true;
            }
        }
        if (scroll->bar && scroll->bar == treeBar_.window()) {
            scrollTree(scroll->code);
            return true;
        }
        return false;
    }
    if (watched == tracks_.frame.window())
        return containerEvent(tracks_, event);
    if (watched == waits_.frame.window())
        return containerEvent(waits_, event);
    // The tree is tested for null before playlistTree()->viewport() is reached, so events that
    // arrive before the tree exists don't dereference it.
    if (QWidget* tree = tree_.window(); tree && (watched == tree || watched == playlistTree()->viewport()))
        return treeEvent(event);
    for (bool wait : {false, true}) {
        QTableView* view = listView(wait);
        if (view && (watched == view || watched == view->viewport()))
            return listEvent(wait, event);
        if (view && watched == view->horizontalHeader()->viewport() && event->type() == QEvent::Paint)
            return paintHeader(wait, static_cast<QPaintEvent*>(event));
    }
    return false;
}

bool ZvLibraryBrowser::containerEvent(HostedList& hosted, QEvent* event)
{
    if (event->type() != QEvent::Resize)
        return false;
    // The bars follow the frame's size: the vertical one along its right edge, the horizontal
    // one along its bottom; a bar sized for an older frame would stick out below or beside it.
    const QSize size = static_cast<QResizeEvent*>(event)->size();
    // An empty size, as during a collapse of the layout, leaves the bars at their last size.
    // Otherwise a frame of 400 by 300 gives a vertical bar 302 high and a horizontal one 401 wide.
    if (size.width() > 0 && size.height() > 0) {
        constexpr float thickness = CzelvoViewWndClass::barThickness;
        if (hosted.verticalBar.window())
            hosted.verticalBar.setFrameSize(thickness, float(size.height()) + 2, false);
        if (hosted.horizontalBar.window())
            hosted.horizontalBar.setFrameSize(float(size.width()) + 1, thickness, false);
    }
    updateScrollers(hosted);
    return false;
}

// These casts rest on the window class given at creation, SysTreeView32 for a tree and
// SysListView32 for a table. They give null until the matching create method has run, so callers
// must test the result.
QTreeView* ZvLibraryBrowser::playlistTree() const { return static_cast<QTreeView*>(tree_.window()); }
QTableView* ZvLibraryBrowser::trackList() const { return static_cast<QTableView*>(tracks_.list.window()); }
QTableView* ZvLibraryBrowser::waitList() const { return static_cast<QTableView*>(waits_.list.window()); }
QWidget* ZvLibraryBrowser::listScrollBar(bool waitList, bool horizontal) const
{
    const HostedList& hosted = waitList ? waits_ : tracks_;
    return horizontal ? hosted.horizontalBar.window() : hosted.verticalBar.window();
}
const CzelvoViewWndClass& ZvLibraryBrowser::listScroller(bool waitList, bool horizontal) const
{
    const HostedList& hosted = waitList ? waits_ : tracks_;
    return horizontal ? hosted.horizontalBar : hosted.verticalBar;
}
// `this->` is needed because the parameter hides the method of the same name.
QTableView* ZvLibraryBrowser::listView(bool waitList) const { return waitList ? this->waitList() : trackList(); }
