// An input plug-in built on the framework, for the framework's module tests. Built twice: with
// the MIDI port-change notifier (TEST_MIDI_PLUGIN 1) and with the foundation only. It reports
// what it is asked and what it reads to the loading test program.
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvEnumerator.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "foundation/ZvThreadDelegate.h"
#include "plugins/framework/ZvInputDriverBase.h"
#include "plugins/framework/ZvPluginFunctions.h"
#include "tests/plugins/framework/modules/TestFrameworkHooks.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

using namespace Zelvora;

namespace {

// Builds an input driver that does no device work and turns each interesting call into a text
// event for the program that loaded it. Events go through functions looked up by name at run time,
// tagged with the module's file stem so that several modules can be told apart. Starting the
// driver launches a worker thread that posts one call back to the thread that called start;
// stopping it joins that worker. Settings handed in by the program are flattened to text, which
// shows whether objects made in one module can be read in another.
std::string moduleStem()
{
    Dl_info info{};
    // Looking up an address inside this module yields the path of the library file that contains
    // it.
    if (!dladdr(reinterpret_cast<void*>(&moduleStem), &info) || !info.dli_fname)
        return {};
    std::string name = info.dli_fname;
    // Without a slash the search gives npos, and adding one wraps it to 0, so the whole name is
    // kept.
    name = name.substr(name.find_last_of('/') + 1);
    // The cut is at the first dot: "libx.so.1" becomes "libx".
    return name.substr(0, name.find('.'));
}

void record(const std::string& event)
{
    // The program must export the symbol for this global lookup to find it; otherwise the event is
    // dropped silently.
    if (auto report = reinterpret_cast<TestFrameworkEventFunction>(dlsym(RTLD_DEFAULT, kTestFrameworkEventSymbol)))
        report(moduleStem().c_str(), event.c_str());
}

bool shouldFailInit()
{
    auto ask = reinterpret_cast<TestFrameworkFailInitFunction>(dlsym(RTLD_DEFAULT, kTestFrameworkFailInitSymbol));
    // A program without this hook gets a normal init.
    return ask && ask(moduleStem().c_str());
}

// Reads only the string's own characters: it may be the program's.
std::string text(const ZvString* string)
{
    // A null string gives an empty text. Each character is narrowed to one byte, so only ASCII
    // comes through unchanged.
    std::string out;
    for (uint32_t at = 0; string && at < string->length(); ++at)
        out += char(string->wideChars()[at]);
    return out;
}

// What a program-made object holds, read through its virtual operations and class names.
std::string describe(const ZvObject* object)
{
    if (!object)
        return "null";
    if (isNumberObject(object)) {
        // The result joins the number's kind, its text and its integer value with colons.
        const auto* number = static_cast<const ZvNumber*>(object);
        return "N" + std::to_string(number->numberKind()) + ":" + text(number->stringValue().get()) + ":"
               + std::to_string(number->intValue());
    }
    if (isObjectOfClassNamed(object, "ZvString"))
        return "S:" + text(static_cast<const ZvString*>(object));
    if (isObjectOfClassNamed(object, "ZvArray")) {
        // Elements are described by recursion, so an array of the strings a and b gives
        // "A[S:a,S:b]".
        const auto* array = static_cast<const ZvArray*>(object);
        std::string out = "A[";
        for (uint32_t at = 0; at < array->count(); ++at)
            out += (at ? "," : "") + describe(array->objectAtIndex(at));
        return out + "]";
    }
    if (isObjectOfClassNamed(object, "ZvDictionary")) {
        const auto* dictionary = static_cast<const ZvDictionary*>(object);
        std::vector<std::string> entries;
        ZvObjectPtr<ZvEnumerator> keys = dictionary->keyEnumerator();
        while (ZvObject* key = keys->nextObject())
            entries.push_back(describe(key) + "=" + describe(dictionary->objectForKey(key)));
        // Sorting makes the text independent of the order in which the dictionary hands out its
        // keys: "D{S:a=S:1,S:b=S:2}".
        std::sort(entries.begin(), entries.end());
        std::string out = "D{";
        for (size_t at = 0; at < entries.size(); ++at)
            out += (at ? "," : "") + entries[at];
        return out + "}";
    }
    return std::string("?") + object->classInfo()->className;
}

int32_t reportPostedCall(ZvObject*, ZvObject*)
{
    record("posted call ran");
    return 0;
}

// A thread of the plug-in that posts one call to the library's main thread and ends.
class PostingWorker final : public ZvObject, public Threads::ZvThreadDelegate
{
public:
    explicit PostingWorker(Threads::ZvThread* mainThread) : mainThread_(mainThread) {}
    // Both calls go to ZvObject, so the worker has a single reference count.
    ZvObject* retain() override { return ZvObject::retain(); }
    void release() override { ZvObject::release(); }
    void threadWillStart(Threads::ZvThread*) override {}
    void threadDidFinish(Threads::ZvThread*) override {}
    void threadMain(ZvObject*) override { mainThread_->performSelector(&reportPostedCall, nullptr, nullptr); }

private:
    // This pointer is not owned: the main thread object must outlive the worker's run.
    Threads::ZvThread* mainThread_;
};

class TestFrameworkDriver final : public ZvInputDriverBase
{
public:
    static constinit inline const CLASSINFO classRecord{"TestFrameworkDriver", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override { return &classRecord; }

    // A false result here lets the program test how a failed creation is handled.
    bool init() override { return !shouldFailInit(); }
    ~TestFrameworkDriver() override { record("destroyed"); }

    bool start(ZvInputHost*) override
    {
        record("start");
        // The calling thread is passed on as the target of the posted call. Adopting takes over
        // the reference that the new object starts with.
        auto worker = ZvObjectPtr<PostingWorker>::adopt(new PostingWorker(Threads::ZvThread::currentThread()));
        worker_ = Threads::ZvThread::detachNewThread(worker.get(), nullptr);
        return worker_ != nullptr;
    }
    bool stop(ZvInputHost*) override
    {
        record("stop");
        // The join comes before the release, so the worker has finished posting by the time stop
        // returns. A second stop finds no worker and still returns true.
        if (worker_)
            worker_->join();
        worker_.reset();
        return true;
    }
    // This stays true until stop, even after the worker has ended by itself.
    bool isRunning() override { return worker_ != nullptr; }
    void reconnect() override {}
    void didStart() override {}
    void willStop() override { record("willStop"); }
    ZvObjectPtr<ZvString>* name(ZvObjectPtr<ZvString>* out) override
    {
        *out = ZvString::stringWithUTF8String(("Framework test " + moduleStem()).c_str());
        return out;
    }
    bool matchesDevice(const ZvString* deviceId) override
    {
        record("device " + text(deviceId));
        return false;
    }
    ZvObjectPtr<ZvArray>* settings(ZvObjectPtr<ZvArray>* out) override
    {
        out->reset();
        return out;
    }
    void setSettings(const ZvArray* settings) override { record("settings " + describe(settings)); }
    // The library's initializer count, which the tests read.
    int32_t tick() override { return ZvInitializer::shared().count(); }
    void resetSettings() override {}
    int32_t showWindow(ZvInputHost*, ZvInputWindowHandle) override { return 0; }

private:
    ZvObjectPtr<Threads::ZvThread> worker_;
};

} // namespace

ZV_INPUT_PLUGIN_EXPORT Platform::AsioUnknown* NewInputDriver()
{
    return ZvMakeInputDriver<TestFrameworkDriver>(TEST_MIDI_PLUGIN ? ZvLibraryServices::foundationAndMidiNotifier
                                                                   : ZvLibraryServices::foundation);
}
