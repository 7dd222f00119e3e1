// The map's two event sections: the register table whose run function adds or removes the
// engine listeners of the assigned property and parameter events, and the handler tables whose
// functions the map's fixed functions call when an event fires. Generated from the wizard's
// assigned-event lines ("-- OnPlayer_Run = {zvx.PlayerParameter_Run,zvx.Scope_Global,0}") and
// handler texts, written back through "tmpEventMapfile.$$$", and read back into both lists.
#include "foundation/ZvMutableString.h"
#include "plugins/userinput/ZvUserText.h"
#include "plugins/userinput/authoring/ZvAuthoringText.h"
#include "plugins/userinput/authoring/ZvLuaCodeGenerator.h"
#include "plugins/userinput/authoring/ZvMapRewrite.h"

#include "foundation/ZvConsoleLog.h"

#include <array>

namespace Zelvora {

using namespace UserInput;

namespace {

constexpr char kEventRewriteFileName[] = "tmpEventMapfile.$$$";
// The four section markers are the contract between writeEventSections and EventSectionReader, and
// maps on disk already carry them. A start marker must begin its line, while an end marker may
// stand anywhere in it. Changing one of these texts makes the sections of existing maps invisible
// to both sides.
constexpr std::string_view kRegisterStart = "-- [Lookup table for RegisterTorvexOnEvents start]";
constexpr std::string_view kRegisterEnd = "-- [Lookup table for RegisterTorvexOnEvents end]";
constexpr std::string_view kHandlersStart = "-- [Lookup table for TorvexOnEvents start]";
constexpr std::string_view kHandlersEnd = "-- [Lookup table for TorvexOnEvents end]";
constexpr std::string_view kAssigned = "-- Assigned:";
// The trailing comment sets a handler's own end apart from an "end," inside the user's body, so
// nested Lua tables and functions do not cut the body short when it is read back.
constexpr std::string_view kHandlerEnd = "end, -- End:Events";
constexpr std::string_view kArgumentsStart = "= {";
// An assigned-event line starts with "-- " before the event's name.
constexpr size_t kEventNameStart = 3;
// Every body line is stored and written behind two tabs.
constexpr std::string_view kBodyIndent = "\t\t";

enum class EventTable { system, property, parameter };

// What differs between the property table and the parameter table; appendEngineTable does the rest
// for both. The system table is written by its own function because its parameters vary with the
// event.
struct TableLayout
{
    const char* head;
    // Both placeholders are strings and are filled in this order, so a new head needs exactly two
    // "%s". The text after "-- Assigned:" is what the reader later takes as the handler's key.
    const char* handlerHead; // filled with the key and the event's name
    const char* keyWord;     // a key must contain it
    std::array<const char*, 5> defaultBody;
    bool emptyLineAfter;
};

constexpr TableLayout kPropertyTable{
    "zvx.lookup_OnTorvexPropertyEvents =",
    "[%s] = function(sectionId) -- Assigned:%s",
    "Property",
    {"-- input params: sectionId", "-- send to a hid ctrl example:", "-- InputLib.WriteHid(0,0x70+sectionId,0x02,0x03)",
     "-- send to a midi ctrl example:", "-- InputLib.SendMidi(0xB0+sectionId,0x1B,0x27)"},
    true};
constexpr TableLayout kParameterTable{
    "zvx.lookup_OnTorvexParameterEvents =",
    "[%s] = function(sectionId,value) -- Assigned:%s",
    "Parameter",
    {"-- input params: sectionId, value", "-- send to a hid ctrl example:", "-- InputLib.WriteHid(0,0x70+sectionId,v,0x0B)",
     "-- send to a midi ctrl example:", "-- InputLib.SendMidi(0xB0+sectionId,0x1B,0x27)"},
    false};

// The event's name: from the fourth character up to "= {", trimmed; nullopt when too short.
std::optional<std::string> eventNameOf(std::string_view line, size_t argumentsAt)
{
    // The npos test lets callers pass the result of find directly. The second test keeps the
    // subtraction below from wrapping around. In "-- OnPlayer_Run = {...", "= {" is at 16, so the
    // 13 characters from index 3 are taken and the trailing space is trimmed off.
    if (argumentsAt == std::string_view::npos || argumentsAt < kEventNameStart) return std::nullopt;
    return std::string(trimmed(line.substr(kEventNameStart, argumentsAt - kEventNameStart)));
}

// Scope_Global and any name not listed here give 0, so an unknown scope ends up under the same key
// as the global one.
int32_t scopeNumber(std::string_view scopeName)
{
    if (scopeName == "Scope_Input") return 1;
    if (scopeName == "Scope_Output") return 2;
    return 0;
}

std::string bodyText(const ZvLuaFunctionText& handler)
{
    return utf8Of(handler.body.get());
}

// The stored body of the event, or the table's default, which the handler texts then keep.
std::string handlerBody(const std::string& name, const std::array<const char*, 5>& defaultLines,
                        std::vector<ZvLuaFunctionText>& handlers)
{
    // The first text with a matching key wins, as in valueForKey, so a later duplicate is never
    // used.
    ZvLuaFunctionText* stored = nullptr;
    for (ZvLuaFunctionText& handler : handlers) {
        if (utf8Of(handler.key.get()) == name) {
            stored = &handler;
            break;
        }
    }
    if (stored) {
        std::string body = bodyText(*stored);
        if (!body.empty()) return body;
    }
    std::string body;
    // The default lines get the same two tabs that appendBodyLine puts before lines read from a
    // map, so a default body and one read back have the same form.
    for (const char* line : defaultLines) appendTabbedLine(body, 2, line);
    ZvObjectPtr<ZvMutableString> text = ZvMutableString::stringWithString(stringFromUtf8(body).get());
    // An empty stored body is filled in place: appending another text under the same key would
    // leave the empty one first and grow the list by one on every write.
    if (stored)
        stored->body = text;
    else
        handlers.push_back(ZvLuaFunctionText{stringFromUtf8(name), text});
    return body;
}

// Writes the table of system events, keyed by the bare identifier such as zvx.System_Idle, without
// scope or index. Lines of other events are passed over here and picked up by appendEngineTable.
// The table is written with its braces even when no event fits.
void appendSystemTable(std::string& out, const std::vector<std::string>& events, std::vector<ZvLuaFunctionText>& handlers)
{
    appendTabbedLine(out, 0, "zvx.lookup_OnTorvexSystemEvents =");
    appendTabbedLine(out, 1, "{");
    for (const std::string& line : events) {
        const size_t arguments = line.find(kArgumentsStart);
        const size_t comma = line.find(',');
        if (arguments == std::string::npos || comma == std::string::npos) continue;
        const size_t identifierStart = arguments + kArgumentsStart.size();
        // A comma in front of the arguments would make the length below wrap around, so such a
        // line is skipped.
        if (comma < identifierStart) continue;
        const std::string identifier = line.substr(identifierStart, comma - identifierStart);
        if (!contains(identifier, "System")) continue;
        const std::optional<std::string> name = eventNameOf(line, arguments);
        if (!name) continue;
        std::array<const char*, 5> defaultBody{"-- input params: InstanceId", "-- send to a hid ctrl example:",
                                               "-- InputLib.WriteHid(0x00,0x01,0x02,0x03)",
                                               "-- send to a midi ctrl example:",
                                               "-- InputLib.SendMidi(0xB0,0x1B,0x27)"};
        // The parameter list in the head and the first line of the default body belong together:
        // the two special events below replace both, so that the hint names the parameters the
        // handler really gets.
        const char* head = "[%s] = function(InstanceId) -- Assigned:%s";
        if (contains(line, "OnSystem_UserEvent")) {
            head = "[%s] = function(InstanceId,ControlId,Param) -- Assigned:%s";
            defaultBody[0] = "-- input params: InstanceId,ControlId,Param";
        } else if (contains(line, "OnSystem_Idle")) {
            head = "[%s] = function(InstanceId,timeStamp) -- Assigned:%s";
            defaultBody[0] = "-- input params: InstanceId,timeStamp";
        }
        appendTabbedLine(out, 1, formatted(head, identifier.c_str(), name->c_str()));
        out += handlerBody(*name, defaultBody, handlers);
        appendTabbedLine(out, 1, kHandlerEnd);
    }
    appendTabbedLine(out, 1, "}");
    appendTabbedLine(out, 0, "");
}

// Writes one engine table from the same event list the system table uses; the key word decides
// which lines belong to it. A malformed line is skipped without a message, and the rest of the
// table is still written.
void appendEngineTable(std::string& out, const TableLayout& layout, const std::vector<std::string>& events,
                       std::vector<ZvLuaFunctionText>& handlers)
{
    appendTabbedLine(out, 0, layout.head);
    appendTabbedLine(out, 1, "{");
    for (const std::string& line : events) {
        const size_t arguments = line.find(kArgumentsStart);
        const size_t comma = line.find(',');
        if (arguments == std::string::npos || comma == std::string::npos || line.empty()) continue;
        const size_t argumentsStart = arguments + kArgumentsStart.size();
        if (comma < argumentsStart || line.size() - 1 < argumentsStart) continue;
        // The last character of the line is cut off as the closing brace, without being checked,
        // so an event line must end directly with "}". What remains has to split into exactly an
        // identifier, a scope and an index.
        const std::vector<std::string_view> items =
            splitAt(std::string_view(line).substr(argumentsStart, line.size() - 1 - argumentsStart), ',');
        if (items.size() != 3) continue;
        // The scope is recognised by the name after the first dot: "zvx.Scope_Output" gives
        // "Scope_Output". System lines carry a plain 0 in this place and drop out here.
        const std::optional<std::string_view> scopeName = textAfter(items[1], ".");
        if (!scopeName) continue;
        // The key stays an expression that Lua evaluates when the map loads.
        // "{zvx.PlayerParameter_Run,zvx.Scope_Global,0}" gives "zvx.PlayerParameter_Run * 0x1000 +
        // 0x100 * 0 + 0"; with Scope_Output and index 2 the tail would be "0x100 * 2 + 2".
        const std::string key =
            formatted("%s * 0x1000 + 0x100 * %d + %d", line.substr(argumentsStart, comma - argumentsStart).c_str(),
                      scopeNumber(trimmed(*scopeName)), leadingInteger(items[2]));
        if (!contains(key, layout.keyWord)) continue;
        const std::optional<std::string> name = eventNameOf(line, arguments);
        if (!name) continue;
        appendTabbedLine(out, 1, formatted(layout.handlerHead, key.c_str(), name->c_str()));
        out += handlerBody(*name, layout.defaultBody, handlers);
        appendTabbedLine(out, 1, kHandlerEnd);
    }
    appendTabbedLine(out, 1, "}");
    if (layout.emptyLineAfter) appendTabbedLine(out, 0, "");
}

// Joins the tables in a fixed order: system, property, parameter. All of them share `handlers`,
// which can grow or have empty bodies filled while the text is built, so the call is not a pure
// read of that list.
std::string eventTables(const std::vector<std::string>& events, std::vector<ZvLuaFunctionText>& handlers)
{
    std::string out;
    appendSystemTable(out, events, handlers);
    appendEngineTable(out, kPropertyTable, events, handlers);
    appendEngineTable(out, kParameterTable, events, handlers);
    return out;
}

// The engine units an event listens to, as the run function's element arguments.
std::vector<std::string> listenedUnits(std::string_view line)
{
    // The first match decides. A player event is registered once for each of three players, the
    // others for a single unit. A line that names none of these units, such as a system event,
    // yields an empty list and gets no listener.
    if (contains(line, "zvx.Player")) return {"zvx.ID_Player1", "zvx.ID_Player2", "zvx.ID_Player3"};
    if (contains(line, "zvx.Library")) return {"zvx.ID_Library"};
    if (contains(line, "zvx.Mixer")) return {"zvx.ID_Mixer"};
    if (contains(line, "zvx.Master")) return {"zvx.ID_Master"};
    return {};
}

// Builds the register table and, behind it, the run function that calls every entry for each of
// its units. With `remove` true the same calls take the listeners away again, so adding and
// removing cannot drift apart.
std::string registerTable(const std::vector<std::string>& events)
{
    std::string table;
    // The calls are collected apart from the table, because the run function can only follow once
    // the table is closed, while both are produced in the same pass over the events.
    std::string calls;
    appendTabbedLine(table, 0, "zvx.lookup_RegisterTorvexOnEvents =");
    appendTabbedLine(table, 1, "{");
    for (const std::string& line : events) {
        const size_t argumentsAt = line.find(kArgumentsStart);
        const std::optional<std::string> name = eventNameOf(line, argumentsAt);
        // A line without a readable name discards the whole text, not just that line;
        // appendEngineTable skips such a line instead. This test comes before the unit test, so it
        // applies to system lines too.
        if (!name) return {};
        const std::vector<std::string> units = listenedUnits(line);
        if (units.empty()) continue;
        for (const std::string& unit : units)
            appendTabbedLine(calls, 1,
                             formatted("zvx.lookup_RegisterTorvexOnEvents[\"%s\"](%s,remove)", name->c_str(), unit.c_str()));
        appendTabbedLine(table, 1, formatted("[\"%s\"] = function(sectionId,remove)", name->c_str()));
        const size_t open = line.find('{');
        const size_t close = line.find('}');
        if (open == std::string::npos || close == std::string::npos || close <= open) return {};
        // The text between the braces goes into the Lua call unchanged. For OnPlayer_Run the add
        // line becomes
        // InputLib.AddListenEvent(zvx.ParamType,sectionId,zvx.PlayerParameter_Run,zvx.Scope_Global,0),
        // and the reader recovers the event line from exactly this text.
        const std::string arguments = line.substr(open + 1, close - open - 1);
        // Only the first argument is searched, so "Property" in the scope or index cannot change
        // the type. Without a comma the whole text is searched.
        const bool isProperty = contains(arguments.substr(0, arguments.find(',')), "Property");
        const char* eventType = isProperty ? "zvx.PropertyType" : "zvx.ParamType";
        appendTabbedLine(table, 2, "if (remove) then");
        appendTabbedLine(table, 3, formatted("InputLib.RemoveListenEvent(%s,sectionId,%s)", eventType, arguments.c_str()));
        appendTabbedLine(table, 2, "else");
        appendTabbedLine(table, 3, formatted("InputLib.AddListenEvent(%s,sectionId,%s)", eventType, arguments.c_str()));
        appendTabbedLine(table, 2, "end");
        appendTabbedLine(table, 1, "end,");
    }
    appendTabbedLine(table, 1, "}");
    appendTabbedLine(table, 0, "function zvx.Run_RegisterTorvexOnEvents(remove)");
    table += calls;
    appendTabbedLine(table, 0, "end");
    return table;
}

// A body line as stored: the generator's two leading tabs come off, everything else stays.
void appendBodyLine(std::string& body, std::string_view line)
{
    // At most two tabs come off, so deeper indentation made by the user survives: three tabs are
    // stored as three, none as two. Reading and writing a body again therefore does not push it
    // further to the right.
    for (int tab = 0; tab < 2 && !line.empty() && line.front() == '\t'; ++tab) line.remove_prefix(1);
    body.append(kBodyIndent);
    appendScriptLine(body, line);
}

// Rebuilds the event lines and handler texts from a map, fed one line at a time in file order.
// Each section has its own state, so the two may come in either order. It appends to the caller's
// lists through references and must not outlive them.
class EventSectionReader
{
public:
    EventSectionReader(std::vector<ZvObjectPtr<ZvString>>& events, std::vector<ZvLuaFunctionText>& handlers)
        : events_(events), handlers_(handlers)
    {
    }

    void read(std::string_view rawLine)
    {
        // Markers and generated code are matched on the text without tabs, so their indentation
        // does not matter. The raw line goes along because a handler's body must keep its tabs.
        const std::string line = withoutTabs(rawLine);
        readRegisterLine(line);
        if (contains(line, kRegisterEnd)) {
            // The inner flag has to fall as well. The calls in the run function also contain the
            // quoted event name and raise it again, and the plain "end" that closes that function
            // does not lower it.
            inRegister_ = false;
            inRegisterFunction_ = false;
        }
        readHandlerLine(line, rawLine);
        if (contains(line, kHandlersEnd)) {
            inHandlers_ = false;
            // A handler still open at this point lacks its end line; clearing the flag drops it,
            // and its collected body is never added to the list.
            inHandler_ = false;
        }
    }

private:
    void readRegisterLine(const std::string& line)
    {
        if (beginsWith(line, kRegisterStart)) {
            inRegister_ = true;
            return;
        }
        if (!inRegister_) return;
        const size_t key = line.find("[\"On");
        if (key != std::string::npos) {
            // Skips the bracket and the quote but keeps "On", which is part of the event's name.
            // The name is held until the AddListenEvent line of the same function arrives.
            const size_t nameStart = key + 2;
            const size_t nameEnd = line.find("\"]", nameStart);
            if (nameEnd == std::string::npos) return;
            inRegisterFunction_ = true;
            eventName_ = line.substr(nameStart, nameEnd - nameStart);
        } else if (inRegisterFunction_) {
            if (contains(line, "end,")) {
                // Only the matching add line yields an event. The remove line carries the same
                // arguments and is ignored, otherwise every event would be listed twice.
                inRegisterFunction_ = false;
            } else if (contains(line, "InputLib.AddListenEvent(")) {
                const std::optional<std::string_view> rest = textAfter(line, "sectionId,");
                const size_t close = line.find(')');
                // Turns the view into an offset within `line`, so that it can be compared with the
                // position of the closing parenthesis; a parenthesis in front of the arguments
                // rejects the line.
                const size_t restStart = rest ? size_t(rest->data() - line.data()) : std::string::npos;
                if (!rest || close == std::string::npos || close < restStart) return;
                const std::string arguments = line.substr(restStart, close - restStart);
                events_.push_back(stringFromUtf8("-- " + eventName_ + " = {" + arguments + "}"));
            }
        }
    }

    void readHandlerLine(const std::string& line, std::string_view rawLine)
    {
        if (beginsWith(line, kHandlersStart)) {
            inHandlers_ = true;
            return;
        }
        if (!inHandlers_) return;
        if (const std::optional<std::string_view> key = textAfter(line, kAssigned)) {
            inHandler_ = true;
            handlerKey_ = std::string(*key);
            // System events have no entry in the register section, so their event line is rebuilt
            // from the handler's head. Dropping "On" from OnSystem_Idle gives "-- OnSystem_Idle =
            // {zvx.System_Idle,0,0}". The size test keeps substr from throwing on a shorter key.
            if (contains(line, "zvx.System") && handlerKey_.size() >= 2)
                events_.push_back(stringFromUtf8("-- " + handlerKey_ + " = {zvx." + handlerKey_.substr(2) + ",0,0}"));
            body_.clear();
        } else if (inHandler_) {
            if (contains(line, kHandlerEnd)) {
                handlers_.push_back(ZvLuaFunctionText{
                    stringFromUtf8(handlerKey_), ZvMutableString::stringWithString(stringFromUtf8(body_).get())});
                inHandler_ = false;
            } else {
                appendBodyLine(body_, rawLine);
            }
        }
    }

    std::vector<ZvObjectPtr<ZvString>>& events_;
    std::vector<ZvLuaFunctionText>& handlers_;
    bool inRegister_ = false;
    bool inRegisterFunction_ = false;
    bool inHandlers_ = false;
    bool inHandler_ = false;
    std::string eventName_;
    std::string handlerKey_;
    std::string body_;
};

} // namespace

// The method is const, but `handlers` is not: events without a body get the default text added to
// that list, which the caller then holds.
ZvObjectPtr<ZvString> ZvLuaCodeGenerator::eventLookupTablesText(const std::vector<ZvObjectPtr<ZvString>>& assignedEvents,
                                                                std::vector<ZvLuaFunctionText>& handlers) const
{
    return stringFromUtf8(eventTables(utf8List(assignedEvents), handlers));
}

ZvObjectPtr<ZvString> ZvLuaCodeGenerator::registerEventsText(const std::vector<ZvObjectPtr<ZvString>>& assignedEvents) const
{
    return stringFromUtf8(registerTable(utf8List(assignedEvents)));
}

// Replaces the contents of both sections in one pass and leaves every other line in place. Returns
// false when there is no path, the map cannot be read, a section is not closed or the file cannot
// be replaced. A map without the markers is written back with no tables added.
bool ZvLuaCodeGenerator::writeEventSections(const std::vector<ZvObjectPtr<ZvString>>& assignedEvents,
                                            std::vector<ZvLuaFunctionText>& handlers)
{
    const std::string path = mapPath();
    std::string original;
    if (path.empty() || !readWholeFile(path, original)) return false;
    const std::vector<std::string> events = utf8List(assignedEvents);
    const std::string registerText = registerTable(events);
    // This runs before the file is written, so `handlers` keeps the default bodies it gained even
    // when the rewrite fails afterwards.
    const std::string handlerText = eventTables(events, handlers);
    std::string rewritten;
    rewritten.reserve(original.size() + registerText.size() + handlerText.size());
    // The end line a section's generated text is waiting for; empty outside the sections.
    std::string_view awaitedEnd;
    forEachScriptLine(original, [&](std::string_view line) {
        // Inside a section the old lines are dropped until the end marker turns up. The marker is
        // then written in its plain form, without whatever else stood on that line.
        if (!awaitedEnd.empty()) {
            if (!contains(line, awaitedEnd)) return;
            appendScriptLine(rewritten, awaitedEnd);
            awaitedEnd = {};
            return;
        }
        appendScriptLine(rewritten, line);
        if (beginsWith(line, kRegisterStart)) {
            rewritten += registerText;
            awaitedEnd = kRegisterEnd;
        } else if (beginsWith(line, kHandlersStart)) {
            rewritten += handlerText;
            awaitedEnd = kHandlersEnd;
        }
    });
    if (!awaitedEnd.empty()) {
        // A section that never ends would swallow the rest of the map: leave the map as it is.
        const std::string text = "Map rewrite refused: a section has no end line: " + path;
        ZvConsoleLog(ZvString::stringWithUTF8String(text.c_str()).get());
        return false;
    }
    return replaceFileContents(path, kEventRewriteFileName, rewritten);
}

void ZvLuaCodeGenerator::readEventSections(std::vector<ZvObjectPtr<ZvString>>& assignedEvents,
                                           std::vector<ZvLuaFunctionText>& handlers) const
{
    // Both lists are emptied before the map is opened, so a missing or unreadable map leaves them
    // empty rather than with the contents of the previous one.
    assignedEvents.clear();
    handlers.clear();
    const std::string path = mapPath();
    std::string bytes;
    if (path.empty() || !readWholeFile(path, bytes)) return;
    EventSectionReader reader(assignedEvents, handlers);
    forEachScriptLine(bytes, [&reader](std::string_view line) { reader.read(line); });
}

} // namespace Zelvora
