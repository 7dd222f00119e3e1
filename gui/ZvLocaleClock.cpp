#include "gui/ZvLocaleClock.h"

#include "gui/ZvQtString.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTime>

namespace Zelvora::Gui {

namespace {

QString formatWithoutSeconds()
{
    QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
    // A seconds field with the separator that leads to it ("hh:mm:ss" -> "hh:mm").
    static const QRegularExpression seconds(QStringLiteral("[^hHmaApPt\\s]?s{1,2}(\\.z+)?"));
    format.remove(seconds);
    return format.trimmed();
}

} // namespace

ZvObjectPtr<ZvString> ZvShortTimeFormatWithoutSeconds() { return fromQString(formatWithoutSeconds()); }

ZvObjectPtr<ZvString> ZvCurrentTimeWithoutSeconds()
{
    return fromQString(QLocale::system().toString(QTime::currentTime(), formatWithoutSeconds()));
}

} // namespace Zelvora::Gui
