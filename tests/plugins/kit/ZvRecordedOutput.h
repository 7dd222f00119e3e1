// Reading what a plug-in wrote, for the controller plug-ins' tests: the values it wrote to one
// parameter of a fake controller, and the values a controller's LED got on a MIDI output.
#pragma once

#include "tests/plugins/kit/ZvFakeControllerUnit.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Zelvora::PluginTestKit {

// Every value written to the id (at that element, when given), in order.
std::vector<float> writtenValues(const ZvFakeControllerUnit& unit, uint32_t id,
                                 std::optional<uint32_t> element = std::nullopt);
// The writes to the id, in order.
std::vector<ParameterWrite> writesTo(const ZvFakeControllerUnit& unit, uint32_t id);

// The third byte of every three-byte message with that status and second byte, in order.
std::vector<int32_t> ledValues(const std::vector<std::vector<uint8_t>>& written, uint8_t status, uint8_t number);

} // namespace Zelvora::PluginTestKit
