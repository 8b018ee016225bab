#pragma once
// LinearRamp: the linear smoothing of every smoothed control of the signal
// path. Block-rate users call skip(n) once per sub-block and use the end-of-
// block value; sample-rate users call next() per sample. 32-bit floats, so a
// ramp's arithmetic is the same on every host and block size.

#include <cmath>

namespace dorvieq
{
struct LinearRamp
{
    float current = 0.0f;
    float target = 0.0f;
    int countdown = 0;
    float step = 0.0f;
    int steps = 0;

    // Ramp length from a duration; the value is left where it is.
    void setLength(double seconds, double sampleRate) noexcept { steps = (int) std::floor(seconds * sampleRate); }

    // Float comparison with both an absolute floor (the smallest normal float)
    // and a relative tolerance of one float epsilon; infinities and NaNs
    // compare by plain equality.
    static bool approximatelyEqual(float a, float b) noexcept
    {
        if (!std::isfinite(a) || !std::isfinite(b))
            return a == b;
        const float d = std::fabs(a - b);
        if (d <= 1.1754944e-38f)
            return true;
        const float m = std::fmax(std::fabs(a), std::fabs(b));
        return d <= m * 1.1920929e-7f;
    }

    void setTarget(float v) noexcept
    {
        if (approximatelyEqual(v, target))
            return;
        if (steps < 1)
        {
            current = target = v;
            countdown = 0;
            return;
        }
        target = v;
        countdown = steps;
        step = (v - current) / (float) steps;
    }

    void snap(float v) noexcept
    {
        current = target = v;
        countdown = 0;
    }

    void skip(int n) noexcept
    {
        if (n >= countdown)
        {
            current = target;
            countdown = 0;
        }
        else
        {
            current += step * (float) n;
            countdown -= n;
        }
    }

    float next() noexcept
    {
        if (countdown == 0)
            return target;
        if (countdown == 1)
        {
            countdown = 0;
            current = target;
            return current;
        }
        --countdown;
        current += step;
        return current;
    }

    bool isRunning() const noexcept { return countdown > 0; }
};
} // namespace dorvieq
