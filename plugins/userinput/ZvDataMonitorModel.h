// ZvDataMonitorModel: what the data monitor of a controller instance holds without its window:
// the last 500 lines and the number of lines since the last clear (which outlives the window),
// the reading of the bytes typed for Send, and the form of a monitor line.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace Zelvora::UserInput {

inline constexpr size_t kMonitorLineLimit = 500;
inline constexpr int32_t kMonitorEditLimit = 1000;
// The edit text Send reads at most.
inline constexpr size_t kMonitorSendTextLimit = 1023;
// Control ids (object names of the widgets).
inline constexpr int32_t kMonitorOnIdleId = 1088;
inline constexpr int32_t kMonitorInDataId = 1087;
inline constexpr int32_t kMonitorOutDataId = 1089;
inline constexpr int32_t kMonitorCounterId = 1091;
inline constexpr int32_t kMonitorListId = 1082;
inline constexpr int32_t kMonitorClearId = 1083;
inline constexpr int32_t kMonitorSendId = 1086;
inline constexpr int32_t kMonitorEditId = 1085;
inline constexpr int32_t kMonitorCloseId = 1084;

struct ZvDataMonitorModel
{
    std::deque<std::string> lines;
    int32_t counter = 0;

    // Appends; the oldest line goes once more than 500 are held.
    void appendLine(std::string line);
    void clear();
};

// The bytes of a Send text: pieces between single spaces of at most two characters (empty ones
// too) read as hexadecimal, other characters counting 0; longer pieces are skipped.
std::vector<uint8_t> parseSendText(std::string_view text);
// `prefix` followed by " %02X" per byte: "(Midi Out) 90 40 7F".
std::string monitorLine(std::string_view prefix, const uint8_t* bytes, size_t count);

} // namespace Zelvora::UserInput
