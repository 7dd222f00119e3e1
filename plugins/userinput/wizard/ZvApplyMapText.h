// The script of step 2's "Apply map": the edited map's current tables, which the running
// instances load in place of their own without restarting.
//
//     runScriptInEveryInstance(driver, wizard, kApplyMapFileName, applyMapText(header, wizard));
#pragma once

#include "plugins/framework/ZvMappingRecords.h"
#include "plugins/userinput/authoring/ZvWizardState.h"

#include <string>

namespace Zelvora::UserInput {

// The manual-entry and control-name tables, the lookup tables of the map's type (a HID map's
// once per run of equal cookies, the same text each time) and the DirectConnect registrations,
// in this order. UTF-8, the bytes the map holds. Needs the wizard's generator.
std::string applyMapText(const ZvMapHeader& header, ZvWizardState& wizard);

} // namespace Zelvora::UserInput
