#include "platform/PlatformAlsaDevices.h"

#include <alsa/asoundlib.h>

#include <cstdlib>
#include <cstring>

namespace Platform {

namespace {

// A hint's field as a string; empty when the hint has none. ALSA hands out a malloc'd copy.
std::string hintField(const void* hint, const char* field)
{
    char* value = snd_device_name_get_hint(hint, field);
    if (!value)
        return {};
    std::string text(value);
    std::free(value);
    return text;
}

// Descriptions come as several lines (card, then device); one line reads better in a list.
std::string oneLine(const std::string& text)
{
    std::string line;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start) {
            if (!line.empty())
                line += ", ";
            line.append(text, start, end - start);
        }
        start = end + 1;
    }
    return line;
}

} // namespace

std::vector<AlsaPcmDevice> alsaPcmDevices(AlsaDirection direction)
{
    alsaSilenceMessages();
    std::vector<AlsaPcmDevice> devices;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints)
        return devices;
    const char* wanted = direction == AlsaDirection::Playback ? "Output" : "Input";
    for (void** hint = hints; *hint; ++hint) {
        std::string name = hintField(*hint, "NAME");
        if (name.empty())
            continue;
        // No IOID means both directions.
        const std::string io = hintField(*hint, "IOID");
        if (!io.empty() && io != wanted)
            continue;
        std::string description = oneLine(hintField(*hint, "DESC"));
        if (description.empty())
            description = name;
        devices.push_back({std::move(name), std::move(description)});
    }
    snd_device_name_free_hint(hints);
    return devices;
}

} // namespace Platform
