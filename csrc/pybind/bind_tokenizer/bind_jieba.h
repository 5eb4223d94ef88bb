#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string_view>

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

// Makes the str of a word of a batch result from self's own strs (the
// calling thread's), so that batch results hold the very strs the single
// calls' results hold: a new reference, or null with the Python error set.
// Empty when self keeps no strs. Use with the interpreter lock held.
std::function<PyObject*(std::string_view)> WordStrMaker(pybind11::handle self);

// Registers the class Jieba: __init__ from five paths, cut and
// cut_for_search. The cuts give up the interpreter lock while they run.
void BindJieba(pybind11::module_& m);

}  // namespace lumo::typing::text::pybind
