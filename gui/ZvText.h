// ZvText: the text-editing interface of the toolkit, implemented only by ZvTextView, the
// window's shared field editor. Text fields reach the editor through this interface. Main
// thread only.
#pragma once

#include "foundation/ZvObject.h"
#include "foundation/ZvRange.h"
#include "foundation/ZvString.h"
#include "gui/ZvColor.h"
#include "gui/ZvFont.h"
#include "gui/ZvGeometry.h"

#include <cstdint>

namespace Zelvora::Gui {

class ZvText
{
public:
    virtual ZvString* string() const = 0;
    virtual void setTextColor(ZvColor* color) = 0;
    virtual ZvColor* textColor() const = 0;
    virtual void setString(ZvString* string) = 0;
    virtual bool isRichText() const = 0;
    virtual void setRichText(bool flag) = 0;
    // False also makes the text unselectable.
    virtual void setEditable(bool flag) = 0;
    virtual bool isEditable() const = 0;
    virtual void setFieldEditor(bool flag) = 0;
    virtual bool isFieldEditor() const = 0;
    virtual bool usesFontPanel() const = 0;
    virtual bool importsGraphics() const = 0;
    virtual bool drawsBackground() const = 0;
    virtual void setDrawsBackground(bool flag) = 0;
    virtual ZvRange selectedRange() const = 0;
    virtual void setSelectedRange(ZvRange range, bool stillSelecting) = 0;
    virtual void setSelectable(bool flag) = 0;
    virtual void setAlignment(int32_t alignment) = 0;
    virtual void setBackgroundColor(ZvColor* color) = 0;
    virtual void setFont(ZvFont* font) = 0;
    virtual void selectAll(ZvObject* sender) = 0;
    virtual void setUsesFontPanel(bool flag) = 0;
    virtual ZvFont* font() const = 0;
    virtual void setDelegate(ZvObject* delegate) = 0;
    virtual ZvObject* delegate() const = 0;
    virtual void setMaxSize(ZvSize size) = 0;
    virtual ZvSize maxSize() const = 0;
    virtual void setMinSize(ZvSize size) = 0;
    virtual ZvSize minSize() const = 0;
    virtual void setHorizontallyResizable(bool flag) = 0;
    virtual bool isHorizontallyResizable() const = 0;
    virtual void setVerticallyResizable(bool flag) = 0;
    virtual bool isVerticallyResizable() const = 0;
    virtual void sizeToFit() = 0;
    virtual void setMarkedText(ZvString* text, ZvRange selectedRange) = 0;
    virtual void insertText(ZvString* text) = 0;
    virtual int32_t conversationIdentifier() const = 0;
    virtual ZvString* attributedSubstringFromRange(ZvRange range, ZvRange* actualRange) const = 0;
    virtual ZvRect firstRectForCharacterRange(ZvRange range) const = 0;
    virtual bool hasMarkedText() const = 0;
    virtual ZvRange markedRange() const = 0;
    virtual void doCommand(int32_t code) = 0;
    virtual ZvArray* validAttributesForMarkedText() const = 0;
    // What a text cell sets up when editing starts: the range the next edit replaces and the
    // marked range (the field editor keeps neither).
    virtual void setEditedRange(ZvRange range) = 0;
    virtual void setMarkedRange(ZvRange range) = 0;
    // Whether the editor's contents were already taken over by the cell; the field editor's
    // always were, so validating an edit changes nothing.
    virtual bool isValidated() const = 0;
    virtual ~ZvText() = default;

protected:
    ZvText() = default;
    ZvText(const ZvText&) = default;
    ZvText& operator=(const ZvText&) = default;
};

class ZvView;

// The editor view's text interface, or null when the view has none.
ZvText* ZvTextOfEditor(ZvView* editor);

} // namespace Zelvora::Gui
