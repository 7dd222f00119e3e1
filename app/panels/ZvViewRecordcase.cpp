/*
 * Places a library and a mixer panel side by side and ties the mixer panel to the engine's mixer
 * controller. The mixer is built first because the library's width follows from where the mixer
 * stands. Later, setMixerHidden only places the panels anew, using frames computed from the
 * present size and the hidden flag.
 */
#include "app/panels/ZvViewRecordcase.h"

#include "app/ZvControllerMixer.h"
#include "app/ZvEngine.h"
#include "app/panels/ZvViewLibrary.h"
#include "app/panels/ZvViewMixer.h"

using namespace Zelvora;
using namespace Zelvora::Gui;

ZvViewRecordcase* ZvViewRecordcase::alloc() { return new ZvViewRecordcase; }

ZvObjectPtr<ZvViewRecordcase> ZvViewRecordcase::viewRecordcaseWithFrame(ZvViewLibraryDelegate* delegate,
                                                                        const ZvRect& frame)
{
    auto container = ZvObjectPtr<ZvViewRecordcase>::adopt(alloc());
    if (!container->initWithDelegate(delegate, frame))
        return {};
    return container;
}

ZvViewRecordcase* ZvViewRecordcase::initWithDelegate(ZvViewLibraryDelegate* delegate, const ZvRect& frame)
{
    if (!ZvView::initWithFrame(frame))
        return nullptr;
    delegate_ = delegate;
    setAutoresizingMask(18);
    mixer_ = ZvViewMixer::viewMixerWithFrame({644, 0, kMixerWidth, frame.height - kMargin});
    if (mixer_) {
        ZvEngine* engine = ZvEngine::sharedEngine();
        // Without an engine, or with a controller of another type, this stays null and the mixer
        // panel is shown unbound.
        mixerBound_ = ZvObjectPtr<ZvControllerMixer>(
            engine ? dynamic_cast<ZvControllerMixer*>(engine->controller(ZvEngine::kElementMixer)) : nullptr);
        if (mixerBound_)
            mixerBound_->setView(mixer_.get());
        addSubview(mixer_.get());
        // Replaces the provisional x of 644 by one measured from the right edge; at a width of
        // 1000 both agree, 1000 - 351 - 5 = 644.
        mixer_->setFrame(mixerPanelFrame());
    }
    const float mixerX = mixer_ ? mixer_->frame().x : frame.width - kMixerWidth - kMargin;
    library_ = ZvViewLibrary::viewLibraryWithDelegate(delegate, frame,
                                                      {kMargin, 0, mixerX - kGap - kMargin, frame.height - kMargin});
    if (library_)
        addSubview(library_.get());
    return this;
}

ZvViewRecordcase::~ZvViewRecordcase()
{
    // The controller comes from the engine and may go on after this container, so its link to the
    // panel is cut while mixer_ still holds the panel.
    if (mixerBound_)
        mixerBound_->setView(nullptr);
}

ZvRect ZvViewRecordcase::mixerPanelFrame() const
{
    const ZvRect own = frame();
    const float height = own.height - kMargin;
    if (mixerHidden_)
        return {own.width + kHiddenOffset, 0, kMixerWidth, height};
    return {bounds().width - kMixerWidth - kMargin, 0, kMixerWidth, height};
}

ZvRect ZvViewRecordcase::libraryPanelFrame() const
{
    const float height = frame().height - kMargin;
    const float width = bounds().width;
    if (mixerHidden_)
        return {kMargin, 0, width - 2 * kMargin, height};
    // The 12 is two margins of 5 plus the gap of 2, which matches the width set at construction:
    // 1000 - 351 - 12 = 637 and 644 - 2 - 5 = 637.
    return {kMargin, 0, width - kMixerWidth - 12, height};
}

void ZvViewRecordcase::setMixerHidden(bool hidden)
{
    // The flag goes first, since both frame methods read it.
    mixerHidden_ = hidden;
    if (library_)
        library_->setFrame(libraryPanelFrame());
    if (mixer_)
        mixer_->setFrame(mixerPanelFrame());
    setNeedsDisplay(true);
}
