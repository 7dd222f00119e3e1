/*
 * Builds the text view that windows use as their field editor, and routes the end-of-editing
 * notification to text delegates. registerFieldEditor hands makeFieldEditor to ZvWindow, which can
 * then create an editor through textView. initWithFrame sets the defaults and registers the view
 * for its own frame changes, and the destructor takes that registration back.
 */
#include "gui/ZvTextView.h"

#include "foundation/ZvNotificationCenter.h"
#include "gui/ZvTextDelegate.h"
#include "gui/ZvWindow.h"

#include <limits>

namespace Zelvora::Gui {

ZvString* ZvTextDidEndEditingNotification()
{
    static ZvObjectPtr<ZvString> name = ZvString::stringWithWideChars(u"ZvTextDidEndEditingNotification");
    return name.get();
}

void ZvTextDelegate::handleNotification(ZvNotification* notification)
{
    // Matches by the name's text, so a notification with another name, or a null one, is ignored.
    if (notification && notification->name()->isEqualToString(ZvTextDidEndEditingNotification()))
        textDidEndEditing(notification);
}

ZvTextView* ZvTextView::alloc() { return ZvNew("ZvTextView::alloc", [] { return new ZvTextView; }); }

ZvObjectPtr<ZvTextView> ZvTextView::textView()
{
    auto view = ZvObjectPtr<ZvTextView>::adopt(alloc());
    if (!view->init())
        return {};
    return view;
}

ZvObjectPtr<ZvView> ZvTextView::makeFieldEditor()
{
    ZvObjectPtr<ZvTextView> editor = textView();
    if (!editor)
        return {};
    editor->setFieldEditor(true);
    // The new pointer holds its own reference, so the view survives when editor goes out of scope.
    return ZvObjectPtr<ZvView>(editor.get());
}

void ZvTextView::registerFieldEditor() noexcept { ZvWindow::setFieldEditorFactory(&ZvTextView::makeFieldEditor); }

ZvView* ZvTextView::initWithFrame(const ZvRect& rect)
{
    if (!ZvView::initWithFrame(rect))
        return nullptr;
    editable_ = true;
    selectable_ = true;
    fieldEditor_ = false;
    backgroundColor_ = ZvColor::colorWithCalibratedRed(0, 0, 0, 1);
    textColor_ = ZvColor::colorWithCalibratedWhite(1, 1);
    minSize_ = {0, 0};
    maxSize_ = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
    setPostsFrameChangedNotifications(true);
    if (ZvNotificationCenter* centre = ZvNotificationCenter::defaultCenter())
        centre->addObserver(this, ZvViewFrameDidChangeNotification(), this);
    return this;
}

ZvTextView::~ZvTextView()
{
    if (ZvNotificationCenter* centre = ZvNotificationCenter::defaultCenter())
        centre->removeObserver(this, ZvViewFrameDidChangeNotification(), this);
}

void ZvTextView::keyDown(ZvEvent* event)
{
    if (!selectable_) {
        ZvView::keyDown(event);
        return;
    }
    interpretKeyEvents(ZvArray::arrayWithObject(event).get());
}

// The qualified call matters: the one-argument override forwards here, so a virtual call would
// recurse without end.
void ZvTextView::setNeedsDisplayInRect(const ZvRect& rect, bool) { ZvView::setNeedsDisplayInRect(rect); }

ZvObjectPtr<ZvArray> ZvTextView::acceptableDragTypes() const { return ZvArray::array(); }

void ZvTextView::setTextColor(ZvColor* color)
{
    // A null colour is ignored, so the text colour set by initWithFrame can be replaced but not
    // cleared.
    if (!color || color == textColor_.get() || color->isEqualToColor(textColor_.get()))
        return;
    textColor_.assign(color);
    setNeedsDisplay(true);
}

// Switching editing off also clears selectable_, after which keyDown passes keys up the responder
// chain. Switching it on leaves selectable_ as it is.
void ZvTextView::setEditable(bool flag)
{
    editable_ = flag;
    if (!flag)
        selectable_ = false;
}

void ZvTextView::setFieldEditor(bool flag)
{
    setHorizontallyResizable(false);
    setVerticallyResizable(false);
    fieldEditor_ = flag;
}

const CLASSINFO* ZvTextView::classInfo() const { return &classRecord; }

} // namespace Zelvora::Gui
