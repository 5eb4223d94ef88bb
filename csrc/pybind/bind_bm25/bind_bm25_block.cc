#include "pybind/bind_bm25/bind_bm25_block.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pybind/batch.h"
#include "pybind/bind_bm25/model_readers.h"
#include "pybind/bind_bm25/native_bm25.h"
#include "pybind/bind_tokenizer/bind_jieba.h"
#include "search/bm25/bm25.h"
#include "search/bm25/bm25_views.h"
#include "search/bm25/scoring.h"
#include "tokenizer/jieba/Jieba.hpp"
#include "tokenizer/jieba/LineWriter.hpp"

namespace lumo::typing::text::pybind {

namespace py = pybind11;

namespace {

// The words a line gives as a document: the cut's words without the
// whitespace words and the stop words, handed out as the cut makes them so
// that no list of them is kept.
class DocumentWords {
 public:
  explicit DocumentWords(const batch::Texts& stop_words) {
    for (size_t i = 0; i < stop_words.size(); ++i) {
      stop_words_.insert(stop_words.Utf8(i, stop_texts_));
    }
  }

  // Calls on_word(word) for each word of `line` (strict UTF-8), cut by
  // `segment`, in order; returns how many there were.
  template <class Segment, class OnWord>
  size_t Cut(const Segment& segment, std::string_view line, OnWord&& on_word) const {
    Kept<OnWord> out{*this, line.data(), on_word};
    segment.Cut(line, out, true);
    return out.count;
  }

 private:
  // An output of the segmenters' sentence cut that passes the kept words on.
  template <class OnWord>
  struct Kept {
    const DocumentWords& document;
    const char* line;
    OnWord& on_word;
    size_t count = 0;

    void clear() { count = 0; }
    void reserve(size_t) {}
    void push_back(jieba::WordSpan span) {
      const std::string_view word(line + span.byte_offset, span.byte_length);
      if (jieba::IsBlankWord(word)) return;
      const auto& stops = document.stop_words_;
      if (!stops.empty() && stops.count(word) != 0) return;
      on_word(word);
      ++count;
    }
  };

  batch::TextArena stop_texts_;  // the UTF-8 forms of non-ASCII str stop words
  std::unordered_set<std::string_view> stop_words_;
};

// The arguments of a block method but the model, read with the
// interpreter lock held: the segmenter, the thread count, the stop words
// and the block's bytes, from any contiguous bytes-like object, held (a
// bytearray cannot be resized) for as long as this lives.
struct BlockCall {
  BlockCall(py::handle jieba, const py::buffer& block, const py::object& stop_words,
            const py::object& thread_count, const char* what)
      : segmenter(Initialized(jieba)),
        threads(batch::ThreadCount(thread_count)),
        stops(stop_words.is_none() ? py::list() : stop_words, what),
        document(stops),
        held(block),
        bytes(held.bytes()) {}

  const jieba::Jieba& segmenter;
  const size_t threads;
  const batch::Texts stops;
  const DocumentWords document;
  const batch::HeldBytes held;
  const std::string_view bytes;
};

// Trains `model` on every line of `block` that keeps a word; returns how
// many did. Each worker counts its lines' words in a table of its own (the
// words as views of the block); the counts are added to the model at the
// end, which gives exactly what training the lines one after another
// gives. A line that is not strict UTF-8 raises Python's UnicodeDecodeError
// for the block and trains nothing.
template <class Segment>
size_t TrainBlock(BM25& model, const Segment& segment, std::string_view block,
                  const DocumentWords& document, size_t threads) {
  const std::vector<std::string_view> chunks = batch::LineChunks(block);
  const size_t workers = batch::Plan(chunks, threads).workers;
  struct alignas(batch::kCacheLine) Worker {
    batch::WordIds ids;
    std::vector<std::string_view> texts;  // by id
    std::vector<uint32_t> counts;         // by id; wrapping as the model's
    std::vector<uint32_t> holders;        // by id: lines holding it, wrapping too
    std::vector<uint32_t> last_line;      // by id: 1 + the line that last held it
    uint32_t line = 0;
    uint32_t documents = 0;               // wrapping too
    uint64_t length = 0;
    size_t trained = 0;
    std::vector<std::string_view> lines;
  };
  std::vector<Worker> scratch(workers);
  std::vector<size_t> bad(chunks.size(), std::string_view::npos);
  batch::RunBatch(
      chunks, threads,
      [&](size_t worker, size_t i) {
        // The chunk is checked whole first, so that a bad line trains none
        // of its neighbours.
        bad[i] = batch::FirstInvalidUtf8In(block, chunks[i]);
        if (bad[i] != std::string_view::npos) return;
        Worker& s = scratch[worker];
        s.lines.clear();
        jieba::SplitLines(chunks[i], s.lines);
        for (const std::string_view& line : s.lines) {
          ++s.line;
          const size_t words = document.Cut(segment, line, [&s](std::string_view word) {
            const uint32_t id = s.ids.Id(word, s.texts);
            if (id == s.counts.size()) {
              s.counts.push_back(0);
              s.holders.push_back(0);
              s.last_line.push_back(0);
            }
            ++s.counts[id];
            if (s.last_line[id] != s.line) {
              s.last_line[id] = s.line;
              ++s.holders[id];
            }
          });
          if (words == 0) continue;
          ++s.documents;
          s.length += words;
          ++s.trained;
        }
      },
      [&](size_t i) {
        if (bad[i] != std::string_view::npos) batch::RaiseInvalidUtf8(block, bad[i]);
      },
      batch::kBlockBytesInFlight);
  // The lock was let go while counting: a batch encoder may read the model now.
  ModelReaders::WaitUntilUnread(model);
  size_t trained = 0;
  for (const Worker& s : scratch) {
    if (s.trained == 0) continue;  // no document: nothing to add, not even an average
    model.add_counts(s.texts.data(), s.counts.data(), s.holders.data(), s.texts.size(),
                     s.documents, s.length);
    trained += s.trained;
  }
  return trained;
}

// Trains `model` on `piece`, a part of a line too long to be read whole,
// as part of one document that has `words_before` words from the parts
// before it: the piece's words and their number are added, and the
// document is counted by the call for its last part (`last`), if it has
// words at all. Returns the document's words so far. Counting the parts
// one by one so gives exactly what training the whole line gives, but for
// the document frequencies, which only a document of one part keeps.
template <class Segment>
size_t TrainPiece(BM25& model, const Segment& segment, std::string_view piece,
                  const DocumentWords& document, size_t words_before, bool last) {
  if (piece.find('\n') != std::string_view::npos) {
    throw py::value_error("train_piece takes a part of one line, without a line feed");
  }
  const size_t bad = batch::FirstInvalidUtf8In(piece, piece);
  if (bad != std::string_view::npos) batch::RaiseInvalidUtf8(piece, bad);
  batch::WordIds ids;
  std::vector<std::string_view> texts;
  std::vector<uint32_t> counts;
  const size_t words = document.Cut(segment, piece, [&](std::string_view word) {
    const uint32_t id = ids.Id(word, texts);
    if (id == counts.size()) counts.push_back(0);
    ++counts[id];
  });
  const size_t total = words_before + words;
  // A document read whole counts each of its words once; one read in
  // pieces cannot tell a word seen in an earlier piece, so the model stops
  // holding document frequencies rather than hold wrong ones.
  const bool whole = words_before == 0 && last;
  const std::vector<uint32_t> holders(counts.size(), 1);
  model.add_counts(texts.data(), counts.data(), holders.data(), texts.size(),
                   last && total > 0 ? 1 : 0, words);
  if (!whole) model.drop_doc_frequency();
  return total;
}

// About what a block's vectors take per byte of its text: a first guess
// of the output's size.
constexpr size_t kOutputBytesPerByte = 5;

// What the first pass over a chunk of lines leaves for the second: each
// line's distinct words in byte order with their counts, the words as ids
// of the chunk's worker.
struct CountedChunk {
  struct Entry {
    uint32_t id;
    uint32_t count;
  };
  struct Line {
    size_t entries = 0;  // distinct words
    size_t tokens = 0;   // all words
  };
  uint32_t worker = 0;
  std::vector<std::string_view> fresh;  // words first seen in this chunk, by id
  std::vector<Entry> entries;
  std::vector<Line> lines;
  size_t bad = std::string_view::npos;  // offset of a byte that is not UTF-8
};

// The vectors of every line of `block`, one JSON object per line as
// json.dumps writes the dict of encode_document (or, with `query`,
// encode_query) for the line's words. Two passes: the workers cut and count
// the lines; the calling thread gives every distinct word its idf, with the
// interpreter lock held as every read of the model is; the workers write
// the lines. A line that is not strict UTF-8 raises Python's
// UnicodeDecodeError for the block; a line with words and a model that
// cannot encode, "BM25 has not been initialized".
template <class Segment>
py::object EncodeBlock(const BM25& model, const Segment& segment, std::string_view block,
                       const DocumentWords& document, bool query, size_t threads,
                       const py::object& into) {
  const std::vector<std::string_view> chunks = batch::LineChunks(block);
  const size_t workers = batch::Plan(chunks, threads).workers;
  struct alignas(batch::kCacheLine) Worker {
    batch::WordIds ids;
    std::vector<std::string_view> texts;  // by id
    std::vector<uint32_t> seen_in;        // by id: 1 + the line that last counted it
    std::vector<uint32_t> slot;           // by id: its entry in that line
    std::vector<uint64_t> heads;          // by id: TextHead of its text
    uint32_t line = 0;
    std::vector<std::string_view> lines;
  };
  std::vector<Worker> scratch(workers);
  std::vector<CountedChunk> counted(chunks.size());
  // The words of each worker and their idfs, by id, made on the calling thread.
  std::vector<std::vector<std::string_view>> texts(workers);
  std::vector<std::vector<double>> idfs(workers);
  bool any_words = false;
  batch::RunBatch(
      chunks, threads,
      [&](size_t worker, size_t i) {
        Worker& s = scratch[worker];
        // Made apart and moved to its place once done, so that workers
        // never write next to each other.
        CountedChunk out;
        out.worker = static_cast<uint32_t>(worker);
        // Checked whole, as for training.
        out.bad = batch::FirstInvalidUtf8In(block, chunks[i]);
        if (out.bad != std::string_view::npos) {
          counted[i] = std::move(out);
          return;
        }
        s.lines.clear();
        jieba::SplitLines(chunks[i], s.lines);
        out.lines.reserve(s.lines.size());
        for (const std::string_view& line : s.lines) {
          ++s.line;
          const size_t first = out.entries.size();
          const size_t words = document.Cut(segment, line, [&](std::string_view word) {
            const uint32_t id = s.ids.Id(word, out.fresh);
            if (id == s.texts.size()) {
              s.texts.push_back(word);
              s.seen_in.push_back(0);
              s.slot.push_back(0);
              s.heads.push_back(TextHead(word));
            }
            if (s.seen_in[id] == s.line) {
              ++out.entries[s.slot[id]].count;
            } else {
              s.seen_in[id] = s.line;
              s.slot[id] = static_cast<uint32_t>(out.entries.size());
              out.entries.push_back(CountedChunk::Entry{id, 1});
            }
          });
          std::sort(out.entries.begin() + static_cast<std::ptrdiff_t>(first), out.entries.end(),
                    [&](const CountedChunk::Entry& a, const CountedChunk::Entry& b) {
                      const uint64_t ha = s.heads[a.id];
                      const uint64_t hb = s.heads[b.id];
                      return ha != hb ? ha < hb : s.texts[a.id] < s.texts[b.id];
                    });
          out.lines.push_back(CountedChunk::Line{out.entries.size() - first, words});
        }
        counted[i] = std::move(out);
      },
      [&](size_t i) {
        CountedChunk& chunk = counted[i];
        if (chunk.bad != std::string_view::npos) batch::RaiseInvalidUtf8(block, chunk.bad);
        std::vector<std::string_view>& words = texts[chunk.worker];
        words.insert(words.end(), chunk.fresh.begin(), chunk.fresh.end());
        if (query) {
          std::string key;
          for (const std::string_view& word : chunk.fresh) {
            key.assign(word);
            idfs[chunk.worker].push_back(model.idf(key));
          }
        }
        std::vector<std::string_view>().swap(chunk.fresh);
        any_words = any_words || !chunk.entries.empty();
      },
      batch::kBlockBytesInFlight);
  if (any_words) CheckEncodable(model);

  const double b = model.b();
  const double k1 = model.k1();
  const double average = model.doc_length_average();
  // The lines go into the output as they come, in order, while the workers
  // go on; the storage of each chunk's lines goes back to them for their
  // next ones, so that a block maps no fresh memory per chunk.
  batch::JoinedOutput joined(kOutputBytesPerByte * block.size(), into);
  std::vector<std::string> outputs(chunks.size());
  std::mutex spare_mutex;
  std::vector<std::string> spare;  // cleared outputs; under spare_mutex
  batch::RunBatch(
      chunks, threads,
      [&](size_t, size_t i) {
        const CountedChunk& chunk = counted[i];
        const std::vector<std::string_view>& words = texts[chunk.worker];
        const std::vector<double>& idf = idfs[chunk.worker];
        std::string out;  // moved to its place once done, as above
        {
          const std::lock_guard<std::mutex> lock(spare_mutex);
          if (!spare.empty()) {
            out = std::move(spare.back());
            spare.pop_back();
          }
        }
        // About 12 bytes per distinct word besides its own.
        out.reserve(chunks[i].size() + 12 * chunk.entries.size());
        const CountedChunk::Entry* entry = chunk.entries.data();
        for (const CountedChunk::Line& line : chunk.lines) {
          const CountedChunk::Entry* end = entry + line.entries;
          // Queries: each distinct word's idf over their sum, summed in key
          // order; documents: the saturated term frequency.
          const double sum =
              query ? scoring::QuerySum(entry, end,
                                        [&idf](const CountedChunk::Entry& e) { return idf[e.id]; })
                    : 0.0;
          const scoring::DocumentWeights weight(b, k1, average, line.tokens);
          out.push_back('{');
          for (const CountedChunk::Entry* e = entry; e < end; ++e) {
            if (e != entry) out.append(", ");
            jieba::AppendJsonString(words[e->id], out);
            out.append(": ");
            jieba::AppendFloatRepr(query ? idf[e->id] / sum : weight(e->count), out);
          }
          out.append("}\n");
          entry = end;
        }
        outputs[i] = std::move(out);
      },
      [&](size_t i) {
        joined.Append(outputs[i]);
        outputs[i].clear();
        const std::lock_guard<std::mutex> lock(spare_mutex);
        spare.push_back(std::move(outputs[i]));
      });
  return joined.Finish();
}
}  // namespace

void BindBM25Block(py::class_<BM25, std::shared_ptr<BM25>>& cls) {
  cls.def(
      "train_block",
      [](py::handle self, py::handle jieba, const py::buffer& block, bool search,
               const py::object& stop_words, const py::object& threads) {
        const BlockCall call(jieba, block, stop_words, threads, "train_block");
        BM25& model = NativeBM25(self);
        return search ? TrainBlock(model, call.segmenter.query_segment(), call.bytes,
                                   call.document, call.threads)
                      : TrainBlock(model, call.segmenter.mix_segment(), call.bytes,
                                   call.document, call.threads);
      },
      py::arg("jieba"), py::arg("block"), py::kw_only(), py::arg("search") = false,
      py::arg("stop_words") = py::none(), py::arg("threads") = py::none(),
      R"doc(Trains one document per line of block, cut and counted on native threads;
returns the number of documents trained (lines left without words are skipped).

:param jieba: the Jieba that cuts the lines.
:param block: bytes of lines, split as Jieba.cut_block splits them, or any contiguous
    bytes-like object (bytearray, memoryview), which must not change during the call.
:param search: cut with cut_for_search instead of cut.
:param stop_words: words to leave out (str or bytes), besides whitespace words.
:param threads: native threads (None: every usable core).
:raises UnicodeDecodeError: for a line that is not UTF-8; nothing is trained.)doc");
  cls.def(
      "train_piece",
      [](py::handle self, py::handle jieba, const py::buffer& piece, size_t words_before,
               bool last, bool search, const py::object& stop_words) {
        const BlockCall call(jieba, piece, stop_words, py::none(), "train_piece");
        BM25& model = NativeBM25(self);
        return search ? TrainPiece(model, call.segmenter.query_segment(), call.bytes,
                                   call.document, words_before, last)
                      : TrainPiece(model, call.segmenter.mix_segment(), call.bytes,
                                   call.document, words_before, last);
      },
      py::arg("jieba"), py::arg("piece"), py::kw_only(), py::arg("words_before") = 0,
      py::arg("last") = false, py::arg("search") = false, py::arg("stop_words") = py::none(),
      R"doc(Trains on piece, a part of one line too long to read whole, as part of one
document; returns the document's words so far.

:param jieba: the Jieba that cuts the piece.
:param piece: bytes of the line's part, which ends where a cut may fall (or any
    contiguous bytes-like object).
:param words_before: the words the document's earlier parts gave.
:param last: the piece ends the line: the document is counted now.
:param search: cut with cut_for_search instead of cut.
:param stop_words: words to leave out (str or bytes), besides whitespace words.)doc");
  cls.def(
      "encode_block",
      [](py::handle self, py::handle jieba, const py::buffer& block, bool query,
               bool search, const py::object& stop_words, const py::object& threads,
               const py::object& out) {
        if (!out.is_none() && !PyByteArray_Check(out.ptr())) {
          throw py::type_error("out must be a bytearray or None");
        }
        const BlockCall call(jieba, block, stop_words, threads, "encode_block");
        const BM25& model = ReadBM25(self);
        const ModelReaders::Reading reading(model);
        return search ? EncodeBlock(model, call.segmenter.query_segment(), call.bytes,
                                    call.document, query, call.threads, out)
                      : EncodeBlock(model, call.segmenter.mix_segment(), call.bytes,
                                    call.document, query, call.threads, out);
      },
      py::arg("jieba"), py::arg("block"), py::kw_only(), py::arg("query") = false,
      py::arg("search") = false, py::arg("stop_words") = py::none(),
      py::arg("threads") = py::none(), py::arg("out") = py::none(), R"doc(The vector of every line of block, one JSON object per line (as json.dumps
writes the dict of encode_document, or encode_query with query), as bytes.

:param jieba: the Jieba that cuts the lines.
:param block: bytes of lines, split as Jieba.cut_block splits them, or any contiguous
    bytes-like object (bytearray, memoryview), which must not change during the call.
:param query: weigh as encode_query instead of encode_document.
:param search: cut with cut_for_search instead of cut.
:param stop_words: words to leave out (str or bytes), besides whitespace words.
:param threads: native threads (None: every usable core).
:param out: a bytearray to write the output in, in place of its contents, and return:
    its memory is reused from call to call. It must not be exported (a memoryview of it
    held) during the call.
:raises UnicodeDecodeError: for a line that is not UTF-8.
:raises BufferError: when out cannot be resized.)doc");
}

}  // namespace lumo::typing::text::pybind
