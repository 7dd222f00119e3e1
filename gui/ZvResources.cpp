/*
 * Finds a built-in resource by scanning the resource folder for a matching file name, and reads
 * its bytes through that lookup.
 */
#include "gui/ZvResources.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace Zelvora::Gui {

namespace {
const QString resourceRoot = QStringLiteral(":/torvex");
} // namespace

QString ZvResourcePath(const QString& name)
{
    if (name.isEmpty())
        return {};
    // Without a subdirectories flag, only files directly in the folder are seen.
    QDirIterator entries(resourceRoot, QDir::Files);
    while (entries.hasNext()) {
        const QString path = entries.next();
        const QFileInfo info(path);
        // "PLAY" matches play.png by base name; the first match in iteration order wins.
        if (info.fileName().compare(name, Qt::CaseInsensitive) == 0
            || info.completeBaseName().compare(name, Qt::CaseInsensitive) == 0)
            return path;
    }
    return {};
}

bool ZvResourceBytes(const QString& name, QByteArray& bytes)
{
    const QString path = ZvResourcePath(name);
    if (path.isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bytes = file.readAll();
    return true;
}

} // namespace Zelvora::Gui
