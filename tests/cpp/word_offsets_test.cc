// The cuts that give word positions instead of texts: byte and rune offsets
// of every segmenter, and the tagging cut that gives positions with tags.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "temp_dir.h"
#include "tokenizer/jieba/DictTrie.hpp"
#include "tokenizer/jieba/FullSegment.hpp"
#include "tokenizer/jieba/HMMModel.hpp"
#include "tokenizer/jieba/MixSegment.hpp"
#include "tokenizer/jieba/QuerySegment.hpp"
#include "tokenizer/jieba/Unicode.hpp"

namespace lumo::typing::text::jieba {
namespace {

// 甲 B, 乙 E: the HMM joins 甲乙; everything else it leaves single.
const char* const kModel =
    "-1 -50 -50 -1\n"
    "-50 -1 -1 -50\n"
    "-1 -50 -50 -1\n"
    "-50 -1 -1 -50\n"
    "-1 -50 -50 -1\n"
    "甲:-1\n"
    "乙:-1\n"
    "甲:-9,乙:-9\n"
    "甲:-9,乙:-9\n";

// Shares one small dictionary and HMM model among the tests. The fixture owns both and the
// segmenters get raw pointers, so each segmenter is a local of the test body and is gone before
// these members are.
class WordOffsetsTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // 中国, 国人 and 中国人 overlap, which lets a cut return words inside words. 😀x puts a four-byte rune
    // and an ASCII letter in one word, and é is a user word with no tag.
    dict_ = std::make_unique<DictTrie>(
        Write("dict.txt", "中国 10 ns\n中国人 5 n\n国人 3 n\n人 8 n\n😀x 2 x\n"),
        Write("user.txt", "é\n"));
    model_ = std::make_unique<HMMModel>(Write("hmm.txt", kModel));
  }
  std::unique_ptr<DictTrie> dict_;
  std::unique_ptr<HMMModel> model_;
};

// Sentences of one-, two-, three- and four-byte runes, combining marks,
// separators and ASCII runs.
const char* const kSentences[] = {
    "中国人",     "😀x中国人 甲乙",  "e\xCC\x81é，中国人。abc12 3.14",
    "\t\n😀😀", "",                "甲乙甲乙人",
};

// Uses the cut that returns texts as the reference for the two that return only positions. The
// pack holds the HMM flag for the mix and query segmenters and is empty for the full one, whose
// Cut is called without a flag.
template <class Segment, class... Hmm>
void ExpectOffsetsOfTheWordCut(const Segment& segment, Hmm... hmm) {
  for (const std::string sentence : kSentences) {
    std::vector<Word> words;
    segment.Cut(sentence, words, hmm...);
    // Starts with one stale element, so the size check below fails if Cut appends instead of
    // replacing. The empty sentence shows it most plainly: the result must have no elements.
    std::vector<WordOffsets> offsets = {WordOffsets{}};
    segment.Cut(sentence, offsets, hmm...);
    std::vector<WordSpan> spans;
    segment.Cut(sentence, spans, hmm...);
    // The sizes must match before the loop indexes all three vectors by the same i. A failed
    // ASSERT leaves only this helper, so the calling test goes on to its next segmenter.
    ASSERT_EQ(offsets.size(), words.size()) << sentence;
    ASSERT_EQ(spans.size(), words.size()) << sentence;
    for (size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(sentence.substr(offsets[i].byte_offset, offsets[i].byte_length), words[i].text);
      EXPECT_EQ(offsets[i].byte_offset, words[i].byte_offset) << sentence;
      EXPECT_EQ(offsets[i].rune_offset, words[i].rune_offset) << sentence;
      EXPECT_EQ(offsets[i].rune_length, words[i].rune_count) << sentence;
      EXPECT_EQ(spans[i].byte_offset, offsets[i].byte_offset) << sentence;
      EXPECT_EQ(spans[i].byte_length, offsets[i].byte_length) << sentence;
    }
  }
}

TEST_F(WordOffsetsTest, EverySegmenterGivesTheOffsetsOfItsWords) {
  const MixSegment mix(dict_.get(), model_.get());
  const QuerySegment query(dict_.get(), model_.get());
  const FullSegment full(dict_.get());
  // 甲乙 is not in the dictionary, so the flag decides whether it comes out joined or as two single
  // runes.
  ExpectOffsetsOfTheWordCut(mix, true);
  ExpectOffsetsOfTheWordCut(mix, false);
  ExpectOffsetsOfTheWordCut(query, true);
  ExpectOffsetsOfTheWordCut(query, false);
  ExpectOffsetsOfTheWordCut(full);
}

TEST_F(WordOffsetsTest, RuneOffsetsCountRunesAndByteOffsetsBytes) {
  const QuerySegment query(dict_.get(), model_.get());
  std::vector<WordOffsets> offsets;
  query.Cut("😀中国人", offsets, true);
  std::vector<std::pair<uint32_t, uint32_t>> runes, bytes;
  for (const WordOffsets& w : offsets) {
    runes.emplace_back(w.rune_offset, w.rune_length);
    bytes.emplace_back(w.byte_offset, w.byte_length);
  }
  using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
  // 😀 is one rune but four bytes, so 中国 starts at rune 1 and byte 4, and 国人 at rune 2 and byte 4 +
  // 3 = 7. The shorter words come before 中国人, which goes back to rune 1, so offsets need not rise.
  EXPECT_EQ(runes, (Pairs{{0, 1}, {1, 2}, {2, 2}, {1, 3}}));
  EXPECT_EQ(bytes, (Pairs{{0, 4}, {4, 6}, {7, 6}, {4, 9}}));
}

TEST_F(WordOffsetsTest, TaggingCutGivesTheWordsAndTagsOfTheStringTagging) {
  const MixSegment mix(dict_.get(), model_.get());
  for (const std::string sentence : kSentences) {
    for (const bool hmm : {true, false}) {
      std::vector<std::string> texts;
      mix.Cut(sentence, texts, hmm);
      std::vector<WordSpan> spans;
      std::vector<const std::string*> tags;
      mix.Tag(sentence, spans, tags, hmm);
      ASSERT_EQ(spans.size(), texts.size());
      ASSERT_EQ(tags.size(), texts.size());
      const PosTagger tagger;
      for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(sentence.substr(spans[i].byte_offset, spans[i].byte_length), texts[i]);
        // Looks the tag up again from the text alone, so a tag paired with the wrong span shows up
        // here.
        EXPECT_EQ(*tags[i], tagger.LookupTag(texts[i], mix)) << texts[i];
      }
    }
  }
  std::vector<WordOffsets> offsets;
  std::vector<const std::string*> tags;
  // Neither abc12 nor é has a tag in the dictionaries, so eng and x come from the tagger's
  // fallback, while n is the entry of 中国人.
  mix.Tag("中国人abc12é", offsets, tags, true);
  std::vector<std::string> tag_texts;
  // Copies the strings so that the comparison is by content and not by pointer.
  for (const std::string* tag : tags) tag_texts.push_back(*tag);
  EXPECT_EQ(tag_texts, (std::vector<std::string>{"n", "eng", "x"}));
}

// Runs both full cuts, one with scratch space and one with a Dag vector, on the same random runes
// and expects the same ranges in the same order.
TEST_F(WordOffsetsTest, FullCutWithoutTheGraphListsTheGraphsWords) {
  // Overlapping words of every length, words inside words, and runes that
  // start none.
  const DictTrie dict(Write("full.txt",
                            "甲乙 1 n\n乙丙 1 n\n甲乙丙 1 n\n乙丙丁戊 1 n\n丙 1 n\n丁戊 1 n\n"));
  const FullSegment full(&dict);
  const char* const runes[] = {"甲", "乙", "丙", "丁", "戊", "己"};
  // The fixed seed gives the same 500 pieces on every run, so a failure can be repeated.
  unsigned state = 12345;
  for (int round = 0; round < 500; ++round) {
    std::string piece;
    state = state * 1103515245u + 12345u;
    // Takes the high bits because the low bits of such a generator repeat quickly. Lengths run
    // from 0 to 11, so empty pieces are possible; the first is 54236 % 12 = 8 runes.
    const unsigned length = (state >> 16) % 12;
    for (unsigned k = 0; k < length; ++k) {
      state = state * 1103515245u + 12345u;
      piece += runes[(state >> 16) % 6];
    }
    RuneStrArray decoded;
    ASSERT_TRUE(DecodeRunesInString(piece, decoded));
    std::vector<WordRange> walked, graphed;
    FullSegment::Scratch scratch;
    full.Cut(decoded.begin(), decoded.end(), walked, scratch);
    std::vector<Dag> dags;
    full.Cut(decoded.begin(), decoded.end(), graphed, dags);
    ASSERT_EQ(walked.size(), graphed.size()) << piece;
    for (size_t i = 0; i < walked.size(); ++i) {
      EXPECT_EQ(walked[i].first, graphed[i].first) << piece;
      EXPECT_EQ(walked[i].last, graphed[i].last) << piece;
    }
  }
}

}  // namespace
}  // namespace lumo::typing::text::jieba
