#include "gui/ZvFileDialogs.h"

#include "gui/ZvQtString.h"

#include <QApplication>
#include <QFileDialog>
#include <QStringList>

namespace Zelvora::Gui {

namespace {
ZvOpenFilesHandler openFilesHandler;
ZvTitledOpenFilesHandler titledOpenFilesHandler;
ZvFolderHandler folderHandler;
} // namespace

ZvObjectPtr<ZvString> ZvQtNameFilter(const ZvFileFilter& filter)
{
    QStringList patterns;
    for (const QString& pattern : QString::fromUtf16(filter.patterns).split(u';', Qt::SkipEmptyParts)) {
        const QString trimmed = pattern.trimmed();
        // "*.*" means every file here, also those without a dot.
        patterns << (trimmed == u"*.*" ? QStringLiteral("*") : trimmed);
    }
    return fromQString(QString::fromUtf16(filter.name) + QStringLiteral(" (") + patterns.join(u' ') + QStringLiteral(")"));
}

ZvObjectPtr<ZvArray> ZvRunOpenFilesDialog(std::span<const ZvFileFilter> filters, bool multiple)
{
    return ZvRunOpenFilesDialog(nullptr, filters, multiple);
}

ZvObjectPtr<ZvArray> ZvRunOpenFilesDialog(const ZvString* title, std::span<const ZvFileFilter> filters, bool multiple)
{
    if (titledOpenFilesHandler)
        return titledOpenFilesHandler(title, filters, multiple);
    if (openFilesHandler)
        return openFilesHandler(filters, multiple);
    QFileDialog dialog(QApplication::activeWindow());
    if (title)
        dialog.setWindowTitle(toQString(title));
    dialog.setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    QStringList nameFilters;
    for (const ZvFileFilter& filter : filters)
        nameFilters << toQString(ZvQtNameFilter(filter).get());
    dialog.setNameFilters(nameFilters);
    auto paths = ZvMutableArray::arrayWithCapacity(10);
    if (dialog.exec() != QDialog::Accepted)
        return paths;
    for (const QString& path : dialog.selectedFiles())
        paths->addObject(fromQString(path).get());
    return paths;
}

ZvObjectPtr<ZvString> ZvRunFolderDialog(const ZvString* title)
{
    if (folderHandler)
        return folderHandler(title);
    const QString folder = QFileDialog::getExistingDirectory(QApplication::activeWindow(), toQString(title));
    if (folder.isEmpty())
        return {};
    return fromQString(folder);
}

void ZvSetOpenFilesHandler(ZvOpenFilesHandler handler) { openFilesHandler = std::move(handler); }
void ZvSetFolderHandler(ZvFolderHandler handler) { folderHandler = std::move(handler); }
void ZvSetTitledOpenFilesHandler(ZvTitledOpenFilesHandler handler) { titledOpenFilesHandler = std::move(handler); }

} // namespace Zelvora::Gui
