// ZvTextView: the window's shared field editor. It holds no text: it keeps its colours, the
// editable, selectable and field-editor flags and a size range, answers selection and layout
// queries with empty values, and passes keys up the responder chain when it is not
// selectable. Text entry itself belongs to the text field. Owned by its window (made on first
// demand through the window's field-editor factory). Main thread only.
#pragma once

#include "foundation/ZvArray.h"
#include "foundation/ZvNotificationObserver.h"
#include "gui/ZvText.h"
#include "gui/ZvView.h"

namespace Zelvora::Gui {

class ZvTextView : public ZvView, public ZvText, public ZvNotificationObserver
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvTextView", &ZvView::classRecord};

    static ZvTextView* alloc();
    // A text view after init (zero frame).
    static ZvObjectPtr<ZvTextView> textView();
    // What the windows make as their field editor: a text view in field-editor mode.
    static ZvObjectPtr<ZvView> makeFieldEditor();
    // Makes makeFieldEditor the windows' field-editor factory.
    static void registerFieldEditor() noexcept;

    // ---- ZvView.
    bool acceptsFirstResponder() override { return editable_; }
    bool becomeFirstResponder() override { return editable_; }
    bool resignFirstResponder() override { return true; }
    bool becomeKeyWindow() override { return true; }
    bool resignKeyWindow() override { return true; }
    void mouseDown(ZvEvent*) override {}
    void mouseDragged(ZvEvent*) override {}
    // Unselectable: up the responder chain; otherwise handed to interpretKeyEvents.
    void keyDown(ZvEvent* event) override;
    // Editable and selectable, white text on black, sizes from zero to infinite; observes its
    // own frame changes.
    ZvView* initWithFrame(const ZvRect& rect) override;
    void setNeedsDisplayInRect(const ZvRect& rect) override { setNeedsDisplayInRect(rect, false); }
    bool isOpaque() const override { return true; }
    // The view's question (non-const) answers whether the text is selectable; the text
    // interface's isEditable below answers the editable flag.
    bool isEditable() override { return selectable_; }

    // ---- Its own.
    virtual void setNeedsDisplayInRect(const ZvRect& rect, bool avoidAdditionalLayout);
    virtual ZvObjectPtr<ZvArray> acceptableDragTypes() const;
    virtual void updateDragTypeRegistration() {}

    // ---- ZvText.
    ZvString* string() const override { return nullptr; }
    // A colour other than the current one (not the same object, not equal) is kept and the
    // view redrawn.
    void setTextColor(ZvColor* color) override;
    ZvColor* textColor() const override { return textColor_.get(); }
    void setString(ZvString*) override {}
    bool isRichText() const override { return true; }
    void setRichText(bool) override {}
    void setEditable(bool flag) override;
    bool isEditable() const override { return editable_; }
    // Switches both resizable settings off, then stores the flag.
    void setFieldEditor(bool flag) override;
    bool isFieldEditor() const override { return fieldEditor_; }
    bool usesFontPanel() const override { return true; }
    bool importsGraphics() const override { return false; }
    bool drawsBackground() const override { return false; }
    void setDrawsBackground(bool) override {}
    ZvRange selectedRange() const override { return {0, 0}; }
    void setSelectedRange(ZvRange, bool) override {}
    void setSelectable(bool) override {}
    void setAlignment(int32_t) override {}
    void setBackgroundColor(ZvColor*) override {}
    void setFont(ZvFont*) override {}
    void selectAll(ZvObject*) override {}
    void setUsesFontPanel(bool) override {}
    ZvFont* font() const override { return nullptr; }
    void setDelegate(ZvObject*) override {}
    ZvObject* delegate() const override { return nullptr; }
    void setMaxSize(ZvSize size) override { maxSize_ = size; }
    ZvSize maxSize() const override { return maxSize_; }
    void setMinSize(ZvSize size) override { minSize_ = size; }
    ZvSize minSize() const override { return minSize_; }
    void setHorizontallyResizable(bool) override {}
    bool isHorizontallyResizable() const override { return true; }
    void setVerticallyResizable(bool) override {}
    bool isVerticallyResizable() const override { return true; }
    void sizeToFit() override {}
    void setMarkedText(ZvString*, ZvRange) override {}
    void insertText(ZvString*) override {}
    int32_t conversationIdentifier() const override { return word_; }
    ZvString* attributedSubstringFromRange(ZvRange, ZvRange*) const override { return nullptr; }
    ZvRect firstRectForCharacterRange(ZvRange) const override { return {}; }
    bool hasMarkedText() const override { return false; }
    ZvRange markedRange() const override { return ZvNotFoundRange; }
    void doCommand(int32_t) override {}
    ZvArray* validAttributesForMarkedText() const override { return nullptr; }
    void setEditedRange(ZvRange) override {}
    void setMarkedRange(ZvRange) override {}
    bool isValidated() const override { return true; }

    // Its own frame changes: nothing to do.
    void handleNotification(ZvNotification*) override {}

    bool isSelectable() const noexcept { return selectable_; }
    ZvColor* backgroundColor() const noexcept { return backgroundColor_.get(); }

    const CLASSINFO* classInfo() const override;
    // Stops observing its frame.
    ~ZvTextView() override;

protected:
    ZvTextView() = default;

private:
    int32_t word_ = 0;
    bool editable_ = false;
    bool selectable_ = false;
    bool fieldEditor_ = false;
    ZvObjectPtr<ZvColor> backgroundColor_;
    ZvObjectPtr<ZvColor> textColor_;
    ZvSize minSize_;
    ZvSize maxSize_;
};

} // namespace Zelvora::Gui
