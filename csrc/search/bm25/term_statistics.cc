/*
 * Grows the term table and turns it into bytes and back. Words and bigrams are looked up in
 * separate key tables but share one run of ids, and texts_ and entries_ are parallel vectors
 * indexed by that id. Merge and SetState both feed full texts through Add, which numbers new terms
 * in order of arrival, and State writes the entries in id order, so loading gives back the same
 * ids.
 */
#include "search/bm25/term_statistics.h"

#include <stdexcept>

#include "search/bm25/byte_form.h"

namespace lumo::typing::text {

namespace {

constexpr char kTag[] = "lumotext-terms";
constexpr uint8_t kVersion = 1;

constexpr char kInvalid[] = "invalid sparse encoder state";

[[noreturn]] void Invalid() { throw std::invalid_argument(kInvalid); }

}  // namespace

uint32_t TermStatistics::Add(const Term& term, uint64_t occurrences, uint64_t documents) {
  const int64_t found = Find(term);
  if (found != kAbsent) {
    Counts& counts = entries_[static_cast<size_t>(found)];
    counts.occurrences += occurrences;
    counts.documents += documents;
    return static_cast<uint32_t>(found);
  }
  if (entries_.size() >= UINT32_MAX) throw std::length_error("the vocabulary is full: 2**32 - 1 terms");
  // The key tables hold only keys and ids, so this id must be the index at which the text and the
  // counts are stored below. A bigram's text is stored with its mark in front, but its key covers
  // the two characters alone.
  const auto id = static_cast<uint32_t>(entries_.size());
  if (term.bigram) {
    std::string text(1, kBigramMark);
    text.append(term.text);
    texts_.push_back(std::move(text));
    bigram_ids_.Insert(term.key, id);
  } else {
    texts_.emplace_back(term.text);
    ids_.Insert(term.key, id);
  }
  entries_.push_back(Counts{occurrences, documents});
  return id;
}

void TermStatistics::Merge(const TermStatistics& other) {
  // The copy keeps the source fixed while the counts change; every count and both totals end up
  // doubled.
  if (&other == this) {
    const TermStatistics copy(*this);
    Merge(copy);
    return;
  }
  for (size_t id = 0; id < other.size(); ++id) {
    const Counts& counts = other.entries_[id];
    Add(other.texts_[id], counts.occurrences, counts.documents);
  }
  AddDocuments(other.doc_count_, other.length_total_);
}

std::string TermStatistics::State() const {
  size_t size = sizeof(kTag) + 32;
  for (const std::string& text : texts_) size += 20 + text.size();
  std::string out;
  out.reserve(size);
  out.append(kTag, sizeof(kTag) - 1);
  out.push_back(static_cast<char>(kVersion));
  PutBits(out, doc_count_, 8);
  PutBits(out, length_total_, 8);
  PutBits(out, entries_.size(), 8);
  for (size_t id = 0; id < entries_.size(); ++id) {
    PutBits(out, texts_[id].size(), 4);
    out.append(texts_[id]);
    PutBits(out, entries_[id].occurrences, 8);
    PutBits(out, entries_[id].documents, 8);
  }
  return out;
}

void TermStatistics::SetState(std::string_view state) {
  ByteReader reader(state, kInvalid);
  if (reader.Take(sizeof(kTag) - 1) != kTag || reader.Bits(1) != kVersion) Invalid();
  // Everything goes into a separate table that is moved over at the end, so a throw on the way
  // leaves this one as it was.
  TermStatistics loaded;
  const uint64_t doc_count = reader.Bits(8);
  const uint64_t length_total = reader.Bits(8);
  const uint64_t n = reader.Bits(8);
  // Each entry takes at least 20 bytes: a count beyond that is a lie.
  if (n > reader.left() / 20) Invalid();
  for (uint64_t i = 0; i < n; ++i) {
    const std::string_view text = reader.Take(static_cast<size_t>(reader.Bits(4)));
    const uint64_t occurrences = reader.Bits(8);
    const uint64_t documents = reader.Bits(8);
    // Add would fold a repeated text into the earlier entry and so shift the ids after it.
    if (loaded.Find(text) != kAbsent) Invalid();
    loaded.Add(text, occurrences, documents);
  }
  if (reader.left() != 0) Invalid();
  loaded.AddDocuments(doc_count, length_total);
  *this = std::move(loaded);
}

// Ids matter too: the same terms and counts in another order compare unequal.
bool TermStatistics::operator==(const TermStatistics& other) const {
  if (doc_count_ != other.doc_count_ || length_total_ != other.length_total_ ||
      entries_.size() != other.entries_.size()) {
    return false;
  }
  for (size_t id = 0; id < entries_.size(); ++id) {
    if (texts_[id] != other.texts_[id] ||
        entries_[id].occurrences != other.entries_[id].occurrences ||
        entries_[id].documents != other.entries_[id].documents) {
      return false;
    }
  }
  return true;
}

}  // namespace lumo::typing::text
