// The binding's strict UTF-8 decoder, which must accept and refuse exactly
// what Python's bytes.decode("utf-8") does.
#include "pybind/bind_tokenizer/cut_words.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lumo::typing::text::pybind {
namespace {

// The words of the spans of s, as the binding reads them back, with their
// code points.
struct Checked {
  std::vector<CutWords::Decoded> words;
  std::vector<std::vector<uint32_t>> code_points;  // per word; empty when not UTF-8
};

Checked Decode(const std::string& s, const std::vector<jieba::WordSpan>& spans) {
  CutWords cut;
  cut.sentence = s;
  for (const jieba::WordSpan& span : spans) cut.push_back(span);
  Checked out;
  CutWords::Reader reader(cut);
  for (size_t i = 0; i < cut.size(); ++i) {
    const CutWords::Decoded word = reader.Next();
    EXPECT_EQ(word.byte_offset, spans[i].byte_offset);
    EXPECT_EQ(word.byte_length, spans[i].byte_length);
    std::vector<uint32_t> code_points;
    if (word.max_char != CutWords::kNotUtf8) {
      code_points.resize(word.length);
      CutWords::DecodeInto(reinterpret_cast<const unsigned char*>(s.data()) + word.byte_offset,
                           word.byte_length, code_points.data());
    }
    out.words.push_back(word);
    out.code_points.push_back(code_points);
  }
  return out;
}

// What PyUnicode_New takes for a largest code point c: the bound of its
// str kind.
uint32_t Bound(uint32_t c) {
  return c < 0x80 ? 0x7F : c < 0x100 ? 0xFF : c < 0x10000 ? 0xFFFF : 0x10FFFF;
}

struct Case {
  const char* what;
  std::string bytes;
  std::vector<uint32_t> code_points;  // empty with bad: Python refuses it
  bool bad;
};

const Case kCases[] = {
    {"empty", "", {}, false},
    {"ASCII", "a", {0x61}, false},
    {"NUL", std::string(1, '\0'), {0x0}, false},
    {"last one-byte", "\x7F", {0x7F}, false},
    {"first two-byte", "\xC2\x80", {0x80}, false},
    {"last two-byte", "\xDF\xBF", {0x7FF}, false},
    {"overlong NUL", "\xC0\x80", {}, true},
    {"overlong two-byte", "\xC1\xBF", {}, true},
    {"overlong three-byte zero", "\xE0\x80\x80", {}, true},
    {"overlong three-byte", "\xE0\x9F\xBF", {}, true},
    {"first three-byte", "\xE0\xA0\x80", {0x800}, false},
    {"below the surrogates", "\xED\x9F\xBF", {0xD7FF}, false},
    {"first surrogate", "\xED\xA0\x80", {}, true},
    {"last surrogate", "\xED\xBF\xBF", {}, true},
    {"above the surrogates", "\xEE\x80\x80", {0xE000}, false},
    {"last three-byte", "\xEF\xBF\xBF", {0xFFFF}, false},
    {"overlong four-byte", "\xF0\x8F\xBF\xBF", {}, true},
    {"first four-byte", "\xF0\x90\x80\x80", {0x10000}, false},
    {"U+10FFFF", "\xF4\x8F\xBF\xBF", {0x10FFFF}, false},
    {"above U+10FFFF", "\xF4\x90\x80\x80", {}, true},
    {"lead F5", "\xF5\x80\x80\x80", {}, true},
    {"five-byte form", "\xF8\x88\x80\x80\x80", {}, true},
    {"byte FF", "\xFF", {}, true},
    {"lone continuation", "\x80", {}, true},
    {"truncated two-byte", "\xC2", {}, true},
    {"truncated three-byte", "\xE4\xB8", {}, true},
    {"truncated four-byte", "\xF0\x9F\x98", {}, true},
    {"ASCII in place of a continuation", "\xE4\x41\xAD", {}, true},
    {"lead in place of a continuation", "\xC2\xC2\x80", {}, true},
    {"ASCII and CJK", "a\xE4\xB8\xAD", {0x61, 0x4E2D}, false},
    {"CJK and emoji", "\xE4\xB8\xAD\xF0\x9F\x98\x80", {0x4E2D, 0x1F600}, false},
};

TEST(CutWordsDecode, AcceptsAndRefusesWhatPythonDoes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const Checked cut = Decode(c.bytes, {{0, static_cast<uint32_t>(c.bytes.size())}});
    ASSERT_EQ(cut.words.size(), 1u);
    const CutWords::Decoded& word = cut.words[0];
    if (c.bad) {
      EXPECT_EQ(word.max_char, CutWords::kNotUtf8);
      continue;
    }
    ASSERT_NE(word.max_char, CutWords::kNotUtf8);
    EXPECT_EQ(cut.code_points[0], c.code_points);
    uint32_t max_char = 0;
    for (const uint32_t cp : c.code_points) max_char = cp > max_char ? cp : max_char;
    EXPECT_EQ(word.max_char, Bound(max_char));
    EXPECT_EQ(word.length, c.code_points.size());
  }
}

// Each word is decoded on its own: a bad word leaves its neighbours whole.
// Words come back with their spans whatever their order: following each
// other, with gaps, overlapping and going back, as a search cut makes them.
TEST(CutWordsDecode, WordsAreDecodedOneByOne) {
  const Checked cut = Decode("a\xE4\xB8\xAD\xED\xA0\x80\xF0\x9F\x98\x80",
                             {{0, 1}, {1, 3}, {4, 3}, {7, 4}, {1, 3}, {0, 11}, {11, 0}, {4, 7}});
  ASSERT_EQ(cut.words.size(), 8u);
  EXPECT_EQ(cut.words[0].max_char, Bound(0x61));
  EXPECT_EQ(cut.words[1].max_char, Bound(0x4E2D));
  EXPECT_EQ(cut.words[2].max_char, CutWords::kNotUtf8);
  EXPECT_EQ(cut.words[3].max_char, Bound(0x1F600));
  EXPECT_EQ(cut.code_points[0], std::vector<uint32_t>{0x61u});
  EXPECT_EQ(cut.code_points[1], std::vector<uint32_t>{0x4E2Du});
  EXPECT_EQ(cut.words[3].length, 1u);
  EXPECT_EQ(cut.code_points[3], std::vector<uint32_t>{0x1F600u});
  EXPECT_EQ(cut.words[4].max_char, Bound(0x4E2D));
  EXPECT_EQ(cut.words[5].max_char, CutWords::kNotUtf8);
  EXPECT_EQ(cut.words[6].length, 0u);
}

TEST(CutWordsDecode, FirstCodePointOfAWord) {
  const std::string s = "\xC3\xA9x\xE4\xB8\xAD\xF0\x9F\x98\x80";
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(s.data());
  EXPECT_EQ(CutWords::FirstCodePoint(bytes, s.size()), 0xE9u);
  EXPECT_EQ(CutWords::FirstCodePoint(bytes + 2, 1), 0x78u);
  EXPECT_EQ(CutWords::FirstCodePoint(bytes + 3, 3), 0x4E2Du);
  EXPECT_EQ(CutWords::FirstCodePoint(bytes + 6, 4), 0x1F600u);
}

// The trie cell the runes of text lead to, or kNoCell.
uint32_t CellOf(const jieba::Trie& trie, const std::string& text) {
  jieba::RuneStrArray runes;
  if (text.empty() || !jieba::DecodeRunesInString(text, runes)) return CutWords::kNoCell;
  uint32_t cell = jieba::Trie::kStart;
  for (const jieba::RuneStr& r : runes) cell = trie.Step(cell, r.rune);
  return cell;
}

// Words over a small trie: those whose runes lead to a cell (a key or the
// start of one) come back with it, looked up or given by the segmenter,
// whatever their kind of text; the others, and any word that is not strict
// UTF-8, with none. A given cell is taken unchecked only from a str.
TEST(CutWordsCells, WordsComeBackWithTheCellOfTheirRunes) {
  const std::vector<std::string> keys_text = {"\xE4\xB8\xAD\xE5\x9B\xBD", "ab", "\xC3\xA9",
                                              "\xF0\x9F\x98\x80"};
  std::vector<jieba::DictUnit> units(keys_text.size());
  std::vector<jieba::Unicode> keys;
  std::vector<const jieba::DictUnit*> entries;
  for (size_t i = 0; i < keys_text.size(); ++i) {
    ASSERT_TRUE(jieba::DecodeRunesInString(keys_text[i], units[i].runes));
    keys.push_back(units[i].runes);
    entries.push_back(&units[i]);
  }
  const jieba::Trie trie(keys, entries);
  const uint32_t none = CutWords::kNoCell;
  struct Word {
    const char* what;
    std::string text;
    bool has_cell;
  };
  const Word words[] = {
      {"two-rune key", keys_text[0], true},
      {"start of a key", "\xE4\xB8\xAD", true},
      {"ASCII key", "ab", true},
      {"start of an ASCII key", "a", true},
      {"one-character Latin-1 key", "\xC3\xA9", true},
      {"astral key", keys_text[3], true},
      {"key and more", "abc", false},
      {"in no key", "\xE5\x9B\xBD", false},
      {"overlong form of a key", "a\xC1\xA2", false},
      {"empty", "", false},
  };
  for (const bool given : {false, true}) {
    for (const bool from_str : {false, true}) {
      SCOPED_TRACE(std::string(given ? "cells given" : "cells looked up") +
                   (from_str ? ", from a str" : ", from bytes"));
      CutWords cut;
      cut.UseCells(trie, !given, from_str);
      std::vector<jieba::WordSpan> spans;
      for (const Word& w : words) {
        spans.push_back({static_cast<uint32_t>(cut.sentence.size()),
                         static_cast<uint32_t>(w.text.size())});
        cut.sentence += w.text + " ";
      }
      for (size_t i = 0; i < spans.size(); ++i) {
        if (given) {
          // Only the trie's own cells can be given; a str is valid UTF-8.
          const bool valid = std::string(words[i].what) != "overlong form of a key";
          cut.push_back(spans[i], valid || !from_str ? CellOf(trie, words[i].text)
                                                     : CutWords::kNoCell);
        } else {
          cut.push_back(spans[i]);
        }
      }
      CutWords::Reader reader(cut);
      for (size_t i = 0; i < spans.size(); ++i) {
        SCOPED_TRACE(words[i].what);
        const CutWords::Decoded word = reader.Next();
        EXPECT_EQ(word.byte_offset, spans[i].byte_offset);
        EXPECT_EQ(word.byte_length, spans[i].byte_length);
        EXPECT_EQ(word.cell, words[i].has_cell ? CellOf(trie, words[i].text) : none);
        if (words[i].has_cell) {
          EXPECT_NE(word.cell, none);
        }
      }
    }
  }
  // Without UseCells, and for a word the segmenter gives no cell, none.
  CutWords plain;
  plain.sentence = "ab";
  plain.push_back({0, 2});
  plain.push_back({0, 2}, CellOf(trie, "ab"));
  CutWords::Reader reader(plain);
  EXPECT_EQ(reader.Next().cell, none);
  EXPECT_EQ(reader.Next().cell, none);
  // Where the segmenter gives the cells, of the words it gives none only
  // the one-rune ones are looked up.
  CutWords given;
  given.UseCells(trie, false, true);
  given.sentence = "ab";
  given.push_back({0, 1});
  given.push_back({0, 2});
  CutWords::Reader given_reader(given);
  EXPECT_EQ(given_reader.Next().cell, CellOf(trie, "a"));
  EXPECT_EQ(given_reader.Next().cell, none);
}

}  // namespace
}  // namespace lumo::typing::text::pybind
