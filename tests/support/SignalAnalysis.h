// Measurements of generated test signals shared by the DSP tests.
#pragma once

#include <cmath>
#include <cstddef>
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
