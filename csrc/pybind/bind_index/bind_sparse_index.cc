/*
 * Exposes an inverted index of sparse vectors to Python, taking NumPy arrays in and giving NumPy
 * arrays or bytes out. Incoming arrays are checked for shape and wrapped in a borrowed CSR view,
 * which the index library then builds from or searches with. The wrapper holds its postings
 * through a shared pointer to const: each reading call takes its own copy of that pointer first,
 * and an add builds a replacement and swaps it in. Long calls can therefore give up the
 * interpreter lock while other threads add.
 */
#include "pybind/bind_index/bind_sparse_index.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "search/index/index_file.h"
#include "search/index/postings.h"
#include "search/index/searcher.h"

namespace lumo::typing::text::pybind {

namespace py = pybind11;

namespace {

using index::CsrView;
using index::Postings;

// Arrays of exactly these types, in C order; NumPy converts only where no
// value can change (int32 indptr, say), anything else is a TypeError.
using Int64Array = py::array_t<int64_t, py::array::c_style>;
using IndexArray = py::array_t<uint32_t, py::array::c_style>;
using ValueArray = py::array_t<float, py::array::c_style>;

// Borrows the arrays' memory without copying, so the result is valid only while the three arrays
// live. Shapes alone are compared here, not contents: indptr [0, 2, 5] has size 3 and gives 2
// rows, with five indices and five values expected beside it.
CsrView View(const Int64Array& indptr, const IndexArray& indices, const ValueArray& values) {
  if (indptr.ndim() != 1 || indices.ndim() != 1 || values.ndim() != 1)
    throw std::invalid_argument("indptr, indices and values must be one-dimensional");
  // Without this check, the size minus one below would be -1, which becomes a huge row count as
  // size_t.
  if (indptr.size() == 0) throw std::invalid_argument("indptr must start with 0");
  if (indices.size() != values.size())
    throw std::invalid_argument("indices and values must both hold indptr[-1] entries");
  return CsrView{indptr.data(), static_cast<size_t>(indptr.size() - 1), indices.data(),
                 values.data(), static_cast<size_t>(indices.size())};
}

// The index a Python SparseIndex holds: immutable postings, replaced as a
// whole by add, so that a search that runs without the interpreter lock
// keeps the postings it started with.
class SparseIndex {
 public:
  // Starts from empty postings instead of a null pointer, so the methods can dereference
  // postings() without a check.
  SparseIndex() : postings_(std::make_shared<const Postings>()) {}
  explicit SparseIndex(Postings postings, bool mapped)
      : postings_(std::make_shared<const Postings>(std::move(postings))), mapped_(mapped) {}

  // The lock covers just the pointer copy. The caller's copy keeps those postings alive even if an
  // add replaces them a moment later.
  std::shared_ptr<const Postings> postings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return postings_;
  }

  // Appends documents; returns the id of the first.
  uint64_t Add(const CsrView& docs) {
    // Held from reading the old postings to the swap: two adds starting from the same postings
    // would otherwise give out the same ids, and the later swap would drop the other's documents.
    std::lock_guard<std::mutex> adding(add_mutex_);
    const std::shared_ptr<const Postings> before = postings();
    // The batch is numbered from the current document count: with 10 documents present, a batch of
    // 3 gets ids 10 to 12 and the call returns 10.
    Postings batch = index::BuildPostings(docs, before->doc_count());
    auto after = std::make_shared<const Postings>(
        before->term_count() ? index::AppendPostings(*before, batch) : std::move(batch));
    // Taken only once the new postings are complete, so readers wait for a pointer swap and not
    // for the build. The old postings are still held by `before`, so they are not freed under this
    // lock.
    std::lock_guard<std::mutex> lock(mutex_);
    postings_ = std::move(after);
    // The new postings were built by this call, even where the old ones came from a mapped file.
    mapped_ = false;
    return before->doc_count();
  }

  bool mapped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mapped_;
  }

 private:
  mutable std::mutex mutex_;  // guards postings_ and mapped_
  std::mutex add_mutex_;      // one add at a time
  std::shared_ptr<const Postings> postings_;
  bool mapped_ = false;
};

// The standard lets hardware_concurrency() return 0 when the count is unknown; one thread is used
// then.
size_t DefaultThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

}  // namespace

void BindSparseIndex(py::module_& m) {
  py::class_<SparseIndex, std::shared_ptr<SparseIndex>>(
      m, "SparseIndex",
      "An in-memory inverted index of sparse vectors with exact top-k search by dot "
      "product. Vectors come as CSR arrays (int64 indptr, uint32 indices ascending and "
      "distinct within a vector, float32 finite values); lumotext.SparseIndex wraps this "
      "class for SparseVectors.")
      .def(py::init<>(), "An index of no documents.")
      .def(
          "add",
          [](SparseIndex& self, const Int64Array& indptr, const IndexArray& indices,
             const ValueArray& values) {
            const CsrView docs = View(indptr, indices, values);
            // Add may wait for another add, and holding the interpreter lock meanwhile would stall
            // every Python thread. Only raw pointers are used from here on; the argument arrays
            // stay referenced until the call returns.
            py::gil_scoped_release release;
            return self.Add(docs);
          },
          py::arg("indptr"), py::arg("indices"), py::arg("values"),
          "Appends the documents of a CSR batch, ids continuing from len(self); returns "
          "the id of the first. ValueError for a malformed batch.")
      .def(
          "search",
          [](const SparseIndex& self, const Int64Array& indptr, const IndexArray& indices,
             const ValueArray& values, py::ssize_t k, py::ssize_t threads) {
            if (k < 0) throw std::invalid_argument("k must not be negative");
            if (threads < 0) throw std::invalid_argument("threads must be positive");
            const CsrView queries = View(indptr, indices, values);
            // One snapshot serves the whole search, so documents added while it runs do not appear
            // in its results.
            const auto postings = self.postings();
            const py::ssize_t rows = static_cast<py::ssize_t>(queries.rows);
            // Creating NumPy arrays needs the interpreter lock, so both are made before it is
            // released. They are C-ordered: with k = 5, the results of query 2 start at slot 10.
            py::array_t<int64_t> ids({rows, k});
            py::array_t<float> scores({rows, k});
            {
              // The inner scope ends the release before the tuple, a Python object, is made.
              py::gil_scoped_release release;
              index::Search(*postings, queries, static_cast<size_t>(k),
                            threads ? static_cast<size_t>(threads) : DefaultThreads(),
                            ids.mutable_data(), scores.mutable_data());
            }
            return py::make_tuple(std::move(ids), std::move(scores));
          },
          py::arg("indptr"), py::arg("indices"), py::arg("values"), py::arg("k"),
          py::arg("threads") = 0,
          "The k best documents of each query of a CSR batch: (ids, scores), int64 and "
          "float32 arrays of shape (queries, k), best first, ties by smaller id, padded "
          "with -1 and -inf. threads=0 uses every core.")
      .def(
          "score",
          [](const SparseIndex& self, const IndexArray& indices, const ValueArray& values,
             const py::array_t<int64_t, py::array::c_style>& ids) {
            // A single query needs no indptr, so these checks stand in for those of View.
            if (indices.ndim() != 1 || values.ndim() != 1 || ids.ndim() != 1)
              throw std::invalid_argument("indices, values and ids must be one-dimensional");
            if (indices.size() != values.size())
              throw std::invalid_argument("indices and values differ in length");
            const auto postings = self.postings();
            // The new array is not zeroed; its contents come entirely from Score, which must fill
            // one slot per id.
            py::array_t<float> scores(ids.size());
            index::Score(*postings, indices.data(), values.data(),
                         static_cast<size_t>(indices.size()), ids.data(),
                         static_cast<size_t>(ids.size()), scores.mutable_data());
            return scores;
          },
          py::arg("indices"), py::arg("values"), py::arg("ids"),
          "The score of one query for each document of ids (0 where they share no term); "
          "IndexError for an id outside the index.")
      .def("__len__", [](const SparseIndex& self) { return self.postings()->doc_count(); })
      .def_property_readonly(
          "term_count", [](const SparseIndex& self) { return self.postings()->term_count(); },
          "The number of distinct terms.")
      .def_property_readonly(
          "entry_count",
          [](const SparseIndex& self) { return self.postings()->value_count(); },
          "The number of stored (document, term) entries.")
      .def_property_readonly(
          "nbytes", [](const SparseIndex& self) { return self.postings()->StorageBytes(); },
          "Bytes of the postings, in memory or mapped.")
      .def_property_readonly(
          "mapped", &SparseIndex::mapped, "Whether the postings are a mapped file.")
      .def(
          "save",
          [](const SparseIndex& self, int fd) {
            // The snapshot fixes what is written: an add during the save changes neither the file
            // nor the postings being read.
            const auto postings = self.postings();
            py::gil_scoped_release release;
            index::WriteIndexFile(*postings, fd);
          },
          py::arg("fd"), "Writes the index file to an open file descriptor.")
      .def_static(
          "load",
          [](int fd, bool mmap) {
            py::gil_scoped_release release;
            // The flag both selects how the file is opened and is recorded for the `mapped`
            // property. The object built here is plain C++; its Python wrapper is made after the
            // return, with the lock held again.
            return std::make_shared<SparseIndex>(index::OpenIndexFile(fd, mmap), mmap);
          },
          py::arg("fd"), py::arg("mmap") = true,
          "The index in the file open at fd, mapped or read into memory; ValueError for a "
          "file that is not a whole, sound index.")
      .def(
          "to_bytes",
          [](const SparseIndex& self) { return py::bytes(index::IndexBytes(*self.postings())); },
          "The index file's bytes.")
      .def_static(
          "from_bytes",
          [](const py::buffer& data) {
            const py::buffer_info info = data.request();
            // The size passed on counts items and is read as consecutive bytes, so items must be
            // one byte wide and adjacent. A memoryview sliced with [::2] has stride 2 and is
            // refused. Testing ndim first ensures that strides[0] exists.
            if (info.ndim != 1 || info.itemsize != 1 || info.strides[0] != 1)
              throw std::invalid_argument("from_bytes takes a contiguous bytes-like object");
            return std::make_shared<SparseIndex>(
                index::IndexFromBytes(info.ptr, static_cast<size_t>(info.size)), false);
          },
          py::arg("data"), "The index whose file bytes are data (copied).")
      .def(py::pickle(
          [](const SparseIndex& self) { return py::bytes(index::IndexBytes(*self.postings())); },
          [](const py::bytes& state) {
            // The state is the index file's bytes alone, so an index that was mapped when pickled
            // comes back unmapped.
            const std::string bytes = state;
            return std::make_shared<SparseIndex>(
                index::IndexFromBytes(bytes.data(), bytes.size()), false);
          }));
}

}  // namespace lumo::typing::text::pybind
