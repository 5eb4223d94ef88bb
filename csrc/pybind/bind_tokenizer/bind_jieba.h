#pragma once

#include <pybind11/pybind11.h>

namespace lumo::typing::text::jieba {
class Jieba;
}  // namespace lumo::typing::text::jieba

namespace lumo::typing::text::pybind {

// The native object of a Jieba method's self. An instance made by
// Jieba.__new__ without __init__ has none (the binding layer would hand out
// unconstructed memory for it): such an instance, like a self that is no
// Jieba, raises TypeError. Every method that reads the facade takes its self
// as a handle and goes through this.
const jieba::Jieba& Initialized(pybind11::handle self);

// Registers the class Jieba: __init__ from five paths, cut and
// cut_for_search. The cuts give up the interpreter lock while they run.
void BindJieba(pybind11::module_& m);

}  // namespace lumo::typing::text::pybind
