/*
 * Creates, opens and rewrites the Lua map file behind path_, working line by line on its marked
 * sections. openMap or createMapFromTemplate sets the path that the other operations resolve
 * through mapPath, so one of them has to succeed first. writeMapHeader passes the file through a
 * HeaderLineWriter, which replaces known keys between the header markers and copies the other
 * lines. appStartOrShutDownBody only reads, returning the text inside one of two Lua functions.
 */
#include "plugins/userinput/authoring/ZvLuaCodeGenerator.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvNumber.h"
#include "plugins/framework/hid/ZvHidNotifier.h"
#include "plugins/userinput/ZvMapHeaderReader.h"
#include "plugins/userinput/ZvSystemScripts.h"
#include "plugins/userinput/ZvUserText.h"
#include "plugins/userinput/authoring/ZvMapRewrite.h"
#include "plugins/userinput/authoring/ZvScriptText.h"

#include <cstdio>

namespace Zelvora {

using namespace UserInput;

namespace {

// Appended to the folder of the map being created, hence the leading slash.
constexpr char kNewControllerPath[] = "/ZvSystem/newcontroller.lua";
constexpr char kNullText[] = "(null)";
constexpr char kVistaXpName1[] = "USB Audio Device";
constexpr char kVistaXpName2[] = "USB Audio Device (2)";
constexpr int32_t kXpNameCount = 4;

bool contains(std::string_view line, std::string_view text)
{
    return line.find(text) != std::string_view::npos;
}

// substr stops at the line's end, so a line shorter than the text simply compares unequal.
bool beginsWith(std::string_view line, std::string_view text)
{
    return line.substr(0, text.size()) == text;
}

// "/maps/a.lua" gives "/maps" and a bare file name gives ".". "/a.lua" gives an empty text, which
// still forms a path from the root once a part starting with a slash is appended.
std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// "<key><text>" with a null string written "(null)"; outside text kept on its line.
std::string keyLine(std::string_view key, const ZvString* value)
{
    return std::string(key) + (value ? oneLineText(utf8Of(value)) : std::string(kNullText));
}

std::string keyLine(std::string_view key, int32_t value)
{
    return std::string(key) + std::to_string(value);
}

std::string hexId(const ZvDictionary* device, const char16_t* key)
{
    // A missing key or a value that is not a number is written as "0000". Other values keep their
    // low 16 bits, padded to four digits, so 0x12 becomes "0012".
    const auto* number = dynamic_cast<const ZvNumber*>(device->objectForKey(ZvString::stringWithWideChars(key).get()));
    char text[16];
    std::snprintf(text, sizeof(text), "%04X", number ? unsigned(number->intValue()) & 0xFFFFu : 0u);
    return text;
}

// The ids of the first present HID device whose product name is `name`.
void takeHidIds(ZvMapHeader& header)
{
    // Without a name, a device list or a matching device, the ids already in the header stay as
    // they are.
    if (!header.Name) return;
    ZvObjectPtr<ZvArray> devices = Hid::ZvHidNotifier::devices(0, 0, 0, 0, true);
    if (!devices) return;
    const ZvObjectPtr<ZvString> nameKey = ZvString::stringWithWideChars(u"ProductNameKey");
    for (uint32_t index = 0; index < devices->count(); ++index) {
        const auto* device = dynamic_cast<const ZvDictionary*>(devices->objectAtIndex(index));
        if (!device) continue;
        const auto* productName = dynamic_cast<const ZvString*>(device->objectForKey(nameKey.get()));
        if (!productName || !productName->isEqualToString(header.Name.get())) continue;
        header.VendorId = stringFromUtf8(hexId(device, u"VendorIdKey"));
        header.ProductId = stringFromUtf8(hexId(device, u"ProductIdKey"));
        // The first match ends the search, so of two devices with the same product name the one
        // listed first supplies the ids.
        return;
    }
}

// The header's lines as the writer puts them; `line` is replaced whole when a key matches.
class HeaderLineWriter
{
public:
    // Header and path are held by reference and must outlive the writer.
    HeaderLineWriter(bool isVistaOrLater, const ZvMapHeader& header, const std::string& mapPath)
        : isVistaOrLater_(isVistaOrLater), header_(header), mapPath_(mapPath)
    {
    }

    // Lines must arrive in file order, since inHeader_ remembers whether the markers have been
    // passed. The marker lines themselves are copied unchanged, which lets the next rewrite find
    // the header again.
    void write(std::string_view line, std::string& out)
    {
        if (contains(line, kHeaderStartMarker)) {
            inHeader_ = true;
        } else if (contains(line, kHeaderEndMarker)) {
            inHeader_ = false;
        } else if (inHeader_) {
            std::string replaced(line);
            replaceKeys(replaced);
            appendScriptLine(out, replaced);
            return;
        }
        appendScriptLine(out, line);
    }

private:
    void replaceKeys(std::string& line) const
    {
        const bool isMidi = header_.Type == ZvMapTypeMidi;
        // The keys are searched with their leading "-- ", so "-- KnobConfig:" does not hit "--
        // PanKnobConfig:", nor "-- Name:" the line "-- InputName:".
        if (contains(line, "-- Enabled:")) line = keyLine("-- Enabled:", header_.Enabled ? 1 : 0);
        if (contains(line, "-- Type:")) {
            line = header_.Type == ZvMapTypeMidi  ? "-- Type:ControllerInputMidi"
                   : header_.Type == ZvMapTypeHid ? "-- Type:ControllerInputHid"
                                                  : "-- Type:(null)";
        }
        if (contains(line, "-- Name:")) {
            // Before Vista a MIDI map that has a name gets its own file name here; the header's
            // name then goes to the slot line that replaceXpName writes.
            if (header_.Name && !isVistaOrLater_ && isMidi)
                line = keyLine("-- Name:", fileBaseName().get());
            else
                line = keyLine("-- Name:", header_.Name.get());
        }
        if (contains(line, "-- InputName:")) line = keyLine("-- InputName:", header_.InputName.get());
        if (contains(line, "-- VendorId:")) line = keyLine("-- VendorId:", header_.VendorId.get());
        if (contains(line, "-- ProductId:")) line = keyLine("-- ProductId:", header_.ProductId.get());
        if (contains(line, "-- InterfaceVersion:")) line = std::string("-- InterfaceVersion:") + kWrittenInterfaceVersion;
        replaceXpName(line, isMidi);
        if (contains(line, "-- IgnoreRepeats:")) line = keyLine("-- IgnoreRepeats:", header_.IgnoreRepeats ? 1 : 0);
        // Does not go through keyLine, so a null filter gets no "(null)" from this class.
        if (contains(line, "-- DataFilter:"))
            line = "-- DataFilter:" + oneLineText(utf8Of(header_.DataFilter.get()));
        const std::pair<const char*, int32_t> integers[] = {
            {"-- ButtonInverted:", header_.ButtonInverted},
            {"-- KnobConfig:", header_.KnobConfig},
            {"-- PanKnobConfig:", header_.PanKnobConfig},
            {"-- SwitchConfig:", header_.SwitchConfig},
            {"-- RotaryConfig:", header_.RotaryConfig},
            {"-- SliderConfig:", header_.SliderConfig},
            {"-- SliderWithCenterConfig:", header_.SliderWithCenterConfig},
            {"-- JogwheelConfig:", header_.JogwheelConfig},
            {"-- JogwheelMaxValue:", header_.JogwheelMaxValue},
            {"-- JogwheelDirIdx:", header_.JogwheelDirIdx},
            {"-- JogwheelResolution:", header_.JogwheelResolution},
        };
        for (const auto& [key, value] : integers) {
            if (contains(line, key)) line = keyLine(key, value);
        }
        if (contains(line, "-- MidiOmni:")) line = keyLine("-- MidiOmni:", header_.MidiOmni ? 1 : 0);
        if (contains(line, "-- InstanceOmni:")) line = keyLine("-- InstanceOmni:", header_.InstanceOmni ? 1 : 0);
    }

    // The first rule that applies decides.
    void replaceXpName(std::string& line, bool isMidi) const
    {
        // On Vista and later these fixed names win for MIDI even when xpNameIndex is 1 or 2,
        // because the slot rule comes after them.
        if (isVistaOrLater_ && isMidi && contains(line, "-- Name1XP:")) {
            line = std::string("-- Name1XP:") + kVistaXpName1;
            return;
        }
        if (isVistaOrLater_ && isMidi && contains(line, "-- Name2XP:")) {
            line = std::string("-- Name2XP:") + kVistaXpName2;
            return;
        }
        const int32_t slot = header_.xpNameIndex;
        // Slots count from 1 to 4, so index 2 writes the header's name to "-- Name2XP:". With an
        // index outside that range no slot receives it.
        if (slot >= 1 && slot <= kXpNameCount && contains(line, "-- Name" + std::to_string(slot) + "XP:")) {
            line = keyLine("-- Name" + std::to_string(slot) + "XP:", header_.Name.get());
            return;
        }
        // MIDI maps keep their remaining slot lines as they stand. For other types the loop below
        // writes "(null)" to each slot but the chosen one.
        if (isMidi) return;
        for (int32_t n = 1; n <= kXpNameCount; ++n) {
            const std::string key = "-- Name" + std::to_string(n) + "XP:";
            if (contains(line, key)) {
                line = key + kNullText;
                return;
            }
        }
    }

    // The map's file name without folder and extension.
    ZvObjectPtr<ZvString> fileBaseName() const
    {
        // Without a slash, rfind returns npos and adding 1 wraps to 0, so the whole path is taken
        // as the name.
        std::string name = mapPath_.substr(mapPath_.rfind('/') + 1);
        const size_t dot = name.rfind('.');
        // Only the last extension is cut: "deck.one.lua" becomes "deck.one". A dot in first place
        // is kept, so ".lua" does not turn into an empty name.
        if (dot != std::string::npos && dot > 0) name.resize(dot);
        return stringFromUtf8(name);
    }

    const bool isVistaOrLater_;
    const ZvMapHeader& header_;
    const std::string& mapPath_;
    bool inHeader_ = false;
};

} // namespace

ZvLuaCodeGenerator* ZvLuaCodeGenerator::alloc()
{
    return ZvNew("ZvLuaCodeGenerator", [] { return new ZvLuaCodeGenerator; });
}

const CLASSINFO* ZvLuaCodeGenerator::classInfo() const
{
    return &classRecord;
}

ZvObjectPtr<ZvLuaCodeGenerator> ZvLuaCodeGenerator::create()
{
    return ZvObjectPtr<ZvLuaCodeGenerator>::adopt(alloc());
}

ZvLuaCodeGenerator* ZvLuaCodeGenerator::clearFilePath()
{
    // Sets an empty string and not null; returning this allows calls to be chained.
    path_ = ZvString::string();
    return this;
}

std::string ZvLuaCodeGenerator::mapPath() const
{
    // Before a path has been set the result is empty, which the callers take to mean that no map
    // is open.
    return path_ ? ZvFileManager::fileSystemPath(path_.get()) : std::string();
}

bool ZvLuaCodeGenerator::openMap(const ZvString* path, ZvMapHeader* header)
{
    ZvFileManager* files = ZvFileManager::defaultManager();
    if (!path || !files || !files->fileExistsAtPath(path)) {
        // A failed open also forgets the previous map, so later writes cannot land in it by
        // mistake.
        clearFilePath();
        return false;
    }
    // The path is set before the header is read, so it stays set even when readMapHeader returns
    // false.
    path_ = ZvString::stringWithString(path);
    // Takes the header when the caller passed null, as createMapFromTemplate does.
    ZvMapHeader scratch;
    return readMapHeader(path_.get(), header ? *header : scratch);
}

bool ZvLuaCodeGenerator::createMapFromTemplate(const ZvString* path)
{
    const std::string target = ZvFileManager::fileSystemPath(path);
    if (target.empty()) return false;
    // The template is read before anything is written, so a missing one costs no existing file.
    std::string templateText;
    if (!readWholeFile(folderOf(target) + kNewControllerPath, templateText)) return false;
    std::string map;
    bool started = false;
    bool ended = false;
    // Copies the lines strictly between the first start marker and the end marker that follows;
    // without an end marker the copy runs to the end of the template.
    forEachScriptLine(templateText, [&](std::string_view line) {
        if (ended) return;
        if (!started)
            started = contains(line, kTemplateStartMarker);
        else if (contains(line, kTemplateEndMarker))
            ended = true;
        else
            appendScriptLine(map, line);
    });
    // If the write fails, path_ still names the map that was open before.
    if (!replaceFileContents(target, kMapRewriteFileName, map)) return false;
    return openMap(path, nullptr);
}

bool ZvLuaCodeGenerator::writeMapHeader(bool isVistaOrLater, ZvMapHeader& header)
{
    const std::string path = mapPath();
    if (path.empty()) return false;
    // Must run before the lines are written, because the writer reads the ids from this header.
    // The caller's header is changed too, which is why it is not const.
    if (header.Type == ZvMapTypeHid) takeHidIds(header);
    HeaderLineWriter writer(isVistaOrLater, header, path);
    const ZvMarkerPair sections[] = {{kHeaderStartMarker, kHeaderEndMarker}};
    // The writer is captured by reference, so that one inHeader_ flag serves the whole pass.
    return rewriteMap(path, sections, [&writer](std::string_view line, std::string& out) { writer.write(line, out); });
}

ZvObjectPtr<ZvString> ZvLuaCodeGenerator::appStartOrShutDownBody(bool appStart) const
{
    const std::string path = mapPath();
    std::string text;
    // No open map or an unreadable file gives an empty string, the same result as a function with
    // no body.
    if (path.empty() || !readWholeFile(path, text)) return ZvString::string();
    // The parenthesis belongs to the search text, so a function whose name merely starts the same
    // way is not taken.
    const std::string_view opening = appStart ? "function OnAppStart(" : "function OnAppShutDown(";
    std::string body;
    bool inside = false;
    bool ended = false;
    forEachScriptLine(text, [&](std::string_view line) {
        if (ended) return;
        // The opening must stand at the start of its line, and the first later line that starts
        // with "end" closes the body. The "end" of a nested block must therefore be indented, or
        // the text is cut there. Neither the opening nor the closing line is returned.
        if (!inside)
            inside = beginsWith(line, opening);
        else if (beginsWith(line, "end"))
            ended = true;
        else
            appendScriptLine(body, line);
    });
    return stringFromUtf8(body);
}

} // namespace Zelvora
