#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "tokenizer/jieba/Jieba.hpp"

namespace lumo::typing::text::pybind {

// Adds the batch forms of tokenize, tag and extract_keywords to the class
// Jieba: each takes an iterable of texts, the single call's options and
// `threads`, and gives the list of the single call's results, cut on native
// worker threads with the interpreter lock released.
void BindJiebaCallsBatch(pybind11::class_<jieba::Jieba, std::shared_ptr<jieba::Jieba>>& cls);

}  // namespace lumo::typing::text::pybind
