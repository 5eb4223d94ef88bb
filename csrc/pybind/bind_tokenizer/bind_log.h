#pragma once

#include <pybind11/pybind11.h>

namespace lumo::typing::text::pybind {

// Registers set_log_handler, which sends the segmentation engine's log lines
// to a Python callable instead of standard error.
void BindLogHandler(pybind11::module_& m);

}  // namespace lumo::typing::text::pybind
