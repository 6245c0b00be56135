// display_text, not_instance_error and wrap_argument_error.
#include "python/argument_errors.h"

#include "shared/utf8.h"

namespace larkspur {
namespace {

// The UTF-8 of a str, with lone surrogates passed through the "surrogatepass"
// codec and then replaced as ill-formed UTF-8.
bool utf8_of(PyObject* str, std::string& out) {
  Py_ssize_t size = 0;
  if (const char* utf8 = PyUnicode_AsUTF8AndSize(str, &size); utf8 != nullptr) {
    out.append(utf8, static_cast<std::size_t>(size));
    return true;
  }
  // The strict codec raises on a lone surrogate. That error is dropped first, because the second
  // encoding must start with no exception pending. The new codec writes such a surrogate as three
  // bytes, for example ED A0 80 for U+D800, which are then replaced.
  PyErr_Clear();
  PyRef bytes(PyUnicode_AsEncodedString(str, "utf-8", "surrogatepass"));
  if (!bytes) return false;
  append_utf8_with_replacement(
      out,
      std::string_view(PyBytes_AS_STRING(bytes.get()),
                       static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get()))),
      0);
  return true;
}

// The qualified name of a type, or "<failed to extract type name>".
bool qualified_name(PyTypeObject* type, std::string& out) {
  PyRef name(PyType_GetQualName(type));
  if (name && PyUnicode_Check(name.get())) return utf8_of(name.get(), out);
  // Reached with an exception when no name was returned, and without one when the name is not a
  // str; clearing suits both.
  PyErr_Clear();
  out += "<failed to extract type name>";
  return true;
}

}  // namespace

bool display_text(PyObject* object, std::string& out) {
  PyRef str(PyObject_Str(object));
  if (!str) {
    // This also clears the exception, so the type name lookup below starts with none pending.
    PyErr_WriteUnraisable(object);
    PyRef type_name(PyType_GetName(Py_TYPE(object)));
    if (!type_name || !PyUnicode_Check(type_name.get())) {
      PyErr_Clear();
      out += "<unprintable object>";
      return true;
    }
    out += "<unprintable ";
    // On failure `out` already ends in "<unprintable ", so a caller must drop the text when it
    // gets false.
    if (!utf8_of(type_name.get(), out)) return false;
    out += " object>";
    return true;
  }
  return utf8_of(str.get(), out);
}

void raise_type_error(const std::string& message) {
  PyRef text(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  // When the str cannot be made, the exception from that failure stays pending in place of the
  // TypeError.
  if (text) PyErr_SetObject(PyExc_TypeError, text.get());
}

bool not_instance_error(PyObject* object, PyTypeObject* expected) {
  std::string message;
  if (object == Py_None) {
    message += "'None' is not an instance of '";
  } else {
    message += "'";
    if (!qualified_name(Py_TYPE(object), message)) return false;
    message += "' object is not an instance of '";
  }
  if (!qualified_name(expected, message)) return false;
  message += "'";
  raise_type_error(message);
  return false;
}

void wrap_argument_error(const char* name) {
  PyRef error(PyErr_GetRaisedException());
  // The pending exception now belongs to `error` and the interpreter has none set. A subclass of
  // TypeError fails this exact type test and is put back as it was; release() hands over the
  // reference that PyErr_SetRaisedException takes.
  if (!error || !Py_IS_TYPE(error.get(), reinterpret_cast<PyTypeObject*>(PyExc_TypeError))) {
    PyErr_SetRaisedException(error.release());
    return;
  }
  std::string message = "argument '";
  message += name;
  message += "': ";
  // From here an early return leaves the newer failure pending, and `error` releases the old
  // exception.
  if (!display_text(error.get(), message)) return;
  PyRef text(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  if (!text) return;
  PyRef wrapped(PyObject_CallOneArg(PyExc_TypeError, text.get()));
  if (!wrapped) return;
  // Setting the cause, even to nothing, also sets __suppress_context__.
  PyException_SetCause(wrapped.get(), PyException_GetCause(error.get()));
  // The cause outlives the old error: PyException_GetCause returned a new reference and
  // PyException_SetCause took it over.
  error.reset();
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(wrapped.get())), wrapped.get());
}

}  // namespace larkspur
