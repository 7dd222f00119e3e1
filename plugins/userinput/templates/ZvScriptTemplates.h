// The built-in script templates of the user-mapping plug-in, by resource id: the new-controller
// skeleton (128), the engine constants (130), the engine utilities (131), the four mapper
// scripts (133-136) and the event utilities (137). Read-only data; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Zelvora::UserInput {

struct ZvScriptTemplate
{
    int32_t resourceId;
    const char* fileName; // the name it is installed under in the system-script folder
    std::string_view text;
};

// The template of a resource id; empty text when there is none.
std::string_view scriptTemplate(int32_t resourceId) noexcept;

// All templates in resource-id order.
const ZvScriptTemplate* scriptTemplates(size_t& count) noexcept;

} // namespace Zelvora::UserInput
