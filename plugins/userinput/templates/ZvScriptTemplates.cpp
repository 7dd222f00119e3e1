/*
 * Looks templates up by a linear search through a constant table defined elsewhere; the returned
 * views point into that table's data and copy nothing.
 */
#include "plugins/userinput/templates/ZvScriptTemplates.h"

namespace Zelvora::UserInput {

namespace TemplateData {
// Without extern, a const at namespace scope would be private to this source file.
extern const ZvScriptTemplate kTemplates[];
extern const size_t kTemplateCount;
} // namespace TemplateData

std::string_view scriptTemplate(int32_t resourceId) noexcept
{
    for (size_t index = 0; index < TemplateData::kTemplateCount; ++index) {
        if (TemplateData::kTemplates[index].resourceId == resourceId) return TemplateData::kTemplates[index].text;
    }
    return {};
}

const ZvScriptTemplate* scriptTemplates(size_t& count) noexcept
{
    count = TemplateData::kTemplateCount;
    return TemplateData::kTemplates;
}

} // namespace Zelvora::UserInput
