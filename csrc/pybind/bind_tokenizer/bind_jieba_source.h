#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "pybind/bind_tokenizer/word_strs.h"
#include "tokenizer/jieba/Jieba.hpp"

namespace lumo::typing::text::pybind {

// Builds a facade from the five paths, as jieba::Jieba does, and keeps the
// paths (relative ones made absolute against the current directory) with
// its holder, so that it can be pickled and shown by where its data came
// from. A non-empty image_path names a data image of the first three
// files, used when it matches them (jieba::Jieba's constructor).
std::shared_ptr<jieba::Jieba> MakeJieba(const std::string& dict_path, const std::string& hmm_path,
                                        const std::string& user_dict_path,
                                        const std::string& idf_path,
                                        const std::string& stop_word_path,
                                        const std::string& image_path = std::string());

// The calling thread's strs of the dictionary words of a Python Jieba, or
// null for one whose __init__ never ran; self must be a Jieba. The lock
// must be held.
WordStrs* WordStrsOf(pybind11::handle self);

// Adds __reduce__, __repr__, __copy__ and __deepcopy__ to the registered
// class Jieba; the first two hand the paths to lumotext._origin, which
// knows the bundled data. Runs after BindJieba.
void BindJiebaSource(pybind11::module_& m);

}  // namespace lumo::typing::text::pybind
