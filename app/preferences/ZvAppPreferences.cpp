/*
 * Builds the Preferences dialog on demand, passes controller calls on to its pages, and takes
 * everything down again when the dialog is destroyed. open() makes the frame with empty tab
 * containers, and showPage() fills a container the first time its tab is shown. Close requests
 * from the dialog are queued, then requestClose() may ask about the theme before it deletes the
 * dialog. Whoever deletes it, the destroyed signal leads to windowDestroyed(), which drops the
 * controller and clears it from the pages. isOpen() is the test to make before using what window_
 * holds.
 */
#include "app/preferences/ZvAppPreferences.h"

#include "app/preferences/ZvControllerPreferences.h"
#include "foundation/ZvString.h"
#include "gui/ZvMessageBox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

// The close box and Escape make the same close request as the Close button.
class SheetWidget : public QDialog
{
public:
    SheetWidget(QWidget* parent, std::function<void()> close) : QDialog(parent), close_(std::move(close)) {}
    // QDialog calls reject() for Escape. Leaving out the base call keeps the dialog visible until
    // the queued request has decided.
    void reject() override { close_(); }
    void closeEvent(QCloseEvent* event) override
    {
        // An accepted event would hide the dialog at once, before requestClose() could ask about
        // the theme.
        event->ignore();
        close_();
    }

private:
    std::function<void()> close_;
};

} // namespace

// The QPointer turns null by itself when the dialog is deleted. The raw pointers do not: they
// belong to the dialog's widget tree, so use them only while dialog is set.
struct ZvAppPreferences::Window
{
    QPointer<SheetWidget> dialog;
    QTabWidget* tabs = nullptr;
    QWidget* containers[PageCount] = {};
};

// With a null engine, engine_ points at the sheet's own defaultEngine_, so it is non-null either
// way.
ZvAppPreferences::ZvAppPreferences(ZvPreferencesEngine* engine)
    : engine_(engine ? engine : &defaultEngine_), general_(this), audio_(this), outputs_(this), player_(this),
      library_(this), theme_(this)
{
}

ZvAppPreferences::~ZvAppPreferences()
{
    // The pages hear of their windows' end while they still exist.
    if (isOpen())
        delete window_->dialog.data();
}

// Both tests are needed: window_ is null until the first open(), and after a close it stays
// allocated with a null dialog until the next open() replaces it.
bool ZvAppPreferences::isOpen() const noexcept { return window_ && window_->dialog; }

QWidget* ZvAppPreferences::window() const noexcept { return isOpen() ? window_->dialog.data() : nullptr; }

// Values outside the named cases, PageCount included, give the General page, so an index from
// elsewhere needs a range check first, as in showPage().
ZvPreferencePage& ZvAppPreferences::page(Page which) noexcept
{
    switch (which) {
    case Audio:
        return audio_;
    case Outputs:
        return outputs_;
    case Player:
        return player_;
    case Library:
        return library_;
    case Theme:
        return theme_;
    default:
        return general_;
    }
}

void ZvAppPreferences::open(QWidget* parent)
{
    if (!isOpen()) {
        window_ = std::make_unique<Window>();
        auto* dialog = new SheetWidget(parent, [this] { closeLater(); });
        window_->dialog = dialog;
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        dialog->setModal(false);
        dialog->setWindowTitle(QStringLiteral("Preferences"));
        dialog->setObjectName(QStringLiteral("preferences"));
        auto* layout = new QVBoxLayout(dialog);
        auto* tabs = new QTabWidget(dialog);
        tabs->setObjectName(QStringLiteral("preferencesTabs"));
        window_->tabs = tabs;
        for (int32_t index = 0; index < PageCount; ++index) {
            window_->containers[index] = new QWidget;
            // The caption comes from the page's template, so a tab has its title before its page
            // is built. addTab() takes ownership of the parentless container.
            tabs->addTab(window_->containers[index], QString::fromUtf16(page(Page(index)).dialogTemplate().caption));
        }
        layout->addWidget(tabs);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        auto* close = new QPushButton(QStringLiteral("Close"), dialog);
        close->setObjectName(QStringLiteral("preferencesClose"));
        close->setDefault(true);
        QObject::connect(close, &QPushButton::clicked, dialog, [this] { closeLater(); });
        buttons->addWidget(close);
        layout->addLayout(buttons);
        // Ties the dialog to its layout's size hint: it follows the pages as they are built, and
        // the user cannot resize it.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        // This also covers a parent that deletes the dialog. No receiver object is given, so the
        // captured sheet must outlive the dialog; the destructor sees to that.
        QObject::connect(dialog, &QObject::destroyed, [this] { windowDestroyed(); });

        // The General page at once, then the controller, which fills it and the audio pages.
        showPage(General);
        controller_ = ZvControllerPreferences::create(this);
        // Connected after the tabs were added, since the first addTab() already makes tab 0
        // current and would call showPage() in the middle of the setup.
        QObject::connect(tabs, &QTabWidget::currentChanged, dialog, [this](int index) { showPage(Page(index)); });
        reloadDeviceLists();
    }
    window_->dialog->show();
    window_->dialog->raise();
    window_->dialog->activateWindow();
}

// Can re-enter itself once: setCurrentIndex() emits currentChanged, which calls back here, finds
// the index already equal and stops.
void ZvAppPreferences::showPage(Page which)
{
    if (!isOpen() || which < 0 || which >= PageCount)
        return;
    ZvPreferencePage& shown = page(which);
    if (!shown.isWindow()) {
        // The controller goes in first, so the page has it while being built. It is still null for
        // General, which open() builds before the controller exists.
        shown.setController(controller_.get());
        shown.createIn(window_->containers[which]);
    }
    if (window_->tabs->currentIndex() != which)
        window_->tabs->setCurrentIndex(which);
}

// The window's own button and close box ask from inside its events, where it cannot be deleted;
// the request runs from the event loop instead, while the window still exists.
void ZvAppPreferences::closeLater()
{
    QPointer<QDialog> dialog = window_->dialog.data();
    QMetaObject::invokeMethod(
        qApp,
        [this, dialog] {
            // The order of the tests matters. A live dialog means the sheet is alive too, because
            // its destructor deletes the dialog, so members are read only after that test. The
            // comparison drops a request made for an earlier window, and a second queued click
            // finds its dialog gone.
            if (dialog && isOpen() && window_->dialog == dialog)
                requestClose();
        },
        Qt::QueuedConnection);
}

// Returns true when no window is left, also when none was open. With a modified theme, any answer
// but Yes keeps the window.
bool ZvAppPreferences::requestClose()
{
    if (!isOpen())
        return true;
    if (theme_.isModified()) {
        ZvMessageBoxRequest request;
        request.caption = ZvString::stringWithWideChars(u"Confirmation");
        request.text = ZvString::stringWithWideChars(u"Theme not saved, close anyway ?");
        request.icon = ZvMessageBoxIcon::Question;
        request.buttons = ZvMessageBoxButtons::YesNo;
        if (ZvShowMessageBox(request) != ZvMessageBoxResult::Yes)
            return false;
    }
    // Runs windowDestroyed() before returning. The dialog's own event handlers must therefore not
    // come here directly but through closeLater().
    delete window_->dialog.data();
    return true;
}

void ZvAppPreferences::windowDestroyed()
{
    // The pages' windows went with it; so does the controller, and mixer changes no longer
    // reach the pages.
    controller_ = nullptr;
    // Every page is cleared, not just those setController() reaches, because showPage() hands the
    // controller to whichever page it builds.
    for (int32_t index = 0; index < PageCount; ++index)
        page(Page(index)).setController(nullptr);
    outputs_.connections().setController(nullptr);
    outputs_.effects().setController(nullptr);
}

void ZvAppPreferences::reloadDeviceLists()
{
    if (controller_)
        controller_->reloadDeviceLists();
}

// Null unless both the Outputs page and the page inside it have windows. Callers then drop the
// call and keep nothing for later.
ZvPageConnections* ZvAppPreferences::connections()
{
    return outputs_.isWindow() && outputs_.connections().isWindow() ? &outputs_.connections() : nullptr;
}

ZvPageEffects* ZvAppPreferences::effects()
{
    return outputs_.isWindow() && outputs_.effects().isWindow() ? &outputs_.effects() : nullptr;
}

// ---- The view

void ZvAppPreferences::setController(ZvControllerPreferences* controller)
{
    audio_.setController(controller);
    outputs_.setController(controller);
    outputs_.connections().setController(controller);
    outputs_.effects().setController(controller);
}

void ZvAppPreferences::setGeneralOption(bool on, int32_t which) { general_.setOption(on, which); }

// The General page reads the autoplay values itself.
void ZvAppPreferences::setGeneralValue(int32_t, int32_t) {}

// The audio calls are passed on whether or not the Audio page has its window, unlike connection
// and plug-in names, which are dropped while their page has none.
void ZvAppPreferences::addDriverName(const ZvString* name) { audio_.addDriverName(name); }
void ZvAppPreferences::clearDriverNames() { audio_.clearDriverNames(); }
void ZvAppPreferences::selectDriver(const ZvString* name, int32_t type) { audio_.selectDriver(name, type); }
void ZvAppPreferences::addSampleRate(const ZvNumber* rate) { audio_.addSampleRate(rate); }
void ZvAppPreferences::clearSampleRates() { audio_.clearSampleRates(); }
void ZvAppPreferences::selectSampleRate(const ZvNumber* rate) { audio_.selectSampleRate(rate); }
void ZvAppPreferences::setBufferSize(const ZvNumber* frames, const ZvNumber* rate) { audio_.setBufferSize(frames, rate); }

void ZvAppPreferences::setBufferSizeRange(uint32_t minimum, uint32_t maximum, uint32_t step)
{
    audio_.setBufferSizeRange(minimum, maximum, step);
}

void ZvAppPreferences::clearConnectionNames()
{
    if (ZvPageConnections* page = connections())
        page->clearConnectionNames();
}

void ZvAppPreferences::addConnectionName(const ZvString* name)
{
    if (ZvPageConnections* page = connections())
        page->addConnectionName(name);
}

void ZvAppPreferences::selectConnection(const ZvString* name, int32_t bus)
{
    if (ZvPageConnections* page = connections())
        page->selectConnection(name, bus);
}

void ZvAppPreferences::setExternalMixer(bool on)
{
    if (ZvPageConnections* page = connections())
        page->setExternalMixer(on);
    // Needs only the Outputs window, not effects(), so the Effects page gets the setting even
    // while its own window does not exist.
    if (outputs_.isWindow())
        outputs_.effects().setExternalMixer(on);
}

void ZvAppPreferences::clearPluginNames()
{
    if (ZvPageEffects* page = effects())
        page->clearPluginNames();
}

void ZvAppPreferences::addPluginName(const ZvString* name)
{
    if (ZvPageEffects* page = effects())
        page->addPluginName(name);
}

void ZvAppPreferences::selectPlugin(const ZvString* name, int32_t slot)
{
    if (ZvPageEffects* page = effects())
        page->selectPlugin(name, slot);
}

void ZvAppPreferences::setPluginBypass(bool on, int32_t slot)
{
    if (ZvPageEffects* page = effects())
        page->setPluginBypass(on, slot);
}
