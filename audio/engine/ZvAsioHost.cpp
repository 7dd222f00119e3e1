/*
 * Holds one process-wide driver list and one published driver pointer, and routes the host
 * operations to that driver. loadDriver publishes the pointer, initDriver readies the driver or
 * withdraws it, and exitDriver and destroyDriverList take it away again. The forwarding calls read
 * the pointer once into a local, so the null test and the call use the same value. The list owns
 * the driver objects and this pointer only borrows one, so it has to be cleared whenever the list
 * gives that object up.
 */
#include "audio/engine/ZvAsioHost.h"

#include "foundation/ZvFatal.h"

#include <atomic>
#include <cstring>

namespace Zelvora::Soundcard {

namespace {

// Made by the first loadDriver and deleted by destroyDriverList. It is a plain pointer, so calls
// made on the audio thread must stay away from it.
ZvAsioDriverList* list = nullptr;
// Read by the driver's audio thread in samplePosition and outputReady.
std::atomic<Platform::AsioDriver*> current{nullptr};

// The acquire load pairs with the release stores below: a thread that sees a new pointer also sees
// what was written before it was published.
Platform::AsioDriver* driver() noexcept
{
    return current.load(std::memory_order_acquire);
}

} // namespace

bool ZvAsioHost::loadDriver(const char* name)
{
    if (!list)
        list = ZvNew("ZvAsioHost::loadDriver", [] { return new ZvAsioDriverList; });
    // Starts as the present driver because the list leaves this output alone when the name is null
    // or not listed; the store below then puts the same pointer back.
    Platform::AsioDriver* loaded = driver();
    bool result = list->loadDriver(name, &loaded);
    current.store(loaded, std::memory_order_release);
    return result;
}

ZvAsioDriverList* ZvAsioHost::driverList() noexcept
{
    return list;
}

void ZvAsioHost::destroyDriverList()
{
    // Cleared before the list goes, because the list's destructor releases the driver objects and
    // a later call must find null here.
    current.store(nullptr, std::memory_order_release);
    delete list;
    list = nullptr;
}

Platform::AsioDriver* ZvAsioHost::currentDriver() noexcept
{
    return driver();
}

int32_t ZvAsioHost::initDriver(Platform::AsioDriverInfo* info)
{
    if (!info)
        return Platform::kAsioInvalidParameter;
    // The version 0 and the placeholder name remain as the answer when the driver is missing or
    // refuses. The error message is written only once a driver has been asked.
    info->driverVersion = 0;
    Platform::copyAsioText(info->name, sizeof info->name, "No ASIO Driver");
    Platform::AsioDriver* loaded = driver();
    if (!loaded)
        return kNoDriver;
    if (loaded->init(info->systemReference)) {
        Platform::copyAsioText(info->errorMessage, sizeof info->errorMessage, "No ASIO Driver Error");
        loaded->driverName(info->name);
        // The driver is given no buffer size, so the last byte is forced to zero to end the text
        // inside the field.
        info->name[sizeof info->name - 1] = 0;
        info->driverVersion = loaded->driverVersion();
        return 0;
    }
    loaded->errorMessage(info->errorMessage);
    info->errorMessage[sizeof info->errorMessage - 1] = 0;
    // The list still counts this driver as its current one. exitDriver now skips it, so its
    // release comes with the next loadDriver of a listed name or with destroyDriverList.
    current.store(nullptr, std::memory_order_release);
    return kNoDriver;
}

int32_t ZvAsioHost::exitDriver()
{
    if (driver() && list)
        list->closeCurrentDriver();
    current.store(nullptr, std::memory_order_release);
    return 0;
}

int32_t ZvAsioHost::start()
{
    Platform::AsioDriver* loaded = driver();
    return loaded ? loaded->start() : kNoDriver;
}

int32_t ZvAsioHost::stop()
{
    Platform::AsioDriver* loaded = driver();
    return loaded ? loaded->stop() : kNoDriver;
}

int32_t ZvAsioHost::controlPanel()
{
    Platform::AsioDriver* loaded = driver();
    return loaded ? loaded->controlPanel() : kNoDriver;
}

int32_t ZvAsioHost::disposeBuffers()
{
    Platform::AsioDriver* loaded = driver();
    return loaded ? loaded->disposeBuffers() : kNoDriver;
}

int32_t ZvAsioHost::outputReady() noexcept
{
    Platform::AsioDriver* loaded = driver();
    return loaded ? loaded->outputReady() : kNoDriver;
}

int32_t ZvAsioHost::channelCounts(int32_t* inputs, int32_t* outputs)
{
    if (Platform::AsioDriver* loaded = driver())
        return loaded->channels(inputs, outputs);
    if (inputs)
        *inputs = 0;
    if (outputs)
        *outputs = 0;
    return kNoDriver;
}

int32_t ZvAsioHost::bufferSizes(int32_t* minimum, int32_t* maximum, int32_t* preferred, int32_t* granularity)
{
    if (Platform::AsioDriver* loaded = driver())
        return loaded->bufferSize(minimum, maximum, preferred, granularity);
    for (int32_t* value : {minimum, maximum, preferred, granularity}) {
        if (value)
            *value = 0;
    }
    return kNoDriver;
}

int32_t ZvAsioHost::sampleRate(double* rate)
{
    // Without a driver `rate` is left as it was, unlike the outputs of channelCounts and
    // bufferSizes, so the result has to be checked before the value is used.
    Platform::AsioDriver* loaded = driver();
    return loaded ? loaded->sampleRate(rate) : kNoDriver;
}

int32_t ZvAsioHost::setSampleRate(double rate)
{
    Platform::AsioDriver* loaded = driver();
    return loaded ? loaded->setSampleRate(rate) : kNoDriver;
}

int32_t ZvAsioHost::samplePosition(int64_t* position, int64_t* systemTime) noexcept
{
    Platform::AsioDriver* loaded = driver();
    return loaded ? loaded->samplePosition(position, systemTime) : kNoDriver;
}

int32_t ZvAsioHost::channelInfo(Platform::AsioChannelInfo* info)
{
    if (Platform::AsioDriver* loaded = driver())
        return loaded->channelInfo(info);
    if (info) {
        info->channelGroup = -1;
        info->sampleType = 0;
        Platform::copyAsioText(info->name, sizeof info->name, "None");
    }
    return kNoDriver;
}

int32_t ZvAsioHost::createBuffers(Platform::AsioBufferInfo* infos, int32_t count, int32_t bufferSize,
                                  const Platform::AsioCallbacks* callbacks)
{
    if (Platform::AsioDriver* loaded = driver())
        return loaded->createBuffers(infos, count, bufferSize, callbacks);
    // A null `infos` or a count of zero or less clears nothing; a count of 2 clears four pointers.
    for (int32_t i = 0; infos && i < count; ++i)
        infos[i].buffers[0] = infos[i].buffers[1] = nullptr;
    return kNoDriver;
}

int32_t ZvAsioHost::future(int32_t selector, void* option)
{
    Platform::AsioDriver* loaded = driver();
    return loaded ? loaded->future(selector, option) : kNoDriver;
}

} // namespace Zelvora::Soundcard
