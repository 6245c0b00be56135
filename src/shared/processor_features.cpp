// Reading the processor's features, where the compiler can ask for them.
#include "shared/processor_features.h"

#include "shared/isa_variants.h"

namespace larkspur {

// Asks the processor once, during load, which instruction sets it has; without LARKSPUR_X86 every
// flag keeps its default false.
ProcessorFeatures read_processor_features() noexcept {
  ProcessorFeatures features;
#if defined(LARKSPUR_X86)
  // Must precede the queries below, since this runs during static initialisation.
  __builtin_cpu_init();
  features.popcnt = __builtin_cpu_supports("popcnt");
  features.ssse3 = __builtin_cpu_supports("ssse3");
  features.avx2 = __builtin_cpu_supports("avx2");
  // One missing extension clears the whole flag; reuses features.popcnt, so that must be assigned
  // first.
  features.avx512_bytes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi") &&
                          __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
                          __builtin_cpu_supports("bmi2") && features.popcnt;
#endif
  return features;
}

const ProcessorFeatures processor_features_at_load = read_processor_features();

}  // namespace larkspur
