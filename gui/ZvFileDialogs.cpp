/*
 * Runs the file and folder dialogs, either through an installed handler or through Qt, and
 * remembers where the user chose. Both dialogs ask ZvFileDialogStartFolder for their start and
 * pass their result to rememberFolder, so a choice in one moves the start of the other. The
 * handlers and the remembered folder are file-wide state without locking.
 */
#include "gui/ZvFileDialogs.h"

#include "foundation/ZvFileManager.h"
#include "gui/ZvQtString.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QStringList>

namespace Zelvora::Gui {

namespace {
ZvOpenFilesHandler openFilesHandler;
ZvFolderHandler folderHandler;
// Where the user last chose something; null before the first choice.
ZvObjectPtr<ZvString> lastFolder;

// A null or empty path, a missing file manager and a plain file all count as no folder.
bool isFolder(const ZvString* path)
{
    ZvFileManager* manager = ZvFileManager::defaultManager();
    bool folder = false;
    return path && path->length() > 0 && manager && manager->fileExistsAtPath(path, &folder) && folder;
}

// Null or empty input is ignored, so a cancelled dialog leaves the earlier folder in place.
void rememberFolder(ZvObjectPtr<ZvString> folder)
{
    if (folder && folder->length() > 0)
        lastFolder = std::move(folder);
}
} // namespace

ZvObjectPtr<ZvString> ZvQtNameFilter(const ZvFileFilter& filter)
{
    QStringList patterns;
    // Qt separates patterns by spaces: the name "Audio" with "*.mp3; *.wav" becomes "Audio (*.mp3
    // *.wav)".
    for (const QString& pattern : QString::fromUtf16(filter.patterns).split(u';', Qt::SkipEmptyParts)) {
        const QString trimmed = pattern.trimmed();
        // "*.*" means every file here, also those without a dot.
        patterns << (trimmed == u"*.*" ? QStringLiteral("*") : trimmed);
    }
    return fromQString(QString::fromUtf16(filter.name) + QStringLiteral(" (") + patterns.join(u' ') + QStringLiteral(")"));
}

ZvObjectPtr<ZvString> ZvFileDialogStartFolder()
{
    // Tested on every call, since the folder can be deleted or unmounted between two dialogs.
    if (isFolder(lastFolder.get()))
        return lastFolder;
    if (ZvFileManager* manager = ZvFileManager::defaultManager())
        if (ZvObjectPtr<ZvString> music = manager->musicDirectory(); isFolder(music.get()))
            return music;
    return fromQString(QDir::homePath());
}

ZvObjectPtr<ZvArray> ZvRunOpenFilesDialog(std::span<const ZvFileFilter> filters, bool multiple)
{
    return ZvRunOpenFilesDialog(nullptr, filters, multiple);
}

ZvObjectPtr<ZvArray> ZvRunOpenFilesDialog(const ZvString* title, std::span<const ZvFileFilter> filters, bool multiple)
{
    // Resolved before the branch, so a handler is told the same folder the native dialog would
    // open in.
    const ZvObjectPtr<ZvString> start = ZvFileDialogStartFolder();
    ZvObjectPtr<ZvArray> paths;
    if (openFilesHandler) {
        paths = openFilesHandler(title, start.get(), filters, multiple);
    } else {
        QFileDialog dialog(QApplication::activeWindow());
        if (title)
            dialog.setWindowTitle(toQString(title));
        dialog.setDirectory(toQString(start.get()));
        dialog.setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        // Shows only the name in the type list; the bracketed patterns still filter.
        dialog.setOption(QFileDialog::HideNameFilterDetails);
        QStringList nameFilters;
        for (const ZvFileFilter& filter : filters)
            nameFilters << toQString(ZvQtNameFilter(filter).get());
        dialog.setNameFilters(nameFilters);
        auto chosen = ZvMutableArray::arrayWithCapacity(10);
        if (dialog.exec() == QDialog::Accepted)
            for (const QString& path : dialog.selectedFiles())
                chosen->addObject(fromQString(path).get());
        paths = std::move(chosen);
    }
    // Qt's branch gives an empty array on cancel, but a handler may answer null or other objects,
    // hence the checks. The first path alone decides: "C:/Music/a.wav" makes "C:/Music" the next
    // start folder.
    if (paths && paths->count() > 0)
        if (ZvObject* first = paths->objectAtIndex(0); first && first->isKindOfClass(&ZvString::classRecord))
            rememberFolder(static_cast<ZvString*>(first)->stringByDeletingLastPathComponent());
    return paths;
}

ZvObjectPtr<ZvString> ZvRunFolderDialog(const ZvString* title)
{
    return ZvRunFolderDialog(title, QApplication::activeWindow());
}

ZvObjectPtr<ZvString> ZvRunFolderDialog(const ZvString* title, QWidget* owner)
{
    const ZvObjectPtr<ZvString> start = ZvFileDialogStartFolder();
    ZvObjectPtr<ZvString> chosen;
    if (folderHandler) {
        chosen = folderHandler(title, start.get());
    } else {
        const QString folder = QFileDialog::getExistingDirectory(owner, toQString(title), toQString(start.get()));
        // Qt answers a cancelled dialog with an empty string; chosen then stays null, which is
        // what callers test for.
        if (!folder.isEmpty())
            chosen = fromQString(folder);
    }
    rememberFolder(chosen);
    return chosen;
}

void ZvSetOpenFilesHandler(ZvOpenFilesHandler handler) { openFilesHandler = std::move(handler); }
void ZvSetFolderHandler(ZvFolderHandler handler) { folderHandler = std::move(handler); }

} // namespace Zelvora::Gui
