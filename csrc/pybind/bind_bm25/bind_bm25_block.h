#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "search/bm25/bm25.h"

namespace lumo::typing::text::pybind {

// Adds train_block to the class BM25: a block of text lines cut by a Jieba
// on native worker threads and counted straight into the statistics, one
// document per line. `native` is the class's own access to the object of a
// self.
void BindBM25Block(pybind11::class_<BM25, std::shared_ptr<BM25>>& cls,
                   BM25& (*native)(pybind11::handle));

}  // namespace lumo::typing::text::pybind
