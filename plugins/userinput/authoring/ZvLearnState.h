// ZvLearnState: what the mapping wizard remembers of learn mode between two learn records: the
// data-in counter, the learn step, the previous message of every instance and input type, and
// the assignment that incoming data highlighted last. A plain record of the wizard's state; GUI
// thread only.
#pragma once

#include "foundation/ZvData.h"
#include "foundation/ZvObjectPtr.h"

#include <cstdint>
#include <vector>

namespace Zelvora {

// The previous message of one instance and input type.
struct ZvPreviousLearnMessage
{
    ZvObjectPtr<ZvObject> sender; // the instance, kept so that its address is not reused
    int32_t inputType = 0;
    int32_t cookie = -1;
    ZvObjectPtr<ZvData> data;
};

struct ZvLearnState
{
    // Shown beside "Data in:", counted modulo 1000.
    static constexpr int32_t kDataInModulo = 1000;

    int32_t dataInCount = 0;
    int32_t learnStep = 0;
    int32_t highlightedAssignment = -1;
    // Emptied by the wizard when it stops the instances, so that none is kept alive here.
    std::vector<ZvPreviousLearnMessage> previousMessages;

    // The previous message of `sender` on `inputType`; null when there is none yet.
    const ZvPreviousLearnMessage* previous(const ZvObject* sender, int32_t inputType) const noexcept;
    // Replaces (or makes) the previous message of `sender` on `inputType`.
    void remember(ZvObject* sender, int32_t inputType, int32_t cookie, ZvObjectPtr<ZvData> data);
};

} // namespace Zelvora
