// ParameterSpec: the parameters of a function, from which its calls are bound.
#pragma once

#include <cstddef>
#include <string_view>

namespace larkspur {

// Parameters that can be passed by position or by keyword; the first
// `required` of them must be passed.
struct ParameterSpec {
  std::string_view function_name;
  const std::string_view* names;
  std::size_t count;
  std::size_t required;
};

inline constexpr std::string_view parse_parameter_names[] = {"body", "build_json"};

inline constexpr ParameterSpec parse_parameters{"parse", parse_parameter_names, 2, 2};

}  // namespace larkspur
