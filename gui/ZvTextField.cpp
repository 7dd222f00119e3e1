/*
 * Shows one line of text through a cell and lets the window's shared field editor edit it in
 * place. A press or becoming first responder leads to selectText, which frees the editor from its
 * previous user, prepares it through the cell and remembers it in editor_. That pointer is the
 * whole editing state: isEditing reads it, abortEditing and textDidEndEditing clear it. The
 * editor's notifications arrive at the delegate methods and are posted again with the field as
 * sender.
 */
#include "gui/ZvTextField.h"

#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotificationCenter.h"
#include "gui/ZvFont.h"
#include "gui/ZvThemeValues.h"
#include "gui/ZvWindow.h"

#include <algorithm>
#include <cmath>

namespace Zelvora::Gui {

namespace {

constexpr int32_t regularStyle = 0;
constexpr int32_t boldStyle = 1;

} // namespace

// The static holds the reference, so each call hands out the same string and the caller must not
// release it.
ZvString* ZvControlTextDidBeginEditingNotification()
{
    static ZvObjectPtr<ZvString> name = ZvString::stringWithWideChars(u"ZvControlTextDidBeginEditingNotification");
    return name.get();
}

ZvString* ZvControlTextDidEndEditingNotification()
{
    static ZvObjectPtr<ZvString> name = ZvString::stringWithWideChars(u"ZvControlTextDidEndEditingNotification");
    return name.get();
}

ZvString* ZvControlTextDidChangeNotification()
{
    static ZvObjectPtr<ZvString> name = ZvString::stringWithWideChars(u"ZvControlTextDidChangeNotification");
    return name.get();
}

ZvString* ZvFieldEditorKey()
{
    static ZvObjectPtr<ZvString> name = ZvString::stringWithWideChars(u"ZvFieldEditor");
    return name.get();
}

ZvTextField* ZvTextField::alloc() { return ZvNew("ZvTextField::alloc", [] { return new ZvTextField; }); }

ZvObjectPtr<ZvTextField> ZvTextField::textFieldWithFrame(const ZvRect& frame, ZvString* element)
{
    // adopt takes over the reference from alloc, so a field whose initialisation fails is released
    // on return.
    auto field = ZvObjectPtr<ZvTextField>::adopt(alloc());
    if (!field || !field->initWithFrame(frame, element))
        return {};
    return field;
}

const CLASSINFO* ZvTextField::classInfo() const { return &classRecord; }
ZvTextField::~ZvTextField() = default;

ZvView* ZvTextField::init() { return initWithFrame(ZvZeroRect, nullptr); }

ZvTextField* ZvTextField::initWithFrame(const ZvRect& frame, ZvString* element)
{
    // The qualified call is needed: the one-argument override in this class forwards to this
    // method, and calling that would recurse without end.
    if (!ZvControl::initWithFrame(frame))
        return nullptr;
    // The element and the cell must be in place before applyTheme, which finds its theme entry by
    // the one and writes into the other.
    element_.assign(element);
    editor_ = nullptr;
    ZvObjectPtr<ZvTextFieldCell> cell = ZvTextFieldCell::cellWithString(ZvString::string().get());
    if (!cell)
        return nullptr;
    setCell(cell.get());
    applyTheme(ZvTheme::currentTheme());
    return this;
}

// The cast is unchecked, so a cell that replaces the one from initWithFrame has to be a
// ZvTextFieldCell too.
ZvTextFieldCell* ZvTextField::textFieldCell() const
{
    return static_cast<ZvTextFieldCell*>(const_cast<ZvTextField*>(this)->cell());
}

float ZvTextField::widthToShow(const ZvString* string) const
{
    ZvTextFieldCell* fieldCell = textFieldCell();
    ZvFont* font = fieldCell ? fieldCell->font() : nullptr;
    return font ? widthInBezel(font->sizeOfString(string).width) : 0;
}

float ZvTextField::widthToShow(std::initializer_list<std::u16string_view> layouts) const
{
    ZvTextFieldCell* fieldCell = textFieldCell();
    ZvFont* font = fieldCell ? fieldCell->font() : nullptr;
    if (!font)
        return 0;
    // An empty list leaves this at 0, and the result is then the bezel alone.
    float widest = 0;
    for (std::u16string_view layout : layouts)
        widest = std::max(widest, font->widthOfLayout(layout));
    return widthInBezel(widest);
}

// The bezel's share is what the cell takes off the current frame, so set the bezel before
// measuring. With a filled bezel taking 2 on each side, a text 30.2 wide gives 31 + 4 = 35. Needs
// a cell; both callers have already got a font from it.
float ZvTextField::widthInBezel(float textWidth) const
{
    const ZvRect place = frame();
    const float bezel = place.width - textFieldCell()->drawingRectForBounds(place).width;
    return std::ceil(textWidth) + bezel;
}

// A null theme, or one without the element, leaves the cell untouched, font included. A colour is
// written only when it differs, so equal colours cause no redisplay.
void ZvTextField::applyTheme(ZvTheme* theme)
{
    if (!theme)
        return;
    ZvString* panelName = ZvThemeElementName(ZvThemeElement::Panel);
    ZvString* name = element_ ? element_.get() : ZvThemeElementName(ZvThemeElement::TextField);
    const ZvDictionary* element = name ? theme->elementForName(name) : nullptr;
    ZvTextFieldCell* fieldCell = textFieldCell();
    if (!element || !fieldCell)
        return;
    bool changed = false;
    ZvColor* background = ZvThemeColorOf(element, ZvThemeAttribute::BackgroundColor);
    if (background && !background->isEqualToColor(fieldCell->backgroundColor())) {
        fieldCell->setBackgroundColor(background);
        changed = true;
    }
    ZvColor* text = ZvThemeColorOf(element, ZvThemeAttribute::FontColor);
    if (text && !text->isEqualToColor(fieldCell->textColor())) {
        fieldCell->setTextColor(text);
        changed = true;
    }
    // A theme font is not compared with the present one, so an element that has a font asks for a
    // redisplay on each call.
    if (ZvFont* font = ZvThemeFontOf(element)) {
        fieldCell->setFont(font);
        changed = true;
    } else {
        const bool panel = element_ && panelName && element_->isEqualToString(panelName);
        fieldCell->setFont(ZvDefaultControlFont(panel ? boldStyle : regularStyle).get());
    }
    if (changed)
        setNeedsDisplay(true);
}

void ZvTextField::setBackgroundColor(ZvColor* colour)
{
    if (ZvTextFieldCell* fieldCell = textFieldCell())
        fieldCell->setBackgroundColor(colour);
}

void ZvTextField::setBezeled(bool flag)
{
    if (ZvTextFieldCell* fieldCell = textFieldCell())
        fieldCell->setBezeled(flag);
}

void ZvTextField::setBezelStyle(int32_t style)
{
    if (ZvTextFieldCell* fieldCell = textFieldCell())
        fieldCell->setBezelStyle(style);
}

void ZvTextField::setDrawsBackground(bool flag)
{
    if (ZvTextFieldCell* fieldCell = textFieldCell())
        fieldCell->setDrawsBackground(flag);
}

void ZvTextField::setEditable(bool flag)
{
    if (ZvCell* fieldCell = cell())
        fieldCell->setCellAttribute(ZvCellEditable, flag ? 1 : 0);
}

bool ZvTextField::acceptsFirstResponder() { return cell() && cell()->isSelectable() && !isEditing(); }

bool ZvTextField::becomeFirstResponder()
{
    if (!acceptsFirstResponder())
        return false;
    selectText();
    return true;
}

// Each early return comes before editor_ is set, so a failed attempt leaves this field not
// editing.
void ZvTextField::selectText()
{
    ZvCell* fieldCell = cell();
    if (!fieldCell || !fieldCell->isSelectable() || !superview() || isEditing())
        return;
    ZvObjectPtr<ZvWindow> owner(window());
    if (!owner)
        return;
    ZvObjectPtr<ZvView> editor(owner->fieldEditor(true));
    if (!editor)
        return;
    // A superview means the editor is in use. It must give up first responder before the field
    // takes it, and a refusal ends the attempt. If resigning has already ended the other field's
    // editing, abortEditing there finds nothing to do.
    if (ZvView* user = editor->superview()) {
        if (!editor->resignFirstResponder())
            return;
        // The field that had the editor would otherwise go on believing it edits.
        if (user->isKindOfClass(&ZvTextField::classRecord))
            static_cast<ZvTextField*>(user)->abortEditing();
    }
    // The selection covers the whole text: 6 characters give 0 and 6, no text gives 0 and 0.
    ZvObjectPtr<ZvString> text = stringValue();
    const auto length = int32_t(text ? text->length() : 0);
    fieldCell->setUpFieldEditorAttributes(editor.get());
    // Set before editWithFrame, so a call that comes back into the field meanwhile finds it
    // editing and cannot start it again.
    editor_ = editor.get();
    fieldCell->editWithFrame(bounds(), this, editor.get(), this, 0, length);
}

void ZvTextField::mouseDown(ZvEvent* event)
{
    if (!event)
        return;
    // Code run by the press may drop the last outside reference to the field; this one lasts to
    // the end of the method.
    ZvObjectPtr<ZvView> hold(this);
    ZvCell* fieldCell = cell();
    if (!fieldCell || !fieldCell->isSelectable()) {
        ZvControl::mouseDown(event);
        return;
    }
    if (isEditing()) {
        ZvObjectPtr<ZvView> editor(editor_);
        editor->mouseDown(event);
        return;
    }
    ZvObjectPtr<ZvWindow> owner(window());
    if (!owner || !owner->makeFirstResponder(this))
        return;
    // A superview shows that becoming first responder has already started the editing; the press
    // then ends here and is not passed to the editor.
    ZvView* editor = owner->fieldEditor(true);
    if (!editor || editor->superview())
        return;
    // Already first responder with the editor idle: the press still starts the editing.
    selectText();
}

// Clears editor_ before endEditing, so calls back into the field find it no longer editing, while
// the local reference keeps the editor alive. Unlike textDidEndEditing, it posts no notification
// itself.
bool ZvTextField::abortEditing()
{
    if (!isEditing())
        return false;
    ZvObjectPtr<ZvView> editor(editor_);
    editor_ = nullptr;
    if (ZvCell* fieldCell = cell())
        fieldCell->endEditing(editor.get());
    return true;
}

// Stricter than isEditing: a field can still hold the editor while something else is first
// responder, and then the answer is null.
ZvText* ZvTextField::currentEditor()
{
    if (!isEditing() || !window() || window()->firstResponder() != editor_)
        return nullptr;
    return ZvTextOfEditor(editor_);
}

void ZvTextField::validateEditing()
{
    if (!isEditing())
        return;
    ZvText* text = ZvTextOfEditor(editor_);
    // The field editor holds no text of its own; its empty answer must not wipe the field's.
    if (text && text->string())
        setStringValue(text->string());
}

// Without a notification or an object in it the dictionary is empty, so observers must allow for a
// missing editor.
void ZvTextField::postControlNotification(ZvString* name, ZvNotification* notification)
{
    ZvNotificationCenter* centre = ZvNotificationCenter::defaultCenter();
    if (!centre)
        return;
    ZvObject* editor = notification ? notification->object() : nullptr;
    ZvObjectPtr<ZvDictionary> info =
        editor ? ZvDictionary::dictionaryWithObjectForKey(editor, ZvFieldEditorKey()) : ZvDictionary::dictionary();
    centre->postNotificationName(name, this, info.get());
}

// A field that is only selectable gets the editor too, but answers no here.
bool ZvTextField::textShouldBeginEditing(ZvNotification*) { return cell() && cell()->isEditable(); }

void ZvTextField::textDidBeginEditing(ZvNotification* notification)
{
    postControlNotification(ZvControlTextDidBeginEditingNotification(), notification);
}

bool ZvTextField::textShouldEndEditing(ZvNotification*) { return true; }

void ZvTextField::textDidEndEditing(ZvNotification* notification)
{
    ZvObjectPtr<ZvView> hold(this);
    ZvObject* sender = notification ? notification->object() : nullptr;
    ZvView* editor = sender && sender->isKindOfClass(&ZvView::classRecord) ? static_cast<ZvView*>(sender) : editor_;
    // An editor that now edits for another field stays where it is.
    const bool ours = editor && (editor == editor_ || editor->superview() == this);
    if (ZvCell* fieldCell = cell(); fieldCell && ours)
        fieldCell->endEditing(editor);
    // Cleared after the test above, which compares against it, and before posting, so an observer
    // may start editing this field again.
    editor_ = nullptr;
    postControlNotification(ZvControlTextDidEndEditingNotification(), notification);
}

void ZvTextField::textDidChange(ZvNotification* notification)
{
    postControlNotification(ZvControlTextDidChangeNotification(), notification);
}

} // namespace Zelvora::Gui
