// ZvTextField: one line of text in a panel (labels, read-outs, value fields). A selectable or
// editable field is edited in place by the window's shared field editor, laid over the field
// while it edits; the field is the editor's delegate and reports the editing as the control
// notifications "ZvControlTextDidBeginEditingNotification", "...DidEndEditing..." and
// "...DidChange...", with the editor under "ZvFieldEditor". Owned by its panel; main thread only.
//
//     ZvObjectPtr<ZvTextField> label = ZvTextField::textFieldWithFrame(frame, panelElement);
//     label->setStringValue(title.get());
//     label->setBezeled(true); label->setBezelStyle(ZvTextFieldBezelFilled);
#pragma once

#include "foundation/ZvString.h"
#include "gui/ZvControl.h"
#include "gui/ZvTextDelegate.h"
#include "gui/ZvTextFieldCell.h"
#include "gui/ZvTheme.h"

#include <initializer_list>
#include <string_view>

namespace Zelvora::Gui {

// The names the text field posts (borrowed; made on first use).
ZvString* ZvControlTextDidBeginEditingNotification();
ZvString* ZvControlTextDidEndEditingNotification();
ZvString* ZvControlTextDidChangeNotification();
// The user-information key of the field editor in those notifications.
ZvString* ZvFieldEditorKey();

class ZvTextField : public ZvControl, public ZvTextDelegate
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvTextField", &ZvControl::classRecord};

    static ZvTextField* alloc();
    // A field after initWithFrame (frame, element); null when that fails. A null element means
    // "Text Field"; "Panel" gives a label's bold font.
    static ZvObjectPtr<ZvTextField> textFieldWithFrame(const ZvRect& frame, ZvString* element);

    // ---- ZvView / ZvControl.
    // Selectable (or editable) and not editing.
    bool acceptsFirstResponder() override;
    // Starts editing; false when the field does not accept.
    bool becomeFirstResponder() override;
    // Unselectable: tracks like any control. Editing: the editor gets the press. Otherwise the
    // field becomes first responder and edits.
    void mouseDown(ZvEvent* event) override;
    // The zero rectangle and no element.
    ZvView* init() override;
    ZvView* initWithFrame(const ZvRect& rect) override { return initWithFrame(rect, nullptr); }
    // Ends editing; false when not editing.
    bool abortEditing() override;
    // The editor's text interface while editing and while the editor is first responder.
    ZvText* currentEditor() override;
    // While editing, the editor's text becomes the field's (an editor that holds none leaves it).
    void validateEditing() override;

    // ---- Its own virtual operations.
    // Background and text colours and the font of the element; the default font is "Tahoma" 11,
    // bold for "Panel". Redisplays when a colour or font was taken.
    virtual void applyTheme(ZvTheme* theme);
    virtual ZvTextField* initWithFrame(const ZvRect& frame, ZvString* element);

    // ---- Forwarded to the cell, none of them redisplays.
    void setBackgroundColor(ZvColor* colour);
    void setBezeled(bool flag);
    void setBezelStyle(int32_t style);
    void setDrawsBackground(bool flag);
    // The cell's attribute 2 (an editable field is also selectable).
    void setEditable(bool flag);

    // Starts editing with the whole text selected; nothing when unselectable, outside a view
    // tree, already editing, or when the editor in use elsewhere will not let go.
    void selectText();
    bool isEditing() const noexcept { return editor_ != nullptr; }
    ZvView* editor() const noexcept { return editor_; }
    ZvTextFieldCell* textFieldCell() const;
    // The frame width that shows the string whole in the field's font, inside its bezel; 0
    // without a cell or font. Read-outs are sized from it instead of from fixed widths.
    float widthToShow(const ZvString* string) const;
    // The same for the widest text laid out as one of `layouts` ('0' for any digit, see
    // ZvFont::widthOfLayout).
    float widthToShow(std::initializer_list<std::u16string_view> layouts) const;
    ZvString* themeElement() const noexcept { return element_.get(); }

    // ---- ZvTextDelegate. Each takes a notification whose object is the field editor.
    bool textShouldBeginEditing(ZvNotification* notification) override;
    void textDidBeginEditing(ZvNotification* notification) override;
    bool textShouldEndEditing(ZvNotification* notification) override;
    // Takes the editor away and posts "ZvControlTextDidEndEditingNotification".
    void textDidEndEditing(ZvNotification* notification) override;
    void textDidChange(ZvNotification* notification) override;
    bool textShouldChange(ZvObject*, ZvObject*) override { return true; }

    const CLASSINFO* classInfo() const override;
    ~ZvTextField() override;

protected:
    ZvTextField() = default;

private:
    // The frame width whose bezel leaves room for a text that wide.
    float widthInBezel(float textWidth) const;
    // Posts a control notification with the notification's object under "ZvFieldEditor".
    void postControlNotification(ZvString* name, ZvNotification* notification);

    ZvView* editor_ = nullptr;   // the window's field editor while this field edits; not retained
    ZvObjectPtr<ZvString> element_;
};

} // namespace Zelvora::Gui
