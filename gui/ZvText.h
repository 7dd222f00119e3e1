// ZvText: the text interface of the window's field editor, through which a text cell places
// and configures the editor and a control asks whether it is the one being edited. The editor
// view (the text layer's) implements it beside ZvView. Main thread only.
#pragma once

#include "foundation/ZvObject.h"
#include "foundation/ZvRange.h"
#include "foundation/ZvString.h"
#include "gui/ZvGeometry.h"

#include <cstdint>

namespace Zelvora::Gui {

class ZvView;

class ZvText
{
public:
    // The object that edits through the editor (not retained); null for none.
    virtual void setDelegate(ZvObject* delegate) = 0;
    virtual ZvObject* delegate() const = 0;
    virtual void setEditable(bool flag) = 0;
    // False also clears editable.
    virtual void setSelectable(bool flag) = 0;
    virtual void setAlignment(int32_t alignment) = 0;
    virtual void setMaxSize(ZvSize size) = 0;
    virtual void setMinSize(ZvSize size) = 0;
    virtual void setSelectedRange(ZvRange range) = 0;
    // The range the next edit replaces.
    virtual void setEditedRange(ZvRange range) = 0;
    virtual void setMarkedRange(ZvRange range) = 0;
    virtual ZvObjectPtr<ZvString> string() const = 0;
    // Whether the editor's contents were already taken over by the cell.
    virtual bool isValidated() const = 0;

protected:
    ~ZvText() = default;
};

// The editor view's text interface, or null when the view has none.
ZvText* ZvTextOfEditor(ZvView* editor);

} // namespace Zelvora::Gui
