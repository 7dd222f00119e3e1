// ZvLuaCodeGenerator: the object through which the mapping wizard reads and rewrites the map
// script being edited. It holds only the map's path and opens the file again for every
// operation; every change goes through rewriteMap (ZvMapRewrite.h). Owned by the user driver;
// used on the host's GUI thread only, without a lock.
//
//     ZvObjectPtr<ZvLuaCodeGenerator> generator = ZvLuaCodeGenerator::create();
//     generator->createMapFromTemplate(path);          // new map, opened
//     generator->writeMapHeader(true, header);          // header written, map now loads
#pragma once

#include "foundation/ZvObject.h"
#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvString.h"
#include "plugins/framework/ZvMappingRecords.h"

#include <span>
#include <string>
#include <vector>

namespace Zelvora {

// The start marker line of the templates (the version and end markers: ZvSystemScripts.h).
inline constexpr char kTemplateStartMarker[] = "{|Torvex template start|}";
inline constexpr char kHeaderStartMarker[] = "[Header start]";
inline constexpr char kHeaderEndMarker[] = "[Header end]";
// The interface version every written header carries.
inline constexpr char kWrittenInterfaceVersion[] = "10000";

class ZvLuaCodeGenerator : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvLuaCodeGenerator", &ZvObject::classRecord};

    // A generator with no path (null); null when memory runs out.
    static ZvObjectPtr<ZvLuaCodeGenerator> create();

    // No map open from now on (the path becomes the empty string). Answers the generator.
    ZvLuaCodeGenerator* clearFilePath();

    // Selects the map at `path` when a file exists there and reads its header into `header` (or
    // a scratch record): the answer is the header reader's. No file: the path becomes empty,
    // false.
    bool openMap(const ZvString* path, ZvMapHeader* header);

    // The open map's path, null or empty when none is open.
    ZvObjectPtr<ZvString> filePath() const { return path_; }

    // Makes a new map at `path` from "<its folder>/ZvSystem/newcontroller.lua": the template's
    // lines strictly between its start and end markers, CR LF after each, then opens it. A
    // template that cannot be read leaves whatever is at `path` untouched: false.
    bool createMapFromTemplate(const ZvString* path);

    // Rewrites the header lines of the open map from `header`. For a HID map the ids of the
    // first present device whose product name equals the header's name are written (and kept
    // in `header`). Only existing key lines are replaced; the interface version written is
    // always 10000. False (map unchanged, failure logged) when no map is open or the rewrite
    // fails.
    bool writeMapHeader(bool isVistaOrLater, ZvMapHeader& header);

    // The lines of the map's first "function OnAppStart(" (true) or "function OnAppShutDown("
    // (false), each followed by CR LF, up to the first line starting with "end". Empty when no
    // map is open, it cannot be read or has no such function.
    ZvObjectPtr<ZvString> appStartOrShutDownBody(bool appStart) const;

    // --- System-script readers, manual entries, lookup-table reader, event tables -------------
    // The readers return empty results when no map is open or a script cannot be read; the
    // rewrites leave the map byte for byte as it was when it cannot be read or written, or when
    // one of their sections starts without ending.

    // The section names of the mapper scripts ("MAPPER_" in any case, ending "lua") in the
    // system-script folder next to the map: the installed ones in installation order, then the
    // user's own in name order.
    std::vector<ZvObjectPtr<ZvString>> mapperNames() const;
    // The offered functions ("-- Mapper:Show") of a section's mapper script in file order; its
    // DirectConnect definitions (each with its leading space) are appended to `definitions`.
    std::vector<ZvObjectPtr<ZvString>> mapperFunctions(const ZvString* section,
                                                       std::vector<ZvObjectPtr<ZvString>>& definitions) const;
    // The event names of a section's mapper script; each event line, without tabs, is appended
    // to `eventLines`.
    std::vector<ZvObjectPtr<ZvString>> mapperEvents(const ZvString* section,
                                                    std::vector<ZvObjectPtr<ZvString>>& eventLines) const;
    // The help text of "section.Function": its "-- Mapper:Info" block, each line CR LF ended;
    // "(Empty)" when there is none.
    ZvObjectPtr<ZvString> mapperInfo(const ZvString* functionReference) const;

    // Manual entries: the name tables, the MIDI lookup table, one cookie's HID lookup table.
    ZvObjectPtr<ZvString> manualTableText(const ZvMapHeader& header,
                                          const std::vector<ZvAssignedControl>& manualEntries) const;
    ZvObjectPtr<ZvString> midiManualLookupText(const std::vector<ZvAssignedControl>& manualEntries,
                                               const std::vector<ZvMapEntry>& assignments) const;
    ZvObjectPtr<ZvString> hidManualLookupText(int32_t cookie, const std::vector<ZvAssignedControl>& manualEntries,
                                              const std::vector<ZvMapEntry>& assignments) const;
    // Rewrites both manual-entry sections of the map. False when nothing was written.
    bool updateManualEntries(const ZvMapHeader& header, const std::vector<ZvAssignedControl>& manualEntries,
                             const std::vector<ZvMapEntry>& assignments);
    // Replaces `manualEntries` with the name tables of the map, sorted.
    void readManualEntryNames(const ZvMapHeader& header, std::vector<ZvAssignedControl>& manualEntries) const;

    // Replaces both lists with the call lines of the map's control and manual lookup tables and
    // the lines of its DirectConnect section.
    void readLookupTables(const ZvMapHeader& header, std::vector<ZvMapEntry>& assignments,
                          std::vector<ZvObjectPtr<ZvString>>& directConnectLines) const;

    // Event sections: the handler tables (handler texts gain a default body for every event
    // without one), the register table with its run function (empty when an event line is
    // malformed), their rewrite through "tmpEventMapfile.$$$" and their reader.
    ZvObjectPtr<ZvString> eventLookupTablesText(const std::vector<ZvObjectPtr<ZvString>>& assignedEvents,
                                                std::vector<ZvLuaFunctionText>& handlers) const;
    ZvObjectPtr<ZvString> registerEventsText(const std::vector<ZvObjectPtr<ZvString>>& assignedEvents) const;
    bool writeEventSections(const std::vector<ZvObjectPtr<ZvString>>& assignedEvents,
                            std::vector<ZvLuaFunctionText>& handlers);
    void readEventSections(std::vector<ZvObjectPtr<ZvString>>& assignedEvents,
                           std::vector<ZvLuaFunctionText>& handlers) const;
    // --- end of system-script readers, manual entries, lookup-table reader, event tables -----

    // --- Generated control sections and input callbacks (ZvControlSections.cpp,
    // ZvInputCallbacks.cpp). The text generators are pure: UTF-8 text, every line ending in
    // CR LF. A control whose type code lies outside 0..7 is left out (and logged); the others
    // are still written.

    // The MIDI lookup table zvx.lookup_MidiCtrls: one function per control that converts
    // data1/data2 and calls the control's assigned section functions under their shift codes.
    static std::string midiLookupTableText(const ZvMapHeader& header, std::span<const ZvAssignedControl> controls,
                                           std::span<const ZvMapEntry> entries);
    // The HID lookup tables zvx.lookup_<Type>_<cookie> of the controls of one cookie.
    static std::string hidLookupTableText(int32_t cookie, std::span<const ZvAssignedControl> controls,
                                          std::span<const ZvMapEntry> entries);
    // The DirectConnect registrations, one TAB-indented line per element; an empty list first
    // gets the line that clears the run-time list.
    static std::string directConnectText(std::vector<ZvObjectPtr<ZvString>>& directConnectLines);
    // The controls of the map's "Assigned Ctrl names" section, sorted as the wizard keeps them
    // (by type, then cookie and byte index for HID, then code for MIDI). Replaces `controls`;
    // empty when no map is open, it cannot be read or its type is neither MIDI nor HID.
    void readAssignedControls(const ZvMapHeader& header, std::vector<ZvAssignedControl>& controls) const;
    // Rewrites the control names, the map type's lookup table and the DirectConnect section of
    // the open map (through "tmpCtrlfile.$$$"); every other line is kept. False, map unchanged,
    // when no map is open, it cannot be read or written, or one of those sections has no end.
    bool rewriteControlSections(const ZvMapHeader& header, std::span<const ZvAssignedControl> controls,
                                std::span<const ZvMapEntry> entries,
                                std::vector<ZvObjectPtr<ZvString>>& directConnectLines);

    // HID maps: the tables of previous report bytes, one five-row table per cookie; empty when
    // no control or manual entry gives a byte.
    static std::string hidOldDataText(const ZvMapHeader& header, std::span<const ZvAssignedControl> controls,
                                      std::span<const ZvAssignedControl> manualEntries);
    // HID maps: zvx.OnHidDataFromController; empty when no control or manual entry gives a byte.
    static std::string hidDataCallbackText(const ZvMapHeader& header, std::span<const ZvAssignedControl> controls,
                                           std::span<const ZvAssignedControl> manualEntries);
    // MIDI maps: zvx.OnShortMidiFromController.
    static std::string shortMidiCallbackText(const ZvMapHeader& header, std::span<const ZvAssignedControl> controls,
                                             std::span<const ZvAssignedControl> manualEntries);
    // Puts fresh input callbacks (and, for HID maps, old-data tables) into the open map through
    // "tmpTestCallback.$$$"; every other line is kept. False, map unchanged, when no map is
    // open, a HID map has no byte to watch, the map cannot be read or written, or the old-data
    // section, the functions section or the callback has no end.
    bool updateInputCallbacks(const ZvMapHeader& header, std::span<const ZvAssignedControl> controls,
                              std::span<const ZvAssignedControl> manualEntries);
    // The body of the first record whose key equals `key`; null when none does.
    static ZvObjectPtr<ZvString> valueForKey(const ZvString* key, std::span<const ZvLuaFunctionText> functions);
    // --- end of generated control sections and input callbacks

    const CLASSINFO* classInfo() const override;
    ~ZvLuaCodeGenerator() override = default;

protected:
    ZvLuaCodeGenerator() = default;

private:
    static ZvLuaCodeGenerator* alloc();
    // The open map's UTF-8 path; empty when none is open.
    std::string mapPath() const;

    ZvObjectPtr<ZvString> path_;
};

} // namespace Zelvora
