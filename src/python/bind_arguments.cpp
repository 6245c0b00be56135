// Binding in the interpreter's order: positional count, then each keyword in
// call order, then the required parameters.
#include "python/bind_arguments.h"

#include <string>

#include "python/argument_errors.h"

namespace larkspur {
namespace {

std::string display_name(const ParameterSpec& spec) {
  std::string name(spec.function_name);
  name += "()";
  return name;
}

// The limit shown is every parameter, not just the required ones: with two parameters and three
// positional arguments, the text ends "takes 2 positional arguments but 3 were given".
bool too_many_positional(const ParameterSpec& spec, Py_ssize_t given) {
  std::string message = display_name(spec);
  message += " takes ";
  message += std::to_string(spec.count);
  message += " positional arguments but ";
  message += std::to_string(given);
  message += " ";
  message += given == 1 ? "was" : "were";
  message += " given";
  raise_type_error(message);
  return false;
}

bool unexpected_keyword(const ParameterSpec& spec, PyObject* keyword) {
  std::string message = display_name(spec);
  message += " got an unexpected keyword argument '";
  // If the keyword has no text, the exception from display_text stands and the result is still
  // false.
  if (!display_text(keyword, message)) return false;
  message += "'";
  raise_type_error(message);
  return false;
}

bool multiple_values(const ParameterSpec& spec, std::string_view name) {
  std::string message = display_name(spec);
  message += " got multiple values for argument '";
  message += name;
  message += "'";
  raise_type_error(message);
  return false;
}

// Unlike the helpers above, this one can return true: it is also the check itself. With 'a' and
// 'b' both unfilled the message ends "missing 2 required positional arguments: 'a' and 'b'".
bool missing_arguments(const ParameterSpec& spec, PyObject** slots) {
  std::size_t missing = 0;
  std::string names;
  for (std::size_t i = 0; i < spec.required; ++i) {
    if (slots[i] != nullptr) continue;
    if (missing > 0) names += " and ";
    names += "'";
    names += spec.names[i];
    names += "'";
    ++missing;
  }
  if (missing == 0) return true;
  std::string message = display_name(spec);
  message += " missing ";
  message += std::to_string(missing);
  message += " required ";
  message += "positional";
  message += " ";
  message += missing == 1 ? "argument" : "arguments";
  message += ": ";
  message += names;
  raise_type_error(message);
  return false;
}

}  // namespace

bool bind_arguments(const ParameterSpec& spec, PyObject* const* args, Py_ssize_t positional_count,
                    PyObject* keyword_names, PyObject** slots) {
  const auto positional = static_cast<std::size_t>(positional_count);
  // Tested before the copy, since `slots` has room for only spec.count entries.
  if (positional > spec.count) return too_many_positional(spec, positional_count);
  for (std::size_t i = 0; i < positional; ++i) slots[i] = args[i];

  // A call without keywords may pass null here, which PyTuple_GET_SIZE must not be given.
  const Py_ssize_t keyword_count = keyword_names == nullptr ? 0 : PyTuple_GET_SIZE(keyword_names);
  for (Py_ssize_t k = 0; k < keyword_count; ++k) {
    PyObject* keyword = PyTuple_GET_ITEM(keyword_names, k);
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(keyword, &size);
    if (utf8 == nullptr) {
      // A name with a lone surrogate has no UTF-8 text: it matches nothing.
      PyErr_Clear();
      return unexpected_keyword(spec, keyword);
    }
    const std::string_view text(utf8, static_cast<std::size_t>(size));
    // spec.count is no valid index, so it marks a keyword that matched no parameter.
    std::size_t slot = spec.count;
    for (std::size_t i = 0; i < spec.count; ++i) {
      if (spec.names[i] == text) {
        slot = i;
        break;
      }
    }
    if (slot == spec.count) return unexpected_keyword(spec, keyword);
    // A slot is non-null if a positional argument or an earlier keyword filled it. This relies on
    // the slots being null on entry.
    if (slots[slot] != nullptr) return multiple_values(spec, text);
    // Keyword values follow the positional ones in `args`, in the order of their names: with two
    // positional arguments, the second keyword (k = 1) takes args[3].
    slots[slot] = args[positional_count + k];
  }
  // Positional arguments fill slots from the front, so enough of them cover every required slot
  // without a scan. With fewer, keywords may have filled the rest, and the scan decides.
  return positional >= spec.required || missing_arguments(spec, slots);
}

}  // namespace larkspur
