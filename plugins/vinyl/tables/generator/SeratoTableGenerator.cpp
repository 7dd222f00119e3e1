// Writes the Serato position tables as raw little-endian {code, position} pairs, one file per
// table, into the folder given as the only argument. Run by the build.
#include "plugins/vinyl/decoders/ZvSeratoStreams.h"

#include <cstdio>
#include <string>

using namespace Zelvora::Vinyl;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const struct
    {
        ZvPositionTable which;
        const char* name;
    } tables[] = {
        {ZvPositionTable::SeratoVinylForward, "SeratoVinylForward"},
        {ZvPositionTable::SeratoVinylReverse, "SeratoVinylReverse"},
        {ZvPositionTable::SeratoCdFamily1, "SeratoCdFamily1"},
        {ZvPositionTable::SeratoCdFamily2Forward, "SeratoCdFamily2Forward"},
        {ZvPositionTable::SeratoCdFamily2Reverse, "SeratoCdFamily2Reverse"},
    };
    for (const auto& table : tables) {
        const auto entries = ZvGenerateSeratoTable(table.which);
        const std::string path = std::string(argv[1]) + "/" + table.name + ".bin";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) {
            std::perror(path.c_str());
            return 1;
        }
        const size_t written = std::fwrite(entries.data(), sizeof(ZvPositionEntry), entries.size(), file);
        if (std::fclose(file) != 0 || written != entries.size()) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
