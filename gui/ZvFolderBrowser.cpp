#include "gui/ZvFolderBrowser.h"

#include "gui/ZvFileDialogs.h"

namespace Zelvora::Gui {

namespace {
ZvFolderBrowserHandler folderBrowserHandler;
} // namespace

ZvObjectPtr<ZvString> ZvBrowseForFolder(const ZvString* title, QWidget* owner)
{
    if (folderBrowserHandler)
        return folderBrowserHandler(title, owner);
    // Opens where the program's other file dialogs open, and is remembered as they are.
    return ZvRunFolderDialog(title, owner);
}

void ZvSetFolderBrowserHandler(ZvFolderBrowserHandler handler) { folderBrowserHandler = std::move(handler); }

} // namespace Zelvora::Gui
