/*
 * Asks the desktop session over D-Bus to hold off the screen saver and withdraws the request on
 * destruction. The constructor only sends the call; the reply arrives later through the event loop
 * and supplies the cookie that the destructor sends back.
 */
#include "gui/ZvScreenSaverInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <cstdlib>

namespace Zelvora::Gui {

namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kInterface = "org.freedesktop.ScreenSaver";

// Only a session that names its bus: asking for one otherwise may start a bus of its own.
bool hasSessionBus()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // The order matters: sessionBus() opens the connection, so it is reached only once the address
    // is known to be set and not empty.
    return address && *address && QDBusConnection::sessionBus().isConnected();
}

} // namespace

ZvScreenSaverInhibitor::ZvScreenSaverInhibitor()
{
    if (!hasSessionBus())
        return;
    QDBusMessage inhibit = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Inhibit");
    inhibit << QStringLiteral("Torvex") << QStringLiteral("Playing music");
    pending_ = std::make_unique<QDBusPendingCallWatcher>(QDBusConnection::sessionBus().asyncCall(inhibit));
    // The watcher is also the context object, and pending_ owns it, so the captured this is not
    // used after the inhibitor is gone.
    QObject::connect(pending_.get(), &QDBusPendingCallWatcher::finished, pending_.get(),
                     [this](QDBusPendingCallWatcher* call) {
                         QDBusPendingReply<uint> reply = *call;
                         // An error reply leaves granted_ false, and the destructor then sends
                         // nothing.
                         if (reply.isValid()) {
                             cookie_ = reply.value();
                             granted_ = true;
                         }
                     });
}

ZvScreenSaverInhibitor::~ZvScreenSaverInhibitor()
{
    if (!granted_)
        return;
    QDBusMessage release = QDBusMessage::createMethodCall(kService, kPath, kInterface, "UnInhibit");
    release << cookie_;
    QDBusConnection::sessionBus().call(release, QDBus::NoBlock);
}

} // namespace Zelvora::Gui
