#pragma once

#include <pybind11/pybind11.h>

namespace lumo::typing::text::pybind {

// Registers the exceptions of a data file that cannot be opened: a
// RuntimeError (the engine's failed check) that is also the OSError a
// Python caller expects, FileNotFoundError or PermissionError.
void BindErrors(pybind11::module_& m);

}  // namespace lumo::typing::text::pybind
