/*
 * Keeps the lines and the count behind the data monitor and converts between bytes and their
 * hexadecimal text in both directions. The list is bounded, while the counter goes on counting
 * lines that were dropped.
 */
#include "plugins/userinput/ZvDataMonitorModel.h"

#include "plugins/framework/ZvPluginFunctions.h"

#include <cstdio>

namespace Zelvora::UserInput {

void ZvDataMonitorModel::appendLine(std::string line)
{
    lines.push_back(std::move(line));
    if (lines.size() > kMonitorLineLimit) lines.pop_front();
    ++counter;
}

void ZvDataMonitorModel::clear()
{
    lines.clear();
    counter = 0;
}

std::vector<uint8_t> parseSendText(std::string_view text)
{
    std::vector<uint8_t> bytes;
    text = text.substr(0, kMonitorSendTextLimit);
    if (text.empty()) return bytes;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(' ', start);
        const std::string_view piece = text.substr(start, end == std::string_view::npos ? end : end - start);
        // Two spaces in a row make an empty piece, which still adds a byte, while "123" adds none.
        // The copy gives hexToInt() a terminated string.
        if (piece.size() <= 2) {
            const std::string digits(piece);
            bytes.push_back(uint8_t(hexToInt(digits.c_str(), int32_t(digits.size()))));
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return bytes;
}

std::string monitorLine(std::string_view prefix, const uint8_t* bytes, size_t count)
{
    std::string line(prefix);
    line.reserve(prefix.size() + 3 * count);
    for (size_t at = 0; at < count; ++at) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", bytes[at]);
        line += hex;
    }
    return line;
}

} // namespace Zelvora::UserInput
