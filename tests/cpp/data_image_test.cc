#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "tokenizer/jieba/DataImage.hpp"
#include "tokenizer/jieba/Jieba.hpp"
#include "tokenizer/jieba/MixSegment.hpp"
#include "tokenizer/jieba/QuerySegment.hpp"
#include "tokenizer/jieba/Unicode.hpp"

namespace lumo::typing::text::jieba {
namespace {

const std::string kData = LUMOTEXT_SOURCE_DIR "/python/lumotext/data";

// A dictionary with a user word, a long word and a rune above the paged
// ones (only the lenient decoder makes it), and a model whose B, E and M
// know runes that S does not.
const char* const kDict =
    "中国 30 ns\n南京 20 ns\n南京市 10 ns\n长江 20 ns\n大桥 20 n\n长江大桥 15 n\n"
    "市长 12 n\n人 40 n\n我 50 r\n是 50 v\n\xF4\x90\x80\x80 3 x\n";
const char* const kUserDict = "江大 n\n桥 5 n\n";
const char* const kModel =
    "# start\n-1 -50 -50 -1\n"
    "-50 -1 -1 -50\n-1 -50 -50 -1\n-50 -1 -1 -50\n-1 -50 -50 -1\n"
    "甲:-1,中:-2\n丙:-1,国:-2\n乙:-1\n甲:-5,乙:-5,丙:-5,中:-1,国:-1,我:-3\n";

const char* const kSentences[] = {
    "我是中国人",
    "南京市长江大桥",
    "甲乙丙和甲乙",
    "hello 世界 123.45, abc",
    "\xF4\x90\x80\x80国\xF4\x90\x80\x80",
    "",
    "桥江大南京市长",
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DataImageTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    dict_ = Write("dict.txt", kDict);
    user_ = Write("user.txt", kUserDict);
    model_ = Write("hmm.txt", kModel);
    idf_ = Write("idf.txt", "中国 2.5\n");
    stop_ = Write("stop.txt", "的\n");
    image_ = Path("dict.image");
  }

  std::unique_ptr<ImageData> Load() const { return LoadDataImage(image_, dict_, user_, model_); }

  std::string dict_, user_, model_, idf_, stop_, image_;
};

// Every entry, weight, statistic, trie lookup and emission of two loads.
void ExpectSameTables(const DictTrie& a, const HMMModel& ma, const DictTrie& b,
                      const HMMModel& mb) {
  ASSERT_EQ(a.GetEntries().size(), b.GetEntries().size());
  EXPECT_EQ(a.GetFreqTotal(), b.GetFreqTotal());
  EXPECT_EQ(a.GetWeightMin(), b.GetWeightMin());
  EXPECT_EQ(a.GetWeightMedian(), b.GetWeightMedian());
  EXPECT_EQ(a.GetWeightMax(), b.GetWeightMax());
  EXPECT_EQ(a.GetUserWordWeight(), b.GetUserWordWeight());
  EXPECT_EQ(a.GetTrie().CellCount(), b.GetTrie().CellCount());
  EXPECT_EQ(a.GetTrie().CodeCount(), b.GetTrie().CodeCount());
  for (size_t i = 0; i < a.GetEntries().size(); ++i) {
    const DictUnit& x = a.GetEntries()[i];
    const DictUnit& y = b.GetEntries()[i];
    ASSERT_EQ(std::vector<uint32_t>(x.runes.begin(), x.runes.end()),
              std::vector<uint32_t>(y.runes.begin(), y.runes.end()));
    ASSERT_EQ(std::memcmp(&x.weight, &y.weight, sizeof x.weight), 0) << i;
    ASSERT_EQ(x.tag, y.tag);
    std::vector<RuneStr> runes(x.runes.size());
    for (size_t k = 0; k < runes.size(); ++k) runes[k].rune = x.runes[k];
    const DictUnit* fx = a.Find(runes.data(), runes.data() + runes.size());
    const DictUnit* fy = b.Find(runes.data(), runes.data() + runes.size());
    ASSERT_EQ(fx - a.GetEntries().data(), fy - b.GetEntries().data()) << i;
    for (const uint32_t rune : x.runes) {
      ASSERT_EQ(a.GetTrie().CodeOf(rune), b.GetTrie().CodeOf(rune));
      ASSERT_EQ(a.IsUserSingleRune(rune), b.IsUserSingleRune(rune));
    }
  }
  EXPECT_EQ(std::memcmp(ma.initProb, mb.initProb, sizeof ma.initProb), 0);
  EXPECT_EQ(std::memcmp(ma.transitionProb, mb.transitionProb, sizeof ma.transitionProb), 0);
  for (size_t s = 0; s < HMMModel::STATUS_SUM; ++s) {
    ASSERT_EQ(ma.emitProbs[s]->size(), mb.emitProbs[s]->size());
    for (const auto& kv : *ma.emitProbs[s]) {
      ASSERT_EQ(mb.LookupEmitProb(*mb.emitProbs[s], kv.first, 1.0), kv.second);
    }
  }
  ASSERT_EQ(ma.emitProbJoined.size(), mb.emitProbJoined.size());
  for (const auto& kv : ma.emitProbJoined) {
    double x[HMMModel::STATUS_SUM], y[HMMModel::STATUS_SUM];
    ma.LookupEmitProbs(kv.first, 1.0, x);
    mb.LookupEmitProbs(kv.first, 1.0, y);
    ASSERT_EQ(std::memcmp(x, y, sizeof x), 0);
  }
}

// The cuts of every mode of the sentences, one line each.
std::string Cuts(const Jieba& jieba, const std::vector<std::string>& sentences) {
  std::ostringstream out;
  for (const std::string& s : sentences) {
    for (const CutMode mode : {CutMode::kDefault, CutMode::kSearch, CutMode::kFull}) {
      for (const bool hmm : {true, false}) {
        std::vector<std::string> words;
        jieba.Cut(s, words, mode, hmm);
        for (const std::string& w : words) out << w << '/';
        out << '\n';
      }
    }
  }
  return out.str();
}

std::vector<std::string> FixtureSentences() {
  return std::vector<std::string>(std::begin(kSentences), std::end(kSentences));
}

TEST_F(DataImageTest, ImageLoadGivesTheTextLoadOnAFixture) {
  WriteDataImage(image_, dict_, user_, model_);
  const std::unique_ptr<ImageData> data = Load();
  ASSERT_NE(data, nullptr);
  const DictTrie text(dict_, user_, UseMedianWeight);
  const HMMModel model(model_);
  ExpectSameTables(text, model, *data->dictionary, *data->model);
  const Jieba from_text(dict_, model_, user_, idf_, stop_);
  const Jieba from_image(dict_, model_, user_, idf_, stop_, image_);
  EXPECT_EQ(Cuts(from_image, FixtureSentences()), Cuts(from_text, FixtureSentences()));
}

TEST_F(DataImageTest, ImageLoadGivesTheTextLoadOnTheDefaultData) {
  const std::string dict = kData + "/dict.txt", user = kData + "/user_dict.txt",
                    model = kData + "/hmm_model.txt";
  WriteDataImage(image_, dict, user, model);
  const std::unique_ptr<ImageData> data = LoadDataImage(image_, dict, user, model);
  ASSERT_NE(data, nullptr);
  ExpectSameTables(DictTrie(dict, user, UseMedianWeight), HMMModel(model), *data->dictionary,
                   *data->model);
  std::vector<std::string> sentences = FixtureSentences();
  sentences.push_back(
      "小明硕士毕业于中国科学院计算所，后在日本京都大学深造。他来到了网易杭研大厦，"
      "工信处女干事每月经过下属科室都要亲口交代24口交换机等技术性器件的安装工作");
  const Jieba from_text(dict, model, user, kData + "/idf.txt", kData + "/stop_words.txt");
  const Jieba from_image(dict, model, user, kData + "/idf.txt", kData + "/stop_words.txt", image_);
  EXPECT_EQ(Cuts(from_image, sentences), Cuts(from_text, sentences));
}

TEST_F(DataImageTest, DamagedStaleOrForeignImagesAreRefused) {
  WriteDataImage(image_, dict_, user_, model_);
  const std::string image = ReadFile(image_);
  ASSERT_NE(Load(), nullptr);
  const size_t version_at = 8;  // after the magic
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string other_version = image;
  other_version[version_at] ^= 1;
  std::string flipped = image;
  flipped[image.size() - 9] ^= 0x40;
  std::string longer = image + std::string(8, '\0');
  const Case cases[] = {
      {"empty", ""},
      {"header only", image.substr(0, data_image::ImageHeader::kBytes)},
      {"truncated", image.substr(0, image.size() - 8)},
      {"longer", longer},
      {"other format version", other_version},
      {"byte flipped in the body", flipped},
  };
  for (const Case& c : cases) {
    Write("dict.image", c.bytes);
    EXPECT_EQ(Load(), nullptr) << c.name;
  }
  Write("dict.image", image);
  ASSERT_NE(Load(), nullptr);
  EXPECT_EQ(LoadDataImage(Path("missing.image"), dict_, user_, model_), nullptr);
  // Another user dictionary, or several, or none: not what it was made from.
  EXPECT_EQ(LoadDataImage(image_, dict_, "", model_), nullptr);
  EXPECT_EQ(LoadDataImage(image_, dict_, user_ + "|" + user_, model_), nullptr);
  EXPECT_EQ(LoadDataImage(image_, dict_, user_, dict_), nullptr);
  // Stale: a source edited to the same size, or to another one.
  std::string edited = kDict;
  edited[edited.find("30")] = '4';
  Write("dict.txt", edited);
  EXPECT_EQ(Load(), nullptr);
  Write("dict.txt", std::string(kDict) + "江 1 n\n");
  EXPECT_EQ(Load(), nullptr);
  Write("dict.txt", kDict);
  EXPECT_NE(Load(), nullptr);
  Write("hmm.txt", std::string(kModel) + "\n");
  EXPECT_EQ(Load(), nullptr);
}

TEST_F(DataImageTest, AStaleImageFallsBackToTheTextWithItsLogLinesAndFailures) {
  WriteDataImage(image_, dict_, user_, model_);
  // The edited dictionary logs a skipped word and has a new one.
  Write("dict.txt", std::string(kDict) + "\xFF\xFE 3 x\n江大桥 99 n\n");
  testing::internal::CaptureStderr();
  const Jieba from_image(dict_, model_, user_, idf_, stop_, image_);
  const std::string image_log = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  const Jieba from_text(dict_, model_, user_, idf_, stop_);
  const std::string text_log = testing::internal::GetCapturedStderr();
  EXPECT_NE(text_log.find("Decode"), std::string::npos);
  // The lines but their time stamps.
  EXPECT_EQ(image_log.substr(image_log.find(' ', 11)), text_log.substr(text_log.find(' ', 11)));
  EXPECT_EQ(Cuts(from_image, {"江大桥南京"}), Cuts(from_text, {"江大桥南京"}));
  // A broken model fails as its text fails.
  Write("hmm.txt", "-1 -2 -3\n");
  std::string image_error, text_error;
  testing::internal::CaptureStderr();
  try {
    const Jieba jieba(dict_, model_, user_, idf_, stop_, image_);
  } catch (const std::runtime_error& e) {
    image_error = e.what();
  }
  try {
    const Jieba jieba(dict_, model_, user_, idf_, stop_);
  } catch (const std::runtime_error& e) {
    text_error = e.what();
  }
  testing::internal::GetCapturedStderr();
  EXPECT_NE(text_error, "");
  EXPECT_EQ(image_error, text_error);
}

TEST_F(DataImageTest, DataThatLogsGetsNoImage) {
  Write("dict.txt", std::string(kDict) + "\xFF\xFE 3 x\n");
  EXPECT_THROW(WriteDataImage(image_, dict_, user_, model_), std::runtime_error);
  EXPECT_THROW(WriteDataImage(image_, dict_, user_ + ";" + user_, model_), std::runtime_error);
  EXPECT_THROW(WriteDataImage(image_, Path("missing.txt"), user_, model_), std::runtime_error);
  EXPECT_EQ(Load(), nullptr);
  // A dictionary large enough to be parsed in pieces on several threads,
  // which hold their lines back and write them after.
  std::string large;
  for (int i = 0; large.size() < (512 << 10); ++i) large += "w" + std::to_string(i) + " 3 n\n";
  Write("dict.txt", large);
  WriteDataImage(image_, dict_, user_, model_);
  ASSERT_NE(Load(), nullptr);
  Write("dict.txt", large + "\xFF\xFE 3 x\n");
  testing::internal::CaptureStderr();
  EXPECT_THROW(WriteDataImage(image_, dict_, user_, model_), std::runtime_error);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Load(), nullptr);
}

// Every byte of a small image flipped: in the header, refused; in the body,
// with the image's hash made to match the flipped body (a flip alone fails
// the hash), so that the tables' own checks meet the damage: refused, or
// loaded into tables that cut without leaving them.
TEST_F(DataImageTest, NoByteFlipCrashes) {
  Write("dict.txt", "中国 3 n\n南京 2 n\n南京市 1 n\n");
  Write("user.txt", "");
  Write("hmm.txt",
        "-1 -2 -3 -4\n-1 -2 -3 -4\n-1 -2 -3 -4\n-1 -2 -3 -4\n-1 -2 -3 -4\n"
        "中:-1\n国:-1\n南:-1\n中:-1,市:-2\n");
  WriteDataImage(image_, dict_, user_, model_);
  const std::string image = ReadFile(image_);
  const size_t header = data_image::ImageHeader::kBytes;
  const size_t hash_at = header - 8;
  ASSERT_LT(image.size(), 16384u);
  size_t loaded = 0;
  for (size_t i = 0; i < image.size(); ++i) {
    std::string bytes = image;
    bytes[i] ^= static_cast<char>(0x81);
    if (i < header) {
      Write("dict.image", bytes);
      ASSERT_EQ(Load(), nullptr) << i;
      continue;
    }
    const uint64_t hash = data_image::Hash(bytes.data() + header, bytes.size() - header);
    std::memcpy(&bytes[hash_at], &hash, sizeof hash);
    Write("dict.image", bytes);
    const std::unique_ptr<ImageData> data = Load();
    if (data == nullptr) continue;
    ++loaded;
    const MixSegment mix(data->dictionary.get(), data->model.get());
    const QuerySegment query(data->dictionary.get(), data->model.get());
    for (const char* s : {"南京市中国", "国中南市京", "中"}) {
      std::vector<std::string> words;
      mix.Cut(s, words, true);
      query.Cut(s, words, true);
    }
  }
  // Weights and the like take any value: some flips load.
  EXPECT_GT(loaded, 0u);
}

// Where the trie's arrays are in the bytes of an image, to damage them in
// place (the reader's pointers are into `bytes`).
struct TrieArrays {
  char* bases;
  char* checks;
  char* indices;
  char* page_codes;
  size_t cells, page_code_count;
  const char* lengths;  // of the entries' runes
  size_t units;
};

TrieArrays FindTrie(std::string& bytes) {
  const size_t header = data_image::ImageHeader::kBytes;
  ImageReader body(bytes.data() + header, bytes.size() - header);
  ImageReader dictionary = body.Section();
  ImageReader entries = dictionary.Section();
  ImageReader trie = dictionary.Section();
  TrieArrays t{};
  t.lengths = entries.GetArray<uint32_t>(t.units);
  trie.Get<uint32_t>();  // the code count
  trie.Get<uint32_t>();  // the page limit
  size_t n = 0;
  t.bases = const_cast<char*>(trie.GetArray<uint32_t>(t.cells));
  t.checks = const_cast<char*>(trie.GetArray<uint32_t>(n));
  trie.GetArray<double>(n);
  t.indices = const_cast<char*>(trie.GetArray<uint32_t>(n));
  trie.GetArray<uint32_t>(n);  // the pages
  t.page_codes = const_cast<char*>(trie.GetArray<uint32_t>(t.page_code_count));
  return t;
}

uint32_t WordAt(const char* array, size_t i) {
  uint32_t value;
  std::memcpy(&value, array + 4 * i, 4);
  return value;
}

void SetWordAt(char* array, size_t i, uint32_t value) { std::memcpy(array + 4 * i, &value, 4); }

// The body's hash made to match the body, as a forged image would have it.
void Rehash(std::string& bytes) {
  const size_t header = data_image::ImageHeader::kBytes;
  const uint64_t hash = data_image::Hash(bytes.data() + header, bytes.size() - header);
  std::memcpy(&bytes[header - 8], &hash, sizeof hash);
}

// A trie whose arrays are each in range but that is not the trie of its
// entries is refused: a segmenter or the binding relies on a cell standing
// for exactly the runes of its entry.
TEST_F(DataImageTest, ATrieThatIsNotItsEntriesTrieIsRefused) {
  WriteDataImage(image_, dict_, user_, model_);
  const std::string image = ReadFile(image_);
  {
    std::string same = image;
    FindTrie(same);
    Rehash(same);
    Write("dict.image", same);
    ASSERT_NE(Load(), nullptr);
  }
  constexpr uint32_t kWordFlag = 0x80000000u;
  struct Case {
    const char* name;
    void (*damage)(TrieArrays&);
  };
  const Case cases[] = {
      // An unknown rune (code 0) would step from the root to the root and
      // then on as if it began a word: "X中" one word.
      {"root its own child", [](TrieArrays& t) { SetWordAt(t.checks, 0, 0); }},
      // The cut by candidates takes a word's length from its entry: past
      // the end of the piece for a longer one.
      {"entries of different lengths swapped",
       [](TrieArrays& t) {
         size_t a = SIZE_MAX;
         for (size_t i = 0; i < t.cells; ++i) {
           const uint32_t index = WordAt(t.indices, i);
           if (index == UINT32_MAX) continue;
           if (a == SIZE_MAX) {
             a = i;
           } else if (WordAt(t.lengths, index) != WordAt(t.lengths, WordAt(t.indices, a))) {
             const uint32_t other = WordAt(t.indices, a);
             SetWordAt(t.indices, a, index);
             SetWordAt(t.indices, i, other);
             return;
           }
         }
         FAIL() << "no entries of different lengths";
       }},
      // The walks would find a word that lookups do not, or the reverse.
      {"word flag without entry",
       [](TrieArrays& t) {
         for (size_t i = 0; i < t.cells; ++i) {
           if (WordAt(t.indices, i) == UINT32_MAX) continue;
           SetWordAt(t.bases, i, WordAt(t.bases, i) ^ kWordFlag);
           return;
         }
       }},
      // Two runes of one code lead to one cell: one str per cell would give
      // the one rune's word for the other.
      {"a code given to two runes",
       [](TrieArrays& t) {
         size_t first = 0;
         for (size_t i = 256; i < t.page_code_count; ++i) {
           if (WordAt(t.page_codes, i) == 0) continue;
           if (first == 0) {
             first = i;
           } else {
             SetWordAt(t.page_codes, i, WordAt(t.page_codes, first));
             return;
           }
         }
         FAIL() << "fewer than two paged runes";
       }},
      {"a code in the shared empty page", [](TrieArrays& t) { SetWordAt(t.page_codes, 7, 1); }},
  };
  for (const Case& c : cases) {
    std::string bytes = image;
    TrieArrays trie = FindTrie(bytes);
    c.damage(trie);
    Rehash(bytes);
    Write("dict.image", bytes);
    EXPECT_EQ(Load(), nullptr) << c.name;
  }
}

// An emission table of far more slots than its entries take (growing by
// doubling never leaves one four times sparser) is refused: its slots are
// made before they are read, and a forged count would ask for a table many
// times the image's size.
TEST_F(DataImageTest, AnEmissionTableFarSparserThanItsEntriesIsRefused) {
  WriteDataImage(image_, dict_, user_, model_);
  std::string bytes = ReadFile(image_);
  const size_t body = data_image::ImageHeader::kBytes;
  uint64_t dictionary_bytes, capacity, used;
  std::memcpy(&dictionary_bytes, &bytes[body], 8);
  // The model's section: 4 + 16 probabilities, then the B map's slot count
  // and entry count.
  const size_t capacity_at = body + 8 + dictionary_bytes + 8 + 20 * 8;
  std::memcpy(&capacity, &bytes[capacity_at], 8);
  std::memcpy(&used, &bytes[capacity_at + 8], 8);
  ASSERT_EQ(used, 2u);  // 甲 and 中
  ASSERT_EQ(capacity, 16u);
  capacity = 1024;
  std::memcpy(&bytes[capacity_at], &capacity, 8);
  Rehash(bytes);
  Write("dict.image", bytes);
  EXPECT_EQ(Load(), nullptr);
}

}  // namespace
}  // namespace lumo::typing::text::jieba
