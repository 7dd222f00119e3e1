// The screen-saver inhibit against a private session bus (a dbus-daemon of the test's own) with a
// stand-in ScreenSaver service on a second connection.
#include "gui/ZvScreenSaverInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using Zelvora::Gui::ZvScreenSaverInhibitor;

namespace {

// The second test expects this same number back in UnInhibit, which ties the release to the
// request that was answered.
constexpr uint kCookie = 4711;

// Answers Inhibit with a cookie and records every call.
class ScreenSaverService final : public QDBusVirtualObject
{
public:
    std::vector<std::string> calls;

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // Name and arguments are joined by single spaces, so Inhibit with "Torvex" and "Playing
        // music" is recorded as "Inhibit Torvex Playing music".
        std::string call = message.member().toStdString();
        for (const QVariant& argument : message.arguments())
            call += " " + argument.toString().toStdString();
        calls.push_back(call);
        // The caller needs a number to hand back later, so Inhibit gets a uint in its reply; other
        // calls get an empty one.
        if (message.member() == QLatin1String("Inhibit"))
            connection.send(message.createReply(QVariant::fromValue(kCookie)));
        else
            connection.send(message.createReply());
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
};

TEST(ZvScreenSaverInhibitor, WithoutASessionBusNothingIsAsked)
{
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied into a string, because the pointer from getenv need not stay valid after the unsetenv
    // below.
    const std::string previous = saved ? saved : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    {
        ZvScreenSaverInhibitor inhibitor;
        QTest::qWait(20);
        EXPECT_FALSE(inhibitor.isInhibiting());
    }
    if (saved)
        setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), 1);
}

TEST(ZvScreenSaverInhibitor, AsksTheSessionAndLetsGoAtTheEnd)
{
    QProcess bus;
    bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus.waitForStarted(5000));
    // The daemon chooses its address itself and prints it as one line. qWaitFor runs the event
    // loop meanwhile, which QProcess needs to take in that output.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bus.canReadLine(); }, 5000));
    const QByteArray address = bus.readLine().trimmed();
    setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);

    ScreenSaverService service;
    {
        QDBusConnection serviceConnection = QDBusConnection::connectToBus(QString::fromUtf8(address), "screensaver");
        ASSERT_TRUE(serviceConnection.isConnected());
        ASSERT_TRUE(serviceConnection.registerVirtualObject("/org/freedesktop/ScreenSaver", &service));
        ASSERT_TRUE(serviceConnection.registerService("org.freedesktop.ScreenSaver"));

        {
            // The inner scope ends the inhibitor while the service's connection is still up, so
            // the UnInhibit sent at its end still finds a receiver.
            ZvScreenSaverInhibitor inhibitor;
            EXPECT_TRUE(QTest::qWaitFor([&] { return inhibitor.isInhibiting(); }, 5000));
            ASSERT_EQ(service.calls.size(), 1u);
            EXPECT_EQ(service.calls[0], "Inhibit Torvex Playing music");
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return service.calls.size() == 2; }, 5000));
        ASSERT_EQ(service.calls.size(), 2u);
        EXPECT_EQ(service.calls[1], "UnInhibit " + std::to_string(kCookie));
        serviceConnection.unregisterObject("/org/freedesktop/ScreenSaver");
    }
    // Qt holds a named connection under its name until this call, even after serviceConnection has
    // gone out of scope.
    QDBusConnection::disconnectFromBus("screensaver");
    bus.kill();
    bus.waitForFinished(5000);
}

} // namespace
