#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "search/bm25/bm25.h"

namespace lumo::typing::text::pybind {

// Adds train_block, train_piece and encode_block to the class BM25: a block
// of text lines cut by a Jieba on native worker threads and counted straight
// into the statistics, or encoded, one document per line.
void BindBM25Block(pybind11::class_<BM25, std::shared_ptr<BM25>>& cls);

}  // namespace lumo::typing::text::pybind
