// ZvViewRecordcase: the lower half of the main window: the library panel on the left and the
// mixer panel on the right. It binds the mixer panel to the mixer controller and can hide the
// mixer (moved out of sight, still fed by its controller), giving the library the whole width.
// The library panel gets the container's delegate for its native windows. Made and owned by
// the main window; main thread only.
#pragma once

#include "foundation/ZvObjectPtr.h"
#include "gui/ZvView.h"

class ZvControllerMixer;
class ZvViewLibrary;
class ZvViewLibraryDelegate;
class ZvViewMixer;

class ZvViewRecordcase : public Zelvora::Gui::ZvView
{
public:
    static constinit inline const Zelvora::CLASSINFO classRecord{"ZvViewRecordcase", &ZvView::classRecord};
    static constexpr float kMixerWidth = 351;
    static constexpr float kMargin = 5;
    static constexpr float kGap = 2;
    // A hidden mixer stands this far right of the container's edge.
    static constexpr float kHiddenOffset = 100;

    static ZvViewRecordcase* alloc();
    static Zelvora::ZvObjectPtr<ZvViewRecordcase> viewRecordcaseWithFrame(ZvViewLibraryDelegate* delegate,
                                                                          const Zelvora::Gui::ZvRect& frame);
    virtual ZvViewRecordcase* initWithDelegate(ZvViewLibraryDelegate* delegate, const Zelvora::Gui::ZvRect& frame);
    const Zelvora::CLASSINFO* classInfo() const override { return &classRecord; }

    // Places both panels for the state and redisplays the container.
    void setMixerHidden(bool hidden);
    bool isMixerHidden() const noexcept { return mixerHidden_; }

    ZvViewMixer* mixerPanel() const { return mixer_.get(); }
    ZvViewLibrary* libraryPanel() const { return library_.get(); }
    // Where the library panel stands in the present state.
    Zelvora::Gui::ZvRect libraryPanelFrame() const;
    Zelvora::Gui::ZvRect mixerPanelFrame() const;

    ~ZvViewRecordcase() override;

protected:
    ZvViewRecordcase() = default;

private:
    Zelvora::ZvObjectPtr<ZvViewLibrary> library_;
    Zelvora::ZvObjectPtr<ZvViewMixer> mixer_;
    bool mixerHidden_ = false;
    ZvViewLibraryDelegate* delegate_ = nullptr;   // not retained
    Zelvora::ZvObjectPtr<ZvControllerMixer> mixerBound_;
};
