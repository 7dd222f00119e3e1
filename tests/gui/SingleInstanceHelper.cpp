// Not a test: a small program for the single-instance tests, started by them as separate
// processes. "run <ready file>": a copy of the program that, when first, shows a minimised
// frame, writes the ready file and, on a raise request, restores its frame, prints its state
// and ends (exit code 0); when second, asks the first to raise and ends (3, or 4 when the
// request did not arrive) without making a window. "crash <ready file>": takes the guard, writes
// the ready file and aborts, leaving its lock and socket behind.
#include "gui/ZvApplication.h"
#include "gui/ZvFrameResources.h"
#include "gui/ZvSingleInstance.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

constexpr int32_t kExitFirst = 0;
constexpr int32_t kExitSecondAsked = 3;
constexpr int32_t kExitSecondNotHeard = 4;

class HelperApplication : public ZvApplication
{
public:
    explicit HelperApplication(std::string readyFile) : readyFile_(std::move(readyFile)) {}

    bool InitInstance() override
    {
        guard_ = std::make_unique<ZvSingleInstance>();
        if (guard_->isSecondInstance()) {
            exitCode_ = guard_->askFirstToRaise() ? kExitSecondAsked : kExitSecondNotHeard;
            return false;
        }
        auto frame = std::make_unique<ZvFrameWindow>();
        auto title = ZvString::stringWithUTF8String("Torvex");
        if (!frame->create(title.get(), 1000, 690, ZvMainMenuResource(), ZvMainAcceleratorResource()))
            return false;
        setMainWindow(std::move(frame));
        mainWindow()->showWindow(ZvShowCommand::ShowMinimized);
        guard_->listen([this] {
            const bool wasMinimized = mainWindow()->isMinimized();
            mainWindow()->restoreAndRaise();
            std::printf("raised was-minimized=%d now-minimized=%d visible=%d\n", int(wasMinimized),
                        int(mainWindow()->isMinimized()), int(mainWindow()->isVisible()));
            std::fflush(stdout);
            exitApplication();
        });
        std::ofstream(readyFile_) << "ready\n";
        return true;
    }

    int32_t ExitInstance() override
    {
        guard_.reset();
        return exitCode_;
    }

private:
    std::string readyFile_;
    std::unique_ptr<ZvSingleInstance> guard_;
    int32_t exitCode_ = kExitFirst;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    if (std::strcmp(argv[1], "crash") == 0) {
        ZvSingleInstance guard;
        if (guard.isSecondInstance())
            return kExitSecondNotHeard;
        std::ofstream(argv[2]) << "ready\n";
        std::abort();
    }
    HelperApplication application(argv[2]);
    return application.Run(1, argv);
}
