// The Arrow C data interface structs made by batch/arrow.h: a tree of
// buffers exported and released (children on their own too), the schema's
// formats, string arrays read in place at their offset with nulls, and the
// output buffers the workers of a batch fill in parallel.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "batch/arrow.h"

namespace lumo::typing::text::batch::arrow {
namespace {

// A large_list<large_string> of [["ab", "c"], null, []].
Node SmallList() {
  Node words;
  words.length = 2;
  // With no validity buffer every word counts as present, and the exported child shows a null
  // pointer at buffers[0].
  words.AddNone();
  // One offset more than there are words: word 0 is bytes 0 to 2, "ab", and word 1 is bytes 2 to
  // 3, "c".
  words.Add(std::vector<int64_t>{0, 2, 3});
  words.Add(std::vector<char>{'a', 'b', 'c'});
  Node lists;
  lists.length = 3;
  lists.null_count = 1;
  // Validity bits run from the lowest up, so 0b101 marks lists 0 and 2 as present and list 1 as
  // null; null_count has to agree with it.
  lists.Add(std::vector<uint8_t>{0b101});
  // List 0 takes words 0 to 2. The null list and the empty one both run from 2 to 2, so only the
  // validity bits tell them apart.
  lists.Add(std::vector<int64_t>{0, 2, 2, 2});
  lists.children.push_back(std::move(words));
  return lists;
}

TEST(ArrowExport, ArrayTreeIsReadableAndReleasedInAnyOrder) {
  for (bool child_first : {false, true}) {
    ArrowArray array{};
    ExportArray(SmallList(), &array);
    ASSERT_NE(array.release, nullptr);
    EXPECT_EQ(array.length, 3);
    EXPECT_EQ(array.null_count, 1);
    EXPECT_EQ(array.n_buffers, 2);
    ASSERT_EQ(array.n_children, 1);
    const ArrowArray& child = *array.children[0];
    EXPECT_EQ(child.length, 2);
    EXPECT_EQ(child.buffers[0], nullptr);
    const auto* offsets = static_cast<const int64_t*>(child.buffers[1]);
    // The child's first and last offsets, 0 and 3, bound the bytes of both words together.
    EXPECT_EQ(std::string_view(static_cast<const char*>(child.buffers[2]) + offsets[0],
                               static_cast<size_t>(offsets[2] - offsets[0])),
              "abc");
    if (child_first) {
      // A consumer may move a child out and release it before its parent.
      ArrowArray moved = *array.children[0];
      // A null release marks the struct as moved from. Without it, the parent's release would
      // release the child a second time.
      array.children[0]->release = nullptr;
      moved.release(&moved);
      EXPECT_EQ(moved.release, nullptr);
    }
    array.release(&array);
    EXPECT_EQ(array.release, nullptr);
  }
}

TEST(ArrowExport, EmptyBuffersAreNotNull) {
  Node words;
  words.AddNone();
  // An array of no words still has one offset, the 0 that its first word would start from.
  words.Add(std::vector<int64_t>{0});
  words.Add(std::vector<char>{});
  ArrowArray array{};
  ExportArray(std::move(words), &array);
  // A buffer left out with AddNone stays null, while one that was added but holds no bytes must
  // still export a pointer.
  EXPECT_EQ(array.buffers[0], nullptr);
  EXPECT_NE(array.buffers[1], nullptr);
  EXPECT_NE(array.buffers[2], nullptr);
  array.release(&array);
}

TEST(ArrowExport, SchemaFormatsAndNames) {
  ArrowSchema schema{};
  ExportSchema(ListOf(StructOf({LargeString("word"), Int64("start"), Float64("weight")})), &schema);
  // In the Arrow format strings, +L is a list with 64-bit offsets, +s a struct, U a string with
  // 64-bit offsets, l an int64 and g a float64.
  EXPECT_STREQ(schema.format, "+L");
  ASSERT_EQ(schema.n_children, 1);
  const ArrowSchema& item = *schema.children[0];
  EXPECT_STREQ(item.format, "+s");
  EXPECT_STREQ(item.name, "item");
  ASSERT_EQ(item.n_children, 3);
  EXPECT_STREQ(item.children[0]->format, "U");
  EXPECT_STREQ(item.children[0]->name, "word");
  EXPECT_STREQ(item.children[1]->format, "l");
  EXPECT_EQ(item.children[1]->flags & ARROW_FLAG_NULLABLE, ARROW_FLAG_NULLABLE);
  EXPECT_STREQ(item.children[2]->format, "g");
  schema.release(&schema);
  EXPECT_EQ(schema.release, nullptr);
}

// PutWords accepts this local type, so the member names are what it needs of a span.
struct Span {
  size_t byte_offset;
  size_t byte_length;
};

TEST(PutWords, WordsFollowEachOtherWhateverTheirSpans) {
  const std::string_view text = "abc def";
  struct Case {
    const char* name;
    std::vector<Span> spans;
    std::string data;
    std::vector<int64_t> ends;  // from base 100
  };
  // The ends count the bytes written, not positions in the text. In the overlapping case "ab",
  // "abc" and "bc" are 2, 3 and 2 bytes long, so from base 100 they end at 102, 105 and 107.
  const std::vector<Case> cases = {
      {"covering", {{0, 2}, {2, 1}, {3, 1}, {4, 3}}, "abc def", {102, 103, 104, 107}},
      {"covering a part", {{4, 1}, {5, 2}}, "def", {101, 103}},
      {"overlapping", {{0, 2}, {0, 3}, {1, 2}}, "ababcbc", {102, 105, 107}},
      {"with a gap", {{0, 3}, {4, 3}}, "abcdef", {103, 106}},
      {"out of order", {{4, 3}, {0, 3}}, "defabc", {103, 106}},
      {"empty words", {{0, 0}, {0, 1}, {1, 0}}, "a", {100, 101, 101}},
      {"none", {}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Four spare bytes here and one spare end below keep their fill values unless PutWords writes
    // past what it needs.
    std::string data(c.data.size() + 4, '#');
    std::vector<int64_t> ends(c.ends.size() + 1, -1);
    // The base shifts the ends only; the value returned is the plain number of bytes written.
    EXPECT_EQ(PutWords(text, c.spans.data(), c.spans.size(), data.data(), ends.data(), 100),
              c.data.size());
    EXPECT_EQ(data, c.data + "####");
    EXPECT_EQ(std::vector<int64_t>(ends.begin(), ends.end() - 1), c.ends);
    EXPECT_EQ(ends.back(), -1);
  }
}

TEST(ArrowBuffer, FilledInPartsByThreadsAndExported) {
  // Small buffers and large ones (huge-page backed) alike.
  for (size_t n : {size_t{0}, size_t{1}, size_t{1000}, size_t{3} << 20}) {
    SCOPED_TRACE(n);
    Buffer<int64_t> values(n);
    ASSERT_EQ(values.size(), n);
    ASSERT_EQ(values.empty(), n == 0);
    constexpr size_t kThreads = 4;
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&values, n, t] {
        // Each part ends where the next begins, so no index is written by two threads and none is
        // left out. For n = 1 the first three parts are empty and the last thread fills index 0.
        for (size_t i = n * t / kThreads; i < n * (t + 1) / kThreads; ++i) {
          values[i] = static_cast<int64_t>(3 * i);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    // Only a sample is read back, to keep the large buffer quick; the last element is checked
    // apart because the stride may miss it.
    for (size_t i = 0; i < n; i += 4099) EXPECT_EQ(values[i], static_cast<int64_t>(3 * i));
    if (n > 0) {
      EXPECT_EQ(values[n - 1], static_cast<int64_t>(3 * (n - 1)));
    }
    Node node;
    node.length = static_cast<int64_t>(n);
    node.AddNone();
    node.Add(std::move(values));
    ArrowArray array{};
    ExportArray(std::move(node), &array);
    // Holds for n = 0 too: an empty Buffer also exports a non-null pointer.
    ASSERT_NE(array.buffers[1], nullptr);
    if (n > 0) {
      EXPECT_EQ(static_cast<const int64_t*>(array.buffers[1])[n - 1], static_cast<int64_t>(3 * (n - 1)));
    }
    array.release(&array);
  }
}

TEST(StringArrayView, ReadsBothWidthsAtTheirOffsetWithNulls) {
  const std::string data = "中国abcde";
  // The two Chinese characters take three bytes each, so the elements are bytes 0 to 6, an empty
  // one at 6, "abc" from 6 to 9 and "de" from 9 to 11.
  const int32_t narrow[] = {0, 6, 6, 9, 11};
  const int64_t wide[] = {0, 6, 6, 9, 11};
  const uint8_t validity[] = {0b1101};  // element 1 is null
  for (const char* format : {"u", "U"}) {
    SCOPED_TRACE(format);
    const void* buffers[3] = {validity, format[0] == 'u' ? static_cast<const void*>(narrow)
                                                         : static_cast<const void*>(wide),
                              data.data()};
    ArrowArray array{};
    array.length = 3;  // the last three elements
    array.offset = 1;
    array.null_count = 1;
    array.n_buffers = 3;
    array.buffers = buffers;
    const StringArrayView view(array, format);
    ASSERT_EQ(view.size(), 3u);
    // The array's offset applies to the validity bits as well as to the string offsets: view index
    // 0 is stored element 1, whose bit is clear.
    EXPECT_TRUE(view.is_null(0));
    EXPECT_FALSE(view.is_null(1));
    EXPECT_EQ(view[0], "");
    EXPECT_EQ(view[1], "abc");
    EXPECT_EQ(view[2], "de");
  }
  // Format "i" is int32, which has no string data to view, so the constructor must throw.
  ArrowArray ints{};
  ints.n_buffers = 2;
  EXPECT_THROW(StringArrayView(ints, "i"), std::invalid_argument);
}

TEST(StringArrayView, DamagedOffsetsStayInsideTheData) {
  const std::string data = "abcdef";
  // Held to the 6 bytes of data, the pairs become 0 to 4, 4 to 0, 0 to 6 and 6 to 6. A pair that
  // runs backwards or has no length reads as an empty string.
  const int32_t offsets[] = {0, 4, -9, 1000, 6};
  const void* buffers[3] = {nullptr, offsets, data.data()};
  ArrowArray array{};
  array.length = 4;
  array.n_buffers = 3;
  array.buffers = buffers;
  const StringArrayView view(array, "u");
  EXPECT_EQ(view[0], "abcd");
  EXPECT_EQ(view[1], "");
  EXPECT_EQ(view[2], "abcdef");
  EXPECT_EQ(view[3], "");
}

TEST(StringListArrayView, ItemsAreRangesOfTheStrings) {
  const std::string data = "abc";
  const int32_t string_offsets[] = {0, 1, 2, 3};
  const void* string_buffers[3] = {nullptr, string_offsets, data.data()};
  ArrowArray strings{};
  strings.length = 3;
  strings.n_buffers = 3;
  strings.buffers = string_buffers;
  ArrowArray* children[1] = {&strings};
  // With the array offset of 1, the three lists viewed are 2 to 2, 2 to 3 and 3 to 99; the last
  // end lies past the three strings.
  const int64_t offsets[] = {0, 2, 2, 3, 99};
  const uint8_t validity[] = {0b1101};
  const void* buffers[2] = {validity, offsets};
  ArrowArray lists{};
  lists.length = 3;
  lists.offset = 1;
  lists.null_count = 1;
  lists.n_buffers = 2;
  lists.n_children = 1;
  lists.buffers = buffers;
  lists.children = children;
  ArrowSchema string_schema{};
  string_schema.format = "u";
  ArrowSchema* schema_children[1] = {&string_schema};
  ArrowSchema schema{};
  schema.format = "+L";
  schema.n_children = 1;
  schema.children = schema_children;
  const StringListArrayView view(lists, schema);
  ASSERT_EQ(view.size(), 3u);
  EXPECT_TRUE(view.is_null(0));
  EXPECT_EQ(view.range(1), (std::pair<size_t, size_t>(2, 3)));
  // Ranges index the child strings directly, so the range from 2 to 3 is the single string "c".
  EXPECT_EQ(view.strings()[2], "c");
  EXPECT_EQ(view.range(2), (std::pair<size_t, size_t>(3, 3)));  // held inside
  // The formats now describe a list of int32 items, which holds no strings, so construction must
  // throw.
  schema.format = "+l";
  string_schema.format = "i";
  EXPECT_THROW(StringListArrayView(lists, schema), std::invalid_argument);
}

}  // namespace
}  // namespace lumo::typing::text::batch::arrow
