/*
 * Computes an arctangent by folding the argument into a narrow range around zero, applying a
 * rational function there, and undoing the folds in reverse order.
 */
#include "plugins/vinyl/timecode/FastArctan.h"

#include <cmath>

namespace Zelvora::Timecode {

namespace {

constexpr double kSixthPi = 0.5235987755982984;
constexpr double kTwelfthPi = 0.2617993877991492;
constexpr double kHalfPi = 1.570796326794895;

// tan(pi/6) and tan(pi/12), computed once.
struct ArctanConstants
{
    double tanSixthPi = std::tan(kSixthPi);
    double tanTwelfthPi = std::tan(kTwelfthPi);
};

const ArctanConstants& constants() noexcept
{
    static const ArctanConstants values;
    return values;
}

} // namespace

double FastArctan::evaluate(double x) const noexcept
{
    const ArctanConstants& k = constants();
    double b = std::fabs(x);
    const bool inverted = b > 1.0;
    if (inverted)
        b = 1.0 / b;
    // Rotate by pi/6 when outside the range where the rational form holds its accuracy.
    const bool offset = b > k.tanTwelfthPi;
    // Maps 0.268 to 1 onto about -0.268 to 0.268. For x = 2, inverted to 0.5, this gives -0.060;
    // the angle is then -0.060 + 0.5236 = 0.4636, and 1.5708 - 0.4636 = 1.1071.
    if (offset)
        b = (b - k.tanSixthPi) / (1.0 + b * k.tanSixthPi);
    const double square = b * b;
    double angle = b * (0.999999020228907 + 0.257977658811405 * square) / (1.0 + 0.59120450521312 * square);
    if (offset)
        angle += kSixthPi;
    if (inverted)
        angle = kHalfPi - angle;
    return x < 0.0 ? -angle : angle;
}

} // namespace Zelvora::Timecode
