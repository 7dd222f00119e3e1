// ZvLibraryBrowser: the native half of the library panel inside the main window: the search
// box, the tree of lists, the track list and the wait-list pane (wait list or smart wait list),
// each list in a bordered frame with themed scroll bars. It answers the library panel as its
// delegate, fills the lists from the library controller's playlist model through a row cache,
// keeps the tree in step with the library's lists, and runs row drags onto decks, lists and
// the wait list, list drags inside the tree and files dropped from the file manager. Event
// filters on the hosted widgets are its hooks. Main thread only.
//
//     ZvLibraryBrowser browser(window);              // window: the main window's widget
//     container = ZvViewRecordcase::viewRecordcaseWithFrame(&browser, frame);
#pragma once

#include "app/browser/ZvTrackListModel.h"
#include "app/library/ZvDialogProgress.h"
#include "app/panels/ZvViewLibraryDelegate.h"
#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvString.h"
#include "gui/CzelvoViewWndClass.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <vector>


class QAction;
class QContextMenuEvent;
class QMenu;
class QStandardItem;
class QStandardItemModel;
class QTableView;
class QPaintEvent;
class QPixmap;
class QTreeView;

class ZvController;
class ZvControllerLibrary;
class ZvViewLibrary;
class ZvViewPlayers;

namespace Zelvora {
class ZvArray;
class ZvDictionary;
class ZvMutableIntegerArray;
class ZvNotification;
namespace Database {
class ZvMemoryTable;
}
namespace Recordcase {
class ZvPlaylist;
}
} // namespace Zelvora

class ZvLibraryBrowser : public QObject, public ZvViewLibraryDelegate, public ZvTrackListModel::TextSource
{
public:
    // Control ids of the hosted windows.
    static constexpr int32_t kSearchFieldId = 3000;
    static constexpr int32_t kTrackListId = 2000;
    static constexpr int32_t kWaitListId = 2002;
    static constexpr int32_t kTreeId = 20012;
    static constexpr int32_t kSearchLength = 100;
    static constexpr int32_t kDefaultFontSize = 12;
    static constexpr int32_t kDefaultFadeMinutes = 30;
    // refreshTick redraws once per this many calls.
    static constexpr uint32_t kRefreshPeriod = 4000;
    static constexpr int32_t kAbsent = 0x7FFFFFFF;
    // The tree splitter keeps the tree this wide; the list splitter keeps each list this high.
    static constexpr float kTreeMinimum = 50;
    static constexpr float kTreeMaximum = 500;
    static constexpr float kListMinimum = 50;
    // Deck panels for the row-drop hit test: they start at this y.
    static constexpr float kDeckTop = 40;
    static constexpr float kDeckExpanded = 125;
    static constexpr float kDeckCollapsed = 22;
    // Tree item types.
    static constexpr int32_t kStaticBits = 0xF00;
    static constexpr int32_t kStaticBit = 0x100;
    static constexpr int32_t kGroupBit = 0x1000;
    static constexpr int32_t kQueryBits = 0xF0;

    // The lists' hosts live in `host`; `players` gives the deck area for focus masks and deck
    // hits, `library` the library panel (both may come later or never).
    explicit ZvLibraryBrowser(QWidget* host);
    ~ZvLibraryBrowser() override;

    void setDeckArea(std::function<ZvViewPlayers*()> players) { players_ = std::move(players); }
    void setLibraryPanel(std::function<ZvViewLibrary*()> panel) { panel_ = std::move(panel); }

    // ---- ZvViewLibraryDelegate
    void createSearchField(const Zelvora::Gui::ZvRect& rect) override;
    void createPlaylistTree(const Zelvora::Gui::ZvRect& rect) override;
    void createFonts(int32_t size) override;
    void createColors() override;
    void createTrackList(const Zelvora::Gui::ZvRect& rect) override;
    void createWaitList(const Zelvora::Gui::ZvRect& rect) override;
    Zelvora::ZvObjectPtr<Zelvora::ZvArray> trackListColumns() override;
    Zelvora::ZvObjectPtr<Zelvora::ZvArray> waitListColumns() override;
    int32_t focusedTrackListRow() override;
    Zelvora::Gui::ZvRect playlistTreeFrame() override { return treeRect_; }
    void setWaitListAreaVisible(bool visible) override;
    void selectPendingTrack() override;
    void refreshTrackList(bool newCount) override;
    void refreshWaitList(bool newCount) override;
    void setSearchFieldOrigin(float x, float y) override;
    void setTrackListFrame(const Zelvora::Gui::ZvRect& rect) override;
    Zelvora::Gui::ZvRect trackListFrame() override { return trackRect_; }
    void setWaitListFrame(const Zelvora::Gui::ZvRect& rect) override;
    Zelvora::Gui::ZvRect waitListFrame() override { return waitRect_; }
    void setPlaylistTreeFrame(const Zelvora::Gui::ZvRect& rect) override;
    void reloadPlaylists() override;
    void reloadSelectedPlaylist() override;
    void addPlaylistItem(const Zelvora::ZvString* name, int32_t type) override;
    void removePlaylistItem(const Zelvora::ZvString* path) override;
    void refreshPlaylists(const Zelvora::ZvString* name, int32_t type, const Zelvora::ZvString* destination,
                          bool destinationIsGroup) override;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> selectedPlaylistName() override;
    void selectPlaylist(const Zelvora::ZvString* name) override;
    void moveTreeSelection(int32_t steps) override;
    bool expandSelectedGroup(int32_t mode) override;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> focusedTrackKey() override;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> focusedWaitListTrackKey() override;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> focusedTrackListTrackKey() override;
    void refreshTick() override;
    void idle() override {}
    void focusWaitList() override;
    void focusTrackList() override;
    void deleteSelectedTracks() override;
    void removeSelectionFromWaitList() override;
    bool deletingTracksProgress(int32_t done, int32_t total) override;
    void addSelectionToWaitList() override;
    void setFontSize(int32_t size) override;
    int32_t fontSize() override { return fontSize_; }
    void setPlayedTrackFadeTime(int32_t minutes) override { fadeMinutes_ = minutes; }
    int32_t playedTrackFadeTime() override { return fadeMinutes_; }
    void setSmartWaitListSource(int32_t trackKey) override;
    void showSmartWaitList(bool on) override;
    void showWaitList(bool on) override;
    void moveToFirstRow() override;
    void moveUp(int32_t rows) override;
    void moveDown(int32_t rows, bool wrap) override;
    void pageUp(int32_t pages) override;
    void pageDown(int32_t pages) override;
    void beginSplitterDrag(int32_t kind, float x, float y) override;
    void dragSplitter(int32_t kind, float x, float y) override;
    void endSplitterDrag(int32_t, float, float) override {}
    void setFocusMask(int32_t element, uint32_t mask) override;
    uint32_t focusMask(int32_t element) override;
    void applyTheme() override;

    // ---- Columns
    // Rebuilds a list's columns from saved settings (null: the default set), or one column
    // titled `message` when given.
    void applyColumnSettings(const Zelvora::ZvDictionary* settings, bool waitList, const Zelvora::ZvString* message);
    static Zelvora::ZvObjectPtr<Zelvora::ZvDictionary> defaultColumnSettings();
    // The saved form of a list's columns ("FieldName %d", "FieldWidth %d").
    Zelvora::ZvObjectPtr<Zelvora::ZvDictionary> columnSettings(bool waitList) const;
    int32_t keyColumnIndex() const noexcept { return keyColumn_; }
    int32_t lastPlayedColumnIndex() const noexcept { return lastPlayedColumn_; }
    // The text a cell shows for a raw value of a column type (2 real, 1 integer, else text).
    static QString formatCell(const QString& raw, int32_t type);
    // The blend towards the played colour of a track played `elapsedSeconds` ago; no value
    // when the track shows in the list colour.
    static std::optional<float> playedBlend(double elapsedSeconds, int32_t fadeMinutes);

    // ---- Names
    // The name a new or renamed list is stored under: the suggestion without "/", inside the
    // selected group (or beside the selected list; keepParent: beside it always), numbered
    // "(1)", "(2)", ... while the name is taken. Null, after an error box, when nothing is left.
    Zelvora::ZvObjectPtr<Zelvora::ZvString> uniquePlaylistName(const Zelvora::ZvString* suggestion, bool keepParent);

    // ---- Selections
    std::vector<int32_t> selectedTrackKeys(int32_t kind, int32_t* focusedKey = nullptr);
    std::vector<int32_t> selectedWaitListTrackKeys(int32_t kind);
    void selectTrackListRow(int32_t row);
    void selectWaitListRow(int32_t row);
    // Keeps the current track-list row selected through the list's reloads (instead of the
    // row the list remembers) while it stays the current row. `rowKey` is the row's key as the
    // list shows it (a static list's entry key), which finds it again where it moved; 0: the
    // key the list holds for the row now.
    void keepCurrentTrackListRow(int32_t rowKey = 0);
    bool isWaitAreaShown();
    bool isSmartWaitListShown();

    // ---- Drag and drop
    // The deck panel under a point of the main window: 0-2, or -1.
    int32_t deckUnderPoint(QPoint point) const;
    // Rows dragged from a list, released at a point of the main window.
    void beginTrackDrag(bool fromWaitList, int32_t row);
    void trackDragMove(QPoint windowPoint);
    void trackDragDrop(QPoint windowPoint);
    bool isDraggingRows() const noexcept { return dragging_; }
    // The list drag inside the tree (points in the main window).
    bool beginTreeDrag();
    void treeDragMove(QPoint windowPoint);
    void treeDragDrop();
    bool isDraggingList() const noexcept { return treeDragging_; }
    // Outside the tree during a list drag the tree scrolls itself: one line every
    // kTreeScrollPeriod / step ms, the step growing by one per item height (vertical) or
    // kTreeScrollColumn pixels (horizontal) of distance.
    enum class TreeScroll : int32_t { None, Down, Up, Left, Right };
    static constexpr int32_t kTreeScrollPeriod = 250;
    static constexpr int32_t kTreeScrollColumn = 20;
    static int32_t treeAutoScrollStep(int32_t distance, int32_t unit) noexcept;
    TreeScroll treeAutoScrollDirection() const noexcept { return treeScrollDirection_; }
    int32_t treeAutoScrollInterval() const noexcept { return treeScrollInterval_; }
    // Files dropped from the file manager onto the track list: local regular files and folders
    // become "path 0", "path 1", ... without gaps, posted as "recordcaseDropFiles" once the
    // drop has returned.
    void dropFiles(const QList<QUrl>& urls);
    // The bitmap the drag image comes from (223 one row, 224 several).
    int32_t dragImageResource() const noexcept { return dragImage_; }

    // ---- Show the file of a track in the file manager
    void showTrackLocation(const std::vector<int32_t>& keys);

    // ---- Library commands of the main menu
    static constexpr int32_t kGetInfoCommand = 158;
    static constexpr int32_t kShowLocationCommand = 32910;
    static constexpr int32_t kStartStopScannerCommand = 32915;
    static constexpr int32_t kDeleteDeadLinksCommand = 32966;
    static bool isMainMenuCommand(int32_t command) noexcept;
    // Get info and Show location act on the wait list's selection while it has the focus,
    // else on the track list's.
    void runMainMenuCommand(int32_t command);
    // The seam tests answer: how a location is shown (ShowItems, else the folder).
    using LocationOpener = std::function<void(const QString& path)>;
    static void setLocationOpener(LocationOpener opener);

    // ---- For the tests and the window
    // Redraws both lists.
    void repaintLists();
    QLineEdit* searchField() const { return search_.data(); }
    QTreeView* playlistTree() const;
    QTableView* trackList() const;
    QTableView* waitList() const;
    // A list's themed bars.
    QWidget* listScrollBar(bool waitList, bool horizontal) const;
    // The bars with their scroll state; the tree has only a vertical one.
    const Zelvora::Gui::CzelvoViewWndClass& listScroller(bool waitList, bool horizontal) const;
    const Zelvora::Gui::CzelvoViewWndClass& treeScroller() const { return treeBar_; }
    ZvTrackListModel* trackModel() const { return trackModel_.get(); }
    // The playlist model the lists show; null before the first reload.
    Zelvora::Recordcase::ZvPlaylist* playlistModel() const { return playlist_.get(); }
    ZvTrackListModel* waitModel() const { return waitModel_.get(); }
    QStandardItemModel* treeModel() const { return treeModel_.get(); }
    int32_t rowsPerPage(bool waitList) const;
    struct RowWindow
    {
        int32_t first = 0;
        int32_t count = 0;
        bool operator==(const RowWindow&) const = default;
    };
    RowWindow trackWindow() const noexcept { return trackWindow_; }
    RowWindow waitWindow() const noexcept { return waitWindow_; }
    bool isSmartWaitListActive() const noexcept { return smartActive_; }
    // Rows whose file is missing (row modulo the marks' size) show in italics until the row
    // window changes; the update timer fills them.
    void setMissingFileMarks(bool waitList, std::vector<bool> marks);
    // The header colours: plain columns, and the sorted column with its triangle.
    QColor headerBackground() const { return headerBackground_; }
    QColor headerSortFill() const { return headerSortFill_; }
    QColor headerSortText() const { return headerSortText_; }
    QColor searchBackground() const { return searchBackground_; }
    QColor searchTextColour() const { return searchText_; }
    bool missingFileMarksValid(bool waitList) const noexcept { return waitList ? waitMarksValid_ : marksValid_; }

    // ---- The main window's update tick
    // Held scroll-bar arrows repeat; a list whose row window moved has its missing-file marks
    // refilled once the window has stood still for a while.
    void tick();
    // A row window must differ from the one last examined for this many ticks (about 375 ms)
    // before its files are tested again.
    static constexpr int32_t kMarkTicks = 25;
    // The smart wait list filters the track list by its current value this long after its
    // current row moved, so a held arrow key does not filter at every row.
    static constexpr int32_t kSmartFilterDelay = 100;
    // Filters the track list by the smart wait list's current value now.
    void applySmartWaitListFilter();

    // ---- Context menus and their commands (ZvLibraryBrowserMenus.cpp, ZvLibraryBrowserCommands.cpp)
    // Menus: 201 the tree, 202 the track list (and the wait-list pane while the smart wait list
    // is shown), 209 the wait list; the column menu of either list's header.
    static constexpr int32_t kTreeMenu = 201;
    static constexpr int32_t kTrackListMenu = 202;
    static constexpr int32_t kWaitListMenu = 209;
    // Shows a menu at a screen point and answers the chosen action, or null. The default runs
    // the menu modally; tests answer it. An empty function restores the default.
    using MenuPresenter = std::function<QAction*(QMenu* menu, QPoint screenPoint)>;
    static void setMenuPresenter(MenuPresenter presenter);
    // The save-file dialog of the M3U export: the folder it opens in and the proposed file name
    // in, the chosen path out (empty: cancelled). An empty function restores the system's dialog.
    using SaveFileDialog = std::function<QString(const QString& startFolder, const QString& proposedName)>;
    static void setSaveFileDialog(SaveFileDialog dialog);
    // The menus, at a screen point; a row of -1 is a click beside the rows.
    void showPlaylistMenu(QPoint screenPoint);
    void showTrackListMenu(QPoint screenPoint, int32_t clickedRow);
    void showWaitListMenu(QPoint screenPoint, int32_t clickedRow);
    void showColumnMenu(bool waitList, QPoint screenPoint);
    // Shows or hides a field as the list's column 1, then reloads the lists.
    void toggleColumn(bool waitList, const QString& name);
    // A command of a list menu coming back to the track list or the wait-list pane.
    void runListCommand(bool waitList, int32_t command);
    // A command of the tree menu.
    void runPlaylistCommand(int32_t command);
    void newGroup();
    // Keys null: an empty list.
    void newPlaylist(const std::vector<int32_t>* trackKeys);
    void addToPlaylist(const std::vector<int32_t>& trackKeys);
    void renamePlaylist();
    void deletePlaylist();
    void duplicatePlaylist();
    // Name null: a new smart list.
    void editSmartList(const Zelvora::ZvString* name);
    void showTrackInfo(const std::vector<int32_t>& keys, bool fromWaitList);
    void exportM3u(bool waitList);
    // The file name the export proposes for a list's full name.
    static QString proposedM3uName(const QString& listName);
    // The deletion progress dialog, shown by its timer for long deletes; null before.
    ZvDialogProgress* progressDialog() const { return progressDialog_.get(); }
    bool isProgressPending() const { return progressTimer_.isActive(); }
    void showProgressDialog();
    // ---- End of the menus' block

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    // ZvTrackListModel::TextSource
    QString cellText(const ZvTrackListModel* model, int32_t row, int32_t column) override;
    std::optional<QColor> cellColour(const ZvTrackListModel* model, int32_t row, int32_t column) override;
    bool cellItalic(const ZvTrackListModel* model, int32_t row) override;

private:
    // Reads the wait list's rows around this row unless they are read already.
    void coverWaitRow(int32_t row);

    struct HostedList
    {
        Zelvora::Gui::CzelvoViewWndClass frame;
        Zelvora::Gui::CzelvoViewWndClass list;
        Zelvora::Gui::CzelvoViewWndClass verticalBar;
        Zelvora::Gui::CzelvoViewWndClass horizontalBar;
        bool horizontal = true;
    };

    ZvControllerLibrary* library() const;
    ZvViewLibrary* panel() const;
    Zelvora::Recordcase::ZvPlaylist* playlist() const { return playlist_.get(); }
    bool setLibraryProperty(uint32_t id, Zelvora::ZvObject* value, uint32_t element = 0);
    Zelvora::ZvObjectPtr<Zelvora::ZvObject> libraryProperty(uint32_t id);
    void setLibraryParameter(uint32_t id, float value, uint32_t element = 0);
    float libraryParameter(uint32_t id);

    void createList(HostedList& hosted, const Zelvora::Gui::ZvRect& rect, int32_t frameId, int32_t listId,
                    ZvTrackListModel* model, bool waitList);
    void placeList(HostedList& hosted, const Zelvora::Gui::ZvRect& rect);
    void placeTree();
    void updateTreeScroller();
    // Shows, hides and places every list's bars once the events in hand are done: a list's
    // columns, rows and viewport get their sizes after the list was placed.
    void placeListsLater();
    void updateScrollers(HostedList& hosted);
    void scrollList(HostedList& hosted, bool horizontal, int32_t code);
    void scrollTree(int32_t code);
    // The five fonts from the kept faces at the current size.
    void makeFonts();
    void applyFonts();
    void applyRowHeight(QTableView* view);
    // Takes the face of a theme element's "Font" when it has one; answers whether it did.
    bool takeThemeFace(const char16_t* element, QString& face, bool always);
    void applyListColours(QWidget* widget);
    void applyColumnAlignment();
    void locateSpecialColumns(bool waitList);
    void handColumnsToPlaylist();
    QTableView* listView(bool waitList) const;
    ZvTrackListModel* listModel(bool waitList) const { return waitList ? waitModel_.get() : trackModel_.get(); }
    int32_t topRow(bool waitList) const;
    void setStatusCount(int32_t count);
    // Posts a key to a list (as the keyboard would) and lets it move its current row.
    void sendKey(bool toWaitList, int key, int times = 1);
    bool waitAreaFocused() const;
    // Shows or hides the wait list (smart false) or the smart wait list in the wait-list area.
    void showWaitArea(bool smart, bool on);
    void trackListCurrentChanged(int32_t row);
    void columnClicked(int32_t column);
    bool listMouse(bool waitList, QEvent* event);
    bool listEvent(bool waitList, QEvent* event);
    bool containerEvent(HostedList& hosted, QEvent* event);
    // Draws a list's header in the header colours; true when drawn.
    bool paintHeader(bool waitList, QPaintEvent* event);
    // The track list's sort field as the model holds it; empty when unsorted.
    QString sortedColumnTitle() const;
    void repaintHeaders();

    // Tree
    QStandardItem* treeSelectedItem() const;
    QStandardItem* findTreeItem(const QString& fullName) const;
    QStandardItem* insertTreeItem(int32_t type, const QString& title, QStandardItem* parent, int32_t row);
    void rebuildPlaylistTree();
    QString fullNameOf(const QStandardItem* item) const;
    void treeSelectionChanged();
    void setTreeItemImage(QStandardItem* item, bool open);
    bool treeEvent(QEvent* event);

    // Drags
    void endTrackDrag();
    // The image that follows the pointer during a drag (one at a time).
    void showDragImage(const QPixmap& image);
    void hideDragImage();
    bool rowsMovable() const;
    // Moves a row of the static list or the wait list into the place of another row.
    void moveRowOnto(bool waitList, int32_t from, int32_t onto);
    // Asks the library to put a row directly after another.
    void sendRowMove(bool waitList, int32_t row, int32_t afterRow);
    // A row's key as its list shows it (the entry key in a static list and the wait list,
    // else the track key); 0 for none.
    int32_t rowKeyAt(bool waitList, int32_t row);
    QWidget* widgetAt(QPoint windowPoint) const;
    QStandardItem* treeItemAt(QPoint windowPoint) const;
    void setDropHighlight(QStandardItem* item);
    void startHoverExpand(QStandardItem* item);
    void hoverExpand();
    void showError(const char16_t* message);

    // ---- Context menus and their commands
    bool contextMenuEvent(QObject* watched, QContextMenuEvent* event);
    QAction* presentMenu(QMenu* menu, QPoint screenPoint);
    void runTreeMenu(QStandardItem* item, QPoint screenPoint);
    void addTrackFromPlayer(int32_t deck);
    void loadPlayer(int32_t deck);
    void toggleExcludedFromAutoplay(bool waitList);
    void scanSelectedTracks();
    void resetSortOrder();
    bool askQuestion(const Zelvora::ZvString* question);
    // The name dialog starting with the suggestion, made unique; null when cancelled.
    Zelvora::ZvObjectPtr<Zelvora::ZvString> askNewListName(const char16_t* suggestion);
    QWidget* mainFrameWidget() const;
    std::unique_ptr<ZvDialogProgress> progressDialog_;
    QTimer progressTimer_;
    // ---- End of the menus' block

    QPointer<QWidget> host_;
    std::function<ZvViewPlayers*()> players_;
    std::function<ZvViewLibrary*()> panel_;
    Zelvora::ZvObjectPtr<Zelvora::Recordcase::ZvPlaylist> playlist_;

    Zelvora::Gui::ZvRect treeRect_{};
    Zelvora::Gui::ZvRect trackRect_{};
    Zelvora::Gui::ZvRect waitRect_{};
    QPointer<QLineEdit> search_;
    Zelvora::Gui::CzelvoViewWndClass treeFrame_;
    Zelvora::Gui::CzelvoViewWndClass tree_;
    Zelvora::Gui::CzelvoViewWndClass treeBar_;
    std::unique_ptr<QStandardItemModel> treeModel_;
    HostedList tracks_;
    HostedList waits_;
    std::unique_ptr<ZvTrackListModel> trackModel_;
    std::unique_ptr<ZvTrackListModel> waitModel_;
    bool waitAreaVisible_ = true;
    bool placingPending_ = false;

    // Columns
    int32_t trackColumnCount_ = 0;
    int32_t waitColumnCount_ = 0;
    int32_t keyColumn_ = kAbsent;
    int32_t lastPlayedColumn_ = kAbsent;
    int32_t waitKeyColumn_ = kAbsent;
    int32_t waitLastPlayedColumn_ = kAbsent;
    int32_t pathOnlyColumn_ = -1;
    int32_t filenameColumn_ = -1;
    bool columnsRebuilding_ = false;

    // Row caches
    RowWindow trackWindow_{};
    RowWindow waitWindow_{};
    Zelvora::ZvObjectPtr<Zelvora::Database::ZvMemoryTable> waitRows_;
    bool marksValid_ = false;
    bool waitMarksValid_ = false;
    std::vector<bool> trackMarks_;
    std::vector<bool> waitMarks_;
    // The row window whose files were last tested and the ticks counted since it moved.
    struct MarkScan
    {
        RowWindow examined;
        int32_t countdown = 0;
    };
    MarkScan trackScan_;
    MarkScan waitScan_;
    void updateMissingFileMarks(bool waitList);
    Zelvora::ZvObjectPtr<Zelvora::ZvString> rowPath(bool waitList, int32_t row);
    // Loads the track list's row window around a row, as drawing the row would.
    void loadTrackRow(int32_t row);
    QTimer smartFilterTimer_;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> pendingTrackKey_;
    // The track-list row kept selected through reloads (keepCurrentTrackListRow).
    struct KeptRow
    {
        QString list;
        int32_t rowKey = 0;
        int32_t row = -1;
    };
    KeptRow keptRow_;
    // The row a reload of the list selects: the kept row where it stands now, else the one the
    // list remembers.
    int32_t rowToSelectAfterReload();
    // Rows that leave the list stop being kept.
    void forgetKeptRowAmong(const std::vector<int32_t>& rowKeys);
    // Selects the remembered track of a re-sort when its row is in; false otherwise.
    bool selectPendingRow();
    // A re-sort selects the focused track again once the rows of the new order are in.
    void rememberFocusedTrackForResort();
    void reloadResortedRows();

    // Smart wait list
    bool smartActive_ = false;
    bool smartSwitchPending_ = false;
    bool waitReloadRequested_ = false;

    // Fonts and colours
    int32_t fontSize_ = kDefaultFontSize;
    QFont listFont_;
    QFont italicFont_;
    QFont headerFont_;
    QFont searchFont_;
    QFont treeFont_;
    // The faces the theme gave each font (the default face until then), kept across sizes.
    QString listFace_;
    QString headerFace_;
    QString searchFace_;
    QString treeFace_;
    int32_t fadeMinutes_ = kDefaultFadeMinutes;
    QColor listBackground_;
    QColor listText_;
    QColor highlight_;
    QColor highlightText_;
    QColor playedText_;
    QColor headerBackground_;
    QColor headerText_;
    QColor headerBorder_;
    QColor headerSortFill_;
    QColor headerSortText_;
    QColor treeBackground_;
    QColor treeText_;
    QColor treeHighlight_;
    QColor treeHighlightText_;
    QColor searchBackground_;
    QColor searchText_;

    uint32_t refreshCounter_ = 0;

    // Splitter drag
    int32_t splitterKind_ = 0;
    float splitterX_ = 0;
    float splitterY_ = 0;
    Zelvora::Gui::ZvRect splitterFirst_{};
    Zelvora::Gui::ZvRect splitterSecond_{};

    // Row drag
    bool dragging_ = false;
    bool dragFromWaitList_ = false;
    int32_t dragRow_ = -1;
    int32_t targetRow_ = -1;
    int32_t targetDeck_ = -1;
    int32_t dragImage_ = 0;
    std::array<bool, 3> deckCollapsed_{};
    QPointer<QLabel> dragLabel_;
    // Tree drag
    bool treeDragging_ = false;
    QStandardItem* dropHighlight_ = nullptr;
    QTimer hoverExpandTimer_;
    QTimer treeScrollTimer_;
    TreeScroll treeScrollDirection_ = TreeScroll::None;
    int32_t treeScrollInterval_ = 0;
    void scrollTreeForDrag();
    void stopTreeAutoScroll();
    QPoint pressPoint_;
    bool pressOnRow_ = false;
    bool pressInTree_ = false;
};
