"""Segmentation and BM25 on Apache Spark DataFrames.

Needs PySpark (``pip install "pylumotext[spark]"``) and, for Spark itself,
Java 17.  Every function adds to a DataFrame lazily, as Spark's own do;
``fit_bm25`` runs a job and returns the model.

- ``cut(df, input_col, output_col, search=False, data=None)``: a column of
  the words of each text.
- ``fit_bm25(df, tokens_col, b=0.75, k1=1.2)``: a ``BM25`` trained on every
  row, one model per partition merged on the way to the driver.
- ``encode_documents(df, model, tokens_col, output_col)`` and
  ``encode_queries(...)``: a column of token weights, the model shipped once
  as a broadcast.
- ``fit_sparse_encoder(df, text_col, data=None, **options)``: a
  ``SparseEncoder`` (hash ids unless ``ids`` says otherwise) fitted on every
  text, one per partition, merged in the DataFrame's order.
- ``encode_sparse(df, encoder, text_col, indices_col, values_col,
  kind="documents")``: the sparse vector of each text as an ``indices``
  column (``array<bigint>``, the unsigned 32-bit ids) and a ``values``
  column (``array<float>``), the encoder shipped once as a broadcast.

Each Python worker process loads its ``Jieba`` once, on first use, and keeps
it for every later task of the same data.  ``data`` other than the bundled
data is shipped to the executors with ``SparkContext.addFile``.
"""

from __future__ import annotations

import atexit
import functools
import hashlib
import math
import os
import pickle
import shutil
import tempfile
import threading
import weakref
from typing import Dict, Iterator, List, NamedTuple, Optional, Sequence, Tuple, Union

import pandas as pd
import pyarrow as pa
from pyspark import SparkFiles, TaskContext
from pyspark.sql import DataFrame, SparkSession
from pyspark.sql import functions as F
from pyspark.sql import types as T

import lumotext
from lumotext.encoder import SparseEncoder
from pylumotext import BM25, Jieba

__all__ = ["cut", "fit_bm25", "encode_documents", "encode_queries", "fit_sparse_encoder",
           "encode_sparse"]

PathLike = Union[str, "os.PathLike[str]"]
Data = Union[None, PathLike, Sequence[PathLike]]

# ------------------------------------------------------------------ data


def _paths_of(data: Data) -> lumotext.DataPaths:
    """The five paths of ``data``: a folder holding the five files, or the
    five paths themselves (the third may join several with "|" or ";", or be
    empty)."""
    if isinstance(data, (str, os.PathLike)):
        folder = os.fspath(data)
        if not os.path.isdir(folder):
            raise ValueError(f"data folder {folder!r} does not exist")
        return lumotext.DataPaths.in_folder(folder)
    paths = [os.fspath(p) for p in data]
    if len(paths) != 5:
        raise ValueError(f"data must be a folder or five paths, not {len(paths)} paths")
    return lumotext.DataPaths(*paths)


def _user_dict_name(index: int) -> str:
    """The name of the ``index``-th user dictionary in a shipped folder:
    ``user_dict_0.txt`` and so on."""
    stem, extension = os.path.splitext(lumotext.DATA_FILE_NAMES.user_dict_path)
    return f"{stem}_{index}{extension}"


_staging_root: Optional[str] = None


def _staging_folder() -> str:
    global _staging_root
    if _staging_root is None:
        _staging_root = tempfile.mkdtemp(prefix="lumotext-spark-")
        atexit.register(shutil.rmtree, _staging_root, True)
    return _staging_root


def _ship(spark: SparkSession, data: Data) -> Optional[Tuple[str, int]]:
    """Ships ``data`` to the executors once per content and returns how they
    find it: the folder's name under ``SparkFiles`` and the number of user
    dictionaries in it; ``None`` for the bundled data, which every executor
    has."""
    if data is None:
        return None
    paths = _paths_of(data)
    users = [p for p in paths.user_dict_path.replace(";", "|").split("|") if p]
    # Each file under its name in a data folder; the user dictionaries, of
    # which there may be several or none, under numbered names.
    files = [(name, path)
             for field, name, path in zip(paths._fields, lumotext.DATA_FILE_NAMES, paths)
             if field != "user_dict_path"]
    files += [(_user_dict_name(i), p) for i, p in enumerate(users)]
    digest = hashlib.sha256()
    for name, path in files:
        if not os.path.isfile(path):
            raise ValueError(f"data file {path!r} does not exist")
        digest.update(name.encode() + b"\0")
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                digest.update(block)
        digest.update(b"\0")
    # The content names the folder: the same data is shipped once, and other
    # data never collides with it in SparkFiles.
    name = "lumotext-data-" + digest.hexdigest()[:24]
    folder = os.path.join(_staging_folder(), name)
    if not os.path.isdir(folder):
        partial = folder + ".partial"
        shutil.rmtree(partial, ignore_errors=True)
        os.mkdir(partial)
        for file_name, path in files:
            shutil.copyfile(path, os.path.join(partial, file_name))
        os.rename(partial, folder)
    spark.sparkContext.addFile(folder, recursive=True)
    return (name, len(users))


# A worker process's segmenters, by shipped data (None: the bundled data)
# and the script of the bundled data.
_segmenters: Dict[Tuple[Optional[Tuple[str, int]], str], Jieba] = {}
_segmenters_lock = threading.Lock()


def _segmenter(shipped: Optional[Tuple[str, int]], script: str = "simplified") -> Jieba:
    key = (shipped, script if shipped is None else "")
    jieba = _segmenters.get(key)
    if jieba is None:
        with _segmenters_lock:
            jieba = _segmenters.get(key)
            if jieba is None:
                if shipped is None:
                    jieba = lumotext.load_default(script=script)
                else:
                    name, users = shipped
                    root = SparkFiles.get(name)
                    user_dicts = "|".join(os.path.join(root, _user_dict_name(i))
                                          for i in range(users))
                    jieba = Jieba(*lumotext.DataPaths.in_folder(root)._replace(
                        user_dict_path=user_dicts))
                _segmenters[key] = jieba
    return jieba


# ------------------------------------------------------------------ cut


def _column_type(df: DataFrame, name: str) -> T.DataType:
    if name not in df.columns:
        raise ValueError(f"no column {name!r} in the DataFrame; it has {df.columns}")
    return df.schema[name].dataType


def _placed(df: DataFrame, added: List[T.StructField]):
    """The columns of ``withColumn`` for each added field in turn: a field
    replaces every column of its name (in Spark's case rule) in place, or
    comes last.  mapInArrow refuses a frame with repeated names, so the
    columns go through it under names of their places: returns the fields,
    the place of each added field, and the schema under those names."""
    case_sensitive = df.sparkSession.conf.get("spark.sql.caseSensitive", "false") == "true"

    def same(a: str, b: str) -> bool:
        return a == b if case_sensitive else a.lower() == b.lower()

    fields = list(df.schema.fields)
    for field in added:
        if any(same(f.name, field.name) for f in fields):
            fields = [field if same(f.name, field.name) else f for f in fields]
        else:
            fields.append(field)
    added_at = {id(field): [k for k, f in enumerate(fields) if f is field] for field in added}
    places = [f"_{k}" for k in range(len(fields))]
    schema = T.StructType([T.StructField(place, f.dataType, f.nullable, f.metadata)
                           for place, f in zip(places, fields)])
    return fields, added_at, places, schema


def cut(df: DataFrame, input_col: str, output_col: str, *, search: bool = False,
        data: Data = None) -> DataFrame:
    """``df`` with ``output_col``, an ``array<string>`` of the words of the
    ``string`` column ``input_col`` (``cut_for_search`` with ``search``).
    A null text gives a null list.  ``data``: a folder of the five data
    files or the five paths (default: the bundled data), read on the driver
    and shipped to the executors."""
    if not isinstance(_column_type(df, input_col), T.StringType):
        raise TypeError(f"column {input_col!r} must be of type string")
    shipped = _ship(df.sparkSession, data)
    mode = "search" if search else "default"
    words_field = T.StructField(output_col, T.ArrayType(T.StringType()))
    fields, added_at, places, schema = _placed(df, [words_field])
    is_words = [False] * len(fields)
    for k in added_at[id(words_field)]:
        is_words[k] = True
    text_at = df.columns.index(input_col)

    def words(batches: Iterator[pa.RecordBatch]) -> Iterator[pa.RecordBatch]:
        jieba = _segmenter(shipped)
        for batch in batches:
            # The text column's buffers are read in place and the words
            # written to Arrow by the cut; nulls stay null. Spark gives each
            # task one core: the calling thread cuts alone.
            cut = jieba.cut_batch(batch.column(text_at), threads=1, mode=mode, output="arrow")
            cut = cut.cast(pa.list_(pa.string()))
            yield pa.RecordBatch.from_arrays(
                [cut if is_words[k] else batch.column(k) for k in range(len(fields))],
                names=places)

    result = (df.toDF(*places[:len(df.columns)]).mapInArrow(words, schema)
              .toDF(*[f.name for f in fields]))
    _cuts[result] = _Cut(df, text_at, output_col, mode, shipped)
    return result


class _Cut(NamedTuple):
    """How ``cut`` made a DataFrame: from the column at ``text_at`` of
    ``source``, the words in ``output_col``."""
    source: DataFrame
    text_at: int
    output_col: str
    mode: str
    shipped: Optional[Tuple[str, int]]


# The DataFrames cut() returned, for as long as they live: fit_bm25 on one
# of them cuts and trains in one pass.
_cuts: "weakref.WeakKeyDictionary[DataFrame, _Cut]" = weakref.WeakKeyDictionary()


def _cut_of(df: DataFrame, tokens_col: str) -> Optional[_Cut]:
    """How ``cut`` made ``tokens_col`` of ``df``; None unless ``df`` is a
    DataFrame cut() returned, uncached, and ``tokens_col`` its words."""
    made = _cuts.get(df)
    if made is None or df.is_cached or tokens_col != made.output_col:
        return None
    return made


# ------------------------------------------------------------------ BM25


def _token_kind(df: DataFrame, tokens_col: str) -> T.DataType:
    column_type = _column_type(df, tokens_col)
    element = getattr(column_type, "elementType", None)
    if not isinstance(column_type, T.ArrayType) or not isinstance(
            element, (T.StringType, T.ByteType, T.ShortType, T.IntegerType, T.LongType)):
        raise TypeError(f"column {tokens_col!r} must be an array of strings or of integers")
    return T.StringType() if isinstance(element, T.StringType) else T.LongType()


def fit_bm25(df: DataFrame, tokens_col: str, *, b: float = 0.75, k1: float = 1.2) -> BM25:
    """A ``BM25(b, k1)`` trained on every row of the ``array<string>`` (or
    array of integers) column ``tokens_col``; null and empty lists, and null
    elements of a list, are skipped.  Each partition trains its own model,
    and the models are merged on the way to the driver: the result equals
    one model trained on all the rows, in any partitioning.  On a DataFrame
    as ``cut`` returned it (not cached), with its words as ``tokens_col``,
    the workers cut and train in one pass."""
    _token_kind(df, tokens_col)
    empty = BM25(b, k1)
    made = _cut_of(df, tokens_col)
    if made is not None:
        # The words of a cut() are made and counted in one worker: they
        # never go to the JVM and back.
        df = made.source.toDF(*[f"_{k}" for k in range(len(made.source.columns))])
        tokens_col = f"_{made.text_at}"

    cuts = made is not None
    mode, shipped = (made.mode, made.shipped) if made is not None else ("default", None)

    # Each partition's model is trained from the Arrow buffers in place and
    # leaves its task as its state's bytes in a one-row batch.
    def train(batches: Iterator[pa.RecordBatch]) -> Iterator[pa.RecordBatch]:
        model = BM25(b, k1)
        jieba = _segmenter(shipped) if cuts else None
        for batch in batches:
            tokens = batch.column(0)
            if jieba is not None:
                tokens = jieba.cut_batch(tokens, threads=1, mode=mode, output="arrow")
            model.train_arrow(tokens)
        yield pa.RecordBatch.from_pydict({"model": [pickle.dumps(model)]})

    def merged(left: BM25, right: BM25) -> BM25:
        left.merge(right)
        return left

    models = df.select(tokens_col).mapInArrow(train, "model binary")
    count = models.rdd.getNumPartitions()
    if count == 0:
        return empty
    if count <= _DRIVER_MERGES:
        # A level of merging on the executors is a stage of its own, which
        # costs more than the driver's merging of a few models; the bytes
        # come straight from the JVM, with no Python stage to unpickle them.
        return functools.reduce(merged, (pickle.loads(row[0]) for row in models.collect()))
    return models.rdd.map(lambda row: pickle.loads(row[0])).treeReduce(merged)


# Up to this many partial results are merged on the driver alone.
_DRIVER_MERGES = 16


def _without_nulls(tokens: list) -> list:
    # A null element of a token list is skipped, as a null list is.
    return [t for t in tokens if t is not None] if None in tokens else tokens


def _as_list(tokens) -> list:
    # Arrow hands arrays over as lists or as numpy arrays, by version; an
    # integer array holding a null comes as floats with NaN for it.
    if isinstance(tokens, list):
        return _without_nulls(tokens)
    if tokens.dtype.kind == "f":
        return [int(t) for t in tokens.tolist() if t == t]
    return _without_nulls(tokens.tolist())


def _encoded(df: DataFrame, model: BM25, tokens_col: str, output_col: str,
             method: str) -> DataFrame:
    key = _token_kind(df, tokens_col)
    if not isinstance(model, BM25):
        raise TypeError(f"model must be a pylumotext.BM25, not {type(model).__name__}")
    shared = df.sparkSession.sparkContext.broadcast(model)

    @F.pandas_udf(T.MapType(key, T.DoubleType()))  # type: ignore[call-overload]
    def weights(token_lists: pd.Series) -> pd.Series:
        encode = getattr(shared.value, method)
        return pd.Series([None if tokens is None else encode(_as_list(tokens))
                          for tokens in token_lists], index=token_lists.index, dtype=object)

    return df.withColumn(output_col, weights(F.col(tokens_col)))


def encode_documents(df: DataFrame, model: BM25, tokens_col: str, output_col: str) -> DataFrame:
    """``df`` with ``output_col``, a ``map<string,double>`` (``map<bigint,
    double>`` for integer tokens) of each row's ``model.encode_document``;
    null for a null list; null elements of a list are skipped.  The model
    goes to each executor once, as a broadcast."""
    return _encoded(df, model, tokens_col, output_col, "encode_document")


def encode_queries(df: DataFrame, model: BM25, tokens_col: str, output_col: str) -> DataFrame:
    """As ``encode_documents``, with ``model.encode_query``."""
    return _encoded(df, model, tokens_col, output_col, "encode_query")


# ------------------------------------------------------------------ SparseEncoder


def _text_column(df: DataFrame, text_col: str) -> None:
    if not isinstance(_column_type(df, text_col), T.StringType):
        raise TypeError(f"column {text_col!r} must be of type string")


def _texts(array: pa.Array):
    # The encoder reads an Arrow string array's buffers in place; a pyarrow
    # without the Arrow C data interface hands it a list of str instead.
    return array if hasattr(array, "__arrow_c_array__") else array.to_pylist()


def _encoder_from(options: dict, stats, segmenter) -> SparseEncoder:
    # The encoder's pickled state with the segmenter of this process in it:
    # a worker cuts with its own cached segmenter, and only the options and
    # the statistics travel.
    encoder = SparseEncoder.__new__(SparseEncoder)
    encoder.__setstate__({"options": options, "stats": stats, "segmenter": segmenter})
    return encoder


def _merged_in_order(pairs):
    """The statistics of ``(partition, pickled statistics)`` pairs merged in
    partition order, so that vocabulary ids come out as if the rows had been
    fitted one by one in the DataFrame's order."""
    ordered = sorted(pairs, key=lambda pair: pair[0])
    stats = pickle.loads(ordered[0][1])
    for _, pickled in ordered[1:]:
        stats.merge(pickle.loads(pickled))
    return stats


_FIT_BYTES = 64 << 20


def _fit_arrays(encoder: SparseEncoder, arrays: List[pa.Array]) -> None:
    if not arrays:
        return
    if hasattr(arrays[0], "__arrow_c_array__"):
        encoder.fit(pa.chunked_array(arrays), threads=1)  # read in place, chunk by chunk
    else:
        encoder.fit([text for array in arrays for text in array.to_pylist()], threads=1)


def fit_sparse_encoder(df: DataFrame, text_col: str, *, data: Data = None,
                       **options) -> SparseEncoder:
    """A ``SparseEncoder(**options)`` fitted on every text of the ``string``
    column ``text_col``, as ``fit`` on the texts in the DataFrame's order
    gives it; a null text is skipped, an empty one is a document without
    terms.  ``options`` are those of ``SparseEncoder`` (its segmenter aside),
    with ``ids="hash"`` unless given, so that any worker can encode without
    the vocabulary.  ``data``: the segmenter's data, as for ``cut`` (default:
    the bundled data of ``script``); the returned encoder cuts with it too.

    Each partition fits its own encoder; their statistics are merged in
    partition order, a level of that on the executors when there are more
    than 16 partitions, the rest on the driver."""
    _text_column(df, text_col)
    if "segmenter" in options:
        raise TypeError("fit_sparse_encoder takes the segmenter's data (data=...), "
                        "not a segmenter")
    options.setdefault("ids", "hash")
    options = SparseEncoder(None, **options).__getstate__()["options"]  # checked, complete
    shipped = _ship(df.sparkSession, data)
    script = options["script"]

    def fit(batches: Iterator[pa.RecordBatch]) -> Iterator[pa.RecordBatch]:
        encoder = SparseEncoder(_segmenter(shipped, script), **options)
        # Each fit after the first adds to a copy of the statistics, so the
        # batches are fitted together, up to _FIT_BYTES of them at a time.
        pending: List[pa.Array] = []
        pending_bytes = 0
        for batch in batches:
            texts = batch.column(0)
            if texts.null_count:
                texts = texts.drop_null()
            if len(texts):
                pending.append(texts)
                pending_bytes += texts.nbytes
            if pending_bytes >= _FIT_BYTES:
                _fit_arrays(encoder, pending)
                pending, pending_bytes = [], 0
        _fit_arrays(encoder, pending)
        stats = encoder.__getstate__()["stats"]
        yield pa.RecordBatch.from_pydict({"part": [TaskContext.get().partitionId()],
                                          "stats": [pickle.dumps(stats)]})

    pairs = (df.select(text_col).mapInArrow(fit, "part bigint, stats binary").rdd
             .map(lambda row: (row[0], row[1])))
    parts = pairs.getNumPartitions()
    if parts > _DRIVER_MERGES:
        fanout = math.isqrt(parts - 1) + 1
        pairs = (pairs.map(lambda pair: (pair[0] // fanout, pair)).groupByKey()
                 .map(lambda group: (group[0], pickle.dumps(_merged_in_order(group[1])))))
    collected = pairs.collect() if parts else []
    stats = _merged_in_order(collected) if collected else SparseEncoder(
        None, **options).__getstate__()["stats"]
    segmenter = None if data is None else Jieba(*_paths_of(data))
    return _encoder_from(options, stats, segmenter)


def encode_sparse(df: DataFrame, encoder: SparseEncoder, text_col: str,
                  indices_col: str = "indices", values_col: str = "values", *,
                  kind: str = "documents", data: Data = None) -> DataFrame:
    """``df`` with the sparse vector of each text of the ``string`` column
    ``text_col``, as ``encoder.encode_documents`` (``kind="queries"``:
    ``encode_queries``) gives it: ``indices_col``, an ``array<bigint>`` of
    the term ids in ascending order (unsigned 32-bit values, which Spark's
    ``int`` cannot hold), and ``values_col``, an ``array<float>`` of their
    weights.  A null text gives null in both, an empty one empty arrays.
    The encoder's options and statistics go to each executor once, as a
    broadcast; the workers cut with ``data`` (as for ``cut``; default: the
    bundled data of ``encoder.script``), which should be the data the
    encoder was fitted with."""
    _text_column(df, text_col)
    if not isinstance(encoder, SparseEncoder):
        raise TypeError(f"encoder must be a lumotext.SparseEncoder, not {type(encoder).__name__}")
    if kind not in ("documents", "queries"):
        raise ValueError(f"kind must be 'documents' or 'queries', not {kind!r}")
    # Spark's default case rule would make names that differ in case alone
    # one column.
    if indices_col.lower() == values_col.lower():
        raise ValueError(f"indices_col and values_col must differ, not {indices_col!r} "
                         f"and {values_col!r}")
    if encoder.doc_count == 0:
        raise RuntimeError("SparseEncoder has not been fitted")
    shipped = _ship(df.sparkSession, data)
    state = encoder.__getstate__()
    shared = df.sparkSession.sparkContext.broadcast(
        {"options": state["options"], "stats": state["stats"]})
    indices_field = T.StructField(indices_col, T.ArrayType(T.LongType()))
    values_field = T.StructField(values_col, T.ArrayType(T.FloatType()))
    fields, added_at, places, schema = _placed(df, [indices_field, values_field])
    output_at = {k: 0 for k in added_at[id(indices_field)]}
    output_at.update({k: 1 for k in added_at[id(values_field)]})
    text_at = df.columns.index(text_col)
    queries = kind == "queries"

    def vectors(batches: Iterator[pa.RecordBatch]) -> Iterator[pa.RecordBatch]:
        value = shared.value
        local = _encoder_from(value["options"], value["stats"],
                              _segmenter(shipped, value["options"]["script"]))
        encode = local.encode_queries if queries else local.encode_documents
        for batch in batches:
            texts = batch.column(text_at)
            nulls = texts.is_null() if texts.null_count else None
            if nulls is not None:
                texts = texts.fill_null("")
            encoded = encode(_texts(texts), threads=1)
            # A batch's rows share one offsets array; one past 2^31 - 1
            # terms in a batch fails the cast rather than wrapping.
            offsets = pa.array(encoded.indptr).cast(pa.int32())
            outputs = (
                pa.ListArray.from_arrays(
                    offsets, pa.array(encoded.indices.astype("int64")), mask=nulls),
                pa.ListArray.from_arrays(
                    offsets, pa.array(encoded.values, pa.float32()), mask=nulls),
            )
            yield pa.RecordBatch.from_arrays(
                [outputs[output_at[k]] if k in output_at else batch.column(k)
                 for k in range(len(fields))], names=places)

    return (df.toDF(*places[:len(df.columns)]).mapInArrow(vectors, schema)
            .toDF(*[f.name for f in fields]))
