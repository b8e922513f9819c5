// Numeric tables of the G.722.1 transform codec (data of the recommendation).
#pragma once

#include <cstdint>

namespace quenda::audio::g7221 {

constexpr int kNumCategories = 8;
constexpr int kDiffRegionPowerLevels = 24;
// Regions 13 and above share one differential code table.
constexpr int kDiffTableRows = 14;

// Differential region power codes by region (row 0 unused): length in bits and code.
extern const uint8_t kDiffRegionPowerBits[kDiffTableRows][kDiffRegionPowerLevels];
extern const uint16_t kDiffRegionPowerCodes[kDiffTableRows][kDiffRegionPowerLevels];

// Reconstruction points of the scalar quantiser by category and bin.
extern const float kQuantCentroid[kNumCategories - 1][14];
extern const int kExpectedBits[kNumCategories];

// Vector Huffman codes by category: length in bits and code of each vector index.
extern const uint8_t* const kVectorBits[kNumCategories - 1];
extern const uint16_t* const kVectorCodes[kNumCategories - 1];

}  // namespace quenda::audio::g7221
