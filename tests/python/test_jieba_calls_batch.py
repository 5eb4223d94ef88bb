"""The batch forms of the segmenter's further calls: each gives, for every
text, what the single call gives."""

import sys

import pytest

from tiny_data import in_three_types

TEXTS = [
    "我是中国人，我去云南。",
    "",
    "iPhone12 与 MacBook Pro 在北京发布\t了 3.14",
    "😀 emoji 和 組合字符 e\u0301 ，。 ",
    "中华人民共和国成立了。北京大学的学生" * 200,
    "\n\n两行\n文本\n",
]


MANY = [f"{TEXTS[i % len(TEXTS)]}第{i}条" for i in range(3000)]

CALLS = [
    # single call, batch call, options
    ("cut", "cut_batch", {"hmm": False}),
    ("cut_for_search", "cut_for_search_batch", {"hmm": False}),
    ("cut_all", "cut_all_batch", {}),
    ("tokenize", "tokenize_batch", {}),
    ("tokenize", "tokenize_batch", {"mode": "search", "hmm": False}),
    ("tokenize", "tokenize_batch", {"mode": "full"}),
    ("tag", "tag_batch", {}),
    ("tag", "tag_batch", {"hmm": False}),
    ("extract_keywords", "extract_keywords_batch", {}),
    ("extract_keywords", "extract_keywords_batch",
     {"top_k": 3, "with_weights": True, "allowed_tags": {"x"}}),
]


@pytest.mark.parametrize("single, batch, options", CALLS,
                         ids=[f"{b}-{i}" for i, (_, b, _) in enumerate(CALLS)])
@pytest.mark.parametrize("threads", [1, 3, None])
def test_batch_forms_equal_the_single_calls(jieba, single, batch, options, threads):
    for texts in (in_three_types(TEXTS), MANY, []):
        expected = [getattr(jieba, single)(t, **options) for t in texts]
        assert getattr(jieba, batch)(texts, **options, threads=threads) == expected
        assert getattr(jieba, batch)(iter(texts), **options) == expected


def unconverted_strs():
    """New strs of every width (Latin-1, two-byte and four-byte code points,
    a str subclass), long ones among them, whose UTF-8 form nothing has
    asked for yet."""
    class Text(str):
        pass

    made = ["café naïve", "ÿé" * 40000, "我是中国人，我去云南。", "中华人民共和国" * 10000,
            "😀 emoji 和 組合字符 e\u0301 ，。 ", "𝄞" * 70000 + "ok"]
    return [(t + "x")[:-1] for t in made] + [Text("北京大学的学生")]


@pytest.mark.parametrize("single, batch, options", CALLS,
                         ids=[f"{b}-{i}" for i, (_, b, _) in enumerate(CALLS)])
def test_batch_forms_read_strs_of_every_width_and_leave_them_as_they_were(
        jieba, single, batch, options):
    for threads in (1, 3):
        texts = unconverted_strs()
        sizes = [sys.getsizeof(t) for t in texts]  # counts a UTF-8 form a str keeps
        got = getattr(jieba, batch)(texts, **options, threads=threads)
        assert [sys.getsizeof(t) for t in texts] == sizes
        assert got == [getattr(jieba, single)(t, **options) for t in texts]


@pytest.mark.parametrize("batch", ["cut_all_batch", "tokenize_batch", "tag_batch",
                                   "extract_keywords_batch"])
def test_batch_forms_check_their_arguments(jieba, batch):
    method = getattr(jieba, batch)
    with pytest.raises(TypeError, match="not a single text"):
        method("我是中国人")
    with pytest.raises(TypeError):
        method(["我", 1])
    with pytest.raises(ValueError, match="threads must be at least 1"):
        method(["我"], threads=0)


def test_batch_options_are_checked_before_any_cut(jieba):
    with pytest.raises(ValueError, match="mode must be"):
        jieba.tokenize_batch(["我"], mode="fast")
    with pytest.raises(ValueError, match="top_k must be at least 0"):
        jieba.extract_keywords_batch(["我"], top_k=-1)
    with pytest.raises(TypeError):
        jieba.extract_keywords_batch(["我"], allowed_tags="n")


def test_offsets_of_a_batch_follow_each_texts_kind(jieba):
    text = "😀北京大学"
    assert jieba.tokenize_batch([text, text.encode(), bytearray(text.encode())]) == [
        [("😀", 0, 1), ("北京", 1, 3), ("大学", 3, 5)],
        [("😀", 0, 4), ("北京", 4, 10), ("大学", 10, 16)],
        [("😀", 0, 4), ("北京", 4, 10), ("大学", 10, 16)],
    ]


def test_offsets_of_a_batch_are_ints_counted_once_per_holder(jieba):
    import sys

    texts = ["北京大学，" * 15000 + "😀"] * 3  # offsets past 65,536 too
    result = jieba.tokenize_batch(texts, threads=2)
    assert result == [jieba.tokenize(texts[0])] * 3

    def references_beyond_holders(value):
        holders = sum(o is value for words in result for w in words for o in w[1:])
        return sys.getrefcount(value) - holders

    repeated, once = result[0][3000][1], result[0][-1][2]
    assert 256 < repeated < 65536 < once
    assert references_beyond_holders(repeated) == references_beyond_holders(once)
