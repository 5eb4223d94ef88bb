// Exact top-k search over Postings.
//
// A document's score for a query is the dot product of their values over
// the terms they share: each product and each sum in float32, the terms
// added in ascending term order (so a brute-force loop that does the same
// gives the same bits). A document matches when it shares at least one
// term with the query. Results are ordered by score, larger first, ties
// by smaller document id; -0.0 counts as 0.0 and a NaN score (only from an
// overflow to opposite infinities) ranks below every other. Each query is
// answered by one thread, so results do not depend on the thread count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "search/index/postings.h"

namespace lumo::typing::text::index {

// Writes, for each query of `queries` (checked with CheckCsr), its k best
// documents to ids[q * k, + k) and their scores to scores[q * k, + k);
// places past the matching documents get the id -1 and the score -inf.
// `threads` (at least 1) native threads share the queries.
void Search(const Postings& postings, const CsrView& queries, size_t k, size_t threads,
            int64_t* ids, float* scores);

// The score of each document of ids[0, n) for one query (indices ascending
// and distinct), 0 for documents that share no term with it; an id outside
// the index throws std::out_of_range.
void Score(const Postings& postings, const uint32_t* indices, const float* values,
           size_t terms, const int64_t* ids, size_t n, float* scores);

}  // namespace lumo::typing::text::index
