/*
 * Answers the controllers' questions about time, disk space, input plug-ins and modifier keys.
 * Time and free space ask an installed function first and otherwise fall back to the program clock
 * or the file manager. The plug-in calls forward to the registered server and, without one, return
 * null or do nothing. The pointers behind this are process-wide atomics, so a setter may run while
 * another thread reads.
 */
#include "app/ZvControllerServices.h"

#include "app/ZvInputServer.h"
#include "foundation/ZvClock.h"
#include "foundation/ZvDate.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFileAttributeKeys.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "platform/PlatformKeyboard.h"

#include <atomic>

using namespace Zelvora;

namespace {

std::atomic<ZvControllerTimeSource> gTimeSource{nullptr};
std::atomic<ZvFreeSpaceSource> gFreeSpaceSource{nullptr};
std::atomic<ZvInputServer*> gInputServer{nullptr};

} // namespace

double ZvControllerTimeNow() noexcept
{
    // Loaded once into a local: testing and calling the atomic separately could call null if the
    // source were reset in between.
    const ZvControllerTimeSource source = gTimeSource.load(std::memory_order_acquire);
    return source ? source() : ZvTimeNow();
}

double ZvControllerLocalNow() noexcept
{
    // Carries the installed source's lead over the program clock into the local day. A source
    // running 43200 seconds ahead adds half a day.
    return ZvTimeLocalNow() + ZvTimeSecondsToDays(ZvControllerTimeNow() - ZvTimeNow());
}

void ZvSetControllerTimeSource(ZvControllerTimeSource source) noexcept
{
    gTimeSource.store(source, std::memory_order_release);
}

int64_t ZvTemporaryFolderFreeBytes()
{
    if (const ZvFreeSpaceSource source = gFreeSpaceSource.load(std::memory_order_acquire))
        return source();
    ZvFileManager* manager = ZvFileManager::defaultManager();
    ZvObjectPtr<ZvString> folder = manager ? manager->temporaryDirectory() : nullptr;
    ZvObjectPtr<ZvDictionary> attributes = folder ? manager->fileSystemAttributesAtPath(folder.get()) : nullptr;
    ZvObject* free = attributes ? attributes->objectForKey(ZvFileSystemFreeSize) : nullptr;
    // A missing or non-numeric entry gives -1, which a caller can tell apart from the 0 of a full
    // volume.
    if (!free || !free->isKindOfClass(&ZvNumber::classRecord))
        return -1;
    return static_cast<ZvNumber*>(free)->longLongValue();
}

void ZvSetFreeSpaceSource(ZvFreeSpaceSource source) noexcept
{
    gFreeSpaceSource.store(source, std::memory_order_release);
}

void ZvSetControllerInputServer(ZvInputServer* server) noexcept { gInputServer.store(server); }

ZvInputServer* ZvControllerInputServer() noexcept { return gInputServer.load(); }

ZvObjectPtr<ZvDictionary> ZvPluginSettings(const char16_t* name)
{
    ZvInputServer* server = gInputServer.load();
    return server ? server->pluginSettings(ZvString::stringWithWideChars(name).get()) : nullptr;
}

void ZvSetPluginSettings(const char16_t* name, const ZvDictionary* settings)
{
    if (ZvInputServer* server = gInputServer.load())
        server->setPluginSettings(ZvString::stringWithWideChars(name).get(), settings);
}

bool ZvPluginSettingIsOn(const ZvDictionary* settings, const ZvString* key)
{
    // A missing setting counts as off. The tests below compare with exact zero, so 0.5 and -1 both
    // count as on.
    ZvObject* value = settings && key ? settings->objectForKey(key) : nullptr;
    if (!value)
        return false;
    if (value->isKindOfClass(&ZvNumber::classRecord))
        return static_cast<ZvNumber*>(value)->floatValue() != 0.0f;
    if (value->isKindOfClass(&ZvString::classRecord))
        return static_cast<ZvString*>(value)->floatValue() != 0.0f;
    return false;
}

void ZvTickInputPlugins()
{
    if (ZvInputServer* server = gInputServer.load())
        server->tickPlugins();
}

bool ZvShiftDown() noexcept { return Platform::isModifierKeyDown(Platform::ModifierKey::Shift); }

bool ZvControlDown() noexcept { return Platform::isModifierKeyDown(Platform::ModifierKey::Control); }
