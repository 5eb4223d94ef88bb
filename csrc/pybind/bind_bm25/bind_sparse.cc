/*
 * Binds TermStatistics and murmur3_32, and turns texts into term counts or sparse vectors on
 * native threads. A fit or encode call first reads its Python arguments into a TermCall and a
 * batch::Texts, then hands them to batch::RunBatch, whose workers cut each text using scratch
 * space of their own. Fit gathers counts into statistics that start empty and are published only
 * at the end, while Encode reads one snapshot throughout and lays its rows out as CSR arrays.
 * SharedStatistics joins the two: published statistics are const, and a change swaps the pointer
 * to them.
 */
#include "pybind/bind_bm25/bind_sparse.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pybind/batch.h"
#include "pybind/bind_tokenizer/bind_jieba.h"
#include "search/bm25/murmur3.h"
#include "search/bm25/sparse_encoding.h"
#include "search/bm25/sparse_terms.h"
#include "search/bm25/term_statistics.h"
#include "tokenizer/jieba/Jieba.hpp"

namespace lumo::typing::text::pybind {

namespace py = pybind11;

namespace {

// The options of a call that decide which terms a text gives, read with
// the interpreter lock held. The stop words are views of the segmenter's
// own list, which lives as long as the segmenter the call holds.
struct TermCall {
  // Builds the options in place: options.stop_words points at this object's own stops member, so a
  // copy would still refer to the set of the object it came from. Make one per call and pass it by
  // reference. With drop_stop_words false the pointer is not set here.
  TermCall(py::handle jieba, bool search_cut, bool drop_stop_words, bool bigrams)
      : segmenter(Initialized(jieba)), search(search_cut) {
    if (drop_stop_words) {
      const auto& words = segmenter.keyword_extractor().stop_words();
      for (const std::string& word : words) stops.Add(word);
      options.stop_words = &stops;
    }
    options.bigrams = bigrams;
  }

  // Replaces the contents of terms with those of text. It is const and writes only to the caller's
  // scratch and terms, so the workers of a batch can share one TermCall as long as each brings its
  // own buffers.
  void Terms(std::string_view text, TermScratch& scratch, std::vector<Term>& terms) const {
    terms.clear();
    if (search) {
      CutTerms(segmenter.query_segment(), text, options, scratch, terms);
    } else {
      CutTerms(segmenter.mix_segment(), text, options, scratch, terms);
    }
  }

  // A reference, not an owner: the Python segmenter must stay alive until the call ends, which the
  // call's own argument ensures.
  const jieba::Jieba& segmenter;
  const bool search;
  StopWords stops;
  TermOptions options;
};

// The UTF-8 of text i; bytes that are not strict UTF-8 raise ValueError.
std::string_view TextAt(const batch::Texts& texts, size_t i, batch::TextArena& arena) {
  const std::string_view text = texts.Utf8(i, arena);
  // Only items that were not str are checked here, and npos means that no invalid byte was found.
  // The index in the message is the text's position in the input.
  if (!texts.is_str(i) && jieba::FirstInvalidUtf8(text) != std::string_view::npos) {
    throw std::invalid_argument("text " + std::to_string(i) + " is not valid UTF-8");
  }
  return text;
}

// The match is exact, so 'Document' is refused. Encode parses both option strings before it reads
// any text, so a bad option fails before work starts.
IdfKind ParseIdf(const std::string& idf) {
  if (idf == "document") return IdfKind::kDocument;
  if (idf == "occurrence") return IdfKind::kOccurrence;
  throw py::value_error("idf must be 'document' or 'occurrence', not '" + idf + "'");
}

IdKind ParseIds(const std::string& ids) {
  if (ids == "vocabulary") return IdKind::kVocabulary;
  if (ids == "hash") return IdKind::kHash;
  throw py::value_error("ids must be 'vocabulary' or 'hash', not '" + ids + "'");
}

// Counts every text as one document, in input order, so that the
// vocabulary's first-seen order does not depend on the thread count. The
// workers cut and count; the calling thread adds each text's counts as it
// comes.
void Fit(TermStatistics& stats, const TermCall& call, const batch::Texts& texts, size_t threads) {
  // Aligned to a cache line so that two workers writing to their own buffers do not contend for
  // the same line. The buffers are reused from one text to the next.
  struct alignas(batch::kCacheLine) Worker {
    batch::TextArena arena;
    TermScratch scratch;
    std::vector<Term> terms;
    TermCounter counter;
  };
  struct Counted {
    // Distinct terms with their counts, in first-seen order (the words,
    // then the bigrams).
    std::vector<std::pair<Term, uint32_t>> terms;
    uint64_t length = 0;
  };
  // Sized by batch::Plan from the same item list and thread count that RunBatch gets below, so
  // that a worker number is a valid index here.
  std::vector<Worker> workers(batch::Plan(texts.items(), threads).workers);
  // One slot per text. A worker writes only the slot of the text it was given, so the slots need
  // no lock.
  std::vector<Counted> counted(texts.size());
  batch::RunBatch(
      texts.items(), threads,
      [&](size_t worker, size_t i) {
        Worker& w = workers[worker];
        call.Terms(TextAt(texts, i, w.arena), w.scratch, w.terms);
        Counted out;
        // The length counts repeats, so it is taken from the full term list and not from the
        // distinct ones: the terms a, b, a give the pairs (a, 2) and (b, 1) and a length of 3.
        out.length = w.terms.size();
        w.counter.Count(w.terms, out.terms);
        counted[i] = std::move(out);
      },
      [&](size_t i) {
        Counted& c = counted[i];
        for (const auto& term : c.terms) stats.Prefetch(term.first);
        // Terms are distinct within one text, so each adds exactly 1 to its document count,
        // however often it occurs: (a, 2) adds 2 occurrences and 1 document.
        for (const auto& term : c.terms) stats.Add(term.first, term.second, 1);
        // Runs for a text without terms too: it counts as a document of length 0 and so lowers the
        // mean length.
        stats.AddDocuments(1, c.length);
        // Frees this text's counts once they are added, so that they are not held until the whole
        // batch is done.
        c = Counted{};
      });
}

// CSR arrays of the texts' vectors; the workers encode into arenas of
// their own, the calling thread copies the rows into NumPy arrays at the
// end.
py::tuple Encode(const TermStatistics& stats, const TermCall& call, const SparseOptions& options,
                 bool query, const batch::Texts& texts, size_t threads) {
  struct alignas(batch::kCacheLine) Worker {
    batch::TextArena arena;
    TermScratch scratch;
    SparseScratch sparse;
    std::vector<Term> terms;
  };
  std::vector<Worker> workers(batch::Plan(texts.items(), threads).workers);
  // Rows stay apart until all texts are encoded, because the NumPy arrays are allocated once at
  // their exact size, which is known only then.
  std::vector<std::vector<SparseEntry>> rows(texts.size());
  batch::RunBatch(
      texts.items(), threads,
      [&](size_t worker, size_t i) {
        Worker& w = workers[worker];
        call.Terms(TextAt(texts, i, w.arena), w.scratch, w.terms);
        if (query) {
          EncodeQueryTerms(stats, options, w.terms, w.sparse, rows[i]);
        } else {
          EncodeDocumentTerms(stats, options, w.terms, w.sparse, rows[i]);
        }
      },
      [](size_t) {});
  size_t total = 0;
  for (const auto& row : rows) total += row.size();
  // One offset more than there are rows: row i spans indptr[i] to indptr[i + 1]. Rows of 2, 0 and
  // 3 entries give 0, 2, 2, 5, so an empty row repeats its offset, and no texts at all give just
  // 0.
  py::array_t<int64_t> indptr(static_cast<py::ssize_t>(rows.size() + 1));
  py::array_t<uint32_t> indices(static_cast<py::ssize_t>(total));
  py::array_t<float> values(static_cast<py::ssize_t>(total));
  int64_t* ptr = indptr.mutable_data();
  uint32_t* index = indices.mutable_data();
  float* value = values.mutable_data();
  size_t at = 0;
  ptr[0] = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    for (const SparseEntry& entry : rows[i]) {
      index[at] = entry.id;
      value[at] = entry.value;
      ++at;
    }
    ptr[i + 1] = static_cast<int64_t>(at);
    // Swapping with an empty vector releases the row's memory at once, where clear() would keep
    // its capacity. The native rows thus shrink away while the arrays fill.
    std::vector<SparseEntry>().swap(rows[i]);
  }
  return py::make_tuple(indptr, indices, values);
}

// The statistics a Python TermStatistics holds. Native workers read them
// without the interpreter lock, so a change never touches statistics in
// use: each call takes the current ones (with the lock held) and a change
// puts new ones in their place (with the lock held too), which calls still
// running keep reading the old ones. Two changes never interleave, as each
// runs whole with the lock held.
class SharedStatistics {
 public:
  // Starts with empty statistics instead of a null pointer. Update and Set also store a fresh
  // object, so callers of Get need no null check.
  SharedStatistics() : current_(std::make_shared<const TermStatistics>()) {}

  // Returns a share in the snapshot, which keeps it alive after a later change replaces it. An
  // operation that reads several values should call this once and keep the result, as two calls
  // may return different statistics.
  std::shared_ptr<const TermStatistics> Get() const { return current_; }
  // The current statistics with change(copy) applied.
  template <class Change>
  void Update(Change&& change) {
    // The change works on a private copy, so if it throws, current_ is left as it was. The price
    // is a full copy of the statistics per update, so group many additions into one change.
    auto next = std::make_shared<TermStatistics>(*current_);
    change(*next);
    current_ = std::move(next);
  }
  // Takes the given statistics over without copying them and drops the current ones. Use Update to
  // keep what is already there.
  void Set(TermStatistics&& stats) {
    current_ = std::make_shared<const TermStatistics>(std::move(stats));
  }

 private:
  // The pointer itself is not atomic. Reading and replacing it are ordered only by the interpreter
  // lock, so do not call Get, Update or Set from a batch worker.
  std::shared_ptr<const TermStatistics> current_;
};

using Holder = std::shared_ptr<SharedStatistics>;

}  // namespace

void BindSparse(py::module_& m) {
  m.def(
      "murmur3_32",
      [](const std::string& term, uint32_t seed) { return Murmur3_32(term, seed); },
      py::arg("term"), py::arg("seed") = 0,
      "MurmurHash3 x86_32 of `term` (str as UTF-8, or bytes): the id a term\n"
      "gets with SparseEncoder(ids='hash') (seed 0).");
  py::class_<SharedStatistics, Holder>(
      m, "TermStatistics",
      "Corpus statistics of lumotext.SparseEncoder: for each term (in first-seen\n"
      "order, which gives the vocabulary ids) its occurrences and the number of\n"
      "documents holding it, and the number and total length of the documents.\n"
      "fit and encode cut the texts on native threads without the interpreter lock;\n"
      "calls from several Python threads at once are safe (a change replaces the\n"
      "statistics, which calls in progress keep reading as they were).")
      .def(py::init<>())
      .def(
          "fit",
          [](SharedStatistics& self, py::handle segmenter, py::handle texts, bool search,
             bool stop_words, bool bigrams, const py::object& threads) {
            // The segmenter, the thread count and the texts are all read from Python here, before
            // the workers start, since those run without the interpreter lock.
            const TermCall call(segmenter, search, stop_words, bigrams);
            const size_t n = batch::ThreadCount(threads);
            const batch::Texts items(texts, "fit");
            // Fitted apart and added at the end, so that a failure or an
            // interrupt leaves the statistics as they were; the ids come out
            // as if fitted in place.
            TermStatistics fitted;
            Fit(fitted, call, items, n);
            // Taken after fitting, not before: another Python thread may have changed the
            // statistics while the texts were being cut, and its change must be kept.
            const auto current = self.Get();
            // Both counts are checked because either can be non-zero alone: fitting only empty
            // texts leaves documents without terms. Replacing the statistics then would lose those
            // documents.
            if (current->size() == 0 && current->doc_count() == 0) {
              self.Set(std::move(fitted));
            } else {
              // Known terms add up and new ones go to the end: if the current terms are a, b and
              // the fitted ones b, c, then b keeps id 1 and c gets id 2.
              self.Update([&fitted](TermStatistics& stats) { stats.Merge(fitted); });
            }
          },
          py::arg("segmenter"), py::arg("texts"), py::kw_only(), py::arg("search") = true,
          py::arg("stop_words") = true, py::arg("bigrams") = false,
          py::arg("threads") = py::none(),
          "Counts every text of `texts` (str, bytes or bytearray) as one document:\n"
          "the terms of segmenter's cut (the search cut when `search`), without\n"
          "whitespace, punctuation and, with `stop_words`, the segmenter's stop\n"
          "words, plus with `bigrams` the character bigrams of runs of non-ASCII\n"
          "letters. `threads`: None for the usable cores. A failure changes nothing.")
      .def(
          "encode",
          [](const SharedStatistics& self, py::handle segmenter, py::handle texts, bool query,
             bool search, bool stop_words, bool bigrams, double bigram_weight, double b,
             double k1, const std::string& idf, const std::string& ids,
             const py::object& threads) {
            // Written as a negated comparison so that NaN is refused as well, since any comparison
            // with NaN is false. The second test refuses infinity.
            if (!(bigram_weight > 0.0) || !std::isfinite(bigram_weight)) {
              throw py::value_error("bigram_weight must be a positive finite number");
            }
            SparseOptions options;
            options.bigram_weight = bigram_weight;
            options.b = b;
            options.k1 = k1;
            options.idf = ParseIdf(idf);
            options.ids = ParseIds(ids);
            const TermCall call(segmenter, search, stop_words, bigrams);
            const size_t n = batch::ThreadCount(threads);
            const batch::Texts items(texts, query ? "encode_queries" : "encode_documents");
            const auto stats = self.Get();  // kept for the call
            return Encode(*stats, call, options, query, items, n);
          },
          py::arg("segmenter"), py::arg("texts"), py::kw_only(), py::arg("query") = false,
          py::arg("search") = true, py::arg("stop_words") = true, py::arg("bigrams") = false,
          py::arg("bigram_weight") = 1.0, py::arg("b") = 0.75, py::arg("k1") = 1.2,
          py::arg("idf") = "document", py::arg("ids") = "vocabulary",
          py::arg("threads") = py::none(),
          "The vectors of `texts` as CSR arrays (indptr int64, indices uint32,\n"
          "values float32), each row's ids ascending and distinct: documents the\n"
          "saturated term frequency tf / (K + tf), queries (`query`) the idf\n"
          "(`idf`: 'document' or 'occurrence') of each distinct term over their\n"
          "sum, a bigram's idf times `bigram_weight`. `ids`: 'vocabulary'\n"
          "(first-seen ids; other terms left out) or\n"
          "'hash' (MurmurHash3 x86_32 of the UTF-8, seed 0). Terms as for fit.\n"
          "Raises RuntimeError('SparseEncoder has not been fitted') for a text with\n"
          "terms before any document.")
      .def(
          "merge",
          [](SharedStatistics& self, const SharedStatistics& other) {
            // Holding the other side's snapshot first makes merging an object with itself well
            // defined: the old statistics are read while a copy of them is changed.
            const auto added = other.Get();
            self.Update([&added](TermStatistics& stats) { stats.Merge(*added); });
          },
          py::arg("other"),
           "Adds other's statistics; its new terms get ids after these, in its order.")
      .def(
          "terms",
          [](const SharedStatistics& shared) {
            // One snapshot serves the sizes and the loop, so the list and both arrays describe the
            // same state.
            const auto stats = shared.Get();
            const TermStatistics& self = *stats;
            py::list texts(self.size());
            py::array_t<uint64_t> occurrences(static_cast<py::ssize_t>(self.size()));
            py::array_t<uint64_t> documents(static_cast<py::ssize_t>(self.size()));
            uint64_t* occ = occurrences.mutable_data();
            uint64_t* docs = documents.mutable_data();
            for (uint32_t id = 0; id < self.size(); ++id) {
              const std::string_view text = self.text(id);
              // With surrogateescape a byte that is not valid UTF-8 becomes a lone surrogate
              // instead of an error: 0xFF decodes to U+DCFF.
              PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                                   "surrogateescape");
              if (str == nullptr) throw py::error_already_set();
              // The list takes over the reference to str, so it is not released here. The slot was
              // still null, so no earlier item is lost.
              PyList_SET_ITEM(texts.ptr(), id, str);
              occ[id] = self.counts(id).occurrences;
              docs[id] = self.counts(id).documents;
            }
            return py::make_tuple(texts, occurrences, documents);
          },
          "(terms, occurrences, documents): the terms as str in id order and their\n"
          "counts as uint64 arrays.")
      .def(
          "add_terms",
          [](SharedStatistics& self, const std::vector<std::string>& texts,
             const std::vector<uint64_t>& occurrences, const std::vector<uint64_t>& documents,
             uint64_t doc_count, uint64_t length_total) {
            // Checked before the update, because the loop indexes all three lists by the position
            // in texts.
            if (texts.size() != occurrences.size() || texts.size() != documents.size()) {
              throw py::value_error("terms, occurrences and documents differ in length");
            }
            // The terms and the document totals go in as one change, so no reader sees the new
            // terms without their documents.
            self.Update([&](TermStatistics& stats) {
              for (size_t i = 0; i < texts.size(); ++i) {
                stats.Add(texts[i], occurrences[i], documents[i]);
              }
              stats.AddDocuments(doc_count, length_total);
            });
          },
          py::arg("terms"), py::arg("occurrences"), py::arg("documents"), py::arg("doc_count"),
          py::arg("length_total"),
          "Adds counts of terms (new ones get the next ids, in this order) and of\n"
          "documents, as terms() gives them.")
      .def_property_readonly(
          "doc_count", [](const SharedStatistics& self) { return self.Get()->doc_count(); },
          "Number of documents fitted.")
      .def_property_readonly(
          "length_total", [](const SharedStatistics& self) { return self.Get()->length_total(); },
          "Total number of terms over the documents fitted.")
      .def("__len__", [](const SharedStatistics& self) { return self.Get()->size(); })
      .def("__eq__",
           [](const SharedStatistics& a, py::handle b) -> py::object {
             // Returning NotImplemented lets Python try the other operand and then fall back to
             // identity, so comparing with an unrelated object gives False instead of raising.
             if (!py::isinstance<SharedStatistics>(b)) {
               return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             }
             return py::bool_(*a.Get() == *b.cast<const SharedStatistics&>().Get());
           })
      .def(py::pickle([](const SharedStatistics& self) { return py::bytes(self.Get()->State()); },
                      [](const py::bytes& state) {
                        // The state is read into a local object first, so if SetState throws, no
                        // Python object is made from half-read statistics.
                        TermStatistics stats;
                        stats.SetState(std::string_view(state));
                        Holder shared = std::make_shared<SharedStatistics>();
                        shared->Set(std::move(stats));
                        return shared;
                      }));
}

}  // namespace lumo::typing::text::pybind
