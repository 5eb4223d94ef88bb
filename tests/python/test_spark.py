"""lumotext.spark on a real Spark in local mode: two worker threads, real
Python worker processes, and up to three retries of a failed task."""

import os
import pickle
import random
import re
import shutil
import subprocess
import sys

import pytest

import lumotext
from pylumotext import BM25, Jieba


def _java_major():
    java = shutil.which("java")
    if java is None:
        return None
    out = subprocess.run([java, "-version"], capture_output=True, text=True, timeout=60)
    found = re.search(r'version "(\d+)', out.stderr + out.stdout)
    return int(found.group(1)) if found else None


if (_java_major() or 0) < 17:
    pytest.skip("Spark tests need Java 17 or later (Debian: openjdk-17-jre-headless), "
                "which this machine lacks", allow_module_level=True)

pytest.importorskip("pyspark", reason="Spark tests need pyspark (pip install '.[spark]')")

from pyspark.sql import SparkSession  # noqa: E402
from pyspark.sql import functions as F  # noqa: E402
from pyspark.sql import types as T  # noqa: E402

import lumotext.spark as ls  # noqa: E402


@pytest.fixture(scope="module")
def spark():
    # The workers run this interpreter, which has the package installed.
    os.environ["PYSPARK_PYTHON"] = sys.executable
    session = (SparkSession.builder.master("local[2,4]")
               .appName("lumotext-tests")
               .config("spark.ui.enabled", "false")
               .config("spark.ui.showConsoleProgress", "false")
               .config("spark.sql.shuffle.partitions", "4")
               .config("spark.python.worker.reuse", "true")
               .getOrCreate())
    session.sparkContext.setLogLevel("OFF")
    yield session
    session.stop()


def mixed_lines():
    pieces = ["我们在北京大学学习", "他来到了网易杭研大厦", "中国科学院计算所", "iPhone12 和 3.14",
              "小明硕士毕业于中国科学院计算所，后在日本京都大学深造。", "Hello, world!", "",
              " \t ", "😀表情🚀", "臺灣的繁體字", "１２３全角", "a\nb", "长" * 300]
    rng = random.Random(14)
    lines = [rng.choice(pieces) + rng.choice(pieces) for _ in range(280)]
    return lines + pieces + [None, None]


LINES = mixed_lines()


@pytest.fixture(scope="module")
def texts(spark):
    rows = [(i, text) for i, text in enumerate(LINES)]
    return spark.createDataFrame(rows, "id long, text string").repartition(5)


def by_id(df, column):
    return {row["id"]: row[column] for row in df.select("id", column).collect()}


@pytest.mark.parametrize("search", [False, True])
def test_cut_equals_the_single_process_cut(texts, search):
    jieba = lumotext.load_default()
    single = jieba.cut_for_search if search else jieba.cut
    got = by_id(ls.cut(texts, "text", "words", search=search), "words")
    assert got == {i: None if t is None else single(t) for i, t in enumerate(LINES)}


@pytest.mark.parametrize("output_col", ["new", "words", "Words", "ID"])
def test_cut_keeps_the_other_columns_as_with_column_does(spark, output_col):
    # Names repeated (as a join leaves them) or differing only in case.
    df = spark.createDataFrame([(1, 2, "我是中国人", "old")], ["id", "id", "text", "words"])
    words = lumotext.load_default().cut("我是中国人")
    expected = df.withColumn(output_col, F.lit("x"))
    out = ls.cut(df, "text", output_col)
    assert out.columns == expected.columns
    assert [words if v == "x" else v for v in expected.collect()[0]] == list(out.collect()[0])


@pytest.fixture(scope="module")
def tokens():
    jieba = lumotext.load_default()
    return [None if t is None else jieba.cut(t) for t in LINES]


def trained_locally(token_lists, b=0.75, k1=1.2):
    model = BM25(b, k1)
    for tokens in token_lists:
        if tokens:
            model.train(tokens)
    return model


@pytest.mark.parametrize("kind", ["string", "bigint"])
def test_encodings_equal_the_single_process_encodings(spark, tokens, kind):
    if kind == "bigint":
        ids = {}
        token_lists = [None if t is None else [ids.setdefault(w, len(ids) * 7 - 50) for w in t]
                       for t in tokens]
    else:
        token_lists = tokens
    model = trained_locally(token_lists, b=0.6, k1=1.7)
    df = spark.createDataFrame(list(enumerate(token_lists)), f"id long, tokens array<{kind}>")
    df = df.repartition(3)
    documents = by_id(ls.encode_documents(df, model, "tokens", "weights"), "weights")
    queries = by_id(ls.encode_queries(df, model, "tokens", "weights"), "weights")
    for i, token_list in enumerate(token_lists):
        if token_list is None:
            assert documents[i] is None and queries[i] is None
        else:
            assert documents[i] == model.encode_document(token_list)
            assert queries[i] == model.encode_query(token_list)


def test_fit_bm25_equals_one_machine_training_in_any_partitioning(spark, tokens, tmp_path):
    expected = trained_locally(tokens, b=0.5, k1=2.0)
    df = spark.createDataFrame([(t,) for t in tokens], "tokens array<string>")
    ints = [None if t is None else [len(w) * 1000 + ord(w[0]) for w in t if w] for t in tokens]
    # Up to 16 partitions merge on the driver, more in a tree on the executors.
    for partitioned in (df.coalesce(1), df.repartition(7), df.repartition(3, "tokens"),
                        df.repartition(5).repartition(2), df.repartition(23)):
        model = ls.fit_bm25(partitioned, "tokens", b=0.5, k1=2.0)
        assert pickle.dumps(model) == pickle.dumps(expected)
    expected.dump(str(tmp_path / "expected.json"))
    model.dump(str(tmp_path / "spark.json"))
    assert (tmp_path / "spark.json").read_bytes() == (tmp_path / "expected.json").read_bytes()

    int_df = spark.createDataFrame([(t,) for t in ints], "tokens array<bigint>").repartition(4)
    assert pickle.dumps(ls.fit_bm25(int_df, "tokens")) == pickle.dumps(trained_locally(ints))
    small = [None if t is None else [v % 100 - 50 for v in t] for t in ints]
    for kind in ("int", "smallint", "tinyint"):
        small_df = spark.createDataFrame([(t,) for t in small], f"tokens array<{kind}>")
        assert (pickle.dumps(ls.fit_bm25(small_df.repartition(3), "tokens"))
                == pickle.dumps(trained_locally(small)))
    nothing = ls.fit_bm25(df.limit(0), "tokens", b=0.5)
    assert pickle.dumps(nothing) == pickle.dumps(BM25(0.5))


@pytest.mark.parametrize("search", [False, True])
def test_fit_bm25_on_a_cut_equals_training_on_its_words(spark, texts, search):
    """fit_bm25 on what cut() returned cuts and trains in one pass; the model
    is the one the words give, as it is on a cached cut and on any other
    column of the cut."""
    jieba = lumotext.load_default()
    single = jieba.cut_for_search if search else jieba.cut
    expected = pickle.dumps(trained_locally([single(t) for t in LINES if t is not None]))
    cut = ls.cut(texts.withColumnRenamed("id", "Words"), "text", "words", search=search)
    assert ls._cut_of(cut, "words") is not None  # the one-pass path
    assert pickle.dumps(ls.fit_bm25(cut, "words")) == expected
    in_place = ls.cut(texts.withColumn("text", F.col("text")), "text", "text", search=search)
    assert pickle.dumps(ls.fit_bm25(in_place, "text")) == expected
    assert pickle.dumps(ls.fit_bm25(cut.filter("text is not null"), "words")) == expected
    cached = ls.cut(texts, "text", "words", search=search).cache()
    try:
        assert ls._cut_of(cached, "words") is None
        assert pickle.dumps(ls.fit_bm25(cached, "words")) == expected
    finally:
        cached.unpersist()
    whole = ls.cut(texts.withColumn("whole", F.array("text")), "text", "words", search=search)
    assert pickle.dumps(ls.fit_bm25(whole, "whole")) == pickle.dumps(
        trained_locally([[t] for t in LINES if t is not None]))


def test_custom_data_reaches_the_workers(spark, tmp_path, write_data):
    folder = tmp_path / "data"
    folder_paths = write_data(folder)
    extra = tmp_path / "extra.txt"
    extra.write_text("我是 50 x\n", encoding="utf-8")
    paths = folder_paths[:2] + [f"{folder_paths[2]}|{extra}"] + folder_paths[3:]
    lines = ["我是中国人", "中国人是我", "人中国", None]
    df = spark.createDataFrame(list(enumerate(lines)), "id long, text string").repartition(2)
    cases = [(ls.cut(df, "text", "words", data=folder), Jieba(*folder_paths)),
             (ls.cut(df, "text", "words", data=paths), Jieba(*paths))]
    shipped = ls._ship(spark, paths)  # the same content: shipped once already
    # The executors read the copies Spark shipped, not the driver's files.
    shutil.rmtree(folder)
    extra.unlink()
    for result, jieba in cases:
        assert by_id(result, "words") == {i: None if t is None else jieba.cut(t)
                                          for i, t in enumerate(lines)}
    assert by_id(cases[1][0], "words")[0] == ["我是", "中国人"]
    where = F.udf(lambda _: repr(ls._segmenter(shipped)), T.StringType())
    for (loaded_from,) in df.select(where("id")).collect():
        assert "userFiles-" in loaded_from and shipped[0] in loaded_from

    with pytest.raises(ValueError, match="does not exist"):
        ls.cut(df, "text", "words", data=folder)
    with pytest.raises(ValueError, match="five paths"):
        ls.cut(df, "text", "words", data=paths[:4])


def test_a_worker_dying_mid_task_changes_nothing(spark, texts, tokens, tmp_path):
    # The first attempt of one task kills its Python worker; Spark runs the
    # task again on a fresh worker.
    marker = str(tmp_path / "died")

    def die_once(value):
        if not os.path.exists(marker):
            open(marker, "w").close()
            os._exit(1)
        return value

    fragile = F.udf(die_once, T.StringType())
    cut = ls.cut(texts.withColumn("text", fragile("text")), "text", "words")
    jieba = lumotext.load_default()
    assert by_id(cut, "words") == {i: None if t is None else jieba.cut(t)
                                   for i, t in enumerate(LINES)}
    assert os.path.exists(marker)

    os.remove(marker)
    fragile_tokens = F.udf(die_once, T.ArrayType(T.StringType()))
    df = spark.createDataFrame([(t,) for t in tokens], "tokens array<string>").repartition(4)
    model = ls.fit_bm25(df.withColumn("tokens", fragile_tokens("tokens")), "tokens")
    assert os.path.exists(marker)
    assert pickle.dumps(model) == pickle.dumps(trained_locally(tokens))


def test_bad_columns_are_refused_on_the_driver(texts):
    with pytest.raises(ValueError, match="no column 'missing'"):
        ls.cut(texts, "missing", "words")
    with pytest.raises(TypeError, match="must be of type string"):
        ls.cut(texts, "id", "words")
    with pytest.raises(TypeError, match="array of strings or of integers"):
        ls.fit_bm25(texts, "text")
    with pytest.raises(TypeError, match="pylumotext.BM25"):
        ls.encode_documents(texts.select(F.split("text", "").alias("t")), "model", "t", "w")


@pytest.mark.parametrize("kind", ["string", "bigint"])
def test_null_elements_of_a_token_list_are_skipped(spark, kind):
    """A null inside a list is left out, as a null list is; the job used to
    fail in the workers."""
    if kind == "bigint":
        given = [[1, None, 2], [None], [2, 3], None]
    else:
        given = [["a", None, "b"], [None], ["b", "c"], None]
    present = [None if t is None else [w for w in t if w is not None] for t in given]
    df = spark.createDataFrame(list(enumerate(given)), f"id long, tokens array<{kind}>")
    model = ls.fit_bm25(df.repartition(2), "tokens")
    assert pickle.dumps(model) == pickle.dumps(trained_locally(present))
    documents = by_id(ls.encode_documents(df, model, "tokens", "weights"), "weights")
    queries = by_id(ls.encode_queries(df, model, "tokens", "weights"), "weights")
    for i, tokens in enumerate(present):
        expected = (None, None) if tokens is None else (
            model.encode_document(tokens), model.encode_query(tokens))
        assert (documents[i], queries[i]) == expected


def in_order(df, column="text"):
    return [row[0] for row in df.select(column).collect() if row[0] is not None]


def test_fit_sparse_encoder_equals_fitting_the_rows_in_order(texts):
    # Vocabulary ids follow the rows' order, so they show the merge order;
    # more than 16 partitions take a merge level on the executors.
    for partitioned in (texts.coalesce(1), texts, texts.repartition(19)):
        fitted = ls.fit_sparse_encoder(partitioned, "text", ids="vocabulary", k1=1.5)
        expected = lumotext.SparseEncoder(ids="vocabulary", k1=1.5).fit(in_order(partitioned))
        assert fitted == expected
        assert fitted.vocabulary() == expected.vocabulary()
    hashed = ls.fit_sparse_encoder(texts, "text")
    assert hashed.ids == "hash"
    assert hashed == lumotext.SparseEncoder(ids="hash").fit(in_order(texts))
    nothing = ls.fit_sparse_encoder(texts.limit(0), "text")
    assert nothing == lumotext.SparseEncoder(ids="hash") and nothing.doc_count == 0


@pytest.mark.parametrize("ids, kind", [("hash", "documents"), ("hash", "queries"),
                                       ("vocabulary", "queries")])
def test_encode_sparse_equals_the_in_process_vectors(texts, ids, kind):
    # Fitted on a part of the texts, so that some words are unknown.
    encoder = lumotext.SparseEncoder(ids=ids).fit([t for t in LINES[::2] if t is not None])
    encoded = ls.encode_sparse(texts.withColumnRenamed("id", "values"), encoder, "text",
                               "vector_ids", "values", kind=kind)
    assert encoded.columns == ["values", "text", "vector_ids"]  # as withColumn places them
    assert encoded.schema["vector_ids"].dataType == T.ArrayType(T.LongType())
    assert encoded.schema["values"].dataType == T.ArrayType(T.FloatType())
    encode = encoder.encode_queries if kind == "queries" else encoder.encode_documents
    got = {row["text"]: (row["vector_ids"], row["values"]) for row in encoded.collect()}
    assert set(got) == set(LINES)
    assert got[None] == (None, None)
    present = sorted(t for t in got if t is not None)
    for text, (indices, values) in zip(present, encode(present)):
        assert got[text] == (indices.tolist(), values.tolist())
    assert got[""] == ([], [])
    if ids == "hash":  # ids that a signed 32-bit column would turn negative
        assert max(i for row in got.values() if row[0] for i in row[0]) >= 2**31


@pytest.mark.parametrize("indices_col, values_col", [("indices", "values"), ("ID", "Text"),
                                                     ("words", "new")])
def test_encode_sparse_keeps_the_other_columns_as_with_column_does(spark, indices_col,
                                                                   values_col):
    # Names repeated (as a join leaves them) or differing only in case.
    df = spark.createDataFrame([(1, 2, "我是中国人", "old")], ["id", "id", "text", "words"])
    encoder = lumotext.SparseEncoder(ids="hash").fit(["我是中国人", "中国"])
    expected = df.withColumn(indices_col, F.lit("i")).withColumn(values_col, F.lit("v"))
    out = ls.encode_sparse(df, encoder, "text", indices_col, values_col)
    assert out.columns == expected.columns
    indices, values = encoder.encode_documents(["我是中国人"])[0]
    assert list(out.collect()[0]) == [
        indices.tolist() if v == "i" else values.tolist() if v == "v" else v
        for v in expected.collect()[0]]


def test_sparse_encoder_with_custom_data(spark, tmp_path, write_data):
    folder = tmp_path / "data"
    paths = write_data(folder)
    lines = ["我是中国人", "中国人是我", "人中国", None, ""]
    df = spark.createDataFrame(list(enumerate(lines)), "id long, text string").repartition(2)
    fitted = ls.fit_sparse_encoder(df, "text", data=folder)
    jieba = Jieba(*paths)
    expected = lumotext.SparseEncoder(jieba, ids="hash").fit(in_order(df))
    assert fitted == expected
    got = by_id(ls.encode_sparse(df, fitted, "text", data=folder), "indices")
    vectors = expected.encode_documents([t or "" for t in lines])
    assert got == {i: None if t is None else vectors[i][0].tolist() for i, t in enumerate(lines)}


def test_sparse_encoder_arguments_are_checked_on_the_driver(texts):
    fitted = lumotext.SparseEncoder(ids="hash").fit(["我们在北京大学学习"])
    cases = [
        (lambda: ls.fit_sparse_encoder(texts, "id"), TypeError, "must be of type string"),
        (lambda: ls.fit_sparse_encoder(texts, "missing"), ValueError, "no column 'missing'"),
        (lambda: ls.fit_sparse_encoder(texts, "text", segmenter=None), TypeError, "data="),
        (lambda: ls.fit_sparse_encoder(texts, "text", ids="crc"), ValueError, "ids must be"),
        (lambda: ls.encode_sparse(texts, fitted, "id"), TypeError, "must be of type string"),
        (lambda: ls.encode_sparse(texts, BM25(), "text"), TypeError, "lumotext.SparseEncoder"),
        (lambda: ls.encode_sparse(texts, fitted, "text", kind="query"), ValueError, "'queries'"),
        (lambda: ls.encode_sparse(texts, fitted, "text", "v", "v"), ValueError, "must differ"),
        (lambda: ls.encode_sparse(texts, fitted, "text", "v", "V"), ValueError, "must differ"),
        (lambda: ls.encode_sparse(texts, lumotext.SparseEncoder(), "text"), RuntimeError,
         "has not been fitted"),
    ]
    for call, error, message in cases:
        with pytest.raises(error, match=message):
            call()
