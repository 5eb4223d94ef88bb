#pragma once

#include <pybind11/pybind11.h>

namespace lumo::typing::text::pybind {

// Registers the class Jieba: __init__ from five paths, cut and
// cut_for_search. The cuts give up the interpreter lock while they run.
void BindJieba(pybind11::module_& m);

}  // namespace lumo::typing::text::pybind
