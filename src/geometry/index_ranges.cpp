/*
 * Checks index arrays in host memory and throws at the first entry that reaches past the elements
 * it names. The caller must pass a count that matches the u32 words really present, since that
 * many are read; a count of zero passes. checkSegmentStarts takes the length of a segment from
 * controlPointsPerSegment.
 */
#include "geometry/index_ranges.h"

#include "foundation/exception.h"

#include <quillray7/records.h>

#include <cctype>
#include <cstring>
#include <sstream>
#include <string>

namespace quillray {

void checkCornerIndices(const void* indices, size_t wordCount, uint64_t valueCount, const char* values) {
    const auto* bytes = static_cast<const unsigned char*>(indices);
    for (size_t i = 0; i < wordCount; ++i) {
        uint32_t index;
        std::memcpy(&index, bytes + i * sizeof(index), sizeof(index));  // host arrays may be unaligned
        if (index < valueCount)
            continue;
        std::string name(values);
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        std::ostringstream out;
        // Three words make a triangle, so word 10 is reported as triangle 10 / 3 = 3.
        out << name << " index " << index << " of triangle " << i / 3 << " is out of range (" << valueCount << ' '
            << values << "s).";
        throw sutil::Exception(out.str());
    }
}

uint32_t controlPointsPerSegment(uint32_t kind) {
    switch (kind) {
    case KindCurvesLinear:
    case 14: return 2;
    case KindBSplineQuadratic: return 3;
    case KindBSplineCubic: return 4;
    default: return 0;
    }
}

void checkSegmentStarts(const void* starts, size_t count, uint32_t kind, uint64_t pointCount) {
    const uint64_t perSegment = controlPointsPerSegment(kind);
    if (perSegment == 0)
        return;  // no curve type: the build refuses the geometry
    const auto* bytes = static_cast<const unsigned char*>(starts);
    for (size_t i = 0; i < count; ++i) {
        uint32_t start;
        std::memcpy(&start, bytes + i * sizeof(start), sizeof(start));
        // perSegment is 64 bits wide, so the sum cannot wrap: start 4294967295 plus 4 gives
        // 4294967299, not 3. With 6 points a cubic segment may start at 2 (2 + 4 = 6) but not at
        // 3.
        if (start + perSegment <= pointCount)
            continue;
        std::ostringstream out;
        out << "Segment " << i << " starts at control point " << start << ": its " << perSegment
            << " points run past the " << pointCount << " control points.";
        throw sutil::Exception(out.str());
    }
}

}  // namespace quillray
