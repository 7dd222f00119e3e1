// ZvWindowPlayer: the decks' cue lists, one small list per deck laid over its deck panel inside
// the main window. It shows the loaded track's cue names and hands every user action to the
// deck's controller: selecting, adding, renaming, clearing, deleting and reordering (by
// dragging) cues. The deck panels reach it as their ZvViewPlayerDelegate. Key events of a list
// go first to the key callback (the main window's keyboard). Main thread.
//
//     ZvWindowPlayer cueLists(mainWindow);
//     ZvViewPlayers::viewPlayersWithFrame(&cueLists, frame);   // the panels create the lists
#pragma once

#include "app/panels/ZvViewPlayerDelegate.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvObjectPtr.h"
#include "gui/CzelvoViewWndClass.h"
#include "gui/ZvGeometry.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class QEvent;
class QFrame;
class QListWidget;
class QPoint;
class QWidget;

class ZvWindowPlayer : public QObject, public ZvViewPlayerDelegate
{
public:
    static constexpr int32_t kDeckCount = 3;
    static constexpr float kListX = 95;
    static constexpr float kWidthInset = 221;
    static constexpr float kListHeight = 82;
    // A panel this high or lower (a collapsed deck) hides its list.
    static constexpr float kHiddenBelowHeight = 50;
    // How far the pointer moves before a press becomes a drag.
    static constexpr int32_t kDragThreshold = 5;
    static constexpr int32_t kAutoScrollBase = 250;

    enum Command : int32_t
    {
        AddCue = 32850,
        RenameCue = 32851,
        DeleteCue = 32852,
        ClearCue = 32854,
    };

    // Offered each key event of a list first; true when it was consumed.
    using KeyCallback = std::function<bool(QWidget* list, QEvent* event)>;

    // `parent`: the window the lists live in.
    explicit ZvWindowPlayer(QWidget* parent);
    ~ZvWindowPlayer() override;

    void setKeyCallback(KeyCallback callback) { keyCallback_ = std::move(callback); }
    // Called when a cue list has moved: the drawing it uncovered must be redone.
    void setMovedCallback(std::function<void()> callback) { movedCallback_ = std::move(callback); }

    // ---- ZvViewPlayerDelegate
    void createCueList(int32_t deck, const Zelvora::Gui::ZvRect& frame) override;
    void layoutCueList(int32_t deck, const Zelvora::Gui::ZvRect& frame, float top) override;
    void redrawCueList(int32_t deck) override;
    void reloadCueNames(int32_t deck) override;
    void selectCue(int32_t deck, int32_t index) override;
    int32_t selectedCue(int32_t deck) override;
    void bindDeck(int32_t deck, ZvController* controller, ZvViewPlayer* panel) override;
    void applyTheme(int32_t deck) override;

    // ---- The lists, for the main window and tests; null before created.
    QListWidget* list(int32_t deck) const;
    QFrame* frame(int32_t deck) const;
    // The list rectangle last laid out.
    Zelvora::Gui::ZvRect listRect(int32_t deck) const;
    // The cue menu's items in order, with whether each is enabled now.
    struct MenuItem
    {
        Command command;
        const char16_t* title;
        bool enabled;
    };
    std::array<MenuItem, 4> menuItems(int32_t deck) const;
    // Runs a cue-menu command as if chosen; greyed commands do nothing.
    void runCommand(int32_t deck, Command command);
    // The drag's insertion row (-1 when no drag runs) and the auto-scroll interval in ms (0 when
    // none runs).
    int32_t insertionRow() const noexcept { return dragging_ ? insertRow_ : -1; }
    int32_t autoScrollInterval() const noexcept { return scrollInterval_; }
    static int32_t autoScrollIntervalFor(int32_t distance, int32_t rowHeight) noexcept;
    QColor backgroundColor() const { return background_; }
    QColor highlightColor() const { return highlight_; }
    QColor textColor() const { return text_; }
    QColor highlightTextColor() const { return highlightText_; }
    // The themed bar beside a deck's list; shown only while the cues outrun the list.
    Zelvora::Gui::CzelvoViewWndClass* scrollBar(int32_t deck) const;
    // A step of a deck's bar (line, page or thumb), as the bar sends it.
    void scrollByBar(int32_t deck, int32_t code);
    // One update tick: a held arrow of a bar repeats.
    void tick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Deck
    {
        QPointer<QFrame> frame;
        QPointer<QListWidget> list;
        Zelvora::Gui::ZvRect rect{};
        ZvController* controller = nullptr;   // not retained
        ZvViewPlayer* panel = nullptr;        // not retained
        Zelvora::ZvObjectPtr<Zelvora::ZvArray> names;
        std::unique_ptr<Zelvora::Gui::CzelvoViewWndClass> bar;
    };
    // Recomputes a deck's bar from its list: shown or hidden, placed, its state redrawn.
    void updateScrollBar(int32_t deck);

    int32_t deckOf(const QObject* object) const;
    bool validDeck(int32_t deck) const noexcept { return deck >= 0 && deck < kDeckCount; }
    bool hasTrack(int32_t deck) const;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> loadedName(int32_t deck, int32_t row) const;
    void applyColours();
    void userSelected(int32_t deck, int32_t row);
    void showMenu(int32_t deck, const QPoint& globalPosition);
    void renameCue(int32_t deck);
    void confirmAndSet(int32_t deck, const char16_t* question, uint32_t parameter);
    bool mouseEvent(int32_t deck, QEvent* event);
    void dragTo(int32_t deck, int32_t y);
    void autoScrollStep(int32_t direction);
    void stopAutoScroll();
    void endDrag(int32_t deck, int32_t y, bool dropped);

    QPointer<QWidget> parent_;
    std::array<Deck, kDeckCount> decks_{};
    KeyCallback keyCallback_;
    std::function<void()> movedCallback_;
    int32_t createdLists_ = 0;
    bool updating_ = false;   // programmatic selection changes are no user choice
    QFont font_;
    QColor background_, highlight_, text_, highlightText_;
    // The one drag of all three lists.
    bool pressed_ = false;
    bool dragging_ = false;
    int32_t dragDeck_ = -1;
    int32_t startRow_ = -1;
    int32_t startY_ = 0;
    int32_t insertRow_ = -1;
    int32_t scrollInterval_ = 0;
    int32_t scrollDirection_ = 0;
    QTimer scrollTimer_;
};
