#include "foundation/ZvDeviceNotifier.h"

#include "foundation/ZvDictionary.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvString.h"

#include "platform/PlatformMessageQueue.h"
#include "platform/PlatformThread.h"

#include <atomic>
#include <new>
#include <string_view>
#include <utility>

namespace Zelvora::Hid {

namespace {

// Only whole USB devices are reported, as the notifier's registration was for the USB device
// class: a device's HID interfaces would otherwise report the same plug several times.
constexpr std::u16string_view usbDeviceClass = u"{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

bool isUsbDevicePath(const std::u16string& path)
{
    if (path.size() < usbDeviceClass.size())
        return false;
    const std::u16string_view tail = std::u16string_view(path).substr(path.size() - usbDeviceClass.size());
    for (size_t i = 0; i < tail.size(); ++i) {
        char16_t unit = tail[i];
        if (unit >= u'A' && unit <= u'Z')
            unit = static_cast<char16_t>(unit - u'A' + u'a');
        if (unit != usbDeviceClass[i])
            return false;
    }
    return true;
}

ZvObjectPtr<ZvString> text(const char* utf8)
{
    return ZvString::stringWithUTF8String(utf8);
}

// The process-wide notifier. Released by the exit clean-up when the program did not.
struct MidiPortNotifierSlot
{
    std::atomic<ZvDeviceNotifier*> notifier{nullptr};

    ~MidiPortNotifierSlot()
    {
        if (ZvDeviceNotifier* left = notifier.exchange(nullptr))
            left->release();
    }
};

MidiPortNotifierSlot midiPortNotifier;

} // namespace

// The notifier's binding to its thread. Queued messages hold it rather than the notifier, so a
// message never keeps the notifier alive or reaches it after its destructor. Only the owning
// thread reads or clears `notifier`, and the destructor runs there too, so a message taken
// while `notifier` is set meets a live object.
struct ZvDeviceNotifier::Mailbox
{
    uint32_t threadId = 0;
    std::atomic<ZvDeviceNotifier*> notifier{nullptr};
};

ZvDeviceNotifier* ZvDeviceNotifier::alloc()
{
    return ZvNew("ZvDeviceNotifier::alloc", [] { return new ZvDeviceNotifier; });
}

ZvDeviceNotifier* ZvDeviceNotifier::initWithName(ZvString* name)
{
    name_.assign(name);
    // Made now so that posts from the monitor thread reach this thread from the start.
    Platform::ensureMessageQueue();
    auto mailbox = std::make_shared<Mailbox>();
    mailbox->threadId = Platform::currentThreadId();
    mailbox->notifier.store(this);
    mailbox_ = mailbox;
    // The monitor's callback runs on its own thread and touches only the mailbox, so that
    // thread never holds a reference to the notifier (and never runs its destructor).
    monitor_ =
        std::make_unique<Platform::UsbMonitor>([mailbox](Platform::UsbDeviceChange change, const std::u16string& path) {
            if (!isUsbDevicePath(path))
                return;
            ZvObjectPtr<ZvString> deviceId =
                ZvString::stringWithCharacters(path.data(), static_cast<uint32_t>(path.size()));
            if (!deviceId)
                return;
            postToMailbox(mailbox,
                          change == Platform::UsbDeviceChange::arrived ? ZvDeviceNotifierArrivalMessage
                                                                       : ZvDeviceNotifierRemovalMessage,
                          std::move(deviceId));
        });
    return this;
}

ZvObjectPtr<ZvDeviceNotifier> ZvDeviceNotifier::deviceNotifierWithName(ZvString* name)
{
    return ZvObjectPtr<ZvDeviceNotifier>::adopt(alloc()->initWithName(name));
}

ZvDeviceNotifier::~ZvDeviceNotifier()
{
    // The monitor first: once it is gone no new change can be queued.
    monitor_.reset();
    if (mailbox_)
        mailbox_->notifier.store(nullptr);
}

const CLASSINFO* ZvDeviceNotifier::classInfo() const
{
    return &classRecord;
}

bool ZvDeviceNotifier::postMessage(uint32_t message, ZvObject* object)
{
    return postToMailbox(mailbox_, message, ZvObjectPtr<ZvObject>(object));
}

bool ZvDeviceNotifier::postToMailbox(const std::shared_ptr<Mailbox>& mailbox, uint32_t message,
                                     ZvObjectPtr<ZvObject> object)
{
    if (!mailbox)
        return false;
    // A refused call is destroyed on this thread, releasing the object here.
    return Platform::postThreadCall(mailbox->threadId, [mailbox, message, object = std::move(object)] {
        if (ZvDeviceNotifier* notifier = mailbox->notifier.load())
            notifier->takeMessage(message, object.get());
    });
}

void ZvDeviceNotifier::injectEvent(Platform::UsbDeviceEvent event)
{
    if (monitor_)
        monitor_->injectEvent(std::move(event));
}

void ZvDeviceNotifier::takeMessage(uint32_t message, ZvObject* object)
{
    ZvObjectPtr<ZvString> name;
    switch (message) {
    case ZvDeviceNotifierArrivalMessage:
        name = text("ZvDeviceAddedNotification");
        break;
    case ZvDeviceNotifierRemovalMessage:
        name = text("ZvDeviceRemovedNotification");
        break;
    case ZvDeviceNotifierChangeMessage:
        name = name_;
        break;
    default:
        return;
    }
    ZvNotificationCenter* center = ZvNotificationCenter::defaultCenter();
    if (!center || !name)
        return;
    ZvObjectPtr<ZvDictionary> userInfo;
    if (object) {
        ZvObjectPtr<ZvString> key = text("ZvDeviceID");
        userInfo = ZvDictionary::dictionaryWithObjectForKey(object, key.get());
    }
    // The notification retains this notifier as its sender, so an observer that drops the
    // last other reference cannot free it in the middle of the delivery.
    center->postNotificationName(name.get(), this, userInfo.get());
}

void ZvCreateMidiPortNotifier()
{
    if (midiPortNotifier.notifier.load())
        return;
    ZvObjectPtr<ZvDeviceNotifier> notifier =
        ZvDeviceNotifier::deviceNotifierWithName(text("ZvMidiPortChangesNotification").get());
    midiPortNotifier.notifier.store(notifier.detach());
}

void ZvReleaseMidiPortNotifier()
{
    if (ZvDeviceNotifier* notifier = midiPortNotifier.notifier.exchange(nullptr))
        notifier->release();
}

ZvDeviceNotifier* ZvMidiPortNotifier() noexcept
{
    return midiPortNotifier.notifier.load();
}

} // namespace Zelvora::Hid
