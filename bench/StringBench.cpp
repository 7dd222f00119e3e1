// Costs of formatting strings and of converting them to and from bytes: the console log, the
// library's SQL builders and every path handed to the file system go through these.
#include "foundation/ZvData.h"
#include "foundation/ZvString.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace Zelvora;

static void BM_FormatShortMessage(benchmark::State& state)
{
    for (auto _ : state) {
        auto text = ZvString::stringWithFormat(u"Deck %d: %S at %.2f BPM (%s)", 2, u"Track title", 128.0, "loaded");
        benchmark::DoNotOptimize(text.get());
    }
}
BENCHMARK(BM_FormatShortMessage);

static void BM_FormatIntegers(benchmark::State& state)
{
    for (auto _ : state) {
        auto text = ZvString::stringWithFormat(u"%d %08X %I64d %llu", 123456, 0xBEEFu, int64_t(-1234567890123),
                                               uint64_t(9876543210));
        benchmark::DoNotOptimize(text.get());
    }
}
BENCHMARK(BM_FormatIntegers);

// Output beyond the first 64-unit room: a measuring pass, then one pass in the final room.
static void BM_FormatLongText(benchmark::State& state)
{
    const std::string text(size_t(state.range(0)), 'x');
    for (auto _ : state) {
        auto formatted = ZvString::stringWithFormat(u"[%s]", text.c_str());
        benchmark::DoNotOptimize(formatted.get());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FormatLongText)->Arg(100)->Arg(10000);

static ZvObjectPtr<ZvString> sampleText(size_t units)
{
    const std::u16string sample = u"Caf\u00E9 \u20AC music \U0001F3B5 ";
    std::u16string text;
    while (text.size() < units)
        text += sample;
    text.resize(units);
    return ZvString::stringWithCharacters(text.data(), uint32_t(text.size()));
}

static void BM_Utf8Encode(benchmark::State& state)
{
    auto string = sampleText(size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(string->UTF8String());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Utf8Encode)->Arg(64)->Arg(65536);

static void BM_Utf8Decode(benchmark::State& state)
{
    const auto data = sampleText(size_t(state.range(0)))->dataUsingEncoding(ZvEncodingUTF8, true);
    for (auto _ : state) {
        auto string = ZvString::stringWithData(data.get(), ZvEncodingUTF8);
        benchmark::DoNotOptimize(string.get());
    }
    state.SetBytesProcessed(state.iterations() * data->length());
}
BENCHMARK(BM_Utf8Decode)->Arg(64)->Arg(65536);

// Paths and log lines in the ANSI code page go through the platform's converter.
static void BM_AnsiEncode(benchmark::State& state)
{
    auto string = ZvString::stringWithWideChars(u"/home/dj/Music/Caf\u00E9 del Mar/01 - Track.mp3");
    for (auto _ : state)
        benchmark::DoNotOptimize(string->ANSIString());
}
BENCHMARK(BM_AnsiEncode);
