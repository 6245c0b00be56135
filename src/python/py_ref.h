// PyRef: the one owner of a strong reference to a Python object.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace larkspur {

// Move-only; releases its reference when it goes. A null PyRef holds nothing
// and, by the module's convention, stands for a failure with an exception set.
class PyRef {
 public:
  PyRef() noexcept = default;
  // Takes over a new reference (or null).
  explicit PyRef(PyObject* object) noexcept : object_(object) {}
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    PyRef(std::move(other)).swap(*this);
    return *this;
  }
  ~PyRef() { Py_XDECREF(object_); }

  // A new reference to a borrowed object.
  static PyRef borrow(PyObject* object) noexcept { return PyRef(Py_XNewRef(object)); }

  PyObject* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  // Hands the reference to the caller, who now owns it.
  PyObject* release() noexcept { return std::exchange(object_, nullptr); }
  void reset() noexcept { PyRef().swap(*this); }
  void swap(PyRef& other) noexcept { std::swap(object_, other.object_); }

 private:
  PyObject* object_ = nullptr;
};

}  // namespace larkspur
