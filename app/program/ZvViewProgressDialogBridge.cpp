/*
 * Forwards the engine's progress calls to one dialog object, whose window is created on demand and
 * destroyed when the operation ends, so the object serves one operation after another.
 */
#include "app/program/ZvViewProgressDialogBridge.h"

#include "gui/ZvWindowState.h"

using namespace Zelvora;

ZvViewProgressDialogBridge::~ZvViewProgressDialogBridge() { dialog_.destroyWindow(); }

bool ZvViewProgressDialogBridge::beginProgress(const ZvString* title, bool cancellable, int32_t,
                                               bool lastPathComponentOnly)
{
    dialog_.resetCounts();
    dialog_.setTitle(title);
    dialog_.setPathMode(lastPathComponentOnly);
    // A second begin without an end between them reuses the open window; only its counts, texts
    // and button change.
    if (!dialog_.isWindow())
        dialog_.create(Gui::ZvMainFrameWindow());
    dialog_.centerWindow();
    dialog_.setWindowText(title);
    dialog_.setStoppable(cancellable);
    dialog_.showWindow(true);
    return true;
}

bool ZvViewProgressDialogBridge::setProgress(const ZvString* text, int32_t percent)
{
    return dialog_.setProgress(percent, text);
}

bool ZvViewProgressDialogBridge::stepProgress(const ZvString* text) { return dialog_.trackAdded(text); }

void ZvViewProgressDialogBridge::endProgress() { dialog_.destroyWindow(); }
