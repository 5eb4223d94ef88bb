// One str per cell of a Jieba's dictionary trie (a cell stands for one
// sequence of runes: a dictionary word or the start of one), made the first
// time a result holds that word and handed out again after: a result is
// then mostly references to strs that already exist, and only words outside
// the dictionary (most of them the HMM's) are made anew.
//
// Each Python thread (up to kMostTables of them) has a table of its own:
// the reference counts of strs that several threads' results share would
// otherwise move from core to core with every word of every result. Every
// table is used with the interpreter lock held only.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "tokenizer/jieba/StrictUtf8.hpp"
#include "tokenizer/jieba/Trie.hpp"

namespace lumo::typing::text::pybind {

// The strs of one thread, by trie cell.
//
// A slot is written with the lock held only, but may be read (Made)
// without it by a thread whose cut runs without the lock, to find its
// words' strs before it takes the lock back: the slots are atomic for
// that, and such a thread touches no str until it holds the lock again.
// A str stays in its slot until the table is cleared, when the Jieba goes.
class WordStrs {
 public:
  WordStrs(unsigned long thread, size_t cells)
      : thread_(thread), size_(cells), strs_(new std::atomic<PyObject*>[cells]()) {}
  WordStrs(WordStrs&&) = default;
  WordStrs(const WordStrs&) = delete;
  WordStrs& operator=(const WordStrs&) = delete;

  unsigned long thread() const { return thread_; }
  size_t size() const { return size_; }

  // A new reference to the str of cell (< size()), whose text is the n
  // bytes at s, strict UTF-8; null with the Python error set when it
  // cannot be made. The lock must be held.
  PyObject* Get(uint32_t cell, const char* s, size_t n) {
    std::atomic<PyObject*>& slot = strs_[cell];
    PyObject* str = slot.load(std::memory_order_relaxed);
    if (str == nullptr) {
      str = PyUnicode_DecodeUTF8(s, static_cast<Py_ssize_t>(n), nullptr);
      if (str == nullptr) return nullptr;
      slot.store(str, std::memory_order_relaxed);
    }
    Py_INCREF(str);
    return str;
  }

  // The str of cell (< size()) where it is made already, else null; a
  // borrowed reference, to be used with the lock held only (it may be
  // asked for without).
  PyObject* Made(uint32_t cell) const { return strs_[cell].load(std::memory_order_relaxed); }

  // Asks the processor for the slot of cell (< size()) ahead of its Get.
  void Prefetch(uint32_t cell) const { __builtin_prefetch(&strs_[cell]); }

  // A new reference to the str of the one character c, for a word that
  // has no cell (a mark or symbol outside the dictionary, as "，" is):
  // made once for a character of the Basic Multilingual Plane, in pages
  // of 256 made on first use. Null with the Python error set when it
  // cannot be made.
  PyObject* Char(uint32_t c) {
    if (c < 256) return PyUnicode_FromOrdinal(static_cast<int>(c));  // the interpreter's own
    if (c >= 0x10000) return PyUnicode_FromOrdinal(static_cast<int>(c));
    std::unique_ptr<PyObject*[]>& page = chars_[c >> 8];
    if (!page) page.reset(new PyObject*[256]());
    PyObject*& str = page[c & 0xFF];
    if (str == nullptr) {
      str = PyUnicode_FromOrdinal(static_cast<int>(c));
      if (str == nullptr) return nullptr;
    }
    Py_INCREF(str);
    return str;
  }

  // A new reference to the str of `word`, any bytes: the str of its cell
  // where its code points lead to a cell of trie (the trie these cells
  // are of), the one str of a one-character word of the Basic
  // Multilingual Plane, else a new str. Null with the Python error set
  // (UnicodeDecodeError where word is not strict UTF-8).
  PyObject* Of(const jieba::Trie& trie, std::string_view word) {
    const unsigned char* const s = reinterpret_cast<const unsigned char*>(word.data());
    uint32_t cell = jieba::Trie::kStart;
    uint32_t first = 0;
    size_t runes = 0;
    for (size_t i = 0; i < word.size(); ++runes) {
      uint32_t c = s[i];
      size_t length = 1;
      if (c >= 0x80) {
        length = jieba::StrictSequence(s + i, word.size() - i, c);
        if (length == 0) return Decoded(word);  // which raises
      }
      if (runes == 0) first = c;
      cell = trie.Step(cell, c);
      i += length;
    }
    if (runes != 0 && cell < size_) return Get(cell, word.data(), word.size());
    if (runes == 1 && first < 0x10000) return Char(first);
    return Decoded(word);
  }

  // Drops every str; the lock must be held.
  void Clear() {
    for (size_t cell = 0; cell < size_; ++cell) {
      Py_XDECREF(strs_[cell].exchange(nullptr, std::memory_order_relaxed));
    }
    for (std::unique_ptr<PyObject*[]>& page : chars_) {
      if (!page) continue;
      for (size_t k = 0; k < 256; ++k) Py_CLEAR(page[k]);
      page.reset();
    }
  }

 private:
  // A new str of word, or null with Python's UnicodeDecodeError set.
  static PyObject* Decoded(std::string_view word) {
    return PyUnicode_DecodeUTF8(word.data(), static_cast<Py_ssize_t>(word.size()), nullptr);
  }

  unsigned long thread_;
  size_t size_;
  std::unique_ptr<std::atomic<PyObject*>[]> strs_;
  std::array<std::unique_ptr<PyObject*[]>, 256> chars_;  // by c >> 8; null: none made
};

// The tables of one Jieba.
class WordStrsByThread {
 public:
  static constexpr size_t kMostTables = 8;

  explicit WordStrsByThread(size_t cells) : cells_(cells) { tables_.reserve(kMostTables); }
  WordStrsByThread(const WordStrsByThread&) = delete;
  WordStrsByThread& operator=(const WordStrsByThread&) = delete;

  // The strs go with the interpreter lock, taken if the last owner let it
  // go; after the interpreter has finished they are left to it.
  ~WordStrsByThread() {
    if (!Py_IsInitialized()) return;
    const PyGILState_STATE state = PyGILState_Ensure();
    for (WordStrs& table : tables_) table.Clear();
    PyGILState_Release(state);
  }

  // The calling thread's table, made on its first call; past kMostTables
  // threads, later ones share the first table. The lock must be held; the
  // table stays where it is while the Jieba lives.
  WordStrs* ForThisThread() {
    const unsigned long me = PyThread_get_thread_ident();
    for (WordStrs& table : tables_) {
      if (table.thread() == me) return &table;
    }
    if (tables_.size() == kMostTables) return &tables_.front();
    tables_.emplace_back(me, cells_);  // never moves the others: room was reserved
    return &tables_.back();
  }

 private:
  size_t cells_;
  std::vector<WordStrs> tables_;
};

}  // namespace lumo::typing::text::pybind
