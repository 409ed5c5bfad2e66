/*
 * Checks the surface scattering functions by comparing sampleBsdf with evaluateBsdf and with
 * closed-form optics. For opaque surfaces, a Monte Carlo run estimates the reflected share of
 * light in two independent ways and also compares weight and density sample by sample; a
 * parameterised suite repeats this for a table of materials and three view angles. Mirrors and
 * glass scatter into single directions, which such an integral cannot find, so they are tested
 * with chosen random numbers and exact expected results. Directions are in a local frame whose z
 * axis is the surface normal.
 */
#include "common/bsdf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace quillray::programs {
namespace {

constexpr float kPi = 3.14159265358979f;

// A unit vector in the xz plane at the given cosine to the normal: 0.6 gives (0.8, 0, 0.6). The
// cosine must lie within -1 to 1, or the square root is not a number.
float3 viewer(float cosine) { return {std::sqrt(1.0f - cosine * cosine), 0.0f, cosine}; }

// The colour serves both as diffuse colour and as reflectance at normal incidence, so metalness
// alone decides which role matters. With white, neither role absorbs light, which is what lets the
// table expect an albedo of 1.
Bsdf opaque(float3 colour, float sigma, float roughness, float metalness) {
    Bsdf bsdf;
    bsdf.kind = BsdfKind::Opaque;
    bsdf.diffuse = colour;
    bsdf.sigma = sigma;
    bsdf.f0 = colour;
    bsdf.f90 = 1.0f;
    bsdf.roughness = roughness;
    bsdf.metalness = metalness;
    return bsdf;
}

// The directional albedo from the samples' weights (what the path tracer uses) and, separately,
// from evaluateBsdf over uniformly distributed directions (what light samples use): the two must
// agree, and each sample's weight and density must be the ones evaluateBsdf gives.
struct Albedo {
    double sampled = 0.0;
    double evaluated = 0.0;
    // The two worst values are the largest relative errors over the non-specular samples, so one
    // bad sample is visible even where the averages agree.
    double worstPdfError = 0.0;
    double worstWeightError = 0.0;
};

// The seed is fixed, so repeated runs with the same standard library draw the same numbers and a
// failure can be reproduced. Only the y channel is measured, so a coloured material is judged by
// its green value.
Albedo albedoOf(const Bsdf& bsdf, float3 wo) {
    constexpr int kSamples = 200000;
    std::mt19937 random(17);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    Albedo albedo;
    for (int i = 0; i < kSamples; ++i) {
        BsdfSample sample;
        // A rejected sample adds nothing but is still counted in the divisor below, so it lowers
        // the albedo as absorbed light would.
        if (sampleBsdf(bsdf, wo, 1.5f, uniform(random), uniform(random), uniform(random), sample)) {
            albedo.sampled += sample.weight.y;
            float pdf;
            const float3 value = evaluateBsdf(bsdf, wo, sample.direction, pdf);
            // evaluateBsdf reports zero value and zero density for a specular direction, so the
            // divisions below would have no meaning for it.
            if (!sample.specular) {
                albedo.worstPdfError = std::max(albedo.worstPdfError, std::fabs(double(pdf) / sample.pdf - 1.0));
                const double weight = double(value.y) / pdf;
                // The error is relative to the evaluated weight, with a floor of 0.001 on the
                // divisor so that weights near zero do not turn rounding into a large error.
                albedo.worstWeightError =
                    std::max(albedo.worstWeightError, std::fabs(weight - sample.weight.y) / std::max(1e-3, weight));
            }
        }
        // Drawing z evenly from 0 to 1 spreads directions evenly over the hemisphere by area.
        // Their density is 1 / (2 pi), hence the factor 2 pi below. No cosine is applied here, so
        // evaluateBsdf must already include it.
        const float z = uniform(random), phi = 2.0f * kPi * uniform(random);
        const float r = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
        float pdf;
        albedo.evaluated += evaluateBsdf(bsdf, wo, {r * std::cos(phi), r * std::sin(phi), z}, pdf).y * 2.0f * kPi;
    }
    albedo.sampled /= kSamples;
    albedo.evaluated /= kSamples;
    return albedo;
}

struct EnergyCase {
    const char* name;
    Bsdf bsdf;
    float expected;   // the albedo, or -1 where it need only stay below 1
    float tolerance;
};

class BsdfEnergy : public testing::TestWithParam<EnergyCase> {};

TEST_P(BsdfEnergy, SamplesAndEvaluationAgreeAndEnergyIsKept) {
    const EnergyCase& c = GetParam();
    // From a grazing view, about 81 degrees off the normal, to a nearly perpendicular one.
    for (const float cosine : {0.15f, 0.5f, 0.95f}) {
        const Albedo albedo = albedoOf(c.bsdf, viewer(cosine));
        SCOPED_TRACE("cos theta_o " + std::to_string(cosine));
        // Uniform directions rarely find a narrow lobe: that estimate is only good for wide ones.
        if (c.bsdf.roughness >= 0.5f || c.bsdf.metalness == 0.0f) {
            // The tolerance grows with the estimate: 0.03 at an albedo of 1. The guard leaves out
            // metal_rough_0_2 and half_metal.
            EXPECT_NEAR(albedo.sampled, albedo.evaluated, 0.01 + 0.02 * albedo.evaluated);
        }
        EXPECT_LT(albedo.worstPdfError, 1e-3);
        EXPECT_LT(albedo.worstWeightError, 1e-3);
        if (c.expected >= 0.0f) {
            EXPECT_NEAR(albedo.sampled, c.expected, c.tolerance);
        }
        // Also applies to the cases marked -1: a surface must not return more light than it
        // receives, apart from sampling noise.
        EXPECT_LE(albedo.sampled, 1.0 + c.tolerance);
    }
}

// White rows expect 1 because no energy may be lost; the grey and gold rows have only the upper
// bound. The case names become test names, in which googletest permits only letters, digits and
// underscores, so 0.5 is written 0_5.
INSTANTIATE_TEST_SUITE_P(
    Lobes, BsdfEnergy,
    testing::Values(EnergyCase{"lambert", opaque({1, 1, 1}, 0.0f, 0.0f, 0.0f), 1.0f, 0.005f},
                    EnergyCase{"orennayar_0_5", opaque({1, 1, 1}, 0.5f, 0.0f, 0.0f), 1.0f, 0.01f},
                    EnergyCase{"orennayar_1", opaque({1, 1, 1}, 1.0f, 0.0f, 0.0f), 1.0f, 0.01f},
                    EnergyCase{"grey_orennayar", opaque({0.5f, 0.5f, 0.5f}, 1.0f, 0.0f, 0.0f), -1.0f, 0.01f},
                    EnergyCase{"metal_rough_0_2", opaque({1, 1, 1}, 0.0f, 0.2f, 1.0f), 1.0f, 0.01f},
                    EnergyCase{"metal_rough_0_5", opaque({1, 1, 1}, 0.0f, 0.5f, 1.0f), 1.0f, 0.01f},
                    EnergyCase{"metal_rough_1", opaque({1, 1, 1}, 0.0f, 1.0f, 1.0f), 1.0f, 0.01f},
                    EnergyCase{"half_metal", opaque({1, 1, 1}, 0.0f, 0.4f, 0.5f), 1.0f, 0.01f},
                    EnergyCase{"gold_rough", opaque({1.0f, 0.8f, 0.4f}, 0.0f, 0.6f, 1.0f), -1.0f, 0.01f}),
    [](const testing::TestParamInfo<EnergyCase>& info) { return std::string(info.param.name); });

TEST(BsdfTest, MirrorMetalReflectsSpecularlyWithSchlicksFresnel) {
    const Bsdf mirror = opaque({0.5f, 0.5f, 0.5f}, 0.0f, 0.0f, 1.0f);
    const float3 wo = viewer(0.6f);
    BsdfSample sample;
    ASSERT_TRUE(sampleBsdf(mirror, wo, 1.0f, 0.3f, 0.1f, 0.2f, sample));
    EXPECT_TRUE(sample.specular);
    EXPECT_NEAR(sample.direction.x, -wo.x, 1e-6f);
    EXPECT_NEAR(sample.direction.z, wo.z, 1e-6f);
    // Schlick's formula with reflectance 0.5 and cosine 0.6: 0.5 + 0.5 * 0.4^5 = 0.50512.
    EXPECT_NEAR(sample.weight.x, 0.5f + 0.5f * std::pow(0.4f, 5.0f), 1e-5f);
    float pdf;
    // Even in the exact mirror direction evaluation gives zero, so a light sample adds nothing on
    // a perfect mirror and its reflection comes solely from sampleBsdf.
    EXPECT_EQ(evaluateBsdf(mirror, wo, sample.direction, pdf).x, 0.0f);
    EXPECT_EQ(pdf, 0.0f);
}

// True stands for a ray entering the glass, false for one leaving it; this decides which way the
// index ratio is applied.
Bsdf glass(bool frontFace) {
    Bsdf bsdf;
    bsdf.kind = BsdfKind::Dielectric;
    bsdf.frontFace = frontFace;
    return bsdf;
}

// The share of samples that reflect is the Fresnel reflectance; transmission scales radiance by
// (n_i / n_t)^2; beyond the critical angle everything reflects.
TEST(BsdfTest, DielectricSplitsByFresnelAndReflectsTotallyBeyondTheCriticalAngle) {
    // Reflectance at normal incidence for index 1.5: ((1.5 - 1) / (1.5 + 1))^2 = 0.04. The first
    // random number is compared with it, so 0.0399 must reflect and 0.0401 must pass through.
    const float r0 = (0.5f / 2.5f) * (0.5f / 2.5f);
    BsdfSample sample;
    ASSERT_TRUE(sampleBsdf(glass(true), viewer(1.0f), 1.5f, r0 - 1e-4f, 0.0f, 0.0f, sample));
    EXPECT_FALSE(sample.transmitted);
    ASSERT_TRUE(sampleBsdf(glass(true), viewer(1.0f), 1.5f, r0 + 1e-4f, 0.0f, 0.0f, sample));
    EXPECT_TRUE(sample.transmitted);
    EXPECT_NEAR(sample.direction.z, -1.0f, 1e-6f);
    // The weight is 1 / 2.25, about 0.444, with no Fresnel factor: the chance of choosing
    // transmission already accounts for it.
    EXPECT_NEAR(sample.weight.x, 1.0f / (1.5f * 1.5f), 1e-6f);

    ASSERT_TRUE(sampleBsdf(glass(false), viewer(1.0f), 1.5f, 0.5f, 0.0f, 0.0f, sample));
    EXPECT_NEAR(sample.weight.x, 1.5f * 1.5f, 1e-5f);  // leaving the glass

    // The critical angle is about 41.8 degrees, and 0.05 radians more gives about 44.7.
    // Reflectance is then 1, so even a random number of 0.999 must choose reflection.
    const float beyondCritical = std::cos(std::asin(1.0f / 1.5f) + 0.05f);
    ASSERT_TRUE(sampleBsdf(glass(false), viewer(beyondCritical), 1.5f, 0.999f, 0.0f, 0.0f, sample));
    EXPECT_FALSE(sample.transmitted);

    // Snell's law for an oblique ray entering.
    const float3 wo = viewer(0.5f);
    // The reflectance at 60 degrees is only about 0.09, so 0.99 is sure to select transmission.
    ASSERT_TRUE(sampleBsdf(glass(true), wo, 1.5f, 0.99f, 0.0f, 0.0f, sample));
    ASSERT_TRUE(sample.transmitted);
    // The transmitted ray continues to the side opposite the viewer, so its x is negative and the
    // sign is flipped. Here the sines are 0.866 outside and 0.577 inside, a ratio of 1.5.
    const float sinIn = wo.x, sinOut = -sample.direction.x;
    EXPECT_NEAR(sinIn, 1.5f * sinOut, 1e-5f);
}

}  // namespace
}  // namespace quillray::programs
