/*
 * Runs the editing window of one VST effect from open() to its own deletion. onInitDialog() gets
 * the effect from the unit, then either lets it draw into the native window or fills rows of
 * sliders, whose changes onScroll() writes back. Closing goes through a timer to destroyWindow();
 * onDestroy() then lets the effect go, stops observing and queues the deletion. effect_ is a raw
 * pointer that is set only while unit_ is held, and detach() clears both.
 */
#include "app/ZvDialogVstEdit.h"

#include "audio/engine/ZvAudioUnit.h"
#include "audio/engine/ZvAudioUnitVstHost.h"
#include "audio/engine/ZvVstPlugin.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationCenter.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"
#include "gui/ZvDialogControls.h"

#include <algorithm>
#include <array>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;
using namespace Zelvora::Gui;

namespace {

ZvObjectPtr<ZvString> key(const char16_t* text) { return ZvString::stringWithWideChars(text); }

// In dialog units, 19 apart: row 0 starts at 7 and row 9 at 178.
constexpr int32_t rowTop(int32_t row) { return 7 + 19 * row; }

constexpr std::array<ZvDialogItem, 1 + 3 * ZvDialogVstEdit::rowCount> makeItems()
{
    // Item 0 is the hidden button and each row takes the next three entries, so row 2 fills items
    // 7, 8 and 9.
    std::array<ZvDialogItem, 1 + 3 * ZvDialogVstEdit::rowCount> items{};
    items[0] = {ZvDialogItemKind::DefaultButton, ZvDialogVstEdit::hiddenDefaultId, u"", 213, 191, 10, 10};
    for (int32_t row = 0; row < ZvDialogVstEdit::rowCount; ++row) {
        const int32_t y = rowTop(row);
        const int32_t nameX = (row == 2 || row == 4 || row == 6 || row == 8) ? 3 : 4;
        items[size_t(1 + 3 * row)] = {ZvDialogItemKind::Trackbar, ZvDialogVstEdit::firstSliderId + row, u"", 45, y, 112, 17};
        items[size_t(2 + 3 * row)] = {ZvDialogItemKind::CentredStatic, ZvDialogVstEdit::firstNameId + row, u"ParamName1",
                                      nameX, y + 4, 43, 8};
        items[size_t(3 + 3 * row)] = {ZvDialogItemKind::Static, ZvDialogVstEdit::firstValueId + row, u"Static", 161,
                                      y + 4, 59, 8};
    }
    return items;
}

constexpr auto items = makeItems();

// The dialog goes once the window's destruction has finished: it cannot go from inside it.
class DeferredDelete final : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvDialogVstEditDeferredDelete", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override { return &classRecord; }
    explicit DeferredDelete(ZvDialogVstEdit* dialog) : dialog_(dialog) {}
    static int32_t run(ZvObject* object, ZvObject*)
    {
        auto* self = static_cast<DeferredDelete*>(object);
        // Runs from the thread's queue, after the dialog's own onDestroy() has returned.
        delete self->dialog_;
        self->dialog_ = nullptr;
        return 0;
    }

private:
    ZvDialogVstEdit* dialog_;
};
// No caption of its own: the opener gives the effect's description.
constexpr ZvDialogTemplate editorTemplate{ZvDialogVstEdit::resourceId, u"", 223, 204, items.data(), int32_t(items.size())};

} // namespace

ZvDialogVstEdit* ZvDialogVstEdit::open(ZvAudioUnit* unit, const ZvString* title, QWidget* owner)
{
    auto* dialog = new ZvDialogVstEdit(unit);
    // ownsItself_ is still false here, so a failed creation queues no deletion of its own and the
    // direct delete is the only one.
    if (!dialog->create(owner)) {
        delete dialog;
        return nullptr;
    }
    dialog->ownsItself_ = true;
    dialog->setWindowText(title);
    dialog->centerWindow();
    dialog->showWindow(true);
    return dialog;
}

ZvDialogVstEdit::ZvDialogVstEdit(ZvAudioUnit* unit) : ZvDialog(editorTemplate), unit_(unit) {}

ZvDialogVstEdit::~ZvDialogVstEdit()
{
    // A window still open goes first (its handlers never run into a half-destroyed object).
    if (observing_)
        ZvNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr);
    // Returns at once when onDestroy() has already let the unit go.
    detach();
}

bool ZvDialogVstEdit::onInitDialog()
{
    // Everything starts hidden and disabled, so an embedded editor, or an effect with fewer than
    // ten parameters, leaves no idle controls showing.
    for (int32_t row = 0; row < rowCount; ++row) {
        for (int32_t id : {firstSliderId + row, firstNameId + row, firstValueId + row}) {
            showItem(id, false);
            enableItem(id, false);
        }
    }
    showItem(hiddenDefaultId, false);
    if (!unit_)
        return true;

    ZvObjectPtr<ZvObject> value;
    unit_->getProperty(value, VstHostProperty_Effect, 0, 0);
    // The host unit hands over the effect's address as a number. Any other answer, null included,
    // leaves effect_ null and the window without rows.
    if (auto* address = dynamic_cast<ZvNumber*>(value.get()))
        effect_ = reinterpret_cast<ZvVstEffect*>(static_cast<intptr_t>(address->longLongValue()));

    if (effect_) {
        // An effect's own editor needs a native parent; elsewhere the generic rows stand in.
        const uint64_t parent = dialogX11WindowId(*this);
        if ((effect_->flags & kZvVstFlagHasEditor) && parent != 0) {
            embedded_ = true;
            effect_->dispatcher(effect_, kZvVstOpcodeEditorOpen, 0, 0, reinterpret_cast<void*>(uintptr_t(parent)), 0.0f);
            // The effect answers with a pointer to a rectangle it owns, so nothing is freed here.
            // It stays null when the effect gives none, and the window keeps its size.
            ZvVstEditorRect* rect = nullptr;
            effect_->dispatcher(effect_, kZvVstOpcodeEditorRect, 0, 0, &rect, 0.0f);
            if (rect) {
                const int32_t width = rect->right - rect->left;
                const int32_t height = rect->bottom - rect->top;
                // An editor of 80 by 300 gets a client area of 100 by 300.
                setDialogClientSize(*this, std::max(width, minimumEditorSide), std::max(height, minimumEditorSide));
            }
        } else {
            // A negative count becomes 0 and 24 becomes 10, so later parameters have no row.
            const int32_t count = std::min(rowCount, std::max(effect_->numParameters, 0));
            // While this is set onScroll() returns early, so filling the sliders cannot write
            // their rounded positions back into the effect.
            filling_ = true;
            for (int32_t row = 0; row < count; ++row) {
                const int32_t slider = firstSliderId + row;
                const float parameter = effect_->getParameter(effect_, row);
                showItem(slider, true);
                enableItem(slider, true);
                setRange(slider, 0, sliderMaximum);
                // VST parameters run from 0 to 1. The cast truncates: 0.5 gives 32767, which would
                // read back as slightly less than 0.5.
                setPosition(slider, int32_t(parameter * float(sliderMaximum)));
                showValue(row);
                showItem(firstValueId + row, true);
                enableItem(firstValueId + row, true);
                setItemText(firstNameId + row, parameterText(kZvVstOpcodeParameterName, row).get());
                showItem(firstNameId + row, true);
                enableItem(firstNameId + row, true);
            }
            filling_ = false;
            rowsShown_ = count;
            fitToRows();
        }
    }

    auto* centre = ZvNotificationCenter::defaultCenter();
    // Neither registration names a unit, so handleNotification() has to compare the unit in a
    // close notice itself.
    centre->addObserver(this, key(u"ZvUpdateTimer").get(), nullptr);
    centre->addObserver(this, key(u"ZvVstCloseEditor").get(), nullptr);
    observing_ = true;
    return true;
}

void ZvDialogVstEdit::fitToRows()
{
    // The rows are laid out in dialog units of the window's font: the window ends below the
    // last row shown by the margin the first row has above it.
    const int32_t margin = itemY(firstSliderId);
    int32_t bottom = 0;
    for (int32_t row = 0; row < rowsShown_; ++row) {
        // Takes the lowest edge of all three controls, as their heights differ. In template units,
        // row 2's slider ends at 62 and its texts at 57, so with the margin of 7 the client area
        // ends at 69.
        for (int32_t id : {firstSliderId + row, firstNameId + row, firstValueId + row})
            bottom = std::max(bottom, itemY(id) + itemHeight(id));
    }
    setDialogClientSize(*this, dialogClientWidth(*this), bottom + margin);
}

ZvObjectPtr<ZvString> ZvDialogVstEdit::parameterText(int32_t opcode, int32_t index) const
{
    // Zeroed first, so an effect that writes nothing yields an empty text.
    char text[kZvVstTextBufferSize] = {};
    effect_->dispatcher(effect_, opcode, index, 0, text, 0.0f);
    // The effect may fill the buffer to its last byte.
    text[kZvVstTextBufferSize - 1] = 0;
    auto string = ZvString::stringWithUTF8String(text);
    // Bytes that give no string fall back to a fresh one, so that callers have an object to format
    // or display.
    return string ? string : ZvString::string();
}

void ZvDialogVstEdit::showValue(int32_t row)
{
    // The label is the unit of measure and is shown after the value, as in "-6.0 dB".
    auto label = parameterText(kZvVstOpcodeParameterLabel, row);
    auto display = parameterText(kZvVstOpcodeParameterDisplay, row);
    setItemText(firstValueId + row, ZvString::stringWithFormat(u"%S %S", display.get(), label.get()).get());
}

void ZvDialogVstEdit::onScroll(int32_t id)
{
    if (filling_ || !effect_ || id < firstSliderId || id >= firstSliderId + rowCount)
        return;
    // The row number is also the parameter index, as in onInitDialog(): slider 1107 sets parameter
    // 2, and its right end, 65535, sets 1.0.
    const int32_t row = id - firstSliderId;
    effect_->setParameter(effect_, row, float(position(id)) / float(sliderMaximum));
    // Read back from the effect, which alone knows how to word its new value.
    showValue(row);
}

void ZvDialogVstEdit::onCommand(int32_t id)
{
    // The close box and Escape close the window; Enter lands on the hidden default button.
    if (id == Zelvora::Gui::ZvDialogIdCancel)
        postClose();
}

// The timer lets the calling handler return before the window is destroyed, which matters when the
// close comes from within a notification.
void ZvDialogVstEdit::postClose() { setTimer(closeTimerId, 0); }

void ZvDialogVstEdit::onTimer(int32_t timerId)
{
    if (timerId == closeTimerId)
        destroyWindow();
}

void ZvDialogVstEdit::handleNotification(ZvNotification* notification)
{
    ZvString* name = notification->name();
    if (name->isEqualToString(key(u"ZvUpdateTimer").get())) {
        // Effects do their editor's periodic work, such as redrawing, on this call. It is sent for
        // generic rows as well, and stops once detach() has cleared effect_.
        if (unit_ && effect_)
            effect_->dispatcher(effect_, kZvVstOpcodeEditorIdle, 0, 0, nullptr, 0.0f);
    } else if (name->isEqualToString(key(u"ZvVstCloseEditor").get())) {
        ZvDictionary* info = notification->userInfo();
        ZvObject* unit = info ? info->objectForKey(key(u"ZvVstPlugin").get()) : nullptr;
        // Each open editor gets this notice, so only the one holding the same unit object reacts.
        // The null test keeps an already detached dialog from matching an empty notice.
        if (unit && unit == unit_.get()) {
            // The effect is let go immediately, while the window waits for the timer. The later
            // detach() from onDestroy() then finds no unit and does nothing.
            detach();
            postClose();
        }
    }
}

void ZvDialogVstEdit::detach()
{
    // A null unit_ marks the work as done, which keeps the closing notice to a single post.
    if (!unit_)
        return;
    if (effect_)
        effect_->dispatcher(effect_, kZvVstOpcodeEditorClose, 0, 0, nullptr, 0.0f);
    effect_ = nullptr;
    // The local reference keeps the unit alive while observers run. With unit_ already cleared, an
    // observer that leads back here returns at the test above.
    ZvObjectPtr<ZvAudioUnit> unit = std::move(unit_);
    unit_ = nullptr;
    if (auto* centre = ZvNotificationCenter::defaultCenter())
        centre->postNotificationName(key(u"ZvVstEditorClosed").get(), unit.get(),
                                     ZvDictionary::dictionaryWithObjectForKey(unit.get(), key(u"ZvVstPlugin").get()).get());
}

void ZvDialogVstEdit::onDestroy()
{
    detach();
    if (observing_) {
        ZvNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr);
        observing_ = false;
    }
    // A dialog that was not made by open() stops here and stays its creator's to delete.
    if (!ownsItself_)
        return;
    // Cleared before queuing, so a second call cannot queue another deletion.
    ownsItself_ = false;
    auto pending = ZvObjectPtr<DeferredDelete>(new DeferredDelete(this), ZvAdoptTag{});
    if (Threads::ZvThread* thread = Threads::ZvThread::currentThread())
        thread->postSelector(&DeferredDelete::run, pending.get(), nullptr);
}
