#pragma once

#include <pybind11/pybind11.h>

namespace lumo::typing::text::pybind {

// Registers the tokenizer classes on the module.
void BindTokenizder(pybind11::module_& m);

}  // namespace lumo::typing::text::pybind
