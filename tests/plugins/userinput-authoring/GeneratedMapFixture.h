// Builders for the generated-section tests: named controls, assignments, and a private map
// folder with the new-controller script installed, in which maps are made from the template.
#pragma once

#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvString.h"
#include "plugins/framework/ZvMappingRecords.h"
#include "plugins/userinput/authoring/ZvLuaCodeGenerator.h"
#include "platform/PlatformHid.h"
#include "MapFolderFixture.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace AuthoringTest {

inline constexpr int32_t kButton = Zelvora::ZvControlTypeButton;
inline constexpr int32_t kKnob = Zelvora::ZvControlTypeKnob;
inline constexpr int32_t kPanKnob = Zelvora::ZvControlTypePanKnob;
inline constexpr int32_t kSwitch = Zelvora::ZvControlTypeSwitch;
inline constexpr int32_t kSlider = Zelvora::ZvControlTypeSlider;
inline constexpr int32_t kCentred = Zelvora::ZvControlTypeSliderWithCenter;
inline constexpr int32_t kJog = Zelvora::ZvControlTypeJogwheel;
inline constexpr int32_t kRotary = Zelvora::ZvControlTypeRotary;

// A header of the map type with every other setting at its default.
Zelvora::ZvMapHeader headerOf(int32_t type);

Zelvora::ZvObjectPtr<Zelvora::ZvString> str(std::string_view utf8);

// MIDI: byteOrStatus the status byte, value2 data2; HID: the byte index and the cookie.
Zelvora::ZvAssignedControl control(int32_t type, int32_t byteOrStatus, int32_t code, int32_t value2,
                                   std::string_view name);
Zelvora::ZvMapEntry entry(std::string_view section, std::string_view shiftCode, std::string_view controlRef,
                          std::string_view function, int32_t sectionIdx = 0);

// Lua's complaint about a chunk that does not compile; empty when it does.
std::string luaCompileError(std::string_view chunk);

// A temporary map folder for one test, removed afterwards; no real HID device is seen meanwhile.
class TemplateMapFolder
{
public:
    TemplateMapFolder();
    ~TemplateMapFolder();
    TemplateMapFolder(const TemplateMapFolder&) = delete;
    TemplateMapFolder& operator=(const TemplateMapFolder&) = delete;

    // A map made from the template, its header written from `header`; the generator has it open.
    Zelvora::ZvObjectPtr<Zelvora::ZvLuaCodeGenerator> newMap(const std::string& name, Zelvora::ZvMapHeader& header);
    // A generator that has the file `name` (written with `content`) open.
    Zelvora::ZvObjectPtr<Zelvora::ZvLuaCodeGenerator> openFile(const std::string& name, std::string_view content);

    const std::filesystem::path path;

private:
    Platform::HidFakeBackend hid_;
};

} // namespace AuthoringTest
