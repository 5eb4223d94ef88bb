// BM25 sparse encoder: corpus statistics learned one tokenized document at a
// time, and document / query encoding into ordered sparse vectors.
//
// Tokens are byte strings or signed 64-bit integers; both kinds share one
// statistics table, an integer being counted under its decimal text.
//
// Thread rules: a BM25 has no lock. train() mutates every member; the Python
// binding holds the interpreter lock for every call, which serialises them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumo::typing::text {

// Token text -> a count (of occurrences, or of documents).
using TokenCounts = std::unordered_map<std::string, int32_t>;

// What a model holds of one token. Both counts are 32-bit and wrap as
// training does. The flags tell a count held from one never set, as the
// two objects of a model file may list different tokens: a token read only
// among the document frequencies is not part of the vocabulary, and each
// object is written back with exactly the tokens it was read with.
struct TokenStatistics {
  int32_t occurrences = 0;
  int32_t documents = 0;  // documents holding the token
  // Training's number of the last document that counted the token (0:
  // none), which tells a document's first occurrence from a repeat. 64
  // bits: the numbers never run out.
  uint64_t last_document = 0;
  bool counted = false;  // occurrences held: the token is in the vocabulary
  bool held = false;     // documents held
};

// Token text -> its statistics: one entry, found by one lookup, for both
// counts.
using StatisticsTable = std::unordered_map<std::string, TokenStatistics>;

class BM25 {
 public:
  // Throws std::invalid_argument("b must be a finite number") or ("k1 must
  // be a finite number") for an infinity or a NaN: the model file holds
  // finite numbers only.
  BM25(double b, double k1);
  ~BM25();

  // One document. Throws std::runtime_error("trainning tokens_vec should not
  // be empty") on an empty list, before anything changes.
  void train(const std::vector<std::string>& tokens_vec);
  void train(const std::vector<long long>& tokens_vec);
  // Several integer documents in order; empty inner lists are skipped and do
  // not count as documents. Throws the same error on an empty outer list.
  void train(const std::vector<std::vector<long long>>& tokens_vec);
  // One document of `count` string tokens given as views, which need only
  // live for the call; otherwise exactly train(const std::vector<std::string>&).
  // The binding hands over the UTF-8 of Python strings this way, uncopied.
  void train(const std::string_view* tokens, size_t count);
  // What training `documents` documents of `length` tokens in all adds,
  // from their counts: tokens[i] occurred counts[i] times in holders[i] of
  // the documents (counts and the document count taken modulo 2^32, as
  // training wraps them). The views
  // need only live for the call. The model is then exactly the one trained
  // on those documents one by one.
  void add_counts(const std::string_view* tokens, const uint32_t* counts,
                  const uint32_t* holders, size_t n, uint32_t documents, uint64_t length);

  // Saturated, length-normalised term frequency of each distinct token.
  // Empty input gives an empty map; otherwise an untrained object throws
  // std::runtime_error("BM25 has not been initialized"). Never changes the
  // object.
  std::map<std::string, double> encode_document(
      const std::vector<std::string>& tokens) const;
  std::map<long long, double> encode_document(
      const std::vector<long long>& tokens) const;

  // idf of each distinct token (first occurrence), normalised to sum 1.
  // Same empty-input and readiness rules as encode_document.
  std::map<std::string, double> encode_query(
      const std::vector<std::string>& tokens) const;
  std::map<long long, double> encode_query(
      const std::vector<long long>& tokens) const;

  // ln((N + 1) / (f + 0.5)), f = 1 for a token never trained: the
  // occurrence idf, f counting occurrences. Never throws.
  double idf(const std::string& token) const;

  // The document-frequency idf ln(1 + (N - df + 0.5) / (df + 0.5)), df the
  // number of trained documents holding the token; never negative. Throws
  // std::runtime_error when the model holds no document frequencies (it
  // loaded a model file or a state written without them).
  double document_idf(const std::string& token) const;

  // Writes the model file: a JSON object holding _b, _doc_count,
  // _doc_length_average, _doc_token_frequency and _k1 (not
  // _doc_length_total), through WriteModelFile (model_file.h): an existing
  // file is replaced whole or left as it was, never truncated. Throws
  // std::runtime_error("Failed to dump: Unable to open file") when the
  // target cannot be opened, and other messages beginning "Failed to dump:"
  // for the other failures. Never changes the object.
  // With `with_doc_frequency`, the file also holds the member
  // "_doc_frequency" (token -> number of documents holding it, an object of
  // Integers like "_doc_token_frequency"), which readers that do not know it
  // ignore; without it the file is exactly the five members above.
  void dump(const std::string& path, bool with_doc_frequency = false) const;

  // The text dump() writes. load(model_text()) on a fresh object gives an
  // object whose model_text() is the same: every value the text can hold
  // reads back to the number it was written from.
  std::string model_text(bool with_doc_frequency = false) const;

  // Reads a model from the JSON text `text` (the contents of a model file,
  // not a path). The file's token counts are merged into the statistics key
  // by key, then _doc_count, _doc_length_average, _b
  // and _k1 are replaced; _doc_length_total is never touched. Kinds must
  // match: an Integer for _doc_count and each count, a Double or an Integer
  // for the three others. A non-finite one of those three (1e400) throws
  // std::invalid_argument("doc_length_average must be a finite number",
  // "b ..." or "k1 ...", as the constructor does) before anything changes.
  // Other failures do not roll back what was stored before them:
  //   "json data should not be empty"    empty text; nothing changes
  //   "load doc_token_frequency failed"  a count is not an Integer; the
  //                                      counts before it (key order) are
  //                                      stored, that one is 0
  //   "load doc_count failed"            set to 0 (also for a text that is
  //                                      not an object)
  //   "load doc_length_average failed",
  //   "load b failed", "load k1 failed"  that member set to 0.0
  // all std::runtime_error. A number the parser cannot convert, or a count
  // beyond 32 bits, throws std::invalid_argument or std::out_of_range before
  // anything changes.
  // Parse errors are reported on standard error and loading goes on with
  // what the parser made of the text.
  // A "_doc_frequency" object, read after the five members, is merged into
  // the document frequencies as the counts are (a member that is not an
  // Integer: "load doc_frequency failed"; one beyond 32 bits throws
  // std::out_of_range before anything changes); a text without it leaves the
  // model without document frequencies (document_idf then throws).
  void load(const std::string& text);

  // Merging and exact copies (bm25_state.cc). The model file holds no
  // _doc_length_total, so these are what carry a model elsewhere exactly.

  // Adds other's statistics to these: document counts and token counts add
  // with the 32-bit wrap of training, length totals add, and the average is
  // the summed total over the summed count (0 while that count is 0), as
  // training computes it. Models trained on the parts of a
  // corpus and merged in any order hold what one model trained on all of it
  // holds. Document frequencies add too; the sum has none when either model
  // lacks them. other may be *this. Throws std::invalid_argument, changing
  // nothing, when b or k1 differ, or when either model's average is not its
  // total over its count (a model that has loaded a model file, whose total
  // is unknown).
  void merge(const BM25& other);

  // The whole state as bytes: b, k1, document count, length total, average
  // (bit for bit), whether document frequencies are known, and the token
  // counts with their document frequencies in byte order of the tokens, so
  // that equal statistics give equal bytes. set_state also reads the bytes
  // of the earlier version, which held no document frequencies.
  std::string state() const;
  // Replaces the whole state by bytes that state() wrote. Throws
  // std::invalid_argument("invalid BM25 state"), changing nothing, for any
  // other bytes.
  void set_state(std::string_view state);

  // Read-only views of the statistics.
  double b() const { return _b; }
  double k1() const { return _k1; }
  int32_t doc_count() const { return _doc_count; }
  int64_t doc_length_total() const { return _doc_length_total; }
  double doc_length_average() const { return _doc_length_average; }
  // The number of distinct tokens counted (the vocabulary).
  size_t vocabulary_size() const { return _vocabulary_size; }
  // Copies, for tests and tools: token -> occurrences over the vocabulary,
  // and token -> number of trained documents holding it (empty unless
  // has_doc_frequency()).
  TokenCounts doc_token_frequency() const;
  TokenCounts doc_frequency() const;
  bool has_doc_frequency() const { return _doc_frequency_known; }
  // Forgets the document frequencies, for a training that cannot keep them
  // exact (a document counted in parts).
  void drop_doc_frequency();

  // The steps of train(), one document each; an empty list changes nothing.
  void _train(const std::vector<std::string>& tokens);
  void _train(const std::vector<long long>& tokens);

 private:
  void _check_ready() const;
  void _add_document(int64_t length);
  void _add_documents(uint32_t documents, uint64_t length);

  double _b;
  double _k1;
  int32_t _doc_count = 0;
  int64_t _doc_length_total = 0;
  double _doc_length_average = 0.0;
  // Every training occurrence is a lookup: short chains pay for the
  // buckets they take.
  static constexpr float kMaxLoadFactor = 0.5f;
  StatisticsTable _statistics;
  size_t _vocabulary_size = 0;  // entries counted
  uint64_t _last_document = 0;  // numbers the documents counted
  bool _doc_frequency_known = true;
};

}  // namespace lumo::typing::text
