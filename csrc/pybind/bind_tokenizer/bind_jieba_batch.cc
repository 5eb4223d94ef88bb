#include "pybind/bind_tokenizer/bind_jieba_batch.h"

#include <cstddef>
#include <string_view>
#include <vector>

#include "pybind/bind_tokenizer/batch.h"
#include "pybind/bind_tokenizer/bind_jieba.h"
#include "tokenizer/jieba/Jieba.hpp"

namespace lumo::typing::text::pybind {

namespace py = pybind11;
using jieba::Jieba;

namespace {

// The words of every text as a list of str lists, each what the segment's
// single cut gives for that text.
template <class Segment>
py::list CutBatch(const Segment& segment, const batch::Texts& texts, size_t threads) {
  const std::vector<std::string_view>& views = texts.views();
  const size_t workers = batch::Plan(views, threads).workers;
  std::vector<batch::WordIds> ids(workers);
  std::vector<std::vector<jieba::WordSpan>> spans(workers);
  std::vector<batch::WordObjects> objects(workers);
  std::vector<batch::WordIdList> items(views.size());
  py::list result(views.size());
  batch::RunBatch(
      views, threads,
      [&](size_t worker, size_t i) {
        const std::string_view text = views[i];
        std::vector<jieba::WordSpan>& words = spans[worker];
        segment.Cut(text, words, true);
        batch::WordIdList& item = items[i];
        item.worker = static_cast<uint32_t>(worker);
        item.ids.resize(words.size());
        for (size_t k = 0; k < words.size(); ++k) {
          item.ids[k] = ids[worker].Id(text.substr(words[k].byte_offset, words[k].byte_length),
                                       item.fresh);
        }
      },
      [&](size_t i) {
        py::list words = batch::MakeWordList(items[i], objects);
        items[i] = batch::WordIdList();
        PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i), words.release().ptr());
      });
  return result;
}

}  // namespace

void BindJiebaBatch(py::class_<Jieba, std::shared_ptr<Jieba>>& cls) {
  cls.def(
         "cut_batch",
         [](py::handle self, const py::iterable& sentences, const py::object& threads) {
           const size_t n = batch::ThreadCount(threads);
           const batch::Texts texts(sentences, "cut_batch");
           return CutBatch(Initialized(self).mix_segment(), texts, n);
         },
         py::arg("sentences"), py::arg("threads") = py::none())
      .def(
          "cut_for_search_batch",
          [](py::handle self, const py::iterable& sentences, const py::object& threads) {
            const size_t n = batch::ThreadCount(threads);
            const batch::Texts texts(sentences, "cut_for_search_batch");
            return CutBatch(Initialized(self).query_segment(), texts, n);
          },
          py::arg("sentences"), py::arg("threads") = py::none());
}

}  // namespace lumo::typing::text::pybind
