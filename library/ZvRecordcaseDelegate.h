// ZvRecordcaseDelegate: how the recordcase shows the progress of its long operations and asks
// the user questions. Implemented by the library controller, which outlives the recordcase;
// called synchronously on the thread that runs the recordcase operation.
#pragma once

#include <cstdint>

namespace Zelvora {
class ZvString;
} // namespace Zelvora

namespace Zelvora::Recordcase {

class ZvRecordcaseDelegate
{
public:
    // Opens the progress window; `reserved` is always 0.
    virtual void beginProgress(const ZvString* title, bool cancellable, int32_t reserved) = 0;
    // Shows the text and percentage (0..100); false once the user has cancelled.
    virtual bool updateProgress(const ZvString* text, int32_t percent) = 0;
    // Shows a text; false once the user has cancelled.
    virtual bool showProgressText(const ZvString* text) = 0;
    // Shows the final text and closes the window. Every beginProgress is closed by one.
    virtual void endProgress(const ZvString* text, int32_t percent) = 0;
    // Whether to add music to the empty library.
    virtual bool shouldAddMusicWhenEmpty() = 0;
    virtual ~ZvRecordcaseDelegate() = default;

protected:
    ZvRecordcaseDelegate() = default;
    ZvRecordcaseDelegate(const ZvRecordcaseDelegate&) = default;
    ZvRecordcaseDelegate& operator=(const ZvRecordcaseDelegate&) = default;
};

} // namespace Zelvora::Recordcase
