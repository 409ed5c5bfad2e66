// What the next scene compile must redo. Setters raise flags; the compile clears a flag once its
// step has run on every device.
#pragma once

namespace quillray {

struct RebuildFlags {
    bool m_ias_dirty = true;
    bool m_pipeline_dirty = true;
    bool m_hitgroups_dirty = true;
    bool m_raygen_dirty = true;
    bool m_miss_dirty = true;
    bool m_textures_dirty = true;
    bool m_sbt_dirty = true;
    bool m_lights_dirty = true;
    // The emitters and the light tree: lights, emissive geometry or emissive_sampling changed.
    bool m_emitters_dirty = true;
};

}  // namespace quillray
