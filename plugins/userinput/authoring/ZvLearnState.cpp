/*
 * Keeps one record per sender and input type in a vector that both methods search from the front.
 */
#include "plugins/userinput/authoring/ZvLearnState.h"

namespace Zelvora {

const ZvPreviousLearnMessage* ZvLearnState::previous(const ZvObject* sender, int32_t inputType) const noexcept
{
    for (const ZvPreviousLearnMessage& message : previousMessages)
        if (message.sender.get() == sender && message.inputType == inputType) return &message;
    return nullptr;
}

void ZvLearnState::remember(ZvObject* sender, int32_t inputType, int32_t cookie, ZvObjectPtr<ZvData> data)
{
    for (ZvPreviousLearnMessage& message : previousMessages) {
        if (message.sender.get() == sender && message.inputType == inputType) {
            message.cookie = cookie;
            message.data = std::move(data);
            return;
        }
    }
    // Adding a record may move the others, so a pointer obtained from previous() must not be used
    // after this call.
    previousMessages.push_back({ZvObjectPtr<ZvObject>(sender), inputType, cookie, std::move(data)});
}

} // namespace Zelvora
