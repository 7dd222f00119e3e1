// An input plug-in module for the input server's tests. Built several ways (TEST_MODULE_KIND):
// a recording driver that behaves as the loading test configures it, a module without the
// export, one whose export gives null and one whose object refuses the driver interface.
#include "contract/ZvInputDriver.h"
#include "tests/app/modules/TestInputDriverHooks.h"

#include <atomic>
#include <string>

#include <dlfcn.h>

// Acts as a plug-in whose behaviour a test scripts from outside. The exported factory hands out an
// object, and the calls made on it are reported to the loading program as text events tagged with
// the module file's stem. Answers come from a configuration looked up by that same stem at the
// time of the call, so nothing about a test is compiled in. Both directions go through symbols
// resolved at run time, and a missing symbol means silence or default answers.
#define TEST_MODULE_RECORDING 0
#define TEST_MODULE_NO_EXPORT 1
#define TEST_MODULE_NULL_FACTORY 2
#define TEST_MODULE_NO_INTERFACE 3

using namespace Zelvora;

namespace {

// Asks the dynamic linker which file holds this very function, so each copied module finds its own
// name. The cut is at the first dot: "/tmp/One.input.so" gives "One", so copies must differ before
// that dot.
std::string moduleStem()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&moduleStem), &info) || !info.dli_fname)
        return {};
    std::string name = info.dli_fname;
    name = name.substr(name.find_last_of('/') + 1);
    return name.substr(0, name.find('.'));
}

template <class Function>
Function hook(const char* symbol)
{
    // RTLD_DEFAULT searches the global scope, so the loading program must export the symbol
    // dynamically. The result is null when it is absent, and callers test for that.
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, symbol));
}

void record(const std::string& event)
{
    if (auto report = hook<TestDriverEventFunction>(kTestDriverEventSymbol))
        report(moduleStem().c_str(), event.c_str());
}

const TestDriverConfig& config()
{
    static const TestDriverConfig defaults{"Test input", nullptr, true, true, false, nullptr, nullptr,
                                           nullptr, false, false, {nullptr}};
    // Repeated on every call rather than cached, so a test can change the answers while the driver
    // is loaded.
    auto lookup = hook<TestDriverConfigFunction>(kTestDriverConfigSymbol);
    const TestDriverConfig* found = lookup ? lookup(moduleStem().c_str()) : nullptr;
    return found ? *found : defaults;
}

ZvObjectPtr<ZvString> text(const char* utf8) { return utf8 ? ZvString::stringWithUTF8String(utf8) : nullptr; }

std::string utf8(const ZvString* string)
{
    if (!string)
        return "(null)";
    // Narrows each wide character to one char, which keeps ASCII text intact; test ids and
    // settings should stay within it.
    std::string out;
    for (uint32_t index = 0; index < string->length(); ++index)
        out += char(string->wideChars()[index]);
    return out;
}

// The reference-counting half every test object shares.
template <class Interface>
class Counted : public Interface
{
public:
    int32_t queryInterface(const Platform::ClassId& interfaceId, void** object) noexcept override
    {
        // With answersDriver_ false only the base interface is granted, so the object loads but
        // refuses to be a driver.
        if (interfaceId == Platform::kUnknownInterfaceId || (answersDriver_ && interfaceId == kZvInputDriverInterfaceId)) {
            // The caller receives its own reference and must release it.
            addRef();
            *object = static_cast<Interface*>(this);
            return Platform::kResultOk;
        }
        *object = nullptr;
        return Platform::kResultNoInterface;
    }
    uint32_t addRef() noexcept override { return count_.fetch_add(1) + 1; }
    uint32_t release() noexcept override
    {
        // fetch_sub returns the old count, so 1 becomes 0 here. Using that result instead of
        // reading the count again lets exactly one caller see zero and delete.
        const uint32_t remaining = count_.fetch_sub(1) - 1;
        if (remaining == 0)
            delete this;
        return remaining;
    }

protected:
    explicit Counted(bool answersDriver) : answersDriver_(answersDriver) {}
    // Runs when the last reference goes, which lets a test check when the object really dies.
    ~Counted() override { record("destroyed"); }

private:
    bool answersDriver_;
    // Starts at one: the factory's caller owns that first reference without calling addRef.
    std::atomic<uint32_t> count_{1};
};

// Stands for a plug-in window left open: it holds the driver and runs module code when closed.
struct TestWindow
{
    Platform::AsioUnknown* driver;
    static void close(void* window)
    {
        auto* open = static_cast<TestWindow*>(window);
        record("window closed");
        // Released after the event is recorded, so "window closed" comes before "destroyed" when
        // this was the last reference.
        open->driver->release();
        delete open;
    }
};

class RecordingDriver final : public Counted<ZvInputDriver>
{
public:
    RecordingDriver() : Counted(true) {}

    bool start(ZvInputHost* host) override
    {
        record("start");
        const TestDriverConfig& settings = config();
        // Claiming comes before checking, so a module given the same id for both sees the effect
        // of its own claim.
        if (settings.claimId)
            host->claimDevice(text(settings.claimId).get());
        if (settings.checkId)
            record(std::string("claimed ") + settings.checkId + "="
                   + (host->isDeviceClaimed(text(settings.checkId).get()) ? "1" : "0"));
        record(std::string("graph ") + (host->graph() ? "set" : "null"));
        // Kept for tick, which is not passed a host. It is stored even when startResult is false.
        host_ = host;
        return settings.startResult;
    }
    bool stop(ZvInputHost*) override
    {
        record("stop");
        return config().stopResult;
    }
    bool isRunning() override { return config().running; }
    void reconnect() override { record("reconnect"); }
    void didStart() override { record("didStart"); }
    void willStop() override { record("willStop"); }
    ZvObjectPtr<ZvString>* name(ZvObjectPtr<ZvString>* out) override
    {
        *out = text(config().name);
        return out;
    }
    bool matchesDevice(const ZvString* deviceId) override
    {
        const char* match = config().matchId;
        // Without a matchId no device matches.
        return match && utf8(deviceId) == match;
    }
    ZvObjectPtr<ZvString>* menuTitle(ZvObjectPtr<ZvString>* out) override
    {
        if (!config().menuTitle)
            return ZvInputDriver::menuTitle(out);
        *out = text(config().menuTitle);
        return out;
    }
    ZvObjectPtr<ZvArray>* settings(ZvObjectPtr<ZvArray>* out) override
    {
        const TestDriverConfig& settings = config();
        // An empty first slot yields a null array, not an empty one.
        if (!settings.settings[0]) {
            out->reset();
            return out;
        }
        auto flat = ZvMutableArray::arrayWithCapacity(8);
        // The null entry ends the walk, so the nine slots hold at most eight values, or four key
        // and value pairs.
        for (const char* const* entry = settings.settings; *entry; ++entry)
            flat->addObject(text(*entry).get());
        *out = std::move(flat);
        return out;
    }
    void setSettings(const ZvArray* settings) override
    {
        std::string event = "setSettings";
        // A null array records the bare "setSettings"; otherwise each value follows after a space,
        // with "(null)" for a null element.
        for (uint32_t index = 0; settings && index < settings->count(); ++index) {
            // The program's objects: strings by their characters, others (numbers) as they
            // describe themselves. Class records are the program's, so compare names.
            const ZvObject* value = settings->objectAtIndex(index);
            const bool isString = value && std::string(value->classInfo()->className).find("String") != std::string::npos;
            event += " " + (isString ? utf8(static_cast<const ZvString*>(value))
                                     : value ? utf8(value->description().get()) : std::string("(null)"));
        }
        record(event);
    }
    int32_t tick() override
    {
        record("tick");
        // Needs an earlier start to have supplied the host. The "asked restart" event follows once
        // the host's call returns, so events raised during that call come first.
        if (config().restartOnTick && host_) {
            host_->hostRestartPlugins(nullptr);
            record("asked restart");
        }
        return 0;
    }
    void resetSettings() override { record("resetSettings"); }
    int32_t showWindow(ZvInputHost*, ZvInputWindowHandle parent) override
    {
        record(parent ? "showWindow parent" : "showWindow none");
        if (parent && config().keepWindowOpen) {
            // This reference belongs to the window and keeps the driver alive until
            // TestWindow::close gives it back.
            addRef();
            if (auto report = hook<TestDriverWindowFunction>(kTestDriverWindowSymbol))
                report(moduleStem().c_str(), &TestWindow::close, new TestWindow{this});
        }
        return 1;
    }

private:
    ZvInputHost* host_ = nullptr;
};

// Answers IUnknown only.
class RefusingObject final : public Counted<Platform::AsioUnknown>
{
public:
    RefusingObject() : Counted(false) {}
};

} // namespace

#if TEST_MODULE_KIND != TEST_MODULE_NO_EXPORT
// C linkage keeps the name unmangled and default visibility exports it, so a loader can find it by
// name.
extern "C" __attribute__((visibility("default"))) Platform::AsioUnknown* NewInputDriver()
{
#if TEST_MODULE_KIND == TEST_MODULE_NULL_FACTORY
    // Recorded before returning null, so a test can tell a factory that gave nothing from one
    // never called.
    record("factory");
    return nullptr;
#elif TEST_MODULE_KIND == TEST_MODULE_NO_INTERFACE
    record("factory");
    return new RefusingObject;
#else
    record("factory");
    return new RecordingDriver;
#endif
}
#else
// A module with code but without the export.
extern "C" __attribute__((visibility("default"))) int NotAnInputDriver() { return 1; }
#endif
