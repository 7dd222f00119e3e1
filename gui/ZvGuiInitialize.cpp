/*
 * Brings up the toolkit's shared state in order, names before theme before wake handler, and takes
 * it down in reverse.
 */
#include "gui/ZvGuiInitialize.h"

#include "gui/ZvMainThreadWake.h"
#include "gui/ZvTextView.h"
#include "gui/ZvTheme.h"

#include <QtGlobal>

// The images and fonts built into the toolkit (gui/resources).
static void initialiseToolkitResources() { Q_INIT_RESOURCE(ToolkitResources); }

namespace Zelvora::Gui {

bool ZvGuiInitialize()
{
    // Q_INIT_RESOURCE can't be used inside a namespace, hence the call through a function at
    // global scope.
    initialiseToolkitResources();
    ZvThemeCreateNames();
    if (!ZvTheme::currentTheme()) {
        ZvTheme* theme = ZvTheme::alloc();
        theme->loadDefaultTheme();
        ZvTheme::setCurrentTheme(theme);
    }
    ZvInstallMainThreadWake();
    ZvTextView::registerFieldEditor();
    return true;
}

void ZvGuiTerminate()
{
    ZvRemoveMainThreadWake();
    ZvTheme::setCurrentTheme(nullptr);
    ZvThemeReleaseNames();
}

} // namespace Zelvora::Gui
