/*
 * Turns a requested name, size and style into a Qt font and measures text with it. The factories
 * hand a new font to initWithName, which sends the name either to a private font resource or to
 * the installed families and then fills the QFont that the measuring methods read. Families loaded
 * from resources are shared through one table, so asking for the same private font again does not
 * register it twice.
 */
#include "gui/ZvFont.h"

#include "gui/ZvQtString.h"
#include "gui/ZvResources.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>

#include <algorithm>
#include <cmath>

namespace Zelvora::Gui {

namespace {

const QString privateFontPrefix = QStringLiteral("common_font");
const QString defaultFamily = QStringLiteral("DejaVu Sans");
constexpr float defaultFontSize = 12;

// Private fonts are added to the application's fonts once each; the family found in a
// resource is remembered by the resource's name. Main thread.
QHash<QString, QString>& privateFamilies()
{
    static QHash<QString, QString> families;
    return families;
}

// The family of a private font, or an empty string when its resource is missing or unusable.
QString privateFamily(const QString& name)
{
    // The lower-case key lets spellings that differ only in case share one entry. A failed load is
    // not entered, so the next request tries the resource again.
    const QString key = name.toLower();
    auto found = privateFamilies().constFind(key);
    if (found != privateFamilies().constEnd())
        return found.value();
    QByteArray bytes;
    if (!ZvResourceBytes(name, bytes))
        return {};
    const int id = QFontDatabase::addApplicationFontFromData(bytes);
    // Qt answers an id below 0 for data it cannot use. When the data holds several families, the
    // first one stands for the resource.
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
        return {};
    privateFamilies().insert(key, families.first());
    return families.first();
}

QString installedFamily(const QString& name)
{
    // These names are replaced before the font database is asked, so "Arial" gives Liberation Sans
    // even where Arial is installed.
    if (name.compare(QStringLiteral("Arial"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Liberation Sans");
    if (name.compare(QStringLiteral("Tahoma"), Qt::CaseInsensitive) == 0
        || name.compare(QStringLiteral("System"), Qt::CaseInsensitive) == 0)
        return defaultFamily;
    if (!name.isEmpty() && QFontDatabase::families().contains(name, Qt::CaseInsensitive))
        return name;
    return defaultFamily;
}

} // namespace

ZvFont* ZvFont::alloc() { return ZvNew("ZvFont::alloc", [] { return new ZvFont; }); }

ZvFont::ZvFont() : font_(new QFont) {}

ZvFont::~ZvFont() { delete font_; }

ZvFont* ZvFont::initWithName(const ZvString* name, float size, int32_t style)
{
    const QString requested = toQString(name);
    QString family;
    // The prefix alone, or in another case, does not name a private font and is looked up as an
    // installed family. A private font has no fallback: without its family the whole init fails.
    if (requested.size() > privateFontPrefix.size()
        && requested.startsWith(privateFontPrefix, Qt::CaseSensitive)) {
        family = privateFamily(requested);
        if (family.isEmpty())
            return ZvFailInit(this);
    } else {
        family = installedFamily(requested);
    }
    font_->setFamily(family);
    // Qt sizes fonts in whole pixels; the size asked for is kept as given.
    font_->setPixelSize(std::max(1, int(std::lround(size))));
    font_->setBold(style & ZvFontStyleBold);
    font_->setItalic(style & ZvFontStyleItalic);
    font_->setUnderline(style & ZvFontStyleUnderline);
    font_->setStrikeOut(style & ZvFontStyleStrikeout);
    // 12.5 gives a 13 pixel font and 0.3 is lifted to 1 pixel, yet size() still answers 12.5 and
    // 0.3.
    size_ = size;
    style_ = style;
    // Measured last, because family, pixel size and style all affect the metrics.
    ascent_ = float(QFontMetricsF(*font_).ascent());
    name_ = name ? ZvString::stringWithString(name) : ZvString::string();
    return this;
}

ZvObjectPtr<ZvFont> ZvFont::fontWithName(const ZvString* name, float size, int32_t style)
{
    return ZvObjectPtr<ZvFont>::adopt(alloc()->initWithName(name, size, style));
}

ZvObjectPtr<ZvFont> ZvFont::defaultFontWithSize(float size)
{
    return fontWithName(ZvString::stringWithWideChars(u"System").get(), size < 1 ? defaultFontSize : size, 0);
}

const QFont* ZvFont::nativeFont() const { return font_; }

ZvObjectPtr<ZvString> ZvFont::familyName() const { return fromQString(font_->family()); }

ZvSize ZvFont::sizeOfString(const ZvString* string) const
{
    if (!string)
        return {};
    const QFontMetricsF metrics(*font_);
    return {float(metrics.horizontalAdvance(toQString(string))), float(metrics.ascent() + metrics.descent())};
}

float ZvFont::widthOfLayout(std::u16string_view layout) const
{
    const QFontMetricsF metrics(*font_);
    const QString pattern = QString::fromUtf16(layout.data(), qsizetype(layout.size()));
    qreal widest = 0;
    for (char16_t digit = u'0'; digit <= u'9'; ++digit) {
        // Each round starts from the untouched pattern, since a zero already replaced could not be
        // found again. "00:00" is measured as "00:00", "11:11" and so on up to "99:99"; other
        // characters, the digits 1 to 9 included, stay as they are.
        QString filled = pattern;
        filled.replace(QChar(u'0'), QChar(digit));
        widest = std::max(widest, metrics.horizontalAdvance(filled));
    }
    return float(widest);
}

const CLASSINFO* ZvFont::classInfo() const { return &classRecord; }

} // namespace Zelvora::Gui
