// ZvDialogVstEdit: the window in which the user edits one hosted VST effect. An effect with an
// editor of its own has it embedded (on X11 only: it needs a native parent window); any other
// shows up to ten generic rows of name, slider (0..65535) and value text. Modeless; it stays
// until the user closes it or "ZvVstCloseEditor" names its unit, then posts "ZvVstEditorClosed"
// once and deletes itself after its window is gone. GUI thread.
//
//     ZvDialogVstEdit::open(unit, description, mainWindow); // on "ZvVstOpenEditor"
#pragma once

#include "foundation/ZvNotificationObserver.h"
#include "foundation/ZvObjectPtr.h"
#include "gui/ZvDialog.h"

#include <cstdint>

namespace Zelvora {
class ZvString;
namespace AudioUnit {
class ZvAudioUnit;
struct ZvVstEffect;
} // namespace AudioUnit
} // namespace Zelvora

class ZvDialogVstEdit : public Zelvora::Gui::ZvDialog, public Zelvora::ZvNotificationObserver
{
public:
    static constexpr int32_t resourceId = 196;
    static constexpr int32_t hiddenDefaultId = 1097;
    static constexpr int32_t rowCount = 10;
    static constexpr int32_t firstSliderId = 1105;
    static constexpr int32_t firstNameId = 1116;
    static constexpr int32_t firstValueId = 1136;
    static constexpr int32_t sliderMaximum = 65535;
    // An embedded editor's client area is never smaller than this either way.
    static constexpr int32_t minimumEditorSide = 100;

    // Makes the editor of the unit (a VST host unit), titled with the text, as a modeless child
    // of the owner (may be null), centred and shown. The object owns itself from then on: it
    // goes when its window does. Null when the window could not be made.
    static ZvDialogVstEdit* open(Zelvora::AudioUnit::ZvAudioUnit* unit, const Zelvora::ZvString* title,
                                 QWidget* owner);

    explicit ZvDialogVstEdit(Zelvora::AudioUnit::ZvAudioUnit* unit);
    ~ZvDialogVstEdit() override;

    void handleNotification(Zelvora::ZvNotification* notification) override;

    // The number of generic rows shown; 0 for an embedded editor.
    int32_t rowsShown() const noexcept { return rowsShown_; }
    bool hasEmbeddedEditor() const noexcept { return embedded_; }

protected:
    bool onInitDialog() override;
    void onCommand(int32_t id) override;
    void onScroll(int32_t id) override;
    void onTimer(int32_t timerId) override;
    void onDestroy() override;

private:
    static constexpr int32_t closeTimerId = 1;

    // The effect's text for the opcode and parameter, ended within its buffer.
    Zelvora::ZvObjectPtr<Zelvora::ZvString> parameterText(int32_t opcode, int32_t index) const;
    void showValue(int32_t row);
    // The generic editor's window takes the height of the rows shown.
    void fitToRows();
    // Closes the effect's editor, posts "ZvVstEditorClosed" and lets the unit go; once.
    void detach();
    // Closes the window once control is back in the event loop, as a posted close does.
    void postClose();

    Zelvora::ZvObjectPtr<Zelvora::AudioUnit::ZvAudioUnit> unit_;
    Zelvora::AudioUnit::ZvVstEffect* effect_ = nullptr;
    int32_t rowsShown_ = 0;
    bool embedded_ = false;
    bool observing_ = false;
    bool filling_ = false;
    bool ownsItself_ = false;
};
