// Refuses a second __init__ (or __setstate__) on an object that already
// holds its native value. pybind11 returns from such a call without doing
// anything, so m.__init__(nan, 9) would pass unnoticed and leave m as it was.
#pragma once

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <typeinfo>

namespace lumo::typing::text::pybind {

// Replaces the method `name` of the registered class `cls` of native type
// T by one that raises TypeError(message) for an initialised object and
// calls the original otherwise; the original's docstring is kept. The
// wrapper is a Python function: pybind11 would treat a native one named
// __init__ as a constructor, and skip it for an initialised object too.
template <typename T>
void InitOnce(pybind11::handle cls, const char* name, const char* message) {
  namespace py = pybind11;
  py::cpp_function initialised([](py::handle self) {
    if (!py::isinstance<T>(self)) return false;
    return reinterpret_cast<py::detail::instance*>(self.ptr())
        ->get_value_and_holder(py::detail::get_type_info(typeid(T)))
        .holder_constructed();
  });
  py::dict scope;
  // The code starts on its first line: py::exec dedents code that starts
  // with a line feed, importing textwrap to do it.
  py::exec(R"(def wrap(original, initialised, message):
    def method(self, *args, **kwargs):
        if initialised(self):
            raise TypeError(message)
        return original(self, *args, **kwargs)
    method.__name__ = original.__name__
    method.__qualname__ = original.__qualname__
    method.__doc__ = original.__doc__
    return method
)",
           scope);
  py::setattr(cls, name, scope["wrap"](cls.attr(name), initialised, message));
}

}  // namespace lumo::typing::text::pybind
