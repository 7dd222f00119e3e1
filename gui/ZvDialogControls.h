// Controls that some dialogs need beyond the dialog table's kinds, made from a control the
// table already holds so that the dialog's own calls (itemText, setItemText, enableItem,
// showItem, the change handlers) keep working by id: digits-only and multi-line edits, editable
// and sorted combo boxes, a report list with columns, and the window's native parent for an
// embedded editor. GUI thread; every call does nothing (or answers 0 / null) for an unknown id
// or a control of another kind.
#pragma once

#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvString.h"
#include "gui/ZvDialog.h"

#include <cstdint>
#include <vector>

namespace Zelvora::Gui {

// The edit takes digits only (typed or pasted).
void setEditDigitsOnly(ZvDialog& dialog, int32_t id);
// The edit becomes a multi-line edit in which Enter makes a new line. Its text stays the
// control's text for the dialog's calls, and each change reaches onEditChange.
void makeEditMultiLine(ZvDialog& dialog, int32_t id);
// Types the text into an edit (multi-line or not) as the keyboard would, at the caret or, when
// `position` is 0 or more, at that character (the caret moves there first). A carriage return
// is a line break.
void typeIntoEdit(ZvDialog& dialog, int32_t id, const ZvString* text, int32_t position = -1);
// The combo box gets an edit part (drop-down) whose text is the box's text.
void makeComboEditable(ZvDialog& dialog, int32_t id);
// Adds an entry to a combo box where it belongs in alphabetical order (case aside), as a sorted
// box places it; answers its index, -1 on failure.
int32_t addSortedString(ZvDialog& dialog, int32_t id, const ZvString* text);
// Whether a combo box's text came from its list: the selected entry's index when the edit part
// shows that entry's text, else -1.
int32_t comboSelectionShown(ZvDialog& dialog, int32_t id);

// A list box becomes a report list: columns with titles, rows of cells, full-row selection,
// headers that do not sort.
void makeReportList(ZvDialog& dialog, int32_t id);
// Removes every row and every column.
void reportClear(ZvDialog& dialog, int32_t id);
void reportAddColumn(ZvDialog& dialog, int32_t id, const ZvString* title, int32_t width);
// Appends a row; cells beyond the columns are dropped, missing ones stay empty.
void reportAddRow(ZvDialog& dialog, int32_t id, const std::vector<ZvObjectPtr<ZvString>>& cells);
int32_t reportRowCount(const ZvDialog& dialog, int32_t id);
int32_t reportColumnCount(const ZvDialog& dialog, int32_t id);
ZvObjectPtr<ZvString> reportColumnTitle(const ZvDialog& dialog, int32_t id, int32_t column);
int32_t reportColumnWidth(const ZvDialog& dialog, int32_t id, int32_t column);
ZvObjectPtr<ZvString> reportCellText(const ZvDialog& dialog, int32_t id, int32_t row, int32_t column);

// The window's client area becomes width x height pixels (it stays fixed at that size).
void setDialogClientSize(ZvDialog& dialog, int32_t width, int32_t height);
int32_t dialogClientWidth(const ZvDialog& dialog);
int32_t dialogClientHeight(const ZvDialog& dialog);
// The X11 window id of the dialog's window, made native on demand; 0 unless the program runs
// on the xcb platform (an embedded plug-in editor needs an X11 parent).
uint64_t dialogX11WindowId(ZvDialog& dialog);

} // namespace Zelvora::Gui
