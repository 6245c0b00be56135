// The failure helpers of the Python edge: the InternalFailure class, made on
// first need, and the rule for an object constructor that returned no object.
#include "python/failures.h"

#include <atomic>

namespace larkspur {
namespace {

constexpr const char internal_failure_doc[] =
    "Raised when larkspur's own code fails rather than the caller's input.\n"
    "\n"
    "Like SystemExit, it derives from BaseException, not Exception, so it\n"
    "typically propagates all the way up the stack and ends the interpreter.";

// Made on first need and kept for the life of the process. The lock is a
// PyMutex, which detaches the waiting thread from the interpreter, so two
// threads failing at once on a free-threaded build neither deadlock nor make
// two classes.
std::atomic<PyObject*> internal_failure_class{nullptr};
PyMutex internal_failure_lock{};

// Borrowed reference to the class, or null with an exception set.
PyObject* get_internal_failure_class() noexcept {
  if (PyObject* made = internal_failure_class.load(std::memory_order_acquire)) return made;
  PyMutex_Lock(&internal_failure_lock);
  PyObject* made = internal_failure_class.load(std::memory_order_relaxed);
  if (made == nullptr) {
    made = PyErr_NewExceptionWithDoc("larkspur.InternalFailure", internal_failure_doc,
                                     PyExc_BaseException, nullptr);
    if (made != nullptr) internal_failure_class.store(made, std::memory_order_release);
  }
  PyMutex_Unlock(&internal_failure_lock);
  return made;
}

}  // namespace

void raise_internal_failure(const char* message) noexcept {
  // The exception that led here, if any, becomes the new one's context.
  PyRef cause(PyErr_GetRaisedException());
  PyObject* failure_class = get_internal_failure_class();
  if (failure_class == nullptr) return;  // the class could not be made: its error stands
  PyErr_SetString(failure_class, message);
  if (cause) {
    PyRef raised(PyErr_GetRaisedException());
    PyException_SetContext(raised.get(), cause.release());
    PyErr_SetRaisedException(raised.release());
  }
}

PyObject* fail_object_creation() noexcept {
  if (PyErr_Occurred()) PyErr_WriteUnraisable(nullptr);
  raise_internal_failure("PyObject pointer is null");
  return nullptr;
}

}  // namespace larkspur
