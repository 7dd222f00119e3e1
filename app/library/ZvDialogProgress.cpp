/*
 * Feeds a bar and a text line from its owner's working loop and reports back whether to go on.
 * Each feeding call handles pending messages before anything else, so a press on the button
 * reaches onCommand and clears the flag in time for that same call's answer. Handling messages can
 * also close the window, which is why the controls are touched only after a fresh isWindow test,
 * while the counts advance regardless.
 */
#include "app/library/ZvDialogProgress.h"

using namespace Zelvora;

namespace {

using Gui::ZvDialogItemKind;

constexpr Gui::ZvDialogItem progressItems[] = {
    {ZvDialogItemKind::ProgressBar, ZvDialogProgress::barId, nullptr, 7, 22, 160, 10},
    {ZvDialogItemKind::Static, ZvDialogProgress::textId, u"Static", 7, 7, 220, 10},
    {ZvDialogItemKind::DefaultButton, ZvDialogProgress::stopId, u"Stop", 174, 20, 50, 14},
};
constexpr Gui::ZvDialogTemplate progressTemplate{ZvDialogProgress::resourceId, u"Progress", 234, 42, progressItems,
                                                 int32_t(std::size(progressItems))};

} // namespace

ZvDialogProgress::ZvDialogProgress() : ZvDialog(progressTemplate) {}

ZvDialogProgress::~ZvDialogProgress() = default;

void ZvDialogProgress::setTitle(const ZvString* title)
{
    title_ = ZvObjectPtr<ZvString>(const_cast<ZvString*>(title));
    if (isWindow())
        setWindowText(title);
}

void ZvDialogProgress::setStoppable(bool stoppable)
{
    if (!isWindow())
        return;
    const int32_t lineEnd = itemX(textId) + itemWidth(textId);
    // In the template's units the text line ends at 7 + 220 = 227, so the bar grows from 160 to
    // 220 when the button is hidden.
    const int32_t width = stoppable ? besideStopWidth_ : lineEnd - itemX(barId);
    resizeItem(barId, width, itemHeight(barId));
    showItem(stopId, stoppable);
}

bool ZvDialogProgress::onInitDialog()
{
    // Taken before setStoppable can widen the bar; it is the width to return to.
    besideStopWidth_ = itemWidth(barId);
    setRange(barId, 0, 100);
    setPosition(barId, 0);
    setWindowText(title_ ? title_.get() : ZvString::stringWithWideChars(u"").get());
    text_ = ZvString::stringWithWideChars(u"");
    setItemText(textId, text_.get());
    // Forgets a stop from an earlier showing.
    continue_ = true;
    return true;
}

void ZvDialogProgress::onCommand(int32_t id)
{
    // "Stop" (and Escape) only ask the owner to stop; the owner closes the dialog.
    if (id == stopId || id == Gui::ZvDialogIdCancel)
        continue_ = false;
}

// The flag is true again once the window is destroyed, so an owner must read a stop before that.
void ZvDialogProgress::onDestroy() { continue_ = true; }

void ZvDialogProgress::resetCounts() noexcept
{
    tracksAdded_ = 0;
    filesSkipped_ = 0;
}

void ZvDialogProgress::showText(const ZvString* text)
{
    ZvObjectPtr<ZvString> shown(const_cast<ZvString*>(text));
    if (pathMode_ && text)
        shown = text->lastPathComponent();
    text_ = shown;
    setItemText(textId, shown.get());
}

bool ZvDialogProgress::setProgress(int32_t percent, const ZvString* text)
{
    pumpPendingMessages();
    if (isWindow()) {
        showText(text);
        if (position(barId) != percent)
            setPosition(barId, percent);
    }
    return continue_;
}

bool ZvDialogProgress::trackAdded(const ZvString* text)
{
    pumpPendingMessages();
    if (isWindow()) {
        showText(text);
        stepIt(barId);
    }
    ++tracksAdded_;
    return continue_;
}

bool ZvDialogProgress::fileProcessed()
{
    pumpPendingMessages();
    if (isWindow()) {
        // With 3 tracks added and 2 files skipped so far, the line reports 3 added and 5
        // processed.
        auto line = ZvString::stringWithFormat(u"Tracks added: %d, Files processed: %d ", tracksAdded_,
                                               tracksAdded_ + filesSkipped_);
        text_ = line;
        setItemText(textId, line.get());
        stepIt(barId);
    }
    ++filesSkipped_;
    return continue_;
}

