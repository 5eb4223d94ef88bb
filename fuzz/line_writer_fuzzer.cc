// Blocks of lines as the command line cuts them: the strict UTF-8 check of
// a whole block must find the byte where its first bad line fails, and
// where the block is strict UTF-8 each line written by LineOutput as the
// cut hands out its words must be the line joined from the cut's word list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fixed_facade.h"
#include "fuzz_common.h"
#include "tokenizer/jieba/LineWriter.hpp"

namespace fuzz = lumo::typing::text::fuzz;
namespace jieba = lumo::typing::text::jieba;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const jieba::Jieba& facade = fuzz::FixedFacade();
  if (size == 0) return 0;
  const uint8_t options = data[0];
  // The block is a copy of its own, so that a read past it is caught.
  const std::string block(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string_view> lines;
  jieba::SplitLines(block, lines);
  size_t first_bad = std::string_view::npos;
  for (const std::string_view& line : lines) {
    const size_t bad = jieba::FirstInvalidUtf8(line);
    if (bad == std::string_view::npos) continue;
    first_bad = static_cast<size_t>(line.data() - block.data()) + bad;
    break;
  }
  if (jieba::FirstInvalidUtf8(block) != first_bad) __builtin_trap();
  if (first_bad != std::string_view::npos) return 0;

  jieba::LineFormat format;
  format.json = options & 1;
  format.keep_blanks = options & 2;
  const char* delimiters[] = {" ", "", "||", "a long delimiter of more than sixteen bytes"};
  format.delimiter = delimiters[(options >> 2) & 3];
  const bool search = options & 16;
  const bool hmm = options & 32;

  jieba::LineOutput output(format, block.data() + block.size());
  std::string want;
  std::vector<jieba::WordSpan> spans;
  for (const std::string_view& line : lines) {
    output.Begin(line);
    if (search) {
      facade.query_segment().Cut(line, output, hmm);
      facade.query_segment().Cut(line, spans, hmm);
    } else {
      facade.mix_segment().Cut(line, output, hmm);
      facade.mix_segment().Cut(line, spans, hmm);
    }
    output.End();
    std::string joined = format.json ? "[" : "";
    bool first = true;
    for (const jieba::WordSpan& span : spans) {
      const std::string_view word = line.substr(span.byte_offset, span.byte_length);
      if (!format.keep_blanks && jieba::IsBlankWord(word)) continue;
      if (!first) joined += format.json ? ", " : format.delimiter;
      first = false;
      if (format.json) {
        jieba::AppendJsonString(word, joined);
      } else {
        joined += word;
      }
    }
    want += joined + (format.json ? "]\n" : "\n");
  }
  const jieba::ByteBuffer written = output.Take();
  if (std::string_view(written.data(), written.size()) != want) __builtin_trap();
  return 0;
}
