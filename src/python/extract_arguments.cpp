// Conversion of body and build_json.
#include "python/extract_arguments.h"

#include <string>

#include "python/argument_errors.h"

namespace larkspur {
namespace {

// Whether a type name result equals `expected` as a whole text. A name that
// cannot be obtained matches nothing; its error is discarded. A heap type's
// __module__ may be any object, and PyUnicode_EqualToUTF8AndSize only
// asserts that it is given a str, so anything else is refused here first.
bool name_equals(PyObject* name, const char* expected, Py_ssize_t size) {
  if (name == nullptr) {
    PyErr_Clear();
    return false;
  }
  return PyUnicode_Check(name) && PyUnicode_EqualToUTF8AndSize(name, expected, size) == 1;
}

// NumPy's boolean scalar is recognised by its type's module and name, so the
// module neither imports NumPy nor needs it.
bool is_numpy_bool(PyTypeObject* type) {
  PyRef module_name(PyType_GetModuleName(type));
  if (!name_equals(module_name.get(), "numpy", 5)) return false;
  PyRef type_name(PyType_GetName(type));
  if (!type_name) {
    PyErr_Clear();
    return false;
  }
  return name_equals(type_name.get(), "bool_", 5) || name_equals(type_name.get(), "bool", 4);
}

bool numpy_truth(PyObject* object, bool& value) {
  PyTypeObject* type = Py_TYPE(object);
  PyNumberMethods* number = type->tp_as_number;
  if (number == nullptr || number->nb_bool == nullptr) {
    std::string message = "object of type '";
    if (!display_text(reinterpret_cast<PyObject*>(type), message)) return false;
    message += "' does not define a '__bool__' conversion";
    raise_type_error(message);
    return false;
  }
  const int truth = number->nb_bool(object);
  if (truth == 0 || truth == 1) {
    value = truth == 1;
    return true;
  }
  if (!PyErr_Occurred()) {
    PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
  }
  return false;
}

}  // namespace

bool extract_body(PyObject* object, std::string_view& body) {
  if (!PyBytes_Check(object)) return not_instance_error(object, &PyBytes_Type);
  body = std::string_view(PyBytes_AS_STRING(object),
                          static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
  return true;
}

bool extract_build_json(PyObject* object, bool& value) {
  if (Py_IS_TYPE(object, &PyBool_Type)) {
    value = object == Py_True;
    return true;
  }
  if (is_numpy_bool(Py_TYPE(object))) return numpy_truth(object, value);
  return not_instance_error(object, &PyBool_Type);
}

}  // namespace larkspur
