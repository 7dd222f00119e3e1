// The program's built-in resources (images and private fonts) as Qt resources under
// ":/torvex/", found by name without regard to case and with or without the file extension
// ("PLAY", "play", "play.png"). Any thread.
#pragma once

#include <QByteArray>
#include <QString>

namespace Zelvora::Gui {

// The resource's path (":/torvex/..."), or an empty string when there is none of that name.
QString ZvResourcePath(const QString& name);
// The resource's bytes; false when there is none.
bool ZvResourceBytes(const QString& name, QByteArray& bytes);

} // namespace Zelvora::Gui
