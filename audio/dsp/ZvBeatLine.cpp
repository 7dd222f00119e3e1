#include "audio/dsp/ZvBeatLine.h"

#include "foundation/ZvThread.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace Zelvora::Dsp {

namespace {

// How the tempo near the given one is searched: in steps of a hundredth of a BPM.
constexpr double kTempoStep = 0.01;
// Bins of the folded half beat, and how many bins either side a hit's weight is spread over
// (about 4 ms at dance tempi): the hits of one line a few milliseconds apart are one pile.
constexpr int kFoldBins = 128;
constexpr int kFoldSpread = 2;
// A hit is strong when it rises at least this share of the 95th percentile of all rises: the
// kicks, claps and basses a grid is set by, not hats or a pad's movement.
constexpr double kStrongShare = 0.3;
constexpr double kStrongPercentile = 0.95;
// Rises this near each other (seconds) are one sound's (a kick's click and its body, a clap's
// bursts); it starts at the first of them unless that is much the weaker (a sound before it).
constexpr double kOneHitSeconds = 0.02;
constexpr double kFirstRiseShare = 0.3;
// Where the envelope's rise centres after a sound's first frame (its attack, the filter's delay).
constexpr double kAttackSeconds = 0.0012;
// The reaches (seconds) of the successive least-squares fits, the first as a share of the half
// beat: the folded line can be a few milliseconds off at the track's ends.
constexpr double kFirstFitReach = 0.15;
constexpr double kFitReachSeconds[] = {0.012, 0.008};
// The fewest hits a fit needs.
constexpr size_t kLeastFitHits = 8;
// The stretches are judged in windows of this many half-beat lines (16 beats).
constexpr int64_t kWindowLines = 32;
// A window's strong hits agree with the line when at least this share of their strength lies
// within kAgreeSeconds of a line; a window needs kLeastWindowHits strong hits to be judged at all.
constexpr double kAgreeSeconds = 0.006;
constexpr double kAgreeShare = 0.5;
constexpr size_t kLeastWindowHits = 6;
// A stretch holds at least this many agreeing windows, unless it holds all of a short track's.
constexpr int kLeastAgreeingWindows = 3;
// Windows that disagree at the track's start or end for at most this many windows (a bar or two
// of hits between the beats before the first kick, an outro's riff) keep the line of the stretch
// beside them; longer runs are where the track moves.
constexpr int kCarriedWindows = 2;
// Two stretches apart are one when their half beats differ by at most this share and the lines
// of one lie within kSameLineSeconds of the other's (a breakdown between them).
constexpr double kSameHalfBeat = 2e-4;
constexpr double kSameLineSeconds = 0.004;

// The bent lines: how many lines either side of a step's centre its fit reads, how many lines a
// step places, how far (a share of the half beat) from the line carried on a hit may lie to be
// fitted, and how much a step may change the half beat.
constexpr int64_t kBentReachLines = 16;
constexpr int64_t kBentStepLines = 8;
constexpr double kBentReach = 0.12;
constexpr double kBentChange = 0.02;
// Where a step's hits mostly leave the line, the beats are looked for again within this share of
// the tempo, in steps of this many BPM.
constexpr double kRelockReach = 0.1;
constexpr double kRelockStep = 0.05;
// The beats are on the side of a line's lines (every other one) with this share more of its
// strong hits' strength than half; nearer half, the lines go on as they were numbered.
constexpr double kBeatSideMargin = 0.1;

// `distance` folded onto the half beat, between -halfBeat/2 and halfBeat/2.
double wrapped(double distance, double halfBeat) noexcept
{
    return distance - std::round(distance / halfBeat) * halfBeat;
}

// x's distance from the nearest line of the lines at firstLine + n * halfBeat.
double offLine(double x, double firstLine, double halfBeat) noexcept
{
    return wrapped(x - firstLine, halfBeat);
}

} // namespace

ZvBeatLine::ZvBeatLine(uint32_t rate, int64_t frames, const std::atomic<bool>& cancelled) noexcept
    : rate_(rate), frames_(frames), cancelled_(cancelled)
{
}

double ZvBeatLine::earliestLine() const noexcept
{
    return -(kAttackSeconds * rate_ + kEnvelopeFrames);
}

std::vector<ZvBeatLine::Hit> ZvBeatLine::hitsOf(std::span<const float> envelope, uint32_t rate)
{
    std::vector<double> rise(envelope.size(), 0.0);
    for (size_t i = 1; i < envelope.size(); ++i)
        rise[i] = std::max(0.0, double(envelope[i]) - double(envelope[i - 1]));
    std::vector<Hit> hits;
    constexpr size_t kSpan = 2;
    for (size_t i = kSpan; i + kSpan < rise.size(); ++i) {
        if (!(rise[i] > 0.0) || rise[i] <= rise[i - 1] || rise[i] <= rise[i - 2] || rise[i] < rise[i + 1] ||
            rise[i] < rise[i + 2])
            continue;
        double weight = 0.0;
        double centre = 0.0;
        for (size_t j = i - kSpan; j <= i + kSpan; ++j) {
            weight += rise[j];
            centre += rise[j] * double(j);
        }
        centre /= weight;
        // A value is the largest of its block, so the rise it shows happened within the block.
        const Hit hit{(centre + 0.5) * kEnvelopeFrames, weight};
        if (!hits.empty() && hit.frame - hits.back().frame <= kOneHitSeconds * rate) {
            Hit& previous = hits.back();
            if (previous.strength < kFirstRiseShare * hit.strength)
                previous.frame = hit.frame;
            previous.strength += hit.strength;
            continue;
        }
        hits.push_back(hit);
    }
    return hits;
}

bool ZvBeatLine::foldedLine(std::span<const Hit> hits, double bpm, double reach, double step, Line* line) const
{
    if (hits.empty())
        return false;
    const auto steps = int(std::lround(reach / step));
    double best = -1.0;
    std::vector<double> bins(kFoldBins);
    std::vector<double> smooth(kFoldBins);
    for (int candidate = -steps; candidate <= steps; ++candidate) {
        if (isCancelled())
            return false;
        const double tempo = bpm + candidate * step;
        if (!(tempo > 0.0))
            continue;
        const double halfBeat = double(rate_) * 30.0 / tempo;
        std::fill(bins.begin(), bins.end(), 0.0);
        for (const Hit& hit : hits) {
            const double phase = std::fmod(hit.frame, halfBeat) / halfBeat * kFoldBins;
            const auto low = int(std::floor(phase));
            const double upper = phase - low;
            bins[size_t(low % kFoldBins)] += hit.strength * (1.0 - upper);
            bins[size_t((low + 1) % kFoldBins)] += hit.strength * upper;
        }
        for (int b = 0; b < kFoldBins; ++b) {
            double sum = 0.0;
            for (int d = -kFoldSpread; d <= kFoldSpread; ++d)
                sum += bins[size_t((b + d + kFoldBins) % kFoldBins)] * double(kFoldSpread + 1 - std::abs(d));
            smooth[size_t(b)] = sum;
        }
        const auto peak = int(std::max_element(smooth.begin(), smooth.end()) - smooth.begin());
        if (smooth[size_t(peak)] > best) {
            best = smooth[size_t(peak)];
            // The pile's centre between its neighbours.
            const double before = smooth[size_t((peak + kFoldBins - 1) % kFoldBins)];
            const double after = smooth[size_t((peak + 1) % kFoldBins)];
            const double curve = before - 2.0 * smooth[size_t(peak)] + after;
            const double shift = curve < 0.0 ? 0.5 * (before - after) / curve : 0.0;
            *line = {(double(peak) + shift) / kFoldBins * halfBeat, halfBeat};
        }
        Threads::ZvThread::yield();
    }
    return best > 0.0;
}

ZvBeatLine::Line ZvBeatLine::fitted(std::span<const Hit> hits, const Line& line, double reach, double from,
                                    double to) const
{
    // Weighted least squares of the hits' frames against their line numbers.
    double sw = 0.0, sn = 0.0, sx = 0.0, snn = 0.0, snx = 0.0;
    size_t count = 0;
    for (const Hit& hit : hits) {
        if (hit.frame < from || hit.frame >= to || hit.strength < strongHit_)
            continue;
        const double n = std::round((hit.frame - line.firstLine) / line.halfBeat);
        if (std::fabs(hit.frame - (line.firstLine + n * line.halfBeat)) > reach)
            continue;
        const double w = hit.strength;
        sw += w;
        sn += w * n;
        sx += w * hit.frame;
        snn += w * n * n;
        snx += w * n * hit.frame;
        ++count;
    }
    if (count < kLeastFitHits)
        return line;
    const double spread = sw * snn - sn * sn;
    if (!(spread > 0.0))
        return line;
    const double halfBeat = (sw * snx - sn * sx) / spread;
    // A fit that moves the half beat far from the folded one followed something else.
    if (!(std::fabs(halfBeat / line.halfBeat - 1.0) < 0.01))
        return line;
    const double firstLine = (sx - halfBeat * sn) / sw;
    return {firstLine, halfBeat};
}

bool ZvBeatLine::keepsTempo(std::span<const Hit> hits, const Line& line, double from, double to) const
{
    // The part's own tempo, looked for as widely as where the bent lines lose the beats, at any phase.
    const std::span<const Hit> part = hitsBetween(hits, from, to);
    const double tempo = rate_ * 30.0 / line.halfBeat;
    Line own;
    if (!foldedLine(part, tempo, kRelockReach * tempo, kRelockStep, &own))
        return false;
    own = fitted(part, own, kFirstFitReach * own.halfBeat, from, to);
    for (const double reach : kFitReachSeconds)
        own = fitted(part, own, reach * rate_, from, to);
    return std::fabs(own.halfBeat / line.halfBeat - 1.0) <= kSameHalfBeat;
}

void ZvBeatLine::measureStrongHits(std::span<const Hit> hits)
{
    std::vector<double> strengths;
    strengths.reserve(hits.size());
    for (const Hit& hit : hits)
        strengths.push_back(hit.strength);
    if (strengths.empty())
        return;
    const auto rank = size_t(double(strengths.size() - 1) * kStrongPercentile);
    std::nth_element(strengths.begin(), strengths.begin() + ptrdiff_t(rank), strengths.end());
    strongHit_ = kStrongShare * strengths[rank];
}

std::span<const ZvBeatLine::Hit> ZvBeatLine::hitsBetween(std::span<const Hit> hits, double from, double to)
{
    auto before = [](const Hit& hit, double frame) { return hit.frame < frame; };
    const auto begin = std::lower_bound(hits.begin(), hits.end(), from, before);
    const auto end = std::lower_bound(begin, hits.end(), to, before);
    return {begin, end};
}

double ZvBeatLine::agreement(std::span<const Hit> hits, const Line& line, double reach) const
{
    double near = 0.0;
    double all = 0.0;
    size_t count = 0;
    for (const Hit& hit : hits) {
        if (hit.strength < strongHit_)
            continue;
        // Hits half way between two lines (sixteenths, hits on the "e" and "a") are of the same
        // grid: they neither agree nor disagree.
        const double off = std::fabs(offLine(hit.frame, line.firstLine, line.halfBeat));
        if (off >= 0.5 * line.halfBeat - kAgreeSeconds * rate_)
            continue;
        all += hit.strength;
        ++count;
        if (off <= reach)
            near += hit.strength;
    }
    return count >= kLeastWindowHits ? near / all : -1.0;
}

double ZvBeatLine::changeOver(std::span<const Hit> hits, const Line& from, const Line& to, double reach,
                              int direction) const
{
    struct Near
    {
        double frame;
        double onFrom;
        double onTo;
    };
    // A hit counts for a line by its strength and by how near it lies: the last kicks before a step
    // lie within reach of both lines, nearer the one they were played to.
    auto on = [&](const Hit& hit, const Line& line) {
        return hit.strength * std::max(0.0, 1.0 - std::fabs(offLine(hit.frame, line.firstLine, line.halfBeat)) / reach);
    };
    std::vector<Near> near;
    for (const Hit& hit : hits)
        if (hit.strength >= strongHit_)
            near.push_back({hit.frame, on(hit, from), on(hit, to)});
    // Without strong hits nothing tells: the lines carried on stay.
    if (near.empty())
        return direction * std::numeric_limits<double>::infinity();
    if (direction < 0)
        std::reverse(near.begin(), near.end());
    // Split before hit k: the hits before it on `from`'s lines, those from it on `to`'s. The earliest
    // of equal splits (the found line was fitted on these bars).
    double onTo = 0.0;
    for (const Near& hit : near)
        onTo += hit.onTo;
    double score = onTo;
    double best = score;
    size_t split = 0;
    for (size_t k = 1; k <= near.size(); ++k) {
        score += near[k - 1].onFrom - near[k - 1].onTo;
        if (score > best) {
            best = score;
            split = k;
        }
    }
    if (split == 0)
        return near.front().frame - direction;
    if (split == near.size())
        return near.back().frame + direction;
    return 0.5 * (near[split - 1].frame + near[split].frame);
}

ZvBeatLine::Sides ZvBeatLine::sidesOf(std::span<const Hit> hits, const Line& line, double reach, int64_t offset) const
{
    Sides sides;
    for (const Hit& hit : hits) {
        if (hit.strength < strongHit_)
            continue;
        const double n = std::round((hit.frame - line.firstLine) / line.halfBeat);
        if (std::fabs(hit.frame - (line.firstLine + n * line.halfBeat)) > reach)
            continue;
        sides.all += hit.strength;
        if (((int64_t(n) + offset) & 1) == 0)
            sides.even += hit.strength;
    }
    return sides;
}

std::vector<double> ZvBeatLine::bentLines(std::span<const Hit> hits, double bpm)
{
    std::vector<double> lines;
    if (hits.empty() || !(bpm > 0.0) || frames_ <= 0)
        return lines;
    measureStrongHits(hits);
    Line global;
    if (!foldedLine(hits, bpm, kTempoReach, kTempoStep, &global))
        return lines;
    global = fitted(hits, global, kFirstFitReach * global.halfBeat, 0.0, double(frames_));

    // The bars the line fits best: where the walk starts.
    const double agree = kAgreeSeconds * rate_;
    const double window = kWindowLines * global.halfBeat;
    double start = 0.5 * window;
    double bestShare = -1.0;
    for (double from = 0.0; from < double(frames_); from += window) {
        const double share = agreement(hitsBetween(hits, from, from + window), global, agree);
        if (share > bestShare) {
            bestShare = share;
            start = from + 0.5 * window;
        }
    }
    if (isCancelled())
        return lines;

    // Each walk step fits the hits of kBentReachLines either side of its centre and places the
    // kBentStepLines around it, until its lines lie past the track's end (walking on) or before its
    // start (walking back).
    auto fitAt = [&](const Line& line, double centre, double reach) {
        const double span = kBentReachLines * line.halfBeat;
        return fitted(hitsBetween(hits, centre - span, centre + span), line, reach, centre - span, centre + span);
    };
    Line seed = fitAt(global, start, kFirstFitReach * global.halfBeat);
    for (const double reach : kFitReachSeconds)
        seed = fitAt(seed, start, reach * rate_);
    const double lead = earliestLine();
    const double attack = kAttackSeconds * rate_;
    // Every line placed is numbered: a line fitted through a step's hits numbers them as the line it
    // bent from did, and a line found again goes on from the numbers before it.
    struct Placed
    {
        double frame;
        int64_t number;
    };
    // The lines of one line walked, from the seed or from where the beats were found again to where
    // they left it.
    struct Run
    {
        size_t first;           // its first line in `placed`
        size_t end;             // past its last
        Sides sides;            // its strong hits on its even numbers and on all
        double continued = 0.0; // where its numbers went on from the run before, less the number taken
    };
    std::vector<Placed> placed;
    std::vector<Run> walks[2];
    for (const int direction : {1, -1}) {
        std::vector<Run>& runs = walks[direction > 0 ? 0 : 1];
        Line local = seed;
        int64_t offset = 0;
        double centre = start;
        // Where the beats left the line and a found one took over, for the step placing its first lines
        // (not a number otherwise).
        double changedAt = std::numeric_limits<double>::quiet_NaN();
        runs.push_back({placed.size(), placed.size(), {}});
        for (bool first = true;; first = false) {
            if (!first) {
                centre += direction * kBentStepLines * local.halfBeat;
                const double span = kBentReachLines * local.halfBeat;
                const std::span<const Hit> near = hitsBetween(hits, centre - span, centre + span);
                const double share = agreement(near, local, kBentReach * local.halfBeat);
                Line next = fitAt(local, centre, kBentReach * local.halfBeat);
                if (share >= 0.0 && share < kAgreeShare) {
                    // The beats went elsewhere (a new tempo) and are found again in these bars; sounds
                    // at odd times (an intro's notes) have no line of their own and the line carries on.
                    Line found;
                    if (foldedLine(near, rate_ * 30.0 / local.halfBeat, kRelockReach * rate_ * 30.0 / local.halfBeat,
                                   kRelockStep, &found)) {
                        found = fitAt(found, centre, kFirstFitReach * found.halfBeat);
                        for (const double reach : kFitReachSeconds)
                            found = fitAt(found, centre, reach * rate_);
                        if (agreement(near, found, kBentReach * found.halfBeat) >= kAgreeShare) {
                            // The lines carried on past where the hits left them go; the found line's
                            // lines start there.
                            const double change =
                                changeOver(near, local, found, kBentReach * found.halfBeat, direction);
                            Run& previous = runs.back();
                            const auto gone = std::remove_if(placed.begin() + ptrdiff_t(previous.first), placed.end(),
                                                             [&](const Placed& line) {
                                                                 return direction * (line.frame - change) >= 0.0;
                                                             });
                            placed.erase(gone, placed.end());
                            previous.end = placed.size();
                            // The line placed farthest along the walk, which the found line's numbers go on from.
                            const Placed* front = nullptr;
                            for (size_t i = runs.front().first; i < placed.size(); ++i)
                                if (!front || direction * (placed[i].frame - front->frame) > 0.0)
                                    front = &placed[i];
                            changedAt = change;
                            const double continued =
                                front ? double(front->number) - (front->frame - found.firstLine) / found.halfBeat : 0.0;
                            offset = std::llround(continued);
                            runs.push_back({placed.size(), placed.size(), {}, continued - double(offset)});
                            local = found;
                        }
                    }
                } else if (std::fabs(next.halfBeat / local.halfBeat - 1.0) <= kBentChange) {
                    // A step may bend the line, not throw it onto other sounds.
                    local = next;
                }
            }
            double low = centre - 0.5 * kBentStepLines * local.halfBeat;
            double high = centre + 0.5 * kBentStepLines * local.halfBeat;
            if ((direction > 0 && low >= double(frames_)) || (direction < 0 && high < lead))
                break;
            if (!std::isnan(changedAt)) {
                low = direction > 0 ? std::min(low, changedAt) : low;
                high = direction < 0 ? std::max(high, std::nextafter(changedAt, double(frames_))) : high;
                changedAt = std::numeric_limits<double>::quiet_NaN();
            }
            Run& run = runs.back();
            const Sides sides = sidesOf(hitsBetween(hits, low, high), local, kBentReach * local.halfBeat, offset);
            run.sides.even += sides.even;
            run.sides.all += sides.all;
            for (double n = std::ceil((low - local.firstLine) / local.halfBeat);; n += 1.0) {
                const double frame = local.firstLine + n * local.halfBeat;
                if (frame >= high)
                    break;
                if (frame - attack < lead || frame - attack >= double(frames_))
                    continue;
                placed.push_back({frame, int64_t(n) + offset});
            }
            run.end = placed.size();
            if (isCancelled())
                return lines;
            Threads::ZvThread::yield();
        }
    }
    // The beats lie on the side of every other line with the stronger hits, read over all the lines
    // of a run: next to a step there may be no kicks, only a breakdown's off-beat bass and hats, and
    // the seed may lie there too (its two runs, one each way, are one line). A run whose beats came
    // out on the other numbers from those before it goes on one line further or less (the nearer to
    // where its lines continued), and the runs after it with it.
    auto parityOf = [](const Sides& sides) -> std::optional<int64_t> {
        if (!(sides.all > 0.0) || std::fabs(sides.even / sides.all - 0.5) < kBeatSideMargin)
            return std::nullopt;
        return sides.even / sides.all >= 0.5 ? 0 : 1;
    };
    const std::optional<int64_t> seedBeats =
        parityOf({walks[0].front().sides.even + walks[1].front().sides.even,
                  walks[0].front().sides.all + walks[1].front().sides.all});
    for (const std::vector<Run>& runs : walks) {
        std::optional<int64_t> beats = seedBeats;
        int64_t shift = 0;
        for (size_t r = 1; r < runs.size(); ++r) {
            const Run& run = runs[r];
            std::optional<int64_t> parity = parityOf(run.sides);
            if (parity)
                parity = (*parity + shift) & 1;
            if (parity && beats && *parity != *beats)
                shift += run.continued >= 0.0 ? 1 : -1;
            else if (parity)
                beats = parity;
            for (size_t i = run.first; i < run.end; ++i)
                placed[i].number += shift;
        }
    }
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.number != b.number ? a.number < b.number : a.frame < b.frame;
    });
    // Where two steps meet, each places the line they share (the later one goes), or neither does
    // (it goes between them): the lines go on one number at a time, so that every other line is a beat.
    int64_t last = 0;
    for (const Placed& line : placed) {
        if (!lines.empty() && (line.number <= last || line.frame - attack <= lines.back()))
            continue;
        if (!lines.empty())
            for (int64_t missing = last + 1; missing < line.number; ++missing)
                lines.push_back(lines.back() + (line.frame - attack - lines.back()) / double(line.number - missing + 1));
        lines.push_back(line.frame - attack);
        last = line.number;
    }
    return lines;
}

std::vector<ZvBeatLine::Stretch> ZvBeatLine::steadyStretches(std::span<const Hit> hits, double bpm)
{
    std::vector<Stretch> stretches;
    if (hits.empty() || !(bpm > 0.0) || frames_ <= 0)
        return stretches;

    measureStrongHits(hits);
    Line line;
    if (!foldedLine(hits, bpm, kTempoReach, kTempoStep, &line))
        return stretches;
    const double end = double(frames_);
    line = fitted(hits, line, kFirstFitReach * line.halfBeat, 0.0, end);
    for (const double reach : kFitReachSeconds)
        line = fitted(hits, line, reach * rate_, 0.0, end);
    if (isCancelled())
        return stretches;

    // Judge the line window by window.
    enum class Verdict { Unknown, Agrees, Disagrees };
    const double halfBeat = line.halfBeat;
    const double lineZero = line.firstLine - std::floor(line.firstLine / halfBeat) * halfBeat;
    const auto windows = size_t(std::ceil((end - lineZero) / (halfBeat * kWindowLines))) + 1;
    auto windowStart = [&](size_t w) {
        return w == 0 ? 0.0 : lineZero + (double(w * kWindowLines) - 0.5) * halfBeat;
    };
    std::vector<Verdict> verdicts(windows, Verdict::Unknown);
    for (size_t w = 0; w < windows; ++w) {
        const double share = agreement(hitsBetween(hits, windowStart(w), windowStart(w + 1)), line, kAgreeSeconds * rate_);
        if (share >= 0.0)
            verdicts[w] = share >= kAgreeShare ? Verdict::Agrees : Verdict::Disagrees;
    }
    // Runs of windows without a disagreeing one, each with enough agreeing windows.
    struct Run
    {
        size_t first;
        size_t last;
        int agreeing;
    };
    std::vector<Run> runs;
    for (size_t w = 0; w < windows;) {
        if (verdicts[w] == Verdict::Disagrees) {
            ++w;
            continue;
        }
        Run run{w, w, 0};
        for (; w < windows && verdicts[w] != Verdict::Disagrees; ++w) {
            run.last = w;
            run.agreeing += verdicts[w] == Verdict::Agrees ? 1 : 0;
        }
        runs.push_back(run);
    }
    // A run too short to tell a line from a passing agreement, unless it holds every agreeing
    // window of a short track.
    int agreeingWindows = 0;
    for (const Run& run : runs)
        agreeingWindows += run.agreeing;
    std::erase_if(runs, [&](const Run& run) {
        return run.agreeing < std::min(kLeastAgreeingWindows, std::max(1, agreeingWindows));
    });
    if (runs.empty())
        return stretches;
    // A short disagreement at either end of the track is carried by the line beside it, and so is
    // a longer one whose sounds keep the line's tempo (an intro of an off-beat bass, sixteenths
    // and claps without kicks): it has no beat of its own, only sounds beside the beats, and a
    // line started on them would run on into the kicks.
    if (runs.front().first > 0 && (runs.front().first <= size_t(kCarriedWindows) ||
                                   keepsTempo(hits, line, 0.0, windowStart(runs.front().first))))
        runs.front().first = 0;
    if (runs.back().last + 1 < windows && (windows - 1 - runs.back().last <= size_t(kCarriedWindows) ||
                                           keepsTempo(hits, line, windowStart(runs.back().last + 1), end)))
        runs.back().last = windows - 1;

    for (const Run& run : runs) {
        Stretch stretch{line.firstLine, halfBeat, windowStart(run.first),
                        run.last + 1 >= windows ? end : windowStart(run.last + 1)};
        // Two stretches of one line (a breakdown of other sounds between them) are one.
        if (!stretches.empty()) {
            Stretch& previous = stretches.back();
            Line own{stretch.firstLine, stretch.halfBeat};
            for (const double reach : kFitReachSeconds)
                own = fitted(hits, own, reach * rate_, stretch.from, stretch.to);
            const double middle = 0.5 * (previous.to + stretch.from);
            if (std::fabs(own.halfBeat / previous.halfBeat - 1.0) <= kSameHalfBeat &&
                std::fabs(wrapped(offLine(middle, previous.firstLine, previous.halfBeat) -
                                      offLine(middle, own.firstLine, own.halfBeat),
                                  previous.halfBeat)) <= kSameLineSeconds * rate_) {
                previous.to = stretch.to;
                Line merged{previous.firstLine, previous.halfBeat};
                for (const double reach : kFitReachSeconds)
                    merged = fitted(hits, merged, reach * rate_, previous.from, previous.to);
                previous.firstLine = merged.firstLine;
                previous.halfBeat = merged.halfBeat;
                continue;
            }
        }
        Line own{stretch.firstLine, stretch.halfBeat};
        for (const double reach : kFitReachSeconds)
            own = fitted(hits, own, reach * rate_, stretch.from, stretch.to);
        stretch.firstLine = own.firstLine;
        stretch.halfBeat = own.halfBeat;
        stretches.push_back(stretch);
    }
    // The lines sit on the sounds' first frames, before their rise.
    for (Stretch& stretch : stretches)
        stretch.firstLine -= kAttackSeconds * rate_;
    return stretches;
}

std::vector<double> ZvBeatLine::steadyLines(std::span<const Hit> hits, double bpm, double* halfBeat)
{
    std::vector<double> lines;
    const std::vector<Stretch> stretches = steadyStretches(hits, bpm);
    if (stretches.size() != 1 || stretches[0].from > 0.0 || stretches[0].to < double(frames_))
        return lines;
    const Stretch& line = stretches[0];
    for (double n = std::ceil((earliestLine() - line.firstLine) / line.halfBeat);; n += 1.0) {
        const double frame = line.firstLine + n * line.halfBeat;
        if (frame >= double(frames_))
            break;
        lines.push_back(frame);
    }
    *halfBeat = line.halfBeat;
    return lines;
}

} // namespace Zelvora::Dsp
