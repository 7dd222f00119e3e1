/*
 * Filters recorded output for test assertions: parameter writes by id and element, and raw MIDI
 * messages by their first two bytes. Results keep the recorded order and repeats, and are empty
 * when nothing matches.
 */
#include "tests/plugins/kit/ZvRecordedOutput.h"

namespace Zelvora::PluginTestKit {

std::vector<ParameterWrite> writesTo(const ZvFakeControllerUnit& unit, uint32_t id)
{
    std::vector<ParameterWrite> found;
    for (const ParameterWrite& write : unit.writes()) {
        if (write.id == id)
            found.push_back(write);
    }
    return found;
}

std::vector<float> writtenValues(const ZvFakeControllerUnit& unit, uint32_t id, std::optional<uint32_t> element)
{
    std::vector<float> values;
    for (const ParameterWrite& write : writesTo(unit, id)) {
        // Element 0 is a filter like any other; only an absent element lets every write through.
        if (!element || write.element == *element)
            values.push_back(write.value);
    }
    return values;
}

std::vector<int32_t> ledValues(const std::vector<std::vector<uint8_t>>& written, uint8_t status, uint8_t number)
{
    std::vector<int32_t> values;
    for (const auto& message : written) {
        // With status 0x90 and number 5, {0x90, 5, 1} yields 1, while {0x90, 5} is skipped before
        // its missing third byte is read.
        if (message.size() == 3 && message[0] == status && message[1] == number)
            values.push_back(message[2]);
    }
    return values;
}

} // namespace Zelvora::PluginTestKit
