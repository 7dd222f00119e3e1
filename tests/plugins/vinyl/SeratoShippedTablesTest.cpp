// The Serato decoder on the tables the plug-in ships: keyed signals of both vinyl sides and both
// CD families, forwards and backwards at three speeds, dropped at start points spread over the
// whole medium, after a lifted needle or a paused player, at the sample rates soundcards offer,
// and the CD forwards with noise on the signal. Every accepted position must lie within 20 ms of
// the groove's position played forwards, and every burst on a medium with a table for its
// direction must lock. Prints the time to the first lock and the error distribution of each
// case.
#include "plugins/vinyl/decoders/ZvPositionTables.h"
#include "plugins/vinyl/decoders/ZvSeratoDecoder.h"
#include "plugins/vinyl/decoders/ZvSeratoStreams.h"
#include "SeratoSignalFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Vinyl;
using VinylTest::KeyedCarrier;

namespace {

constexpr uint32_t kRates[] = {44100, 48000, 96000};
// About 37 dB below the carrier: enough to flip a few of the CD's amplitude-keyed bits.
constexpr float kBurstNoise = 0.01f;
constexpr double kToleranceMs = 20.0;
// Each needle drop: a lifted needle, then a short burst of play.
constexpr double kLiftSeconds = 0.02;
constexpr float kLiftNoise = 0.02f;
constexpr double kBurstSeconds = 0.4;
constexpr double kLeadInSeconds = 1.5;
constexpr int32_t kDrops = 96;
// Pieces as small as this bound when within a piece a position was accepted.
constexpr int32_t kPiece = 16;

struct Medium
{
    const char* name;
    bool cd;
    ZvSeratoMedium stream;
    // The groove's position at a cell, as forward play reads it: offset + (cell - origin) / scale.
    double origin;
    double scale;
    double offset;
    int64_t firstCell;
    int64_t lastCell;
    bool backwardTable; // false: the decoder has no table for backward play of this medium
    // The last cell the backward table reaches, where it ends before the medium.
    int64_t lastBackwardCell = INT64_MAX;
};

const Medium kMedia[] = {
    // Side A's reverse table ends at 689234 ms, mirrored about 689282.
    {"vinyl side A", false, kSeratoVinylSideA, 18313.0, 1.0, 0.0, 18313 + 49, 18313 + 699999, true, 18313 + 689234},
    {"vinyl side B", false, kSeratoVinylSideB, -699997.0, 1.0, 0.0, 3, 919466, true},
    {"CD family 1", true, kSeratoCd, 893.1, 1.002317, 3508.0, 993, 940540, false},
    {"CD family 2", true, kSeratoCd, 997745.0, 1.002291, 621380.0, 997840, 1037580, true},
};

const std::vector<uint8_t>& streamOf(const Medium& medium)
{
    static std::map<uint32_t, std::vector<uint8_t>> streams;
    auto& bits = streams[medium.stream.seed];
    if (bits.empty())
        bits = ZvSeratoBitStream(medium.stream, 1100000);
    return bits;
}

struct CaseResult
{
    int32_t drops = 0;
    int32_t locked = 0;
    std::vector<double> lockMs;  // audio time from the drop to the first accepted position
    std::vector<double> errorMs; // accepted minus true position
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

struct DropCase
{
    const Medium* medium;
    int direction;
    double speed;
    uint32_t rate;
    float noise; // peak of the uniform noise added to every burst sample
};

float uniformNoise(uint32_t& state, float peak)
{
    state = state * 1664525u + 1013904223u;
    return 2.0f * peak * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
}

CaseResult playDrops(const DropCase& c)
{
    const Medium& medium = *c.medium;
    const int direction = c.direction;
    const double speed = c.speed;
    const uint32_t rate = c.rate;
    const std::vector<uint8_t>& bits = streamOf(medium);
    auto decoder = ZvSeratoDecoder::create();
    decoder->setSampleRate(rate);
    decoder->setMode(medium.cd);
    decoder->acceptPushesWithoutWorker(true);
    const float pushedSpeed = static_cast<float>(direction * speed);
    const double cyclesPerFrame = direction * speed * 1000.0 * medium.scale / rate;
    const double margin = 1000.0 * 1.5 * (kLeadInSeconds + kBurstSeconds) + 100.0;
    const int64_t lastCell = direction < 0 ? std::min(medium.lastCell, medium.lastBackwardCell) : medium.lastCell;
    const double span = static_cast<double>(lastCell - medium.firstCell) - 2.0 * margin;
    std::vector<float> piece(kPiece);
    uint32_t noise = 12345;
    int64_t pushed = 0;
    // The burst being played: its first frame and the cell there.
    int64_t burstFrame = 0;
    double burstCell = 0.0;
    bool counting = false;
    bool locked = false;
    int32_t lastSeen = decoder->position();
    CaseResult result;
    auto push = [&] {
        decoder->pushAudio(piece.data(), kPiece, pushedSpeed);
        pushed += kPiece;
        decoder->drainPending();
        const int32_t position = decoder->position();
        if (!decoder->isValid() || position == lastSeen)
            return;
        lastSeen = position;
        // The decoder has seen everything but the last kReadLag frames; a position found in
        // a lift's first frames belongs to the burst before it.
        const int64_t decodedFrame = pushed - ZvSeratoDecoder::kReadLag - 1;
        const double cell = burstCell + static_cast<double>(decodedFrame - burstFrame) * cyclesPerFrame;
        result.errorMs.push_back(position - (medium.offset + (cell - medium.origin) / medium.scale));
        if (counting && !locked) {
            locked = true;
            ++result.locked;
            result.lockMs.push_back(1000.0 * static_cast<double>(pushed - burstFrame) / rate);
        }
    };
    // Drop 0 is a lead-in, not counted: the vinyl rule first learns which side plays.
    for (int32_t drop = 0; drop <= kDrops; ++drop) {
        // A lifted needle on a quiet input, or a paused player's digital silence.
        for (int64_t done = 0; done < static_cast<int64_t>(kLiftSeconds * rate); done += kPiece) {
            for (float& sample : piece) {
                const float lift = uniformNoise(noise, kLiftNoise / 2.0f);
                sample = drop % 2 ? 0.0f : lift;
            }
            push();
        }
        // Spread over the medium, off any regular grid of the tables.
        const double start = static_cast<double>(medium.firstCell) + margin + span * (drop + 0.37) / (kDrops + 1);
        KeyedCarrier carrier{bits, start, cyclesPerFrame, medium.cd && direction > 0};
        burstFrame = pushed;
        burstCell = start;
        counting = drop > 0;
        locked = false;
        result.drops += counting ? 1 : 0;
        const double seconds = counting ? kBurstSeconds : kLeadInSeconds;
        for (int64_t done = 0; done < static_cast<int64_t>(seconds * rate); done += kPiece) {
            for (float& sample : piece)
                sample = carrier.next() + (c.noise > 0.0f ? uniformNoise(noise, c.noise) : 0.0f);
            push();
        }
    }
    return result;
}

std::vector<DropCase> allCases()
{
    std::vector<DropCase> cases;
    for (uint32_t rate : kRates)
        for (const Medium& medium : kMedia)
            for (int direction : {1, -1})
                for (double speed : {0.5, 1.0, 1.5})
                    cases.push_back({&medium, direction, speed, rate, 0.0f});
    // A noisy CD must not jump to a wrong place: its places are told apart by a few bits.
    for (const Medium& medium : kMedia)
        if (medium.cd)
            for (double speed : {0.5, 1.0, 1.5})
                cases.push_back({&medium, 1, speed, kRates[0], kBurstNoise});
    return cases;
}

std::string caseName(const testing::TestParamInfo<DropCase>& info)
{
    std::string name = std::string(info.param.medium->name) + (info.param.direction > 0 ? " forward " : " backward ") +
                       std::to_string(static_cast<int>(info.param.speed * 10)) + " at " +
                       std::to_string(info.param.rate) + (info.param.noise > 0.0f ? " noisy" : "");
    for (char& c : name)
        if (c == ' ')
            c = '_';
    return name;
}

class SeratoShippedTables : public testing::TestWithParam<DropCase>
{
};

TEST_P(SeratoShippedTables, EveryAcceptedPositionIsWithinTwentyMillisecondsOfTheGroove)
{
    const DropCase& c = GetParam();
    const CaseResult result = playDrops(c);
    std::vector<double> magnitudes;
    for (double e : result.errorMs)
        magnitudes.push_back(std::fabs(e));
    const auto wrong = std::count_if(magnitudes.begin(), magnitudes.end(), [](double e) { return e > kToleranceMs; });
    std::printf("%-13s %-8s %.1f %5u Hz%s: %2d/%2d drops locked, lock ms median %6.1f max %6.1f; %5zu positions, |error| "
                "median %5.1f p99 %6.1f max %10.1f ms, %4ld over %.0f ms\n",
                c.medium->name, c.direction > 0 ? "forward" : "backward", c.speed, c.rate,
                c.noise > 0.0f ? " noisy" : "", result.locked, result.drops,
                percentile(result.lockMs, 0.5), percentile(result.lockMs, 1.0), magnitudes.size(),
                percentile(magnitudes, 0.5), percentile(magnitudes, 0.99), percentile(magnitudes, 1.0),
                static_cast<long>(wrong), kToleranceMs);
    EXPECT_EQ(wrong, 0);
    if (c.direction > 0 || c.medium->backwardTable)
        EXPECT_EQ(result.locked, result.drops);
    else
        EXPECT_EQ(result.locked, 0); // no table for this direction: nothing is ever right
}

INSTANTIATE_TEST_SUITE_P(WholeMedia, SeratoShippedTables, testing::ValuesIn(allCases()), caseName);

} // namespace
