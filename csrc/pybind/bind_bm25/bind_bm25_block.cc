#include "pybind/bind_bm25/bind_bm25_block.h"

#include <cstddef>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pybind/bind_tokenizer/batch.h"
#include "pybind/bind_tokenizer/bind_jieba.h"
#include "search/bm25/bm25.h"
#include "tokenizer/jieba/Jieba.hpp"
#include "tokenizer/jieba/LineWriter.hpp"

namespace lumo::typing::text::pybind {

namespace py = pybind11;

namespace {

// The words a line gives as a document: the cut's words without the
// whitespace words and the stop words.
class DocumentWords {
 public:
  explicit DocumentWords(const batch::Texts& stop_words)
      : stop_words_(stop_words.views().begin(), stop_words.views().end()) {}

  // The words of `line` (strict UTF-8), cut by `segment`, into `words`.
  template <class Segment>
  void Cut(const Segment& segment, std::string_view line, std::vector<jieba::WordSpan>& spans,
           std::vector<std::string_view>& words) const {
    segment.Cut(line, spans, true);
    words.clear();
    for (const jieba::WordSpan& span : spans) {
      const std::string_view word = line.substr(span.byte_offset, span.byte_length);
      if (jieba::IsBlankWord(word)) continue;
      if (!stop_words_.empty() && stop_words_.count(word) != 0) continue;
      words.push_back(word);
    }
  }

 private:
  std::unordered_set<std::string_view> stop_words_;
};

// Trains `model` on every line of `block` that keeps a word; returns how
// many did. Each worker trains a model of its own, and those are merged
// into `model` at the end: merging adds what training adds, so the result
// is exactly that of training the lines one after another. A line that is
// not strict UTF-8 raises Python's UnicodeDecodeError for the block and
// trains nothing.
template <class Segment>
size_t TrainBlock(BM25& model, const Segment& segment, std::string_view block,
                  const DocumentWords& document, size_t threads) {
  // A model that cannot take a merge (one that has loaded a model file)
  // is refused before any cutting; merging an empty model changes nothing.
  model.merge(BM25(model.b(), model.k1()));
  const std::vector<std::string_view> chunks = batch::LineChunks(block);
  const size_t workers = batch::Plan(chunks, threads).workers;
  struct Worker {
    explicit Worker(const BM25& like) : model(like.b(), like.k1()) {}
    BM25 model;
    size_t documents = 0;
    std::vector<std::string_view> lines;
    std::vector<jieba::WordSpan> spans;
    std::vector<std::string_view> words;
  };
  std::vector<std::unique_ptr<Worker>> scratch;
  scratch.reserve(workers);
  for (size_t w = 0; w < workers; ++w) scratch.push_back(std::make_unique<Worker>(model));
  std::vector<size_t> bad(chunks.size(), std::string_view::npos);
  batch::RunBatch(
      chunks, threads,
      [&](size_t worker, size_t i) {
        Worker& s = *scratch[worker];
        s.lines.clear();
        jieba::SplitLines(chunks[i], s.lines);
        // The chunk is checked whole first, so that a bad line trains none
        // of its neighbours.
        for (const std::string_view& line : s.lines) {
          const size_t invalid = jieba::FirstInvalidUtf8(line);
          if (invalid != std::string_view::npos) {
            bad[i] = static_cast<size_t>(line.data() - block.data()) + invalid;
            return;
          }
        }
        for (const std::string_view& line : s.lines) {
          document.Cut(segment, line, s.spans, s.words);
          if (s.words.empty()) continue;
          s.model.train(s.words.data(), s.words.size());
          ++s.documents;
        }
      },
      [&](size_t i) {
        if (bad[i] != std::string_view::npos) batch::RaiseInvalidUtf8(block, bad[i]);
      },
      batch::kBlockBytesInFlight);
  size_t documents = 0;
  for (const std::unique_ptr<Worker>& s : scratch) {
    model.merge(s->model);
    documents += s->documents;
  }
  return documents;
}

}  // namespace

void BindBM25Block(py::class_<BM25, std::shared_ptr<BM25>>& cls, BM25& (*native)(py::handle)) {
  cls.def(
      "train_block",
      [native](py::handle self, py::handle jieba, const py::bytes& block, bool search,
               const py::object& stop_words, const py::object& threads) {
        BM25& model = native(self);
        const jieba::Jieba& segmenter = Initialized(jieba);
        const size_t n = batch::ThreadCount(threads);
        const batch::Texts stops(stop_words.is_none() ? py::list() : stop_words, "train_block");
        const DocumentWords document(stops);
        const std::string_view bytes(PyBytes_AS_STRING(block.ptr()),
                                     static_cast<size_t>(PyBytes_GET_SIZE(block.ptr())));
        return search ? TrainBlock(model, segmenter.query_segment(), bytes, document, n)
                      : TrainBlock(model, segmenter.mix_segment(), bytes, document, n);
      },
      py::arg("jieba"), py::arg("block"), py::kw_only(), py::arg("search") = false,
      py::arg("stop_words") = py::none(), py::arg("threads") = py::none());
}

}  // namespace lumo::typing::text::pybind
