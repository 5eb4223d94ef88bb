"""``SparseIndex``: an in-memory inverted index of sparse vectors with exact
top-k search by dot product.

Documents get the ids 0, 1, 2, ... in the order they are added.  A
document's score for a query is the dot product of their values over the
terms they share, every product and sum made in float32 with the terms in
ascending order; a document matches a query when they share a term.  Results
are ordered by score, larger first, ties by smaller id, so they do not
depend on the number of threads.  The index file that ``save`` writes is
described in ``docs/sparse-index.md``; ``load`` maps it and searches it in
place.
"""

from __future__ import annotations

import os
from typing import TYPE_CHECKING, Any, Iterable, Optional, Sequence, Tuple, Union

import numpy as np

from ._sparse import SparseVectors

if TYPE_CHECKING:
    import pylumotext

__all__ = ["SparseIndex"]

Row = Tuple[Sequence[int], Sequence[float]]
Vectors = Union[SparseVectors, Iterable[Row]]
PathLike = Union[str, "os.PathLike[str]"]


def _is_pair(x: Any) -> bool:
    # One vector (indices, values), which a batch must not be mistaken for.
    try:
        return (isinstance(x, tuple) and len(x) == 2 and np.ndim(x[0]) == 1
                and np.ndim(x[1]) == 1 and (len(x[0]) == 0 or np.ndim(x[0][0]) == 0))
    except ValueError:  # ragged: a tuple of rows
        return False


def _vectors(vectors: Vectors) -> SparseVectors:
    if isinstance(vectors, SparseVectors):
        return vectors
    if _is_pair(vectors):
        raise TypeError("expected SparseVectors or a list of (indices, values) pairs, "
                        "not one pair")
    return SparseVectors.from_rows(vectors)


def _threads(threads: Optional[int]) -> int:
    if threads is None:
        return 0
    if isinstance(threads, bool) or not isinstance(threads, int) or threads < 1:
        raise ValueError(f"threads must be a positive int or None, not {threads!r}")
    return threads


class SparseIndex:
    """An inverted index of sparse vectors (``SparseVectors`` or a list of
    ``(indices, values)`` pairs) with exact top-k search.

    ``SparseIndex(vectors)`` indexes ``vectors`` as documents 0 to
    ``len(vectors) - 1``; ``SparseIndex()`` starts empty.  Values must be
    finite; indices lie in ``[0, 2**32)``.
    """

    __slots__ = ("_native",)

    def __init__(self, vectors: Optional[Vectors] = None) -> None:
        import pylumotext

        self._native = pylumotext.SparseIndex()
        if vectors is not None:
            self.add(vectors)

    @classmethod
    def _wrap(cls, native: "pylumotext.SparseIndex") -> "SparseIndex":
        index = cls.__new__(cls)
        index._native = native
        return index

    def add(self, vectors: Vectors) -> range:
        """Appends documents; their ids continue from ``len(self)``.  Returns
        the range of the new ids.  A mapped index is copied into memory."""
        v = _vectors(vectors)
        first = self._native.add(v.indptr, v.indices, v.values)
        return range(first, first + len(v))

    def search(self, queries: Vectors, k: int = 10,
               threads: Optional[int] = None) -> Tuple[np.ndarray, np.ndarray]:
        """The ``k`` best documents of each query: ``(ids, scores)``, arrays of
        shape ``(len(queries), k)`` of ``int64`` and ``float32``, best first,
        ties by smaller id, padded with ``-1`` and ``-inf`` where fewer
        documents match.  The queries are shared by ``threads`` native
        threads (default: every core), without the interpreter lock."""
        if isinstance(k, bool) or not isinstance(k, (int, np.integer)) or k < 0:
            raise ValueError(f"k must be a non-negative int, not {k!r}")
        q = _vectors(queries)
        return self._native.search(q.indptr, q.indices, q.values, int(k), _threads(threads))

    def score(self, query: Row, ids: Sequence[int]) -> np.ndarray:
        """The scores of one query ``(indices, values)`` for the documents
        ``ids``, as ``float32``; 0 for a document that shares no term with
        it.  ``IndexError`` for an id outside the index."""
        row = SparseVectors.from_rows([query])
        chosen = np.ascontiguousarray(ids, dtype=np.int64).reshape(-1)
        scores: np.ndarray = self._native.score(row.indices, row.values, chosen)
        return scores

    def __len__(self) -> int:
        return len(self._native)

    @property
    def term_count(self) -> int:
        """The number of distinct terms in the index."""
        return self._native.term_count

    @property
    def nbytes(self) -> int:
        """Bytes of the index's postings, held in memory or mapped."""
        return self._native.nbytes

    @property
    def mapped(self) -> bool:
        """Whether the index is a mapped file."""
        return self._native.mapped

    def save(self, path: PathLike) -> None:
        """Writes the index file to ``path``."""
        with open(path, "wb") as f:
            self._native.save(f.fileno())

    @classmethod
    def load(cls, path: PathLike, mmap: bool = True) -> "SparseIndex":
        """The index saved at ``path``: mapped into memory (shared with the
        page cache and searched in place) or, with ``mmap=False``, read into
        memory.  The whole file is checked first; a file that is truncated,
        damaged or no index raises ``ValueError``."""
        import pylumotext

        with open(path, "rb") as f:
            return cls._wrap(pylumotext.SparseIndex.load(f.fileno(), bool(mmap)))

    def __reduce__(self) -> Tuple[Any, ...]:
        return (_from_bytes, (self._native.to_bytes(),))

    def __repr__(self) -> str:
        return (f"SparseIndex({len(self)} documents, {self.term_count} terms"
                f"{', mapped' if self.mapped else ''})")


def _from_bytes(data: bytes) -> SparseIndex:
    import pylumotext

    return SparseIndex._wrap(pylumotext.SparseIndex.from_bytes(data))
