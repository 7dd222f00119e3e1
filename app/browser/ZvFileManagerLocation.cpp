/*
 * Asks the desktop's file manager over the session bus to show the file, and opens the containing
 * folder through QDesktopServices if there is no bus, the call fails or no answer comes within two
 * seconds.
 */
#include "app/browser/ZvFileManagerLocation.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

bool ZvShowFileInFileManager(const QString& path)
{
    const QUrl file = QUrl::fromLocalFile(path);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                           QStringLiteral("/org/freedesktop/FileManager1"),
                                                           QStringLiteral("org.freedesktop.FileManager1"),
                                                           QStringLiteral("ShowItems"));
        call << QStringList{file.toString()} << QString();
        // A short wait: a bus without a file manager answers at once with an error.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
        // An error or a timeout comes back as another message type and falls through to the
        // folder.
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}
