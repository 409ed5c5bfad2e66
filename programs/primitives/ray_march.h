// The first crossing of a displaced surface along a ray: the ray is sampled at steps no longer
// than the caller gives (matched to the texture's texels) and the first change of side is
// refined inside its bracket. The refinement takes false-position steps, which converge in a few
// steps where the heights are smooth (linear filtering), and a bisection after any step that did
// not halve the bracket, so point-filtered heights, whose walls are jumps of the gap, still
// converge at least half as fast as by bisection alone.
#pragma once

#include "../common/interval.h"

#include <cmath>

namespace quillray::programs {

// Narrows `span` to where start + t * rate lies in [low, high].
inline void clip(Interval& span, float start, float rate, float low, float high) {
    if (rate == 0.0f) {
        if (!(start >= low && start <= high))
            span = {INFINITY, -INFINITY};
        return;
    }
    const float t0 = (low - start) / rate, t1 = (high - start) / rate;
    span.near = std::fmax(span.near, std::fmin(t0, t1));
    span.far = std::fmin(span.far, std::fmax(t0, t1));
}

struct Crossing {
    float t;        // on the side the ray comes from, within the refinement's tolerance
    bool entering;  // from outside (gap > 0) to inside (gap < 0)
};

// A grazing ray over a 4096-texel texture takes a few thousand steps; the bound caps the work
// for degenerate steps (zero) and larger textures, whose finest features may then be missed.
inline constexpr int kMaxMarchSteps = 16384;
inline constexpr int kMaxRefinements = 60;

// Shrinks the bracket [near, far], whose ends lie on different sides (gaps gapNear and gapFar),
// to `tolerance`; returns its end on the near side.
template <class Gap>
float refine(const Gap& gap, float near, float far, float gapNear, float gapFar, float tolerance) {
    bool bisect = false;
    for (int i = 0; i < kMaxRefinements && far - near > tolerance; ++i) {
        const float width = far - near;
        // Where the chord between the two gaps crosses 0, kept off the ends.
        const float chord = std::fmin(0.99f, std::fmax(0.01f, gapNear / (gapNear - gapFar)));
        const float middle = near + width * (bisect ? 0.5f : chord);
        if (!(middle > near && middle < far))
            break;  // adjacent floats: as close as the distance can get
        const float g = gap(middle);
        if ((g < 0.0f) == (gapNear < 0.0f)) {
            near = middle;
            gapNear = g;
        } else {
            far = middle;
            gapFar = g;
        }
        bisect = !bisect && far - near > 0.5f * width;
    }
    return near;
}

// `gap(t)` is positive outside the displaced solid and negative inside. The samples include both
// ends of `span`, so a span whose ends lie on different sides always yields a crossing.
template <class Gap>
bool firstCrossing(const Gap& gap, Interval span, float step, float tolerance, Crossing& crossing) {
    if (!(span.near <= span.far))
        return false;
    const float length = span.far - span.near;
    const int steps = int(std::fmin(std::ceil(length / step), float(kMaxMarchSteps)));
    const int n = steps >= 1 ? steps : 1;
    float before = span.near;
    float gapBefore = gap(before);
    const bool startsInside = gapBefore < 0.0f;
    for (int k = 1; k <= n; ++k) {
        const float after = k == n ? span.far : span.near + length * (float(k) / float(n));
        const float gapAfter = gap(after);
        if ((gapAfter < 0.0f) != startsInside) {
            crossing = {refine(gap, before, after, gapBefore, gapAfter, tolerance), !startsInside};
            return true;
        }
        before = after;
        gapBefore = gapAfter;
    }
    return false;
}

}  // namespace quillray::programs
