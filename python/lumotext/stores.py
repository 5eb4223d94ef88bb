"""Put ``SparseVectors`` into a vector store and search them there.

Two stores, each through its own Python client, which the caller makes and
passes in (the clients are optional extras: ``pip install pylumotext[milvus]``
or ``pylumotext[qdrant]``):

- Milvus (``pymilvus.MilvusClient``; ``MilvusClient("docs.db")`` runs
  Milvus Lite, an embedded server on a local file): ``milvus_create``,
  ``milvus_insert``, ``milvus_search``.
- Qdrant (``qdrant_client.QdrantClient``; ``QdrantClient(path=...)`` or
  ``QdrantClient(":memory:")`` runs it in the process): ``qdrant_create``,
  ``qdrant_insert``, ``qdrant_search``.

A collection holds one sparse vector per point under an integer id, scored
by the inner product with the query.  Searches return what
``SparseIndex.search`` returns: ``ids`` (int64) and ``scores`` (float32), both
of shape ``(len(queries), k)``, best first, padded with -1 and -inf where a
query matches fewer than ``k`` points (a point matches when it shares an
index with the query).

What the stores take differs: Milvus refuses a weight that is negative or
not finite, an index of 2**32 - 1 and an empty vector; it drops zero
weights.  Qdrant takes them all but NaN.  The Milvus helpers check this
first and raise ``ValueError`` saying which vector breaks it, so that a
batch fails before any of it is sent.
"""

from __future__ import annotations

from typing import Any, Dict, Iterable, List, Mapping, Optional, Sequence, Tuple

import numpy as np

from ._sparse import SparseVectors

__all__ = ["milvus_create", "milvus_insert", "milvus_search",
           "qdrant_create", "qdrant_insert", "qdrant_search"]

Payload = Optional[Sequence[Mapping[str, Any]]]

# Rows sent to a store in one request: large enough to keep the per-request
# cost small, small enough to stay well inside the clients' message limits.
_BATCH = 1000


def _check_vectors(vectors: Any, what: str) -> SparseVectors:
    if not isinstance(vectors, SparseVectors):
        raise TypeError(f"{what} must be a lumotext.SparseVectors, not {type(vectors).__name__}")
    return vectors


def _point_ids(ids: Optional[Iterable[int]], n: int) -> "np.ndarray":
    if ids is None:
        return np.arange(n, dtype=np.int64)
    out = np.asarray(list(ids) if not hasattr(ids, "__len__") else ids)
    if out.ndim != 1 or len(out) != n:
        raise ValueError(f"ids must give one id per vector: {n} vectors, {out.size} ids")
    if n and (out.dtype.kind not in "iu" or out.min() < 0 or out.max() > np.iinfo(np.int64).max):
        raise ValueError("ids must be whole numbers from 0 to 2**63 - 1")
    out = out.astype(np.int64)
    if len(np.unique(out)) != n:
        raise ValueError("ids must be distinct")
    return out


def _payloads(payload: Payload, n: int) -> Optional[List[Mapping[str, Any]]]:
    if payload is None:
        return None
    payload = list(payload)
    if len(payload) != n:
        raise ValueError(f"payload must give one mapping per vector: {n} vectors, "
                         f"{len(payload)} payloads")
    return payload


def _row_of(vectors: SparseVectors, entry: int) -> int:
    """The row that holds entry number ``entry`` of ``vectors``."""
    return int(np.searchsorted(vectors.indptr, entry, side="right")) - 1


def _k(k: int) -> int:
    if isinstance(k, bool) or not isinstance(k, (int, np.integer)) or k < 1:
        raise ValueError(f"k must be a whole number of at least 1, not {k!r}")
    return int(k)


def _results(hits: Sequence[Sequence[Tuple[int, float]]], k: int) -> Tuple["np.ndarray", "np.ndarray"]:
    ids = np.full((len(hits), k), -1, dtype=np.int64)
    scores = np.full((len(hits), k), -np.inf, dtype=np.float32)
    for row, found in enumerate(hits):
        if found:
            ids[row, :len(found)], scores[row, :len(found)] = zip(*found)
    return ids, scores


# Milvus --------------------------------------------------------------------

def milvus_create(client: Any, collection: str, *, vector_field: str = "sparse",
                  id_field: str = "id") -> None:
    """Creates ``collection`` with an int64 primary key ``id_field``, a
    sparse vector field ``vector_field`` under an inverted index scored by
    inner product, and dynamic fields for payloads.  Reads see every write
    before them (strong consistency)."""
    from pymilvus import DataType

    schema = client.create_schema(auto_id=False, enable_dynamic_field=True)
    schema.add_field(id_field, DataType.INT64, is_primary=True)
    schema.add_field(vector_field, DataType.SPARSE_FLOAT_VECTOR)
    index = client.prepare_index_params()
    index.add_index(field_name=vector_field, index_type="SPARSE_INVERTED_INDEX",
                    metric_type="IP")
    client.create_collection(collection, schema=schema, index_params=index,
                             consistency_level="Strong")


def _milvus_check(vectors: SparseVectors, what: str, *, empty_allowed: bool) -> None:
    bad = np.flatnonzero(~np.isfinite(vectors.values) | (vectors.values < 0))
    if len(bad):
        raise ValueError(f"{what} {_row_of(vectors, int(bad[0]))} has a weight of "
                         f"{vectors.values[bad[0]]}: Milvus takes only finite, non-negative "
                         "weights (BM25 queries need the document idf for that)")
    big = np.flatnonzero(vectors.indices == 0xFFFFFFFF)
    if len(big):
        raise ValueError(f"{what} {_row_of(vectors, int(big[0]))} has the index 2**32 - 1, "
                         "which Milvus does not take")
    if not empty_allowed:
        # Milvus drops zero weights and then refuses a vector left empty.
        rows = np.repeat(np.arange(len(vectors)), np.diff(vectors.indptr))
        empty = np.flatnonzero(np.bincount(rows[vectors.values != 0], minlength=len(vectors)) == 0)
        if len(empty):
            raise ValueError(f"{what} {int(empty[0])} has no nonzero weight ({len(empty)} such "
                             "vectors): Milvus stores no empty sparse vector; leave them out, "
                             "they match no query")


def _milvus_rows(vectors: SparseVectors) -> List[Dict[int, float]]:
    return [dict(zip(idx.tolist(), val.tolist())) for idx, val in vectors]


def milvus_insert(client: Any, collection: str, vectors: SparseVectors,
                  ids: Optional[Iterable[int]] = None, payload: Payload = None, *,
                  vector_field: str = "sparse", id_field: str = "id") -> None:
    """Inserts ``vectors`` into ``collection`` (made by ``milvus_create``)
    under ``ids`` (default 0, 1, 2 ...), each with the fields of its
    ``payload`` mapping, if given.  An id already there gets a second
    entity: use the client's ``upsert`` to replace one."""
    vectors = _check_vectors(vectors, "vectors")
    n = len(vectors)
    point_ids = _point_ids(ids, n).tolist()
    payloads = _payloads(payload, n)
    _milvus_check(vectors, "vector", empty_allowed=False)
    for j, fields in enumerate(payloads or ()):
        if id_field in fields or vector_field in fields:
            raise ValueError(f"payload {j} has a field named {id_field!r} or {vector_field!r}, "
                             "which hold the id and the vector")
    for start in range(0, n, _BATCH):
        stop = min(start + _BATCH, n)
        rows = _milvus_rows(vectors[start:stop])
        entities = []
        for j, row in enumerate(rows):
            entity = dict(payloads[start + j]) if payloads is not None else {}
            entity[id_field] = point_ids[start + j]
            entity[vector_field] = row
            entities.append(entity)
        client.insert(collection, entities)


def milvus_search(client: Any, collection: str, queries: SparseVectors, k: int = 10, *,
                  vector_field: str = "sparse", id_field: str = "id",
                  filter: str = "") -> Tuple["np.ndarray", "np.ndarray"]:
    """The ``k`` best ids and their inner products for each query, as
    ``(ids, scores)`` arrays of shape ``(len(queries), k)`` padded with -1 and
    -inf.  ``filter`` is a Milvus boolean expression over the payload fields.
    Loads the collection first when it is not loaded (as after reopening a
    Milvus Lite file)."""
    queries = _check_vectors(queries, "queries")
    k = _k(k)
    _milvus_check(queries, "query", empty_allowed=True)
    from pymilvus.client.types import LoadState

    if client.get_load_state(collection)["state"] != LoadState.Loaded:
        client.load_collection(collection)
    hits: List[List[Tuple[int, float]]] = []
    for start in range(0, len(queries), _BATCH):
        found = client.search(collection, data=_milvus_rows(queries[start:start + _BATCH]),
                              anns_field=vector_field, limit=k, filter=filter,
                              output_fields=[id_field], search_params={"metric_type": "IP"})
        hits.extend([(hit["entity"][id_field], hit["distance"]) for hit in query]
                    for query in found)
    return _results(hits, k)


# Qdrant --------------------------------------------------------------------

def qdrant_create(client: Any, collection: str, *, vector_name: str = "sparse",
                  idf: bool = False) -> None:
    """Creates ``collection`` with one named sparse vector ``vector_name``
    and no dense vector.

    With ``idf=True`` Qdrant weighs each query index by the inverse document
    frequency that it keeps over the collection, ``ln(1 + (N - n + 0.5) /
    (n + 0.5))`` for ``n`` of the ``N`` points holding the index: insert
    documents with their term weights alone and query with weights of one,
    and the score is BM25 with the document frequencies of the points in the
    collection at the time of the search."""
    from qdrant_client import models

    params = models.SparseVectorParams(modifier=models.Modifier.IDF if idf else None)
    client.create_collection(collection, vectors_config={},
                             sparse_vectors_config={vector_name: params})


def _qdrant_vectors(vectors: SparseVectors) -> List[Any]:
    from qdrant_client import models

    indptr = vectors.indptr.tolist()
    indices = vectors.indices.tolist()
    values = vectors.values.tolist()
    return [models.SparseVector(indices=indices[lo:hi], values=values[lo:hi])
            for lo, hi in zip(indptr[:-1], indptr[1:])]


def qdrant_insert(client: Any, collection: str, vectors: SparseVectors,
                  ids: Optional[Iterable[int]] = None, payload: Payload = None, *,
                  vector_name: str = "sparse") -> None:
    """Writes ``vectors`` into ``collection`` (made by ``qdrant_create``) as
    points ``ids`` (default 0, 1, 2 ...), each with its ``payload`` mapping,
    if given.  A point already there is replaced."""
    from qdrant_client import models

    vectors = _check_vectors(vectors, "vectors")
    n = len(vectors)
    point_ids = _point_ids(ids, n).tolist()
    payloads = _payloads(payload, n)
    for start in range(0, n, _BATCH):
        stop = min(start + _BATCH, n)
        batch = models.Batch(
            ids=point_ids[start:stop],
            vectors={vector_name: _qdrant_vectors(vectors[start:stop])},
            payloads=[dict(p) for p in payloads[start:stop]] if payloads is not None else None)
        client.upsert(collection, points=batch, wait=True)


def qdrant_search(client: Any, collection: str, queries: SparseVectors, k: int = 10, *,
                  vector_name: str = "sparse",
                  filter: Any = None) -> Tuple["np.ndarray", "np.ndarray"]:
    """The ``k`` best ids and their scores for each query, as ``(ids,
    scores)`` arrays of shape ``(len(queries), k)`` padded with -1 and -inf.
    ``filter`` is a ``qdrant_client.models.Filter`` over the payloads."""
    from qdrant_client import models

    queries = _check_vectors(queries, "queries")
    k = _k(k)
    hits: List[List[Tuple[int, float]]] = []
    for start in range(0, len(queries), _BATCH):
        requests = [models.QueryRequest(query=q, using=vector_name, limit=k, filter=filter)
                    for q in _qdrant_vectors(queries[start:start + _BATCH])]
        for found in client.query_batch_points(collection, requests=requests):
            hits.append([(point.id, point.score) for point in found.points])
    return _results(hits, k)
