// The module's one export: the driver with its mapping wizard.
#include "plugins/userinput/ZvInputDriverUser.h"
#include "plugins/userinput/wizard/ZvMappingWizard.h"

// Passes ZvNewInputDriver a callback that builds the driver first, because the wizard is
// constructed with a reference to it, then gives the driver a unique_ptr to that wizard and
// returns the driver as a raw pointer.
ZV_INPUT_PLUGIN_EXPORT Platform::AsioUnknown* NewInputDriver()
{
    return Zelvora::ZvNewInputDriver(Zelvora::ZvLibraryServices::foundationAndMidiNotifier,
                                     []() -> Zelvora::ZvInputDriverBase* {
                                         auto* driver = new Zelvora::UserInput::ZvInputDriverUser;
                                         driver->setWizard(
                                             std::make_unique<Zelvora::UserInput::ZvMappingWizard>(*driver));
                                         return driver;
                                     });
}
