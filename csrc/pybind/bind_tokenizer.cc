/*
 * Hands one module to three binders in a fixed order; an exception from one skips those after it.
 */
#include "pybind/bind_tokenizer.h"

#include "pybind/bind_tokenizer/bind_jieba.h"
#include "pybind/bind_tokenizer/bind_jieba_source.h"
#include "pybind/bind_tokenizer/bind_log.h"

namespace lumo::typing::text::pybind {

void BindTokenizder(pybind11::module_& m) {
  BindJieba(m);
  BindJiebaSource(m);
  BindLogHandler(m);
}

}  // namespace lumo::typing::text::pybind
