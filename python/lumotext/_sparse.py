"""``SparseVectors``: a batch of sparse vectors in compressed sparse row form.

Row ``i`` holds the entries ``indices[indptr[i]:indptr[i + 1]]`` with the
weights ``values[indptr[i]:indptr[i + 1]]``; within a row the indices are
distinct and ascending.  The three arrays are NumPy arrays: ``indptr`` of
``int64`` (``len(vectors) + 1`` entries, starting at 0), ``indices`` of
``uint32`` and ``values`` of ``float32``, which is what vector stores and
SciPy take without a copy.
"""

from __future__ import annotations

from typing import Any, Dict, Iterable, Iterator, List, Sequence, Tuple, Union, overload

import numpy as np

__all__ = ["SparseVectors"]

Row = Tuple["np.ndarray", "np.ndarray"]


class SparseVectors:
    """A batch of sparse vectors as CSR arrays ``indptr``, ``indices`` and
    ``values``; ``len()`` is the number of vectors, indexing and iteration
    give each vector as a pair ``(indices, values)`` of NumPy arrays (views,
    not copies)."""

    __slots__ = ("indptr", "indices", "values")

    def __init__(self, indptr: Any, indices: Any, values: Any) -> None:
        indptr = np.ascontiguousarray(indptr, dtype=np.int64)
        indices = np.ascontiguousarray(indices, dtype=np.uint32)
        values = np.ascontiguousarray(values, dtype=np.float32)
        if indptr.ndim != 1 or indices.ndim != 1 or values.ndim != 1:
            raise ValueError("indptr, indices and values must be one-dimensional")
        if len(indptr) == 0 or indptr[0] != 0:
            raise ValueError("indptr must start with 0")
        if np.any(np.diff(indptr) < 0):
            raise ValueError("indptr must not decrease")
        if len(indices) != len(values) or indptr[-1] != len(indices):
            raise ValueError("indices and values must both hold indptr[-1] entries")
        self.indptr = indptr
        self.indices = indices
        self.values = values

    @classmethod
    def from_rows(cls, rows: Iterable[Tuple[Sequence[int], Sequence[float]]]) -> "SparseVectors":
        """A batch from ``(indices, values)`` pairs, one per vector.  Each
        row is sorted by index; an index repeated within a row raises
        ``ValueError``."""
        indptr: List[int] = [0]
        all_indices: List["np.ndarray"] = []
        all_values: List["np.ndarray"] = []
        for row_indices, row_values in rows:
            idx = np.asarray(row_indices, dtype=np.int64).reshape(-1)
            val = np.asarray(row_values, dtype=np.float32).reshape(-1)
            if len(idx) != len(val):
                raise ValueError("a row's indices and values differ in length")
            if len(idx) and (idx.min() < 0 or idx.max() > 0xFFFFFFFF):
                raise ValueError("indices must lie in [0, 2**32)")
            order = np.argsort(idx, kind="stable")
            idx, val = idx[order], val[order]
            if len(idx) > 1 and np.any(idx[1:] == idx[:-1]):
                raise ValueError("an index is repeated within a row")
            all_indices.append(idx.astype(np.uint32))
            all_values.append(val)
            indptr.append(indptr[-1] + len(idx))
        if all_indices:
            return cls(indptr, np.concatenate(all_indices), np.concatenate(all_values))
        return cls(indptr, np.empty(0, np.uint32), np.empty(0, np.float32))

    def __len__(self) -> int:
        return len(self.indptr) - 1

    @overload
    def __getitem__(self, i: int) -> Row: ...
    @overload
    def __getitem__(self, i: slice) -> "SparseVectors": ...

    def __getitem__(self, i: Union[int, slice]) -> Union[Row, "SparseVectors"]:
        if isinstance(i, slice):
            start, stop, step = i.indices(len(self))
            if step != 1:
                return SparseVectors.from_rows(self[j] for j in range(start, stop, step))
            lo, hi = int(self.indptr[start]), int(self.indptr[max(start, stop)])
            return SparseVectors(self.indptr[start:max(start, stop) + 1] - lo,
                                 self.indices[lo:hi], self.values[lo:hi])
        n = len(self)
        j = int(i)
        if j < 0:
            j += n
        if not 0 <= j < n:
            raise IndexError("vector index out of range")
        lo, hi = int(self.indptr[j]), int(self.indptr[j + 1])
        return self.indices[lo:hi], self.values[lo:hi]

    def __iter__(self) -> Iterator[Row]:
        for j in range(len(self)):
            yield self[j]

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, SparseVectors):
            return NotImplemented
        return (np.array_equal(self.indptr, other.indptr)
                and np.array_equal(self.indices, other.indices)
                and np.array_equal(self.values, other.values))

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        return f"SparseVectors({len(self)} vectors, {len(self.indices)} entries)"

    def __reduce__(self) -> Tuple[Any, ...]:
        return (SparseVectors, (self.indptr, self.indices, self.values))

    def to_scipy(self, n_features: Union[int, None] = None) -> Any:
        """The batch as a ``scipy.sparse.csr_matrix`` of ``len(self)`` rows and
        ``n_features`` columns (default: one past the largest index).  Needs
        SciPy."""
        try:
            from scipy.sparse import csr_matrix
        except ImportError as e:  # pragma: no cover - depends on the environment
            raise ImportError("SparseVectors.to_scipy needs SciPy: pip install scipy") from e
        if n_features is None:
            n_features = int(self.indices.max()) + 1 if len(self.indices) else 0
        return csr_matrix((self.values, self.indices.astype(np.int64), self.indptr),
                          shape=(len(self), n_features))

    def to_dicts(self) -> List[Dict[int, float]]:
        """Each vector as a ``dict`` from index to weight, in index order."""
        return [dict(zip(idx.tolist(), val.tolist())) for idx, val in self]
