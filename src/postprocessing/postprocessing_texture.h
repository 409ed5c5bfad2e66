// The lookup and overlay textures the post-processing stages sample, in the order a scene compile
// resolves them again.
#pragma once

namespace quillray {

enum class PostprocessingTexture { TonemapGray, TonemapRed, TonemapGreen, TonemapBlue, OverlayAdd, OverlayMul };

}  // namespace quillray
