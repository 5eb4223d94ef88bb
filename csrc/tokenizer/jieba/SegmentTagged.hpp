// SegmentTagged: the base of the segmenters that can also tag parts of
// speech. The tagger reaches a segmenter only through this interface: it cuts
// with the virtual whole-sentence Cut and looks tags up in GetDictTrie().
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tokenizer/jieba/SegmentBase.hpp"

namespace lumo::typing::text::jieba {

class DictTrie;

class SegmentTagged : public SegmentBase {
 public:
  ~SegmentTagged() override {}

  // Appends one (word, tag) pair per word of the sentence; true when
  // `result` is non-empty afterwards.
  virtual bool Tag(const std::string& sentence,
                   std::vector<std::pair<std::string, std::string>>& result) const = 0;

  // The dictionary the segmenter cuts with; borrowed, never null.
  virtual const DictTrie* GetDictTrie() const = 0;
};

}  // namespace lumo::typing::text::jieba
