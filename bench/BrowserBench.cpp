// The library browser's lists over a 100,000-track library, offscreen, on the silent
// soundcard, in a private home: the visible rows' fetch (row window and every cell text of a
// page) after page steps and after thumb jumps to 50 random places (target under 16 ms each),
// and Enter in the search box to the narrowed list's first rows drawn (target under 100 ms);
// the count asked again once a searched list is whole.
#include "app/ZvDeckTrackReader.h"
#include "app/ZvEngine.h"
#include "app/browser/ZvLibraryBrowser.h"
#include "app/browser/ZvWindowOmbrel.h"
#include "app/library/ZvControllerLibrary.h"
#include "app/program/ZvFrameOMBREL.h"
#include "audio/engine/ZvEngineServices.h"
#include "bench/BenchHome.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNotificationObserver.h"
#include "foundation/ZvPreferences.h"
#include "gui/ZvAlert.h"
#include "gui/ZvApplication.h"
#include "gui/ZvFrameWindow.h"
#include "library/ZvPlaylist.h"
#include "tests/app/program/ProgramFixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QScrollBar>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>

using namespace Zelvora;
using Clock = std::chrono::steady_clock;

namespace {

// Sizes the generated library and also serves as the sign of an unfiltered list: start() waits for
// exactly this row count, and the search benchmark takes it to mean that the filter has not taken
// effect yet.
constexpr int kTracks = 100000;
constexpr int kJumps = 50;

// What start() fills step by step and stop() takes down. Only the frame is owned here; the engine
// belongs to the shared slot that releaseShared() empties, and window and browser are borrowed
// from the frame, so none of the three may be used after stop().
struct Program
{
    ZvEngine* engine = nullptr;
    std::unique_ptr<ZvFrameOMBREL> frame;
    ZvWindowOmbrel* window = nullptr;
    ZvLibraryBrowser* browser = nullptr;
};
// Benchmark functions receive nothing but their State, so they reach the running program through
// this pointer. It is valid only between start() and stop() in main.
Program* program = nullptr;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Every cell of the rows the track list shows now, as drawing asks for them.
size_t fetchVisibleRows(ZvLibraryBrowser* browser)
{
    QTableView* list = browser->trackList();
    ZvTrackListModel* model = browser->trackModel();
    // rowAt gives -1 when no row lies at the top edge, as in an empty list; the clamp turns that
    // into row 0, and the loop then ends at once because rowCount() is 0.
    const int top = std::max(list->rowAt(0), 0);
    // One row more than a page, for a last row that is only partly in view.
    const int rows = browser->rowsPerPage(false) + 1;
    size_t characters = 0;
    for (int row = top; row < std::min(top + rows, model->rowCount()); ++row)
        for (int column = 0; column < model->columnCount(); ++column)
            characters += size_t(model->data(model->index(row, column), Qt::DisplayRole).toString().size());
    // The sum gives callers something to keep, so the fetch is not optimised away, and lets the
    // search benchmark tell an empty page from a filled one.
    return characters;
}

void scrollTo(ZvLibraryBrowser* browser, int row)
{
    QTableView* list = browser->trackList();
    // A row number works as the scroll bar's value only while the view scrolls by item; scrolling
    // by pixel would need the row's offset instead.
    list->verticalScrollBar()->setValue(row);
}

void BM_PageSteps(benchmark::State& state)
{
    ZvLibraryBrowser* browser = program->browser;
    const int page = browser->rowsPerPage(false);
    int row = 0;
    double worst = 0;
    for (auto _ : state) {
        // Wraps early enough to leave a full page below the top row. With 30 rows per page the
        // modulus is 99970, so row 99960 is followed by 99990 % 99970 = 20.
        row = (row + page) % (kTracks - page);
        scrollTo(browser, row);
        // The clock starts after the scroll, so only the fetch of the cells counts.
        const auto start = Clock::now();
        benchmark::DoNotOptimize(fetchVisibleRows(browser));
        const double took = secondsSince(start);
        worst = std::max(worst, took);
        state.SetIterationTime(took);
    }
    // The benchmark itself reports a mean, which would hide a single slow page; this keeps the
    // slowest one, in milliseconds.
    state.counters["worst_ms"] = worst * 1000;
}
BENCHMARK(BM_PageSteps)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_ThumbJumps(benchmark::State& state)
{
    ZvLibraryBrowser* browser = program->browser;
    // The fixed seed gives every run the same jumps, as long as the page height stays the same.
    std::mt19937 random(29);
    // Both bounds are inclusive, hence the extra -1: with 30 rows per page the last possible top
    // row is 99969, whose page ends on row 99999.
    std::uniform_int_distribution<int> place(0, kTracks - browser->rowsPerPage(false) - 1);
    double worst = 0;
    for (auto _ : state) {
        scrollTo(browser, place(random));
        const auto start = Clock::now();
        benchmark::DoNotOptimize(fetchVisibleRows(browser));
        const double took = secondsSince(start);
        worst = std::max(worst, took);
        state.SetIterationTime(took);
    }
    state.counters["worst_ms"] = worst * 1000;
}
BENCHMARK(BM_ThumbJumps)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kJumps);

// Leaves the list narrowed, so it is registered after the two scrolling benchmarks, which count on
// all kTracks rows.
void BM_SearchEnterToFirstRows(benchmark::State& state)
{
    ZvLibraryBrowser* browser = program->browser;
    QLineEdit* search = browser->searchField();
    bool flip = false;
    double worst = 0;
    for (auto _ : state) {
        // Alternate two searches so each Enter changes the list.
        flip = !flip;
        search->setText(flip ? QStringLiteral("artist 17") : QStringLiteral("artist 4"));
        // setText produces no key events, so the release that ends real typing is sent by hand,
        // before the clock starts.
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_7, Qt::NoModifier, QStringLiteral("7"));
        QApplication::sendEvent(search, &release);
        const int before = browser->trackModel()->rowCount();
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        const auto start = Clock::now();
        QApplication::sendEvent(search, &enter);
        const bool drawn = ProgramTest::waitFor(
            [&] {
                // The new list is recognised by its row count alone: empty, unchanged or full
                // means it has not arrived. The two searches must therefore match different
                // numbers of tracks, or the wait runs out after 10 seconds.
                const int rows = browser->trackModel()->rowCount();
                if (rows == 0 || rows == before || rows == kTracks)
                    return false;
                // Rows can be counted before their texts are in, so column 2 of the first row must
                // have text too. Fetching inside the condition makes the page's cells part of the
                // measured time.
                return fetchVisibleRows(browser) > 0 &&
                       !browser->trackModel()->data(browser->trackModel()->index(0, 2), Qt::DisplayRole).toString().isEmpty();
            },
            10.0);
        const double took = secondsSince(start);
        if (!drawn) {
            state.SkipWithError("the narrowed list never showed");
            return;
        }
        worst = std::max(worst, took);
        state.SetIterationTime(took);
    }
    state.counters["worst_ms"] = worst * 1000;
}
BENCHMARK(BM_SearchEnterToFirstRows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Counts the worker's whole-list reports (posted on its own thread).
class EntireLoads : public ZvNotificationObserver
{
public:
    EntireLoads() { ZvNotificationCenter::defaultCenter()->addObserver(this, name().get(), nullptr); }
    ~EntireLoads() override { ZvNotificationCenter::defaultCenter()->removeObserver(this, name().get(), nullptr); }
    void handleNotification(ZvNotification*) override { count.fetch_add(1); }
    // Atomic because the worker's thread raises it while the benchmark's thread reads it.
    std::atomic<int> count{0};

private:
    static ZvObjectPtr<ZvString> name() { return ProgramTest::zv("ZvTracksKeyListEntireListComplete"); }
};

// The count the view asks for again once a searched list's keys are all in (target well
// under the 50-90 ms of a new free-text match).
void BM_CountAfterTheWholeSearchedList(benchmark::State& state)
{
    ZvLibraryBrowser* browser = program->browser;
    QLineEdit* search = browser->searchField();
    EntireLoads loads;
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        search->setText(flip ? QStringLiteral("artist 23") : QStringLiteral("artist 5"));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_5, Qt::NoModifier, QStringLiteral("5"));
        QApplication::sendEvent(search, &release);
        // Read before Enter is sent, so that a report arriving at once still counts as new.
        const int before = loads.count.load();
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(search, &enter);
        // The whole list reported, and the view's own refresh after it run.
        if (!ProgramTest::waitFor([&] { return loads.count.load() > before; }, 30.0)) {
            state.SkipWithError("the searched list never came in whole");
            return;
        }
        // The condition never holds, so this waits out its full 0.1 s.
        ProgramTest::waitFor([] { return false; }, 0.1);
        Recordcase::ZvPlaylist* model = browser->playlistModel();
        const auto start = Clock::now();
        const int32_t count = model->trackCount();
        state.SetIterationTime(secondsSince(start));
        // Checked outside the timing: a quick answer is worth nothing if it differs from the rows
        // the view shows.
        if (count != browser->trackModel()->rowCount()) {
            state.SkipWithError("the count is not the list's");
            return;
        }
    }
}
BENCHMARK(BM_CountAfterTheWholeSearchedList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Brings up engine, frame and browser, and returns only once "All Tracks" is completely listed. On
// failure it returns false with the later members still null, which stop() allows for.
bool start(Program& made)
{
    // Set before the engine is created. The first hook makes the library controller a
    // ZvControllerLibrary, and the static_casts in the second hook and further down rely on that.
    ZvEngine::setLibraryHooks({[] { return ZvObjectPtr<ZvController>(ZvControllerLibrary::create()); },
                               [](ZvController* library, const ZvString* key) {
                                   static_cast<ZvControllerLibrary*>(library)->restoreSettings(key);
                               },
                               [](ZvController*) {}});
    if (!ZvEngine::createShared(1, nullptr))
        return false;
    made.engine = ZvEngine::sharedEngine();
    if (!made.engine->start())
        return false;
    made.frame = std::make_unique<ZvFrameOMBREL>();
    if (!made.frame->createFrame())
        return false;
    Gui::ZvFrameWindow::setMainFrame(made.frame.get());
    made.window = made.frame->mainView();
    // A fixed size keeps the number of visible rows, and with it the work per fetch, comparable
    // between runs.
    made.frame->widget()->resize(1280, 1000);
    made.frame->showWindow(Gui::ZvShowCommand::Show);
    if (!ProgramTest::waitFor([&] { return made.window->libraryBrowser() != nullptr; }))
        return false;
    made.browser = made.window->libraryBrowser();
    auto* library = static_cast<ZvControllerLibrary*>(made.engine->controller(ZvEngine::kElementLibrary));
    library->setProperty(67048, 0, 0, nullptr);
    made.browser->selectPlaylist(ProgramTest::zv("All Tracks").get());
    return ProgramTest::waitFor([&] { return made.browser->trackModel()->rowCount() == kTracks; }, 60.0);
}

// Takes the window down before the engine, and also copes with a start() that gave up halfway.
void stop(Program& made)
{
    if (made.frame)
        made.frame->destroyWindow();
    Gui::ZvFrameWindow::setMainFrame(nullptr);
    // No event loop runs any more, so objects waiting on deleteLater are deleted here, before the
    // frame goes.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    made.frame.reset();
    if (made.engine)
        made.engine->stop();
    ZvEngine::releaseShared();
}

} // namespace

int main(int argc, char** argv)
{
    // Declared outside the inner block, so the private folder is removed only after the
    // QApplication and everything using it are gone.
    const BenchHome home;
    // Must come before QApplication, which picks its platform when constructed. The final 0 keeps
    // a value already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int result = 0;
    {
        QApplication qt(argc, argv);
        ZvStartServices(ZvEngineServiceSteps());
        ZvDeckTrackReader::install();
        // Answers every alert with false instead of showing a dialog nobody could close.
        Gui::ZvSetAlertHandler([](const ZvString*, const ZvString*, bool, bool) { return false; });
        ProgramTest::makeLibrary(BenchHome::path() + "/music", kTracks);
        ProgramTest::useSilentSoundcard();
        Program made;
        program = &made;
        if (start(made)) {
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
        } else {
            std::fprintf(stderr, "the library browser did not come up\n");
            result = 1;
        }
        // Runs after a failed start as well, to release whatever was already made.
        stop(made);
        program = nullptr;
    }
    return result;
}
