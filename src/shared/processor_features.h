// What the processor offers beyond the build's baseline, read once per
// process: the decoding, the UTF-8 check and the pair count each pick the
// widest variant it allows.
#pragma once

namespace larkspur {

struct ProcessorFeatures {
  bool popcnt = false;
  bool ssse3 = false;
  bool avx2 = false;
  // AVX-512 with the byte operations of BW, VBMI and VBMI2, and the bit
  // operations of BMI and BMI2 that go with them.
  bool avx512_bytes = false;
};

ProcessorFeatures read_processor_features() noexcept;

// Read when the library is loaded, so that a look costs one load and no
// guard. Anything that looked before then would see no features at all and
// take the plainest variant, which gives the same results.
extern const ProcessorFeatures processor_features_at_load;

inline const ProcessorFeatures& processor_features() noexcept { return processor_features_at_load; }

}  // namespace larkspur
