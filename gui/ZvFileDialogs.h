// The framework's file-open dialog and folder browser, owned by the active window. Each goes
// through a seam tests answer. Main thread.
#pragma once

#include "foundation/ZvArray.h"
#include "foundation/ZvString.h"

#include <functional>
#include <span>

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

// Seams: an empty function restores the native dialog.
using ZvOpenFilesHandler = std::function<ZvObjectPtr<ZvArray>(std::span<const ZvFileFilter> filters, bool multiple)>;
using ZvFolderHandler = std::function<ZvObjectPtr<ZvString>(const ZvString* title)>;
void ZvSetOpenFilesHandler(ZvOpenFilesHandler handler);
// A seam that also hears the title; while set it answers every open dialog, titled or not.
using ZvTitledOpenFilesHandler =
    std::function<ZvObjectPtr<ZvArray>(const ZvString* title, std::span<const ZvFileFilter> filters, bool multiple)>;
void ZvSetTitledOpenFilesHandler(ZvTitledOpenFilesHandler handler);
void ZvSetFolderHandler(ZvFolderHandler handler);

// The Qt name filter of an entry: the name, then its patterns in brackets ("*.*" is every file).
ZvObjectPtr<ZvString> ZvQtNameFilter(const ZvFileFilter& filter);

} // namespace Zelvora::Gui
