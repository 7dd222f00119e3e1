/*
 * Assembles one Lua script from the wizard's cached lists: the manual and control tables, then the
 * lookup tables for the map's input type, then the DirectConnect text. It reads the caches, not
 * the map file, and needs wizard.generator to be set.
 */
#include "plugins/userinput/wizard/ZvApplyMapText.h"

#include "plugins/userinput/ZvUserText.h"
#include "plugins/userinput/authoring/ZvControlSections.h"

namespace Zelvora::UserInput {

namespace {

// Calls `append` with the cookie of every element that starts a run of equal cookies.
template <typename Append>
void forEachCookieRun(const std::vector<ZvAssignedControl>& list, Append&& append)
{
    // Compares neighbours only, so equal cookies must be adjacent to count once: 5, 5, 7 calls
    // append with 5 and 7, while 5, 7, 5 would pass 5 twice.
    for (size_t at = 0; at < list.size(); ++at)
        if (at == 0 || list[at].value2 != list[at - 1].value2) append(list[at].value2);
}

} // namespace

std::string applyMapText(const ZvMapHeader& header, ZvWizardState& wizard)
{
    const ZvLuaCodeGenerator& generator = *wizard.generator;
    std::string text = utf8Of(generator.manualTableText(header, wizard.manualEntries).get());
    text += ctrlTableText(header, wizard.assignedControls);
    if (header.Type == ZvMapTypeHid) {
        forEachCookieRun(wizard.manualEntries, [&](int32_t cookie) {
            text += utf8Of(generator.hidManualLookupText(cookie, wizard.manualEntries, wizard.assignments).get());
        });
        forEachCookieRun(wizard.assignedControls, [&](int32_t cookie) {
            text += ZvLuaCodeGenerator::hidLookupTableText(cookie & 0xFF, wizard.assignedControls, wizard.assignments);
        });
    } else if (header.Type == ZvMapTypeMidi) {
        if (!wizard.manualEntries.empty())
            text += utf8Of(generator.midiManualLookupText(wizard.manualEntries, wizard.assignments).get());
        text += ZvLuaCodeGenerator::midiLookupTableText(header, wizard.assignedControls, wizard.assignments);
    }
    // Added for every map type, even one that gets no lookup tables above.
    text += ZvLuaCodeGenerator::directConnectText(wizard.directConnectLines);
    return text;
}

} // namespace Zelvora::UserInput
