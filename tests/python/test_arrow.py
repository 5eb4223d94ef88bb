"""Arrow in and out: every batch form gives exactly the words of the single
calls; Arrow string arrays (sliced, chunked, with nulls) are read in place;
text that is not UTF-8 is refused as the batch calls refuse it."""
import pytest

pa = pytest.importorskip("pyarrow")

from tiny_data import BATCH_TEXTS as TEXTS  # noqa: E402

MANY = [f"{TEXTS[i % len(TEXTS)]}第{i}条" for i in range(3000)]

# (batch call, its keywords, the single call of one text)
FORMS = [
    ("cut_batch", {}, lambda j, t: j.cut(t)),
    ("cut_batch", {"hmm": False}, lambda j, t: j.cut(t, hmm=False)),
    ("cut_batch", {"mode": "search"}, lambda j, t: j.cut_for_search(t)),
    ("cut_batch", {"mode": "full"}, lambda j, t: j.cut_all(t)),
    ("cut_for_search_batch", {}, lambda j, t: j.cut_for_search(t)),
    ("cut_all_batch", {}, lambda j, t: j.cut_all(t)),
    ("tokenize_batch", {}, lambda j, t: list(j.tokenize(t))),
    ("tokenize_batch", {"mode": "search"}, lambda j, t: list(j.tokenize(t, mode="search"))),
    ("tag_batch", {}, lambda j, t: list(j.tag(t))),
    ("extract_keywords_batch", {}, lambda j, t: j.extract_keywords(t)),
    ("extract_keywords_batch", {"top_k": 3, "with_weights": True},
     lambda j, t: j.extract_keywords(t, 3, with_weights=True)),
]
FORM_IDS = [f"{name}-{'-'.join(f'{k}={v}' for k, v in kw.items()) or 'plain'}"
            for name, kw, _ in FORMS]


def as_lists(array):
    """A pyarrow result as the list form gives it: tuples for structs."""
    rows = array.to_pylist()
    return [None if row is None else
            [tuple(w.values()) if isinstance(w, dict) else w for w in row] for row in rows]


def single(jieba, one, texts):
    return [None if t is None else [tuple(w) if isinstance(w, tuple) else w
                                    for w in one(jieba, t)] for t in texts]


@pytest.mark.parametrize("name, keywords, one", FORMS, ids=FORM_IDS)
@pytest.mark.parametrize("threads", [1, 4])
def test_every_form_in_and_out_gives_the_single_calls(jieba, name, keywords, one, threads):
    call = getattr(jieba, name)
    expected = single(jieba, one, MANY)
    arrow_in = pa.array(MANY, pa.string())
    listed = [list(map(tuple, r)) if r and isinstance(r[0], tuple) else r
              for r in call(MANY, threads=threads, **keywords)]
    assert listed == expected
    out = call(MANY, threads=threads, output="arrow", **keywords)
    assert isinstance(out, pa.Array) and pa.types.is_large_list(out.type)
    assert as_lists(out) == expected
    assert as_lists(call(arrow_in, threads=threads, output="arrow", **keywords)) == expected
    listed_in = call(pa.array(MANY, pa.large_string()), threads=threads, **keywords)
    assert [list(map(tuple, r)) if r and isinstance(r[0], tuple) else r
            for r in listed_in] == expected


def test_arrow_types(jieba):
    assert jieba.cut_batch(["中国"], output="arrow").type == pa.large_list(pa.large_string())
    assert jieba.tokenize_batch(["中国"], output="arrow").type.value_type == pa.struct(
        [("word", pa.large_string()), ("start", pa.int64()), ("end", pa.int64())])
    assert jieba.tag_batch(["中国"], output="arrow").type.value_type == pa.struct(
        [("word", pa.large_string()), ("tag", pa.large_string())])
    assert jieba.extract_keywords_batch(["中国"], output="arrow").type == pa.large_list(
        pa.large_string())
    assert jieba.extract_keywords_batch(["中国"], with_weights=True, output="arrow").type == (
        pa.large_list(pa.struct([("word", pa.large_string()), ("weight", pa.float64())])))
    empty = jieba.cut_batch([], output="arrow")
    assert len(empty) == 0 and empty.type == pa.large_list(pa.large_string())


@pytest.mark.parametrize("threads", [1, 3])
def test_sliced_chunked_and_null_texts(jieba, threads):
    texts = ["我是中国人", None, "", "南京市长江大桥", None, "北京"] * 50
    expected = [None if t is None else jieba.cut(t) for t in texts]
    whole = pa.array(texts, pa.string())
    assert jieba.cut_batch(whole, threads=threads) == expected
    assert jieba.cut_batch(whole, threads=threads, output="arrow").to_pylist() == expected
    assert jieba.cut_batch(whole.slice(7, 100), threads=threads) == expected[7:107]
    chunked = pa.chunked_array([whole.slice(0, 5), whole.slice(5, 0), whole.slice(5)])
    assert jieba.cut_batch(chunked, threads=threads, output="arrow").to_pylist() == expected
    out = jieba.cut_batch(whole.slice(1, 4), output="arrow")
    assert out.null_count == 2 and out.to_pylist() == expected[1:5]
    tokens = jieba.tokenize_batch(whole.slice(1, 3), output="arrow")
    assert as_lists(tokens) == [None, [], [tuple(w) for w in jieba.tokenize(texts[3])]]


def test_bytes_texts_to_arrow_as_the_list_form(jieba):
    texts = ["中国".encode(), b"abc\xff\xfe", bytearray(b"ok"), "中".encode() + b"\xe4\xb8"]
    for name in ("cut_batch", "cut_all_batch", "tag_batch", "extract_keywords_batch"):
        call = getattr(jieba, name)
        assert as_lists(call(texts, output="arrow")) == [
            [tuple(w) for w in r] if r and isinstance(r[0], tuple) else r for r in call(texts)]


@pytest.mark.parametrize("threads", [1, 4])
def test_arrow_text_that_is_not_utf8_is_refused(jieba, threads):
    data = b"ok" + b"\xff\xfe" + "中国".encode()
    offsets = pa.array([0, 2, 4, 10], pa.int32())
    bad = pa.StringArray.from_buffers(3, offsets.buffers()[1], pa.py_buffer(data))
    for call in (jieba.cut_batch, jieba.tokenize_batch, jieba.tag_batch):
        for output in ("list", "arrow"):
            with pytest.raises(TypeError, match=r"element 1 is a str without a UTF-8 form"):
                call(bad, threads=threads, output=output)
    assert jieba.cut_batch(bad.slice(2), output="arrow").to_pylist() == [jieba.cut("中国")]


def test_bad_arguments(jieba):
    with pytest.raises(ValueError, match="output must be 'list' or 'arrow', not 'pandas'"):
        jieba.cut_batch(["x"], output="pandas")
    with pytest.raises(ValueError, match="mode must be 'default', 'search' or 'full'"):
        jieba.cut_batch(["x"], mode="all")
    with pytest.raises(TypeError, match="Arrow array of string or large_string"):
        jieba.cut_batch(pa.array([1, 2]))
    with pytest.raises(TypeError, match=r"extract_keywords_batch\(\): element 1 is null"):
        jieba.extract_keywords_batch(pa.array(["中国", None]))


@pytest.mark.parametrize("mode, options", [("search", {"search": True}), ("full", {"full": True}),
                                           ("default", {})])
def test_cut_block_takes_the_mode_by_name(jieba, mode, options):
    block = "我是中国人\n南京市长江大桥\n".encode()
    assert jieba.cut_block(block, mode=mode) == jieba.cut_block(block, **options)
    with pytest.raises(ValueError, match="mode excludes search and full"):
        jieba.cut_block(block, mode=mode, search=True)
