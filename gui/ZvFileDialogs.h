// The framework's file-open dialog and folder browser, owned by the active window. Each goes
// through a seam tests answer. Main thread.
//
// Both open where the user last chose something in either of them (the folder of the chosen
// files, or the chosen folder) while that folder exists; before that, in the user's music
// folder, else the home folder. Never in the program's working folder.
#pragma once

#include "foundation/ZvArray.h"
#include "foundation/ZvString.h"

#include <functional>
#include <span>

class QWidget;

namespace Zelvora::Gui {

// One entry of the dialog's type list: its shown name and its patterns ("*.mp4;*.m4a").
struct ZvFileFilter
{
    const char16_t* name;
    const char16_t* patterns;
};

// The chosen existing files as full paths, in the order chosen; empty when cancelled. The
// first filter is preselected. With `multiple` false at most one path.
ZvObjectPtr<ZvArray> ZvRunOpenFilesDialog(std::span<const ZvFileFilter> filters, bool multiple);
// The same with the dialog's title (null: the platform's own).
ZvObjectPtr<ZvArray> ZvRunOpenFilesDialog(const ZvString* title, std::span<const ZvFileFilter> filters,
                                          bool multiple);
// The chosen folder's path; null when cancelled.
ZvObjectPtr<ZvString> ZvRunFolderDialog(const ZvString* title);
// The same owned by the given window (null: none).
ZvObjectPtr<ZvString> ZvRunFolderDialog(const ZvString* title, QWidget* owner);

// The folder the next dialog opens in.
ZvObjectPtr<ZvString> ZvFileDialogStartFolder();

// Seams: an empty function restores the native dialog. Each hears the title (null: none) and
// the folder the dialog would open in; what it answers counts as the user's choice.
using ZvOpenFilesHandler = std::function<ZvObjectPtr<ZvArray>(
    const ZvString* title, const ZvString* startFolder, std::span<const ZvFileFilter> filters, bool multiple)>;
using ZvFolderHandler = std::function<ZvObjectPtr<ZvString>(const ZvString* title, const ZvString* startFolder)>;
void ZvSetOpenFilesHandler(ZvOpenFilesHandler handler);
void ZvSetFolderHandler(ZvFolderHandler handler);

// The Qt name filter of an entry: the name, then its patterns in brackets ("*.*" is every file).
ZvObjectPtr<ZvString> ZvQtNameFilter(const ZvFileFilter& filter);

} // namespace Zelvora::Gui
