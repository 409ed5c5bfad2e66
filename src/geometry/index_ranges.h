// Indices a host uploads for the hit programs and the curve builds, checked on the host before
// any of them reaches a device: an index beyond the elements it names is read past their buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillray {

// `wordCount` u32 triangle-corner indices (three per triangle) into `valueCount` values of a
// mesh's normals or texture coordinates (`values` names them in the message). Throws
// sutil::Exception "Normal index 9 of triangle 3 is out of range (4 normals)." for the first
// index not below valueCount.
void checkCornerIndices(const void* indices, size_t wordCount, uint64_t valueCount, const char* values);

// Control points a segment of the curve kind spans (2, 3 or 4); 0 for a kind that is no curve.
uint32_t controlPointsPerSegment(uint32_t kind);

// `count` u32 segment starts: every segment's first control point must leave room for the
// segment's points among `pointCount`. Throws sutil::Exception "Segment 1 starts at control point
// 5: its 4 points run past the 6 control points." for the first that does not.
void checkSegmentStarts(const void* starts, size_t count, uint32_t kind, uint64_t pointCount);

}  // namespace quillray
