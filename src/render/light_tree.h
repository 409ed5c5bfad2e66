// The light tree over the emitters (LightTreeNode), built by the scene compile: a hierarchy of
// two to four children per node with one emitter per leaf, each node bounding its emitters'
// positions, intensity and directions of emission, which the device programs walk to choose one
// emitter per shaded point (programs/common/light_tree.h).
#pragma once

#include <quillray7/records.h>

#include <vector>

namespace quillray {

// The nodes, the root first and every node's children side by side in a group of four slots;
// empty when nothing emits. Sets every sampled emitter's trail. Emitters marked
// EMITTER_UNSAMPLED are left out. Nodes split their emitters at the median along the longest
// axis of their centres and split each half again, so the tree is balanced: at most 17 levels,
// and a trail of 32 bits (two a level) names every leaf.
//
// Uniform selection keeps the tree's shape but gives every node the same bounds and cone and an
// intensity of its emitter count, so that the programs' walk chooses every emitter with the same
// probability: the baseline that the tree's importance is measured against.
enum class LightSelection { Importance, Uniform };
std::vector<LightTreeNode> buildLightTree(std::vector<EmitterData>& emitters,
                                          LightSelection selection = LightSelection::Importance);

}  // namespace quillray
