/*
 * Checks the element sizes declared for a geometry's buffers against what its primitive kind
 * reads. The range check runs over every declared buffer first; the colour and the buffers listed
 * for the kind are then compared with their declarations. The first violation ends the check with
 * a sutil::Exception.
 */
#include "geometry/buffer_layout.h"

#include "foundation/exception.h"

#include <quillray7/records.h>

#include <sstream>

namespace quillray {
namespace {

constexpr size_t kFloat = 4, kFloat2 = 8, kFloat3 = 12;

// Buffer 1 of every kind is a colour per primitive, read by the materials.
constexpr BufferRead kColour{1, kFloat3};

void throwSizeMismatch(uint32_t kind, const BufferRead& read, size_t declared) {
    std::ostringstream out;
    out << "Buffer " << read.bufferId << " of primitive kind " << kind << " holds " << read.elementSize
        << "-byte elements, declared with " << declared << ".";
    throw sutil::Exception(out.str());
}

}  // namespace

// The lists are static, so the returned reference stays valid after the call. Colour is left out
// and checked separately.
const std::vector<BufferRead>& primitiveReads(uint32_t kind) {
    static const std::vector<BufferRead> particles{{0, kFloat3}, {4, kFloat}};
    static const std::vector<BufferRead> particlesWithAxes{{0, kFloat3}, {2, kFloat3}, {3, kFloat3}, {4, kFloat}};
    static const std::vector<BufferRead> bezier{{0, kFloat3}, {3, kFloat3}, {4, kFloat2}, {5, kFloat3}, {6, kFloat3}};
    static const std::vector<BufferRead> parallelograms{{0, kFloat3}, {2, kFloat3}, {3, kFloat3}};
    static const std::vector<BufferRead> parallelepipeds{{0, kFloat3}, {2, kFloat3}, {3, kFloat3}, {4, kFloat3}};
    static const std::vector<BufferRead> none;
    switch (kind) {
    case KindParticleSet: return particles;
    case KindParticleSetTex: return particlesWithAxes;
    case KindBezier: return bezier;
    case KindParallelograms: return parallelograms;
    case KindParallelepipeds: return parallelepipeds;
    default: return none;
    }
}

void checkElementSizes(const BufferDeclaration& declaration) {
    for (const auto& [bufferId, elementSize] : declaration) {
        if (elementSize != 0 && elementSize <= kMostElementBytes)
            continue;
        std::ostringstream out;
        out << "Element size " << elementSize << " of buffer " << bufferId << " is out of range (1 to "
            << kMostElementBytes << " bytes).";
        throw sutil::Exception(out.str());
    }
}

// A buffer missing from the declaration passes; only a declared one can mismatch. For
// KindParticleSet, buffer 4 declared with 8 bytes passes the range check, then throws because 4
// are read.
void checkPrimitiveDeclaration(uint32_t kind, const BufferDeclaration& declaration) {
    checkElementSizes(declaration);
    const auto check = [&](const BufferRead& read) {
        const auto it = declaration.find(read.bufferId);
        if (it != declaration.end() && it->second != read.elementSize)
            throwSizeMismatch(kind, read, it->second);
    };
    // Outside the loop, so that it also covers kinds whose list is empty.
    check(kColour);
    for (const BufferRead& read : primitiveReads(kind))
        check(read);
}

}  // namespace quillray
