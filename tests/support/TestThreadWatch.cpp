#include "tests/support/TestThreadWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <mutex>
#include <pthread.h>
#include <string>

// Defined, returning how the program stands on the threads list ("listed", or why it is
// exempted), by the source tests/CMakeLists.txt adds to a listed or exempted program; every
// other program gets this one.
extern "C" __attribute__((weak)) const char* torvexTestThreadsListing()
{
    return nullptr;
}

namespace {

constexpr int kShownFrames = 12;
constexpr std::size_t kPlaceSize = 512;
constexpr std::size_t kStackSize = 4096;

// What the watch knows. Fixed buffers and constant-initialised members: a library may start a
// thread before main, ahead of any dynamic initialisation.
struct Record
{
    std::atomic<long> started{0};
    std::mutex mutex;           // guards the rest
    char place[kPlaceSize] = "before the tests";
    char firstPlace[kPlaceSize] = "";
    char firstStack[kStackSize] = "";
};
constinit Record record;
thread_local int uncountedDepth = 0;

void copyInto(char* buffer, std::size_t size, const std::string& text)
{
    std::snprintf(buffer, size, "%s", text.c_str());
}

void setPlace(const std::string& text)
{
    std::lock_guard lock(record.mutex);
    copyInto(record.place, kPlaceSize, text);
}

// One line per frame of the creating thread's stack, from the caller of `hook` (the watch's own
// pthread_create): the function when the module exports it, else the module and the offset (for
// addr2line).
std::string describeStack(const void* hook)
{
    constexpr int kOwnFrames = 4;
    void* frames[kShownFrames + kOwnFrames];
    const int count = backtrace(frames, kShownFrames + kOwnFrames);
    int first = 1;
    for (int index = 0; index < count && index < kOwnFrames; ++index) {
        Dl_info info{};
        if (dladdr(frames[index], &info) != 0 && info.dli_saddr == hook)
            first = index + 1;
    }
    std::string text;
    for (int index = first; index < count && index < first + kShownFrames; ++index) {
        Dl_info info{};
        std::string line;
        if (dladdr(frames[index], &info) != 0 && info.dli_fname != nullptr) {
            const char* module = std::strrchr(info.dli_fname, '/');
            module = module != nullptr ? module + 1 : info.dli_fname;
            if (info.dli_sname != nullptr) {
                int status = 0;
                char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
                line = std::string(status == 0 && demangled != nullptr ? demangled : info.dli_sname) + " (" + module + ")";
                std::free(demangled);
            } else {
                char offset[32];
                std::snprintf(offset, sizeof offset, "+0x%zx",
                              static_cast<std::size_t>(static_cast<char*>(frames[index]) -
                                                       static_cast<char*>(info.dli_fbase)));
                line = std::string(module) + offset;
            }
        } else {
            char address[32];
            std::snprintf(address, sizeof address, "%p", frames[index]);
            line = address;
        }
        text += "    " + line + "\n";
    }
    return text;
}

bool startsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Whether the thread is one Qt's thread pool starts for work Qt itself queued (it scales and
// converts large images in pieces while the caller waits): the frames above the pool's are
// Qt's. The program queues no work of its own on Qt's pool, so no code of the program runs on
// such a thread; a pool thread that the program's own code starts still counts.
bool startedByQtsPoolForQt()
{
    constexpr int kFrames = 24;
    void* frames[kFrames];
    const int count = backtrace(frames, kFrames);
    bool inPool = false;
    for (int index = 0; index < count; ++index) {
        Dl_info info{};
        if (dladdr(frames[index], &info) == 0 || info.dli_fname == nullptr)
            return false;
        const char* symbol = info.dli_sname != nullptr ? info.dli_sname : "";
        const bool poolFrame = startsWith(symbol, "_ZN18QThreadPoolPrivate") || startsWith(symbol, "_ZN11QThreadPool");
        if (poolFrame) {
            inPool = true;
        } else if (inPool) {
            const char* module = std::strrchr(info.dli_fname, '/');
            return startsWith(module != nullptr ? module + 1 : info.dli_fname, "libQt6");
        }
    }
    return false;
}

void noteStart(const void* hook)
{
    if (uncountedDepth > 0 || startedByQtsPoolForQt())
        return;
    if (record.started.fetch_add(1) != 0)
        return;
    const std::string stack = describeStack(hook);
    std::lock_guard lock(record.mutex);
    std::memcpy(record.firstPlace, record.place, kPlaceSize);
    copyInto(record.firstStack, kStackSize, stack);
}

class PlaceListener : public testing::EmptyTestEventListener
{
    void OnTestSuiteStart(const testing::TestSuite& suite) override
    {
        setPlace(std::string("the set-up of ") + suite.name());
    }
    void OnTestStart(const testing::TestInfo& test) override
    {
        setPlace(std::string(test.test_suite_name()) + "." + test.name());
    }
    void OnTestEnd(const testing::TestInfo& test) override
    {
        setPlace(std::string("the tear-down after ") + test.test_suite_name() + "." + test.name());
    }
};

bool onlyListing()
{
#ifdef GTEST_FLAG_GET
    return GTEST_FLAG_GET(list_tests);
#else
    return testing::GTEST_FLAG(list_tests);
#endif
}

} // namespace

// Every thread of the process is started here: the program's own calls resolve to this
// definition, and the libraries' and the loaded modules' calls too, as the test mains export it
// (--export-dynamic-symbol). The next definition (the C library's, or a sanitizer's) starts it.
extern "C" int pthread_create(pthread_t* __restrict thread, const pthread_attr_t* __restrict attributes,
                              void* (*start)(void*), void* __restrict argument) noexcept
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (next == nullptr)
        return EAGAIN;
    noteStart(reinterpret_cast<const void*>(&pthread_create));
    return next(thread, attributes, start, argument);
}

void TestThreadWatch::install()
{
    testing::UnitTest::GetInstance()->listeners().Append(new PlaceListener);
}

int TestThreadWatch::verdict(int result)
{
    const long started = record.started.load();
    if (started == 0 || onlyListing() || torvexTestThreadsListing() != nullptr)
        return result;
    std::lock_guard lock(record.mutex);
    std::fprintf(stderr,
                 "\n%s started %ld thread%s, the first in %s, but is not on the threads list in "
                 "tests/CMakeLists.txt, so the ThreadSanitizer step never runs it: add it there "
                 "(or exempt it with a reason). The first was started from:\n%s",
                 program_invocation_short_name, started, started == 1 ? "" : "s", record.firstPlace,
                 record.firstStack);
    std::fflush(stderr);
    return result != 0 ? result : 1;
}

TestThreadWatch::Uncounted::Uncounted()
{
    ++uncountedDepth;
}

TestThreadWatch::Uncounted::~Uncounted()
{
    --uncountedDepth;
}
