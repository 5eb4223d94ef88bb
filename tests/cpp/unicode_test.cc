/*
 * Tests how UTF-8 text becomes runes with byte and rune positions, how ranges of runes turn back
 * into byte slices of the source, and how the small vector that holds the runes stores its
 * elements. Expected values come from hand-worked tables, from a second computation inside the
 * test, or from comparing two decoders on the same bytes. The lenient decoder and the strict
 * sequence checker have separate tests because they accept different input. The word tests decode
 * first and then build ranges from pointers into the decoded array, so that array has to stay
 * alive and unchanged until the words are built.
 */
#include "tokenizer/jieba/Unicode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tokenizer/jieba/StrictUtf8.hpp"
#include "tokenizer/jieba/limonp/LocalVector.hpp"

namespace lumo::typing::text::jieba {
namespace {

// A plain copy of the five rune fields, so that expected values can be written as brace lists and
// whole vectors compared with one EXPECT_EQ.
struct Record {
  uint32_t rune, byte_offset, byte_length, rune_offset, rune_count;
  bool operator==(const Record& o) const {
    return rune == o.rune && byte_offset == o.byte_offset && byte_length == o.byte_length &&
           rune_offset == o.rune_offset && rune_count == o.rune_count;
  }
};

// GoogleTest finds this through argument-dependent lookup when a comparison fails. The stream is
// set back to decimal after the rune, otherwise the offsets and counts would print in hex too.
std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << std::hex << "{0x" << r.rune << std::dec << ", " << r.byte_offset << ", "
            << r.byte_length << ", " << r.rune_offset << ", " << r.rune_count << "}";
}

std::vector<Record> Records(const RuneStrArray& runes) {
  std::vector<Record> out;
  for (const RuneStr& r : runes) {
    out.push_back({r.rune, r.byte_offset, r.byte_length, r.rune_offset, r.rune_count});
  }
  return out;
}

TEST(Decoding, LenientRulesDecideTheRunes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Record> expected;
  };
  // Lenient decoding masks continuation bytes without checking their top bits. E4 41 42 gives 4 <<
  // 12 | 1 << 6 | 2 = 0x4042, and 80 41 gives 0 << 6 | 1 = 0x01. The "b" after AD is a separate
  // literal because a hex escape takes in all hex digits that follow it.
  const std::vector<Case> cases = {
      {"empty text", "", {}},
      {"a, U+4E2D, b", "a\xE4\xB8\xAD" "b",
       {{0x61, 0, 1, 0, 1}, {0x4E2D, 1, 3, 1, 1}, {0x62, 4, 1, 2, 1}}},
      {"four-byte character", "\xF0\x9F\x98\x80", {{0x1F600, 0, 4, 0, 1}}},
      {"continuation bytes are not checked", "\xE4\x41\x42", {{0x4042, 0, 3, 0, 1}}},
      {"0x80 leads a two-byte rune", "\x80\x41", {{0x01, 0, 2, 0, 1}}},
      {"overlong 0xC0 form", "\xC0\x80", {{0x00, 0, 2, 0, 1}}},
      {"surrogate value", "\xED\xA0\x80", {{0xD800, 0, 3, 0, 1}}},
      {"above U+10FFFF", "\xF7\xBF\xBF\xBF", {{0x1FFFFF, 0, 4, 0, 1}}},
  };
  for (const Case& c : cases) {
    RuneStrArray runes;
    EXPECT_TRUE(DecodeRunesInString(c.bytes, runes)) << c.name;
    EXPECT_EQ(Records(runes), c.expected) << c.name;
    // In place, with four bytes or more after each rune as well as at the
    // end of the text: the same runes.
    const std::string padded = "wxyz" + c.bytes + "wxyz";
    // A rune uses at least one byte, so the byte length is an upper bound on the number of records
    // written.
    std::vector<RunePos> records(padded.size());
    const size_t n = DecodeRunesInto(padded.data(), padded.size(), records.data());
    // The padding adds four one-byte runes on each side, hence + 8. This has to stop the test on a
    // mismatch, since the loop below indexes by the expected count.
    ASSERT_EQ(n, c.expected.size() + 8) << c.name;
    for (size_t k = 0; k < c.expected.size(); ++k) {
      EXPECT_EQ(records[4 + k].rune, c.expected[k].rune) << c.name;
      // The prefix moves both the index and the byte offset by 4: U+4E2D at byte 1 of "a中b" is
      // found at byte 5 here.
      EXPECT_EQ(records[4 + k].byte_offset, 4 + c.expected[k].byte_offset) << c.name;
    }
  }
}

TEST(Decoding, FailureLeavesTheOutputEmpty) {
  const std::vector<std::string> failing = {
      "\xE4",              // three-byte lead alone
      "a\xE4\xB8",         // three-byte lead with two bytes left
      "\x80",              // two-byte lead at the very end
      "ab\xDF",            // likewise after ASCII
      "\xF0\x9F\x98",      // four-byte lead with three bytes left
      "a\xF8\x80\x80\x80", // 0xF8 is never a lead
      "\xFF",
  };
  for (const std::string& bytes : failing) {
    RuneStrArray runes;
    // Fills the array first, so that the empty() check shows that a failed decode drops earlier
    // contents as well as partial output.
    DecodeRunesInString(std::string("xyz"), runes);
    EXPECT_FALSE(DecodeRunesInString(bytes, runes)) << testing::PrintToString(bytes);
    EXPECT_TRUE(runes.empty());
    Unicode unicode;
    unicode.push_back(7);
    EXPECT_FALSE(DecodeRunesInString(bytes, unicode));
    EXPECT_TRUE(unicode.empty());
    // In place after a few runes, where a sequence cut short is only found
    // in the last bytes.
    const std::string text = "wxyz\xE4\xB8\xAD" + bytes;
    // The prefix decodes to five runes over seven bytes, so the failure comes after records have
    // already been written. The return value is what tells the caller not to use them.
    std::vector<RunePos> records(text.size());
    EXPECT_EQ(DecodeRunesInto(text.data(), text.size(), records.data()), DECODE_FAILED)
        << testing::PrintToString(bytes);
  }
}

TEST(Decoding, TextsOf4GiBOrMoreAreRefused) {
  // The length is refused before any byte is read.
  const char byte = 'a';
  RuneStrArray runes;
  runes.push_back(RuneStr());
  // The pointer covers a single byte, so reading the text at all would run past it. Cut to 32
  // bits, this length would be 0 and the one below 5, so the limit has to be tested on the full
  // size_t, which must be 64 bits wide.
  EXPECT_FALSE(DecodeRunesInString(&byte, size_t(1) << 32, runes));
  EXPECT_TRUE(runes.empty());
  Unicode unicode;
  EXPECT_FALSE(DecodeRunesInString(&byte, (size_t(1) << 32) + 5, unicode));
}

TEST(Decoding, ReservesHalfTheByteLengthForLongTexts) {
  RuneStrArray runes;
  EXPECT_TRUE(DecodeRunesInString(std::string(33, 'a'), runes));
  EXPECT_EQ(runes.capacity(), 64u);  // 16 inline, doubled to 32, then 64
  // Capacity falls from 64 to 32, which shows that a new decode starts again from the inline
  // storage instead of keeping the old block.
  EXPECT_TRUE(DecodeRunesInString(std::string(32, 'a'), runes));
  EXPECT_EQ(runes.capacity(), 32u);

  std::string cjk;
  for (int i = 0; i < 12; ++i) cjk += "\xE4\xB8\xAD";  // 36 bytes, 12 runes
  EXPECT_TRUE(DecodeRunesInString(cjk, runes));
  // 36 / 2 = 18 is above the 16 inline elements, so the reservation takes effect and the 12 runes
  // fit without growth.
  EXPECT_EQ(runes.capacity(), 18u);
  EXPECT_EQ(runes.size(), 12u);

  // 34 bytes: 17 elements reserved; two-byte runes then fill them exactly,
  // ASCII grows them by doubling.
  std::string two_byte;
  for (int i = 0; i < 17; ++i) two_byte += "\xC3\xA9";
  EXPECT_TRUE(DecodeRunesInString(two_byte, runes));
  EXPECT_EQ(runes.size(), 17u);
  EXPECT_EQ(runes.capacity(), 17u);
  EXPECT_TRUE(DecodeRunesInString(std::string(34, 'a'), runes));
  EXPECT_EQ(runes.capacity(), 34u);
}

// Random texts of valid runes of every length class, cut short or spiked
// with bytes that do not decode: writing in place must give exactly the
// records of the vector decoder, and fail where it fails.
TEST(Decoding, InPlaceDecodingMatchesTheVectorDecoder) {
  // The fixed seed makes a failing text come up again on the next run.
  std::mt19937 rng(4);
  // Kind 0 is ASCII only and kind 1 mixes all four lengths, roughly 25, 15, 45 and 15 percent.
  // Kinds 2 to 4 start from the same mix and then damage it.
  const auto text_of = [&](int kind, size_t runes) {
    std::string text;
    for (size_t i = 0; i < runes; ++i) {
      const uint32_t r = rng() % 100;
      if (kind == 0 || r < 25) {
        text += static_cast<char>(rng() % 0x80);
      } else if (r < 40) {
        // Covers 0x80 to 0x7FF. For example 0xE9 becomes C3 A9.
        const uint32_t v = 0x80 + rng() % 0x780;
        text += static_cast<char>(0xC0 | v >> 6);
        text += static_cast<char>(0x80 | (v & 0x3F));
      } else if (r < 85) {
        // Covers 0x800 to 0xFFFF, surrogates included, which lenient decoding accepts.
        const uint32_t v = 0x800 + rng() % 0xF800;
        text += static_cast<char>(0xE0 | v >> 12);
        text += static_cast<char>(0x80 | (v >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (v & 0x3F));
      } else {
        const uint32_t v = 0x10000 + rng() % 0x100000;
        text += static_cast<char>(0xF0 | v >> 18);
        text += static_cast<char>(0x80 | (v >> 12 & 0x3F));
        text += static_cast<char>(0x80 | (v >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (v & 0x3F));
      }
    }
    // If the last rune was ASCII, what remains is still whole, so texts of this kind can decode as
    // well as fail.
    if (kind == 2 && !text.empty()) text.pop_back();  // a sequence cut short
    // The byte may land inside a longer sequence and be taken as an unchecked continuation byte,
    // so failure is not certain here either. That is why the test compares the two decoders
    // instead of expecting an error.
    if (kind == 3) text.insert(rng() % (text.size() + 1), 1, static_cast<char>(0xF8 + rng() % 8));
    if (kind == 4) {  // any bytes: stray continuations, overlong forms, bad leads
      for (char& c : text) c = static_cast<char>(rng());
    }
    return text;
  };
  for (int kind = 0; kind < 5; ++kind) {
    // Steps by 1 up to 8 and then by about an eighth (8, 10, 12, 14, 16, 19), which tests short
    // texts closely, including sizes around the 16 inline elements.
    for (size_t runes = 0; runes < 300; runes += 1 + runes / 8) {
      for (int k = 0; k < 20; ++k) {
        const std::string text = text_of(kind, runes);
        RuneStrArray expected;
        const bool ok = DecodeRunesInString(text, expected);
        std::vector<RuneStr> out(text.size());
        const size_t n = DecodeRunesInto(text.data(), text.size(), out.data());
        // Both must agree on failure before n is used, because DECODE_FAILED is not a count.
        ASSERT_EQ(n != DECODE_FAILED, ok) << kind << " " << runes;
        if (!ok) continue;
        RuneStrArray got;
        for (size_t i = 0; i < n; ++i) got.push_back(out[i]);
        ASSERT_EQ(Records(got), Records(expected)) << kind << " " << runes;
      }
    }
  }
}

TEST(Decoding, RuneSequenceKeepsValuesOnly) {
  Unicode unicode;
  EXPECT_TRUE(DecodeRunesInString(std::string("a\xE4\xB8\xAD" "b"), unicode));
  EXPECT_EQ(std::vector<uint32_t>(unicode.begin(), unicode.end()),
            (std::vector<uint32_t>{0x61, 0x4E2D, 0x62}));
  EXPECT_EQ(unicode.capacity(), 16u);

  std::string cjk;
  for (int i = 0; i < 20; ++i) cjk += "\xE4\xB8\xAD";
  EXPECT_TRUE(DecodeRunesInString(cjk, unicode));
  EXPECT_EQ(unicode.size(), 20u);
  // Neither 32, which doubling would give, nor 30, half of the 60 bytes. The size of 20 also shows
  // that the three earlier runes were replaced, not appended to.
  EXPECT_EQ(unicode.capacity(), 20u);  // exactly the rune count
}

// Every sequence of a three-byte lead: the strict rule, put as the values
// it allows (U+0800 to U+FFFF without the surrogates, each continuation
// byte 10xxxxxx), against the byte ranges the checker tests.
TEST(StrictDecoding, ThreeByteSequencesAreTheirCodePointsOutsideTheSurrogates) {
  for (uint32_t b0 = 0xE0; b0 <= 0xEF; ++b0) {
    for (uint32_t b1 = 0; b1 < 256; ++b1) {
      for (uint32_t b2 = 0; b2 < 256; ++b2) {
        const unsigned char s[3] = {static_cast<unsigned char>(b0),
                                    static_cast<unsigned char>(b1),
                                    static_cast<unsigned char>(b2)};
        // With lead E0, a second byte below A0 gives a value under 0x800, as E0 9F BF gives 0x7FF,
        // so the range test below also rejects overlong forms. ED A0 80 gives 0xD800 and is
        // rejected as a surrogate.
        const uint32_t value = (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
        const bool valid = (b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80 && value >= 0x800 &&
                           (value < 0xD800 || value > 0xDFFF);
        uint32_t rune = 0;
        const size_t length = StrictSequence(s, 3, rune);
        ASSERT_EQ(length, valid ? 3u : 0u) << std::hex << b0 << " " << b1 << " " << b2;
        if (valid) {
          ASSERT_EQ(rune, value);
        }
        // Cut short, none decodes.
        ASSERT_EQ(StrictSequence(s, 2, rune), 0u);
        ASSERT_EQ(StrictSequence(s, 1, rune), 0u);
      }
    }
  }
}

TEST(LocalVectorGrowth, SeventeenthPushMovesToA32ElementBlock) {
  limonp::LocalVector<uint32_t> v;
  EXPECT_EQ(v.capacity(), 16u);
  EXPECT_TRUE(v.is_inline());
  for (uint32_t i = 0; i < 16; ++i) v.push_back(i);
  EXPECT_TRUE(v.is_inline());
  v.push_back(16);
  EXPECT_FALSE(v.is_inline());
  EXPECT_EQ(v.capacity(), 32u);
  EXPECT_EQ(v.size(), 17u);
  for (uint32_t i = 0; i < 17; ++i) EXPECT_EQ(v[i], i);

  limonp::LocalVector<uint32_t> copy(v);
  EXPECT_EQ(copy.capacity(), 32u);
  EXPECT_EQ(copy.size(), 17u);
  EXPECT_NE(copy.begin(), v.begin());
  copy[0] = 99;
  EXPECT_EQ(v[0], 0u);

  limonp::LocalVector<uint32_t> assigned;
  assigned.push_back(5);
  assigned = v;
  EXPECT_EQ(assigned.capacity(), 32u);
  EXPECT_EQ(std::vector<uint32_t>(assigned.begin(), assigned.end()),
            std::vector<uint32_t>(v.begin(), v.end()));
  const limonp::LocalVector<uint32_t>& alias = assigned;
  // Source and target are the same heap-backed object here, so freeing the block before copying
  // from it would lose the elements.
  assigned = alias;  // self-assignment keeps the elements
  EXPECT_EQ(assigned.size(), 17u);
  EXPECT_EQ(assigned[16], 16u);
}

TEST(LocalVectorGrowth, InlineCopiesStayInline) {
  limonp::LocalVector<RuneStr> v;
  RuneStr r;
  r.rune = 0x4E2D;
  v.push_back(r);
  limonp::LocalVector<RuneStr> copy = v;
  EXPECT_TRUE(copy.is_inline());
  EXPECT_EQ(copy.capacity(), 16u);
  EXPECT_EQ(copy[0].rune, 0x4E2Du);
  // Only rune was assigned, so this relies on a default-constructed RuneStr having a zero
  // byte_length.
  EXPECT_EQ(copy[0].byte_length, 0u);
}

TEST(LocalVectorGrowth, ReserveAndClear) {
  limonp::LocalVector<uint32_t> v;
  v.reserve(10);  // within the inline capacity: nothing happens
  EXPECT_TRUE(v.is_inline());
  v.push_back(1);
  v.reserve(40);
  EXPECT_EQ(v.capacity(), 40u);
  EXPECT_EQ(v[0], 1u);
  // Clearing also gives up the 40-element block and returns to inline storage, so a reservation
  // does not outlive clear().
  v.clear();
  EXPECT_TRUE(v.is_inline());
  EXPECT_EQ(v.capacity(), 16u);
  EXPECT_EQ(v.size(), 0u);
}

TEST(LocalVectorGrowth, PushingAnOwnElementSurvivesGrowth) {
  limonp::LocalVector<uint32_t> v;
  for (uint32_t i = 0; i < 16; ++i) v.push_back(i + 100);
  // The argument refers to an element of the full vector, and this push has to grow it. The value
  // must still be readable once the elements have moved.
  v.push_back(v[3]);
  EXPECT_EQ(v[16], 103u);
}

TEST(LocalVectorGrowth, MovesStealOrCopyAndEmptyTheSource) {
  limonp::LocalVector<uint32_t> big;
  for (uint32_t i = 0; i < 20; ++i) big.push_back(i);
  const uint32_t* block = big.begin();
  limonp::LocalVector<uint32_t> moved(std::move(big));
  // The same address means the heap block changed owner without copying elements. The source is
  // then inspected on purpose: it must be empty and inline.
  EXPECT_EQ(moved.begin(), block);
  EXPECT_EQ(moved.size(), 20u);
  EXPECT_TRUE(big.empty());
  EXPECT_TRUE(big.is_inline());

  limonp::LocalVector<uint32_t> small;
  small.push_back(7);
  // Inline elements cannot be handed over by pointer, so they are copied, and the target goes from
  // its 20-element block back to inline storage.
  moved = std::move(small);
  EXPECT_TRUE(moved.is_inline());
  EXPECT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0], 7u);
}

TEST(WordRebuilding, RangesBecomeByteSlicesWithOffsets) {
  const std::string s = "a\xE4\xB8\xAD\xE6\x96\x87" "b";  // a 中 文 b
  RuneStrArray runes;
  ASSERT_TRUE(DecodeRunesInString(s, runes));
  // Both ends of a range are inclusive, so a one-rune word uses the same pointer twice.
  const std::vector<WordRange> ranges = {
      WordRange(&runes[0], &runes[0]), WordRange(&runes[1], &runes[2]),
      WordRange(&runes[3], &runes[3])};
  // The existing entry shows that rebuilt words are appended after what the vector already holds.
  std::vector<Word> words(1);
  words[0].text = "kept";
  GetWordsFromWordRanges(s, ranges, words);
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[0].text, "kept");
  EXPECT_EQ(words[1].text, "a");
  EXPECT_EQ(words[1].rune_count, 1u);
  EXPECT_EQ(words[2].text, "\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(words[2].byte_offset, 1u);
  EXPECT_EQ(words[2].rune_offset, 1u);
  EXPECT_EQ(words[2].rune_count, 2u);
  EXPECT_EQ(words[3].text, "b");
  EXPECT_EQ(words[3].byte_offset, 7u);
  EXPECT_EQ(words[3].rune_offset, 3u);
  EXPECT_EQ(ranges[1].Length(), 2u);

  // Starts with more entries than there are words, so the result must both overwrite the old texts
  // and drop the surplus one.
  std::vector<std::string> texts = {"x", "y", "z", "w", "extra"};
  GetTextsFromWords(words, texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"kept", "a", "\xE4\xB8\xAD\xE6\x96\x87", "b"}));
  texts.clear();
  GetTextsFromWords(std::vector<Word>(2), texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"", ""}));
}

TEST(WordRebuilding, LenientDecodingGivesBackTheExactBytes) {
  const std::string s = "\xE4\x41\x42z\x80\x41";
  RuneStrArray runes;
  ASSERT_TRUE(DecodeRunesInString(s, runes));
  ASSERT_EQ(runes.size(), 3u);
  std::vector<Word> words;
  // The runes cover bytes 0 to 2, 3, and 4 to 5. Encoding 0x4042 again would give E4 81 82 instead
  // of E4 41 42, so the text has to be cut from the source by offset and length.
  GetWordsFromWordRanges(s, {WordRange(&runes[0], &runes[2])}, words);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].text, s);
  EXPECT_EQ(words[0].rune_count, 3u);
}

}  // namespace
}  // namespace lumo::typing::text::jieba
