// The module larkspur: its definition, the exec step and parse_entry.
#include <new>
#include <string_view>

#include "form/grouped_map.h"
#include "nested/build_nested_tree.h"
#include "nested/depth_limit.h"
#include "nested/normalise_tree.h"
#include "nested/tree_memory.h"
#include "python/argument_errors.h"
#include "python/bind_arguments.h"
#include "python/build_grouped_dict.h"
#include "python/convert_to_python.h"
#include "python/extract_arguments.h"
#include "python/failures.h"
#include "python/flat_form.h"

namespace larkspur {
namespace {

// ---------------------------------------------------------------------------
// parse

constexpr const char parse_doc[] =
    "parse(body, build_json)\n"
    "--\n"
    "\n"
    "Parse a urlencoded body into `(grouped, nested)`.\n"
    "\n"
    "`grouped` is `{key: [value, ...]}` (raw values) -- adopt it into a\n"
    "`QueryDict` with `dict.update`. `nested` is the html-json-forms nesting, or\n"
    "`None` when `build_json` is false.";

// A new reference to the result tuple, or null with an exception set. C++
// exceptions pass through to parse_entry.
PyObject* run_parse(PyObject* const* args, Py_ssize_t positional_count, PyObject* keyword_names) {
  PyObject* slots[2] = {nullptr, nullptr};
  if (!bind_arguments(parse_parameters, args, positional_count, keyword_names, slots)) {
    return nullptr;
  }
  std::string_view body;
  if (!extract_body(slots[0], body)) {
    wrap_argument_error("body");
    return nullptr;
  }
  bool build_json = false;
  if (!extract_build_json(slots[1], build_json)) {
    wrap_argument_error("build_json");
    return nullptr;
  }

  GroupedMap map = group_pairs(body);
  reset_index(map);
  // Each way takes the map's records as it makes `grouped` (see
  // ConsumingWalk), so that they are not held beside the objects made
  // after them.
  PyRef grouped;
  PyRef nested;
  if (!build_json) {
    grouped = build_grouped_dict(map);
    if (!grouped) return nullptr;
    nested = PyRef::borrow(Py_None);
  } else if (is_flat_form(map)) {
    if (!convert_flat_form(map, grouped, nested)) return nullptr;
  } else {
    // `nested` is made first and the tree released before `grouped` is
    // made: the tree is then never held beside the objects of `grouped`,
    // and the records, which take fewer bytes than the objects made from
    // them, are held beside those of `nested` instead. The tree views
    // texts of the body and of the map's store, which live to the end.
    {
      FillBudget budget = make_fill_budget(body.size());
      // The tree is released when this block ends, whether or not the
      // conversion succeeded, and its arena after it.
      TreeArena arena(tree_arena_bytes_per_name * entries(map).size());
      const FormValue tree = normalise_tree(build_nested_tree(map, budget, &arena));
      nested = convert_to_python(tree);
      if (!nested) return nullptr;
    }
    grouped = build_grouped_dict(map);
    if (!grouped) return nullptr;
  }

  PyRef result(PyTuple_New(2));
  if (!result) return fail_object_creation();
  PyTuple_SET_ITEM(result.get(), 0, grouped.release());
  PyTuple_SET_ITEM(result.get(), 1, nested.release());
  return result.release();
}

// The function behind parse. No C++ exception leaves it: what run_parse
// built is released by the time one arrives here.
PyObject* parse_entry(PyObject* /*module*/, PyObject* const* args, Py_ssize_t positional_count,
                      PyObject* keyword_names) noexcept {
  PyObject* result = nullptr;
  try {
    result = run_parse(args, positional_count, keyword_names);
  } catch (const FillLimitExceeded& limit) {
    PyErr_SetString(PyExc_MemoryError, limit.what());
  } catch (const DepthLimitExceeded& limit) {
    PyErr_SetString(PyExc_MemoryError, limit.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (...) {
    raise_internal_failure("unexpected C++ exception");
  }
  if (result == nullptr && !PyErr_Occurred()) {
    PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
  }
  return result;
}

// No METH_STATIC: with it the interpreter hides the receiver, and parse's
// __self__ would read None instead of the module it is bound to.
PyMethodDef parse_method = {
    "parse",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_entry)),
    METH_FASTCALL | METH_KEYWORDS,
    parse_doc,
};

// ---------------------------------------------------------------------------
// The module

// The module's __all__ as a borrowed-then-owned list, made if absent; null
// with an exception set when it is not a list or cannot be read.
PyRef module_all(PyObject* module) {
  PyRef all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return PyRef();
    PyErr_Clear();
    all = PyRef(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return PyRef();
    return all;
  }
  if (!PyList_Check(all.get())) {
    not_instance_error(all.get(), &PyList_Type);
    return PyRef();
  }
  return all;
}

int exec_module_steps(PyObject* module) {
  PyRef function;
  {
    PyRef module_name(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    function = PyRef(PyCMethod_New(&parse_method, module, module_name.get(), nullptr));
  }
  if (!function) return -1;
  PyRef function_name(PyObject_GetAttrString(function.get(), "__name__"));
  if (!function_name) return -1;
  PyRef all = module_all(module);
  if (!all) return -1;
  // The name goes into __all__ before the attribute is set.
  if (PyList_Append(all.get(), function_name.get()) < 0) {
    raise_internal_failure("could not append __name__ to __all__");
    return -1;
  }
  if (PyObject_SetAttr(module, function_name.get(), function.get()) < 0) return -1;
  return 0;
}

int module_exec(PyObject* module) noexcept {
  try {
    return exec_module_steps(module);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (...) {
    raise_internal_failure("unexpected C++ exception");
  }
  return -1;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

// clang-format off: one field a line, as the structure declares them.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "larkspur",
    "",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};
// clang-format on

}  // namespace
}  // namespace larkspur

PyMODINIT_FUNC PyInit_larkspur(void) { return PyModuleDef_Init(&larkspur::module_definition); }
