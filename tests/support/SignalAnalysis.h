// Measurements of generated test signals shared by the tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// Least-squares fit of a tone at `omega` (radians per sample) plus a constant: what the tone
// leaves unexplained, relative to the tone, in dB.
template <class Sample>
double residualDb(const std::vector<Sample>& x, std::size_t from, std::size_t count, double omega)
{
    double m[3][4] = {};
    for (std::size_t i = from; i < from + count; ++i) {
        const double basis[3] = {std::cos(omega * double(i)), std::sin(omega * double(i)), 1.0};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                m[r][c] += basis[r] * basis[c];
            m[r][3] += basis[r] * x[i];
        }
    }
    for (int p = 0; p < 3; ++p)
        for (int r = p + 1; r < 3; ++r) {
            const double f = m[r][p] / m[p][p];
            for (int c = p; c < 4; ++c)
                m[r][c] -= f * m[p][c];
        }
    double k[3];
    for (int r = 2; r >= 0; --r) {
        double s = m[r][3];
        for (int c = r + 1; c < 3; ++c)
            s -= m[r][c] * k[c];
        k[r] = s / m[r][r];
    }
    double tone = 0.0, rest = 0.0;
    for (std::size_t i = from; i < from + count; ++i) {
        const double fitted = k[0] * std::cos(omega * double(i)) + k[1] * std::sin(omega * double(i)) + k[2];
        tone += fitted * fitted;
        rest += (x[i] - fitted) * (x[i] - fitted);
    }
    return 10.0 * std::log10(rest / tone);
}

// Where each sound found at `onsets` (by a threshold) is heard: the first frame at half its own
// peak within `reach` frames. A fade does not move it, nor the faint smear a key-locked deck's
// stretcher spreads ahead of a kick (about a stretcher frame), which a low threshold takes for
// the kick.
inline std::vector<int64_t> halfPeakAttacks(const std::vector<float>& samples, const std::vector<int64_t>& onsets,
                                            int64_t reach)
{
    std::vector<int64_t> attacks;
    for (int64_t onset : onsets) {
        const int64_t end = std::min<int64_t>(onset + reach, int64_t(samples.size()));
        float peak = 0.0f;
        for (int64_t i = onset; i < end; ++i)
            peak = std::max(peak, std::fabs(samples[std::size_t(i)]));
        int64_t at = onset;
        while (at < end && std::fabs(samples[std::size_t(at)]) < 0.5f * peak)
            ++at;
        attacks.push_back(at);
    }
    return attacks;
}
