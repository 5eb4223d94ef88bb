#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "tokenizer/jieba/Jieba.hpp"

namespace lumo::typing::text::pybind {

// Adds the batch cuts to the class Jieba: cut_batch, cut_for_search_batch,
// cut_all_batch and cut_block, each cutting many texts on native worker
// threads with the interpreter lock released.
void BindJiebaBatch(pybind11::class_<jieba::Jieba, std::shared_ptr<jieba::Jieba>>& cls);

}  // namespace lumo::typing::text::pybind
