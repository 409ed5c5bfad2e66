// The dielectric media a path is inside of, so that nested dielectrics (glass in water, a liquid
// in a glass, bubbles in glass) refract and absorb with the media on both sides of each surface.
//
// Every dielectric material is a medium with a priority. Where media overlap, the one of the
// highest priority fills the space, the latest entered of equals: a surface of any other medium
// lies inside it and is not there for light (a false hit, which the path crosses without
// scattering, only noting that it entered or left that medium). A true hit refracts between
// the medium on its inside and the one the stack says is on its outside. Media are told apart
// by their parameters: two media with the same ones behave alike, so either may stand for the
// other. The camera is outside every medium.
#pragma once

#include "vector_math.h"

#include <cmath>
#include <cstdint>

namespace quillray::programs {

struct Medium {
    float3 ior{1.0f, 1.0f, 1.0f};         // per colour channel
    float3 absorption{0.0f, 0.0f, 0.0f};  // per unit length
    int32_t priority = 0;

    bool operator==(const Medium& other) const {
        return ior.x == other.ior.x && ior.y == other.ior.y && ior.z == other.ior.z &&
               absorption.x == other.absorption.x && absorption.y == other.absorption.y &&
               absorption.z == other.absorption.z && priority == other.priority;
    }

    // Beer-Lambert over a distance inside the medium.
    float3 transmittance(float distance) const {
        auto channel = [distance](float sigma) { return sigma > 0.0f ? std::exp(-sigma * distance) : 1.0f; };
        return {channel(absorption.x), channel(absorption.y), channel(absorption.z)};
    }
};

// What a hit on a medium's boundary is to a path.
struct Boundary {
    bool real;       // false: inside a medium of higher priority, the surface is not there
    Medium outside;  // the medium on the boundary's outer side: vacuum where there is none
};

class MediaStack {
public:
    // Deeper nesting is not tracked: a medium entered on a full stack is not remembered, and
    // leaving it later is leaving a medium the path did not know it was in.
    static constexpr int kCapacity = 6;

    // The medium the path travels through.
    Medium current() const { return m_count == 0 ? Medium{} : m_entries[winner(-1)]; }

    // A hit on the boundary of `medium`, from outside it (entering) or from inside.
    Boundary boundary(const Medium& medium, bool entering) const {
        const int found = entering ? -1 : topmost(medium);
        if (found < 0)
            return {m_count == 0 || medium.priority >= m_entries[winner(-1)].priority, current()};
        const int rest = winner(found);
        return {winner(-1) == found, rest < 0 ? Medium{} : m_entries[rest]};
    }

    // The path goes through the boundary of `medium`.
    void cross(const Medium& medium, bool entering) {
        if (entering) {
            if (m_count < kCapacity)
                m_entries[m_count++] = medium;
            return;
        }
        const int found = topmost(medium);
        if (found < 0)
            return;
        for (int i = found + 1; i < m_count; ++i)
            m_entries[i - 1] = m_entries[i];
        --m_count;
    }

private:
    // The entry of the highest priority, the latest of equals, leaving out entry `skip`; -1 for
    // none.
    int winner(int skip) const {
        int best = -1;
        for (int i = 0; i < m_count; ++i)
            if (i != skip && (best < 0 || m_entries[i].priority >= m_entries[best].priority))
                best = i;
        return best;
    }

    // The latest entry of `medium`, or -1.
    int topmost(const Medium& medium) const {
        for (int i = m_count - 1; i >= 0; --i)
            if (m_entries[i] == medium)
                return i;
        return -1;
    }

    Medium m_entries[kCapacity];
    int m_count = 0;
};

}  // namespace quillray::programs
