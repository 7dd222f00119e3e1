// The torvex program itself on a virtual X display of its own, with a private home, no audio
// device (an empty ALSA configuration) and a generated library: it shows its window, a second
// start raises the first and ends, left Ctrl held at start resets the preferences, and a close
// by the window manager's protocol ends it cleanly with everything stored.
#include "audio/engine/ZvEngineServices.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvFoundation.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "library/ZvDatabase.h"
#include "library/ZvMemoryTable.h"
#include "tests/app/program/ProgramFixture.h"
#include "tests/support/TestHome.h"
#include "tests/support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Zelvora;
using namespace ProgramTest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The bound in seconds for the waits on another process. They poll and return as soon as their
// condition holds, so a passing run does not take this long; a failing one does.
constexpr double kDeadline = 30.0;

// A child process with its output in a file.
class Child
{
public:
    // Forks and turns the child into arguments[0]. execvp searches PATH, so a bare name such as
    // "xmessage" works. The entries of `environment` are laid over the inherited environment: a
    // variable of the same name is replaced, the others stay.
    Child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
          const std::string& output)
        : outputPath(output)
    {
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            // putenv keeps the pointer it is given instead of copying the text, so each entry
            // needs storage of its own. The copies are not freed; they vanish with the process
            // image at exec.
            for (const std::string& entry : environment)
                putenv(strdup(entry.c_str()));
            std::vector<char*> argv;
            for (const std::string& argument : arguments)
                argv.push_back(strdup(argument.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            // Reached when execvp failed. _exit skips the exit handlers and stream buffers copied
            // from the test program, which would otherwise run or be written twice. The 127 turns
            // up in exitCode.
            _exit(127);
        }
    }
    ~Child()
    {
        // Kills and reaps a child that still runs, as after a failed ASSERT. Once wait() has
        // reaped it the number may belong to another process, hence exited_. After a failed fork
        // pid_ is -1, and kill with -1 would signal every process the user may signal.
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Waits for the end up to `seconds`; true when it ended (its status in exitCode).
    bool wait(double seconds)
    {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (!exited_) {
            int status = 0;
            // With WNOHANG the call gives 0 while the child runs, which lets the loop keep its
            // deadline. An exit status can be collected once, so exited_ stops later calls from
            // asking again.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                // A normal end keeps its status, while a signal is added to 128 as shells do:
                // death by SIGKILL (9) reads as 137.
                exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    pid_t pid() const { return pid_; }
    int exitCode = -1;
    const std::string outputPath;

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

// A file that cannot be opened gives an empty string, so failure messages can use this without a
// check of their own.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a command to its end and answers its standard output.
std::string capture(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (size_t read = fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, read);
        // pclose waits for the command, so files it writes are finished when this function
        // returns.
        pclose(pipe);
    }
    return out;
}

// Sleeps between the looks without handling events, which suits conditions on other processes. The
// condition is asked once more after the deadline, so a change during the last sleep still counts.
bool eventually(const std::function<bool()>& condition, double seconds = kDeadline)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (Clock::now() > deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The X protocol's side of the test: windows by name, their stacking, the close request a
// window manager sends.
class XConnection
{
public:
    // xcb_connect returns an object even when it cannot connect, so the error has to be asked for
    // and the destructor may disconnect in both cases. After a failure root_ stays 0, which ok()
    // reports.
    explicit XConnection(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr))
    {
        if (xcb_connection_has_error(connection_) == 0)
            root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~XConnection() { xcb_disconnect(connection_); }

    // The root's children, bottom to top.
    std::vector<xcb_window_t> stack()
    {
        std::vector<xcb_window_t> windows;
        auto* reply = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
        if (!reply)
            return windows;
        xcb_window_t* children = xcb_query_tree_children(reply);
        // The children lie inside the reply, so they are copied out before it is freed.
        windows.assign(children, children + xcb_query_tree_children_length(reply));
        free(reply);
        return windows;
    }

    // Mapped top-level windows titled exactly `title`.
    std::vector<xcb_window_t> windowsNamed(const std::string& title)
    {
        std::vector<xcb_window_t> found;
        for (xcb_window_t window : stack()) {
            if (isMapped(window) && name(window) == title)
                found.push_back(window);
        }
        return found;
    }

    bool isMapped(xcb_window_t window)
    {
        auto* reply = xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window),
                                                      nullptr);
        // A window destroyed since the stack was read gives no reply and counts as unmapped; free
        // accepts the null pointer. Viewable also requires that the ancestors are mapped.
        const bool mapped = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        free(reply);
        return mapped;
    }

    std::string name(xcb_window_t window)
    {
        // The newer UTF-8 title is tried first, and WM_NAME serves clients that set nothing else.
        // The length 256 counts 32-bit units, so up to 1024 bytes of a title are read.
        for (xcb_atom_t property : {atom("_NET_WM_NAME"), xcb_atom_t(XCB_ATOM_WM_NAME)}) {
            auto* reply = xcb_get_property_reply(
                connection_, xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                nullptr);
            std::string text;
            if (reply)
                text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                            size_t(xcb_get_property_value_length(reply)));
            free(reply);
            if (!text.empty())
                return text;
        }
        return {};
    }

    // The close box of a window manager: WM_DELETE_WINDOW through WM_PROTOCOLS.
    void requestClose(xcb_window_t window)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        // With an empty event mask the X server delivers the event to the client that created the
        // window, whatever events that client selected.
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        // No reply is awaited here, so without the flush the request could stay in the buffer
        // while the test waits for the program to end.
        xcb_flush(connection_);
    }

    bool ok() const { return root_ != 0; }

private:
    xcb_atom_t atom(const char* atomName)
    {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, uint16_t(std::strlen(atomName)), atomName), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
};

// The meeting point with the started program: settings written here before a start are what it
// finds, and what it stored is read back here after its end.
ZvObjectPtr<ZvPreferences> preferences()
{
    return ZvPreferences::preferencesForDomain(zv("com.zelvora.torvex").get());
}

// Gives a test its own folder for logs and runtime files, and the environment its child processes
// get. The X server and the library in the music folder are shared, so a later test finds what an
// earlier one left there.
class TorvexProgramTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { ZvStartServices(ZvEngineServiceSteps()); }

    // One X server for the test program, made by the first test that needs it.
    static VirtualDisplay& display()
    {
        static VirtualDisplay server;
        return server;
    }

    void SetUp() override
    {
        ASSERT_FALSE(display().name.empty()) << "Xvfb did not start";
        x = std::make_unique<XConnection>(display().name);
        ASSERT_TRUE(x->ok());
        // Clears what an earlier test's program stored. A "WindowSizePos" found after a run then
        // comes from that run.
        for (const char* key : {"WindowSizePos", "SoundcardDriver", "MusicFolder"})
            preferences()->setObjectForKey(nullptr, zv(key).get());
        const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        folder = TestHome::path() + "/" + test;
        runtime = folder + "/runtime";
        fs::create_directories(runtime);
        // Mode 0700, the access the XDG rules demand for a runtime folder.
        fs::permissions(runtime, fs::perms::owner_all);
        std::ofstream(folder + "/asound.conf").close();
        // The library in the user's music folder, where a reset start looks for it too.
        music = utf8(ZvFileManager::defaultManager()->musicDirectory().get());
        if (!fs::exists(music + "/Torvex Library.zvl"))
            makeLibrary(music, 5);
        // makeLibrary has just named its folder in this preference. Cleared again, the program
        // must find the library through the default music folder.
        preferences()->setObjectForKey(nullptr, zv("MusicFolder").get());
        environment = {"DISPLAY=" + display().name, "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + runtime,
                       "ALSA_CONFIG_PATH=" + folder + "/asound.conf", "JACK_NO_START_SERVER=1",
                       "TSAN_OPTIONS=suppressions=" TORVEX_TSAN_SUPPRESSIONS,
                       "LSAN_OPTIONS=suppressions=" TORVEX_LSAN_SUPPRESSIONS};
    }

    std::unique_ptr<Child> start(const std::string& output)
    {
        return std::make_unique<Child>(std::vector<std::string>{TORVEX_PROGRAM, "/console"}, environment,
                                       folder + "/" + output);
    }

    // Gives 0 when no frame appeared in time, so callers check it and can add the program's log to
    // the failure.
    xcb_window_t waitForFrame()
    {
        xcb_window_t frame = 0;
        eventually([&] {
            auto found = x->windowsNamed("Torvex");
            frame = found.empty() ? 0 : found.front();
            return frame != 0;
        });
        return frame;
    }

    std::string xdotool(const std::string& arguments)
    {
        // The shell inherits the test program's environment, not `environment`, so the display is
        // named in the command itself.
        return capture("DISPLAY=" + display().name + " xdotool " + arguments + " 2>&1");
    }

    // Closes the frame as a window manager would and waits for the program's end.
    void closeAndWait(Child& program, xcb_window_t frame)
    {
        x->requestClose(frame);
        // A failure returns from this helper, so exitCode is compared only after the program has
        // ended; until then it is still -1.
        ASSERT_TRUE(program.wait(kDeadline)) << "the program did not end after the close";
        EXPECT_EQ(program.exitCode, 0) << readFile(program.outputPath);
    }

    std::unique_ptr<XConnection> x;
    std::string folder;
    std::string runtime;
    std::string music;
    std::vector<std::string> environment;
};

TEST_F(TorvexProgramTest, ShowsItsWindowAndEndsCleanlyOnClose)
{
    // Set before the start, so the value has to survive both the program's loading and its storing
    // to be found again below.
    preferences()->setObjectForKey(ZvNumber::numberWithFloat(37.0f, 2).get(), zv("CrossFadePoint").get());
    auto program = start("first.log");
    const xcb_window_t frame = waitForFrame();
    ASSERT_NE(frame, 0u) << readFile(folder + "/first.log");

    // Kept for a look at what the user sees.
    const std::string shot = std::string(TORVEX_SCREENSHOT_DIR) + "/torvex-main-frame.png";
    fs::create_directories(TORVEX_SCREENSHOT_DIR);
    capture("ffmpeg -loglevel error -y -f x11grab -video_size 1280x1024 -i " + display().name + " -frames:v 1 '" + shot +
            "' 2>&1");
    EXPECT_TRUE(fs::exists(shot));

    // The program's temporary folder, lock and socket while it runs.
    std::vector<fs::path> whileRunning;
    for (const auto& entry : fs::directory_iterator(runtime))
        whileRunning.push_back(entry.path());
    EXPECT_FALSE(whileRunning.empty());

    closeAndWait(*program, frame);
    const std::string log = readFile(folder + "/first.log");
    EXPECT_NE(log.find("Creating console logfile"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(music + "/Torvex.log"));

    // Stored: the frame's placement and the mixer's settings.
    auto sizePos = preferences()->objectForKey(zv("WindowSizePos").get());
    ASSERT_TRUE(sizePos && sizePos->isKindOfClass(&ZvDictionary::classRecord));
    auto* width = static_cast<ZvDictionary*>(sizePos.get())->objectForKey(zv("WindowWidth").get());
    ASSERT_NE(width, nullptr);
    EXPECT_GE(static_cast<ZvNumber*>(width)->intValue(), 1000);
    auto crossfadePoint = preferences()->objectForKey(zv("CrossFadePoint").get());
    ASSERT_TRUE(crossfadePoint && crossfadePoint->isKindOfClass(&ZvNumber::classRecord)) << "the mixer's settings are kept";
    EXPECT_FLOAT_EQ(static_cast<ZvNumber*>(crossfadePoint.get())->floatValue(), 37.0f);

    // The library was closed whole.
    EXPECT_FALSE(fs::exists(music + "/Torvex Library.zvl-journal"));
    auto database = Database::ZvDatabase::databaseWithPath(zv(music + "/Torvex Library.zvl").get());
    ASSERT_TRUE(database);
    // SQLite answers this with the single row "ok" when it finds nothing wrong, and with
    // descriptions of the problems otherwise.
    auto check = database->memoryTableWithSql(u"pragma integrity_check");
    ASSERT_TRUE(check && check->rowCount() == 1);
    EXPECT_EQ(utf8(check->valueAt(0, 0).get()), "ok");

    // Nothing of the run is left in the runtime folder.
    for (const fs::path& path : whileRunning)
        EXPECT_FALSE(fs::exists(path)) << path;
}

TEST_F(TorvexProgramTest, ASecondStartRaisesTheFirstAndEnds)
{
    auto program = start("first.log");
    const xcb_window_t frame = waitForFrame();
    ASSERT_NE(frame, 0u) << readFile(folder + "/first.log");

    // A window laid over the frame.
    Child cover({"xmessage", "-geometry", "1280x1024+0+0", "-title", "Cover", "Cover"}, environment,
                folder + "/cover.log");
    ASSERT_TRUE(eventually([&] { return !x->windowsNamed("Cover").empty(); })) << readFile(folder + "/cover.log");
    // The stack runs from bottom to top, so a later position is higher. A window missing from it
    // makes the answer false.
    auto above = [&](xcb_window_t window, xcb_window_t other) {
        auto stack = x->stack();
        auto a = std::find(stack.begin(), stack.end(), window);
        auto b = std::find(stack.begin(), stack.end(), other);
        return a != stack.end() && b != stack.end() && a > b;
    };
    const xcb_window_t coverWindow = x->windowsNamed("Cover").front();
    // Makes sure the frame starts out covered; otherwise the check after the second start would
    // hold without a raise.
    ASSERT_TRUE(above(coverWindow, frame));

    auto second = start("second.log");
    ASSERT_TRUE(second->wait(kDeadline)) << "the second start did not end";
    EXPECT_EQ(second->exitCode, 0);
    EXPECT_EQ(x->windowsNamed("Torvex").size(), 1u) << "the second start opened no window";
    // The first program raises itself in its own time, possibly after the second has ended, hence
    // the polling.
    EXPECT_TRUE(eventually([&] { return above(frame, coverWindow); })) << "the first frame came to the top";

    closeAndWait(*program, frame);
}

TEST_F(TorvexProgramTest, LeftControlHeldAtStartResetsThePreferences)
{
    preferences()->setObjectForKey(ZvNumber::numberWithInt(1).get(), zv("UsbAudioAutoConnect").get());
    ASSERT_TRUE(preferences()->objectForKey(zv("UsbAudioAutoConnect").get()));
    xdotool("keydown Control_L");
    auto program = start("reset.log");
    const xcb_window_t frame = waitForFrame();
    // The key stays down until the frame is there, so it is held throughout the start. It is
    // released before the ASSERT, because a failed start would otherwise leave it pressed on the
    // display the tests share.
    xdotool("keyup Control_L");
    ASSERT_NE(frame, 0u) << readFile(folder + "/reset.log");
    closeAndWait(*program, frame);
    EXPECT_FALSE(preferences()->objectForKey(zv("UsbAudioAutoConnect").get())) << "the stored setting is gone";
    // The reset happens at the start and the placement is stored at the close, so this key is back
    // while "UsbAudioAutoConnect" is not.
    EXPECT_TRUE(preferences()->objectForKey(zv("WindowSizePos").get())) << "the run stored its own again";
}

} // namespace
