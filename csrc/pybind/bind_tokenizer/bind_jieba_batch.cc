/*
 * Adds the batch cuts to the Python class Jieba. The methods that take a sequence of texts go
 * through CutBatchOf, which settles the arguments and then picks Arrow output or the str lists of
 * CutBatch; cut_block settles its own arguments and hands a byte block to CutBlock. CutBatch and
 * CutBlock each give batch::RunBatch a pair of callbacks. The first does the cutting with its
 * worker's scratch and leaves the result in a slot of its item; the second turns that slot into
 * output.
 */
#include "pybind/bind_tokenizer/bind_jieba_batch.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pybind/batch.h"
#include "pybind/arrow_results.h"
#include "pybind/bind_tokenizer/bind_jieba.h"
#include "pybind/bind_tokenizer/jieba_options.h"
#include "tokenizer/jieba/Jieba.hpp"
#include "tokenizer/jieba/LineWriter.hpp"

namespace lumo::typing::text::pybind {

namespace py = pybind11;
using jieba::Jieba;

namespace {

// The words of every text as a list of str lists, each what the single
// cut gives for that text; cut(text, spans) fills the word spans of a text.
template <class Cut>
py::list CutBatch(py::handle self, const batch::Texts& texts, size_t threads, Cut&& cut) {
  // Sizes scratch, which the first callback indexes by worker number, so the plan has to be made
  // for the same texts and threads that RunBatch gets.
  const size_t workers = batch::Plan(texts.items(), threads).workers;
  batch::SharedWords words;
  std::vector<batch::SharedIdsWorker> scratch(workers);
  std::vector<batch::SharedIds> items(texts.size());
  batch::ResultList result(texts.size());
  // Creating strs needs the interpreter lock, so objects is used in the second callback only; the
  // first stores its results in items and words without making Python objects.
  batch::SharedObjects objects(words, WordStrMaker(self));
  const batch::PausedGc paused;
  batch::RunBatch(
      texts, threads,
      [&](size_t worker, size_t i) {
        batch::SharedIdsWorker& w = scratch[worker];
        // w.texts and w.spans belong to this worker, so cuts running at the same time do not
        // overwrite each other's buffers.
        const std::string_view text = texts.Utf8(i, w.texts);
        cut(text, w.spans);
        items[i] = w.Put(text, words);
      },
      [&](size_t i) {
        // The first callback does not test for null, so a null text passes through the cut as
        // well; its item is ignored here and None is stored, which keeps it distinct from an empty
        // text.
        if (texts.is_null(i)) {
          result.Set(i, py::none());
        } else {
          result.Set(i, objects.List(items[i]));
        }
      });
  return result.Finish();
}

// The words of `mode`'s cut of every text, as a list of str lists or a
// pyarrow large_list<large_string>.
py::object CutBatchOf(py::handle handle, const py::iterable& sentences, const py::object& threads,
                      bool hmm, CutMode mode, const std::string& output, const char* what) {
  // Comes first so that an instance without a native object raises TypeError before sentences is
  // touched.
  const Jieba& self = Initialized(handle);
  const bool arrow = batch::ArrowOutput(output);
  const size_t n = batch::ThreadCount(threads);
  // Built after output and threads are handled, so an error from either leaves a generator passed
  // as sentences unconsumed.
  const batch::Texts texts(sentences, what, /*nulls=*/true, /*sized_by_workers=*/true);
  auto cut = [&](std::string_view text, std::vector<jieba::WordSpan>& w) {
    self.Cut(text, w, mode, hmm);
  };
  // The Arrow path makes no use of the handle; only the list path needs it, to get the strs kept
  // by self.
  if (arrow) return batch::ArrowCutBatch(texts, n, cut);
  return CutBatch(handle, texts, n, cut);
}

// The output lines of every line of `block`, concatenated in order, as
// bytes or, with `into` (a bytearray, else None), in it; cut(line, output)
// hands the words of a line to a jieba::LineOutput. A line that is not
// strict UTF-8 raises Python's own UnicodeDecodeError for the block (its
// start is the first bad byte) and nothing is returned.
template <class Cut>
py::object CutBlock(Cut&& cut, std::string_view block, const jieba::LineFormat& format,
                    size_t threads, const py::object& into) {
  // The chunks, and the lines later split from them, are views into block, so the caller must keep
  // its memory alive and unchanged until this function returns.
  const std::vector<std::string_view> chunks = batch::LineChunks(block);
  const size_t workers = batch::Plan(chunks, threads).workers;
  // Aligned so that the vector headers of two workers, which change with each line added, do not
  // share a cache line.
  struct alignas(batch::kCacheLine) Scratch {
    std::vector<std::string_view> lines;
  };
  std::vector<Scratch> scratch(workers);
  std::vector<jieba::ByteBuffer> outputs(chunks.size());
  // One slot per chunk, npos meaning valid. Workers only record the offset; the Python error is
  // raised in the second callback.
  std::vector<size_t> bad(chunks.size(), std::string_view::npos);
  // Half as much again as the input, because delimiters lengthen it: 1000 bytes give 1500.
  // Three-byte characters cut singly and joined by one-byte spaces grow by about a third, which
  // fits; one-byte words or a long delimiter can need more.
  batch::JoinedOutput joined(block.size() + block.size() / 2, into);
  const char* const block_end = block.data() + block.size();
  batch::RunBatch(
      chunks, threads,
      [&](size_t worker, size_t i) {
        // Checked before the split, so the cut sees valid UTF-8 only. The offset counts from the
        // start of block, not of the chunk, as RaiseInvalidUtf8 takes it together with block.
        bad[i] = batch::FirstInvalidUtf8In(block, chunks[i]);
        if (bad[i] != std::string_view::npos) return;
        Scratch& s = scratch[worker];
        // Clearing keeps the capacity, so a worker's later chunks reuse the memory of its earlier
        // ones.
        s.lines.clear();
        jieba::SplitLines(chunks[i], s.lines);
        jieba::LineOutput out(format, block_end, joined.Buffer());
        out.Reserve(chunks[i].size() + chunks[i].size() / 2);
        for (const std::string_view& line : s.lines) {
          out.Begin(line);
          cut(line, out);
          out.End();
        }
        outputs[i] = out.Take();
      },
      [&](size_t i) {
        if (bad[i] != std::string_view::npos) batch::RaiseInvalidUtf8(block, bad[i]);
        // Append takes no index, so the output order rests on this callback running in ascending
        // order of i, whichever chunk is cut first.
        joined.Append(outputs[i]);
      },
      batch::kBlockBytesInFlight);
  return joined.Finish();
}

}  // namespace

// The methods take self as a handle, not as a Jieba reference, so that Initialized can check it
// before the native object is used.
void BindJiebaBatch(py::class_<Jieba, std::shared_ptr<Jieba>>& cls) {
  cls.def(
         "cut_batch",
         [](py::handle self, const py::iterable& sentences, const py::object& threads, bool hmm,
            const std::string& mode, const std::string& output) {
           return CutBatchOf(self, sentences, threads, hmm, ParseMode(mode), output, "cut_batch");
         },
         py::arg("sentences"), py::arg("threads") = py::none(), py::kw_only(),
         py::arg("hmm") = true, py::arg("mode") = "default", py::arg("output") = "list",
         "The words of `mode`'s cut (\"default\", \"search\" or \"full\") of every text\n"
         "of `sentences` (str, bytes or bytearray, or a pyarrow string array or chunked\n"
         "array, read in place), on `threads` native threads (None: the usable cores).\n"
         "output=\"list\" gives a list of str lists, output=\"arrow\" a pyarrow\n"
         "large_list<large_string> array; a null text gives None / a null item.")
      .def(
          "cut_for_search_batch",
          [](py::handle self, const py::iterable& sentences, const py::object& threads, bool hmm,
             const std::string& output) {
            return CutBatchOf(self, sentences, threads, hmm, CutMode::kSearch, output,
                              "cut_for_search_batch");
          },
          py::arg("sentences"), py::arg("threads") = py::none(), py::kw_only(),
          py::arg("hmm") = true, py::arg("output") = "list",
          "cut_batch(sentences, threads, hmm=hmm, mode=\"search\", output=output).")
      .def(
          "cut_all_batch",
          [](py::handle self, const py::iterable& sentences, const py::object& threads,
             const std::string& output) {
            // cut_all_batch has no hmm argument, so a fixed false fills that parameter.
            return CutBatchOf(self, sentences, threads, false, CutMode::kFull, output,
                              "cut_all_batch");
          },
          py::arg("sentences"), py::arg("threads") = py::none(), py::kw_only(),
          py::arg("output") = "list",
          "cut_batch(sentences, threads, mode=\"full\", output=output).")
      .def(
          "cut_block",
          [](py::handle self, const py::buffer& block, bool search, const std::string& delimiter,
             bool json, bool keep_blanks, const py::object& threads, bool hmm, bool full,
             const py::object& mode_name, const py::object& out) {
            const Jieba& jieba = Initialized(self);
            if (search && full) throw py::value_error("search and full exclude each other");
            CutMode mode = search ? CutMode::kSearch : full ? CutMode::kFull : CutMode::kDefault;
            if (!mode_name.is_none()) {
              // Raised even when the two agree: mode="search" with search=True is an error.
              // Leaving mode as None lets the flags decide, and with neither flag set the default
              // cut is used.
              if (search || full) throw py::value_error("mode excludes search and full");
              mode = ParseMode(py::cast<std::string>(mode_name));
            }
            if (!out.is_none() && !PyByteArray_Check(out.ptr())) {
              throw py::type_error("out must be a bytearray or None");
            }
            const size_t n = batch::ThreadCount(threads);
            jieba::LineFormat format;
            format.delimiter = delimiter;
            format.json = json;
            format.keep_blanks = keep_blanks;
            // Must outlive the CutBlock call, whose chunks and lines point into these bytes.
            const batch::HeldBytes bytes(block);
            // Workers share this one callable and the const Jieba behind it; what differs between
            // calls is the line and the LineOutput written to.
            return CutBlock(
                [&](std::string_view line, jieba::LineOutput& w) { jieba.Cut(line, w, mode, hmm); },
                bytes.bytes(), format, n, out);
          },
          py::arg("block"), py::kw_only(), py::arg("search") = false,
          py::arg("delimiter") = " ", py::arg("json") = false, py::arg("keep_blanks") = false,
          py::arg("threads") = py::none(), py::arg("hmm") = true, py::arg("full") = false,
          py::arg("mode") = py::none(), py::arg("out") = py::none(),
          R"doc(The printed form of every line of block, as lumotext cut prints it, as bytes.

:param block: bytes of lines split at line feeds (one CR before each dropped), or any
    contiguous bytes-like object (bytearray, memoryview), which must not change during
    the call.
:param search: cut with cut_for_search.
:param delimiter: what joins the words of a line.
:param json: write each line as a JSON array instead.
:param keep_blanks: keep the whitespace words.
:param threads: native threads (None: the CPUs this process may use).
:param hmm: regroup runs of single characters with the HMM.
:param full: cut with cut_all (not with search).
:param mode: "default", "search" or "full", in place of search and full.
:param out: a bytearray to write the output in, in place of its contents, and return:
    its memory is reused from call to call. It must not be exported (a memoryview of it
    held) during the call.
:raises UnicodeDecodeError: for a line that is not UTF-8.
:raises BufferError: when out cannot be resized.)doc");
}

}  // namespace lumo::typing::text::pybind
