// ZvController: the base of the engine's controllers (decks, library, mixer, master). A
// controller is an audio unit that its owner pulls, the target of its panel's controls, a table
// data source and delegate, a notification observer and a receiver of audio-unit events. It has
// no state of its own: each controller embeds a ZvParameterList over its static table.
// Parameters may be scheduled from any controlling thread and are applied on the audio thread.
#pragma once

#include "audio/engine/ZvSchedulingAudioUnit.h"
#include "foundation/ZvNotificationObserver.h"
#include "gui/ZvActionTarget.h"
#include "gui/ZvTableDataSource.h"
#include "gui/ZvTableViewDelegate.h"

#include <cstdint>

class ZvControllerView;

class ZvController : public Zelvora::AudioUnit::ZvSchedulingAudioUnit,
                     public Zelvora::Gui::ZvActionTarget,
                     public Zelvora::Gui::ZvTableDataSource,
                     public Zelvora::Gui::ZvTableViewDelegate,
                     public Zelvora::ZvNotificationObserver,
                     public Zelvora::AudioUnit::ZvAudioUnitEventDelegate
{
public:
    static constinit inline const Zelvora::CLASSINFO classRecord{"ZvController",
                                                                 &ZvSchedulingAudioUnit::classRecord};
    const Zelvora::CLASSINFO* classInfo() const override;

    // The value the last event queued for exactly (id, scope, element) will set and its frame
    // offset (a ramp: its end value); with nothing queued, getParameter and offset 0. Not on
    // the audio thread.
    bool getScheduledParameter(uint32_t id, uint32_t scope, uint32_t element, float* value,
                               uint32_t* frameOffset) override;

    // Keeps the panel's view interface (not retained) and calls its setController(this).
    virtual void setView(ZvControllerView* view) = 0;

    // Defaults for controllers without a list or actions of their own.
    bool performAction(int32_t action, Zelvora::ZvObject* sender) override;
    int32_t rowCount(Zelvora::ZvObject* table) override;
    Zelvora::ZvObjectPtr<Zelvora::ZvObject> objectValue(Zelvora::ZvObject* table, Zelvora::ZvObject* column,
                                                        int32_t row) override;
    bool canDragRows(Zelvora::ZvObject* table, Zelvora::ZvIndexSet* rows) override;
    void dragRows(Zelvora::ZvObject* table, Zelvora::ZvIndexSet* rows) override;
    void selectionDidChange(Zelvora::ZvObject* table) override;
    void rowDoubleClicked(Zelvora::ZvObject* table, int32_t row) override;
    void columnHeaderClicked(Zelvora::ZvObject* table, Zelvora::ZvObject* column) override;
    void handleNotification(Zelvora::ZvNotification* notification) override;
    void audioUnitEvent(const Zelvora::AudioUnit::ZvAudioUnitEvent* event, uint32_t reserved) override;

    ~ZvController() override = default;

protected:
    ZvController() = default;

    // Points `slice` at the frames [start, start + length) of `buffers`, a render call of
    // `frames` frames, buffer by buffer. Audio thread; allocates nothing.
    static void pointSlice(Zelvora::Audio::ZvBufferList* slice, const Zelvora::Audio::ZvBufferList* buffers,
                           uint32_t frames, uint32_t start, uint32_t length) noexcept;
    // Whether the notification has that name.
    static bool isNamed(const Zelvora::ZvNotification* notification, const char16_t* name);
};
