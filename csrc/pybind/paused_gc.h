// PausedGc: Python's cyclic garbage collector held off for a scope.
#pragma once

#include <pybind11/pybind11.h>

namespace lumo::typing::text::pybind {

namespace py = pybind11;

// Keeps Python's cyclic garbage collector off while a batch builds its
// results, and restores its state after. A batch makes one list (or dict,
// or tuple) per item, and every few hundred of them would start a
// collection that walks all the containers made so far: half the time of a
// batch of short sentences. The objects made hold only atomic objects (str,
// float), so they form no cycles. Use with the interpreter lock held.
class PausedGc {
 public:
  PausedGc() : gc_(py::module_::import("gc")) {
    enabled_ = gc_.attr("isenabled")().cast<bool>();
    if (enabled_) gc_.attr("disable")();
  }
  ~PausedGc() {
    if (!enabled_) return;
    try {
      gc_.attr("enable")();
    } catch (...) {
      // Nothing to be done from a destructor; the collector stays off.
    }
  }
  PausedGc(const PausedGc&) = delete;
  PausedGc& operator=(const PausedGc&) = delete;

 private:
  py::module_ gc_;
  bool enabled_ = false;
};

}  // namespace lumo::typing::text::pybind
