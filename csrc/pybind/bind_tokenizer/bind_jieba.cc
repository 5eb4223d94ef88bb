#include "pybind/bind_tokenizer/bind_jieba.h"

#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <vector>

#include "tokenizer/jieba/Jieba.hpp"

namespace lumo::typing::text::pybind {

namespace py = pybind11;
using jieba::Jieba;

namespace {

// Runs one cut without the interpreter lock. The sentence is already a
// native copy and the facade is read-only, so nothing Python is touched
// until the lock is back (the guard takes it back on every way out).
template <typename Segment>
std::vector<std::string> CutWithoutLock(const Segment& segment,
                                        const std::string& sentence) {
  std::vector<std::string> words;
  {
    py::gil_scoped_release release;
    segment.Cut(sentence, words, true);
  }
  return words;
}

}  // namespace

void BindJieba(py::module_& m) {
  py::class_<Jieba, std::shared_ptr<Jieba>>(m, "Jieba")
      .def(py::init<const std::string&, const std::string&, const std::string&,
                    const std::string&, const std::string&>(),
           py::arg("dict_path"), py::arg("hmm_path"), py::arg("user_dict_path"),
           py::arg("idf_path"), py::arg("stop_word_path"))
      .def(
          "cut",
          [](const Jieba& self, const std::string& sentence) {
            return CutWithoutLock(self.mix_segment(), sentence);
          },
          py::arg("sentence"))
      .def(
          "cut_for_search",
          [](const Jieba& self, const std::string& sentence) {
            return CutWithoutLock(self.query_segment(), sentence);
          },
          py::arg("sentence"));
}

}  // namespace lumo::typing::text::pybind
