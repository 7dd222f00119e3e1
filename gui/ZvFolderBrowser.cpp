#include "gui/ZvFolderBrowser.h"

#include "gui/ZvQtString.h"

#include <QFileDialog>

namespace Zelvora::Gui {

namespace {
ZvFolderBrowserHandler folderBrowserHandler;
} // namespace

ZvObjectPtr<ZvString> ZvBrowseForFolder(const ZvString* title, QWidget* owner)
{
    if (folderBrowserHandler)
        return folderBrowserHandler(title, owner);
    const QString folder = QFileDialog::getExistingDirectory(owner, toQString(title));
    if (folder.isEmpty())
        return nullptr;
    return fromQString(folder);
}

void ZvSetFolderBrowserHandler(ZvFolderBrowserHandler handler) { folderBrowserHandler = std::move(handler); }

} // namespace Zelvora::Gui
