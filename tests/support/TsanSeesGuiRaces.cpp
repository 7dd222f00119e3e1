// Built only with ThreadSanitizer: a plain int written by a std::thread and by a timer handler
// that Qt's event loop runs on the GUI thread, with nothing ordering the two writes, under the
// tests' own suppressions. Its test passes only when the sanitizer reports that race, so a
// suppression that hides the program's accesses under Qt's frames fails it.
#include "tests/support/TsanSuppressions.h"

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

int shared = 0;
// Relaxed on both sides: tells the GUI thread the worker has written without ordering the
// writes, which an acquire and release pair would.
std::atomic<bool> written{false};

[[gnu::noinline]] void writeOnWorkerThread() { shared = 1; }

[[gnu::noinline]] void writeOnGuiThread() { shared = 2; }

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    std::thread worker([] {
        writeOnWorkerThread();
        written.store(true, std::memory_order_relaxed);
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!written.load(std::memory_order_relaxed))
            return;
        poll.stop();
        writeOnGuiThread();
        application.quit();
    });
    poll.start(1);
    // A guard against a hang only.
    QTimer::singleShot(60000, [] {
        std::fputs("the worker's write never arrived\n", stderr);
        std::abort();
    });
    application.exec();
    worker.join();
    std::printf("shared = %d\n", shared);
    return 0;
}
