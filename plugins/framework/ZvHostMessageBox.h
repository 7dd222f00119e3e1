// showHostMessageBox: a plug-in's message box, owned by the window the program handed it or,
// without one, by the program's main window (the top-level window titled "Torvex"; none when the
// program shows no such window). GUI thread only. Tests answer the boxes through the asker.
#pragma once

#include "contract/ZvInputDriver.h"

#include <functional>

class QWidget;

namespace Zelvora {

class ZvString;

enum class ZvMessageBoxKind { information, error, question };

struct ZvMessageBoxRequest
{
    QWidget* owner = nullptr; // null: no owner
    const ZvString* caption = nullptr;
    const ZvString* text = nullptr;
    ZvMessageBoxKind kind = ZvMessageBoxKind::information;
};

// Shows the box and answers true for OK or Yes. An empty function restores the QMessageBox one.
using ZvMessageBoxAsker = std::function<bool(const ZvMessageBoxRequest& request)>;
void setMessageBoxAsker(ZvMessageBoxAsker asker);

// A Yes/No question (true exactly for Yes) when `isQuestion`; otherwise an OK box with the error
// or information icon, answering true.
bool showHostMessageBox(ZvInputWindowHandle parent, const ZvString* caption, const ZvString* text, bool isError,
                        bool isQuestion);

} // namespace Zelvora
