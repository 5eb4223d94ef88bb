"""The segmenter's calls beyond the one-argument cuts: the HMM switch, offsets,
the full cut, tags, keywords, and how a Jieba describes itself."""

import pathlib
import random
import re

import pytest

import lumotext
import pylumotext
from pylumotext import Jieba
from cli_run import run
from tiny_data import YUNNAN_HMM

ROOT = pathlib.Path(__file__).resolve().parents[2]

DICT = """我 20 r
是 20 v
去 10 v
中国 10 ns
中国人 5 n
国人 3 n
北京 8 ns
大学 8 n
北京大学 6 nt
中 4 n
国 4 n
人 8 n
"""

HMM = YUNNAN_HMM

USER = "云计算 n\n"
# 云南 is missing, so it weighs the average idf: (4 + 1 + 3) / 3 lines.
IDF = "中国 4.0\n中国人 1.0\n北京 3.0\n"
STOP = "是\n大学\n"


@pytest.fixture(scope="module")
def paths(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("calls")
    out = []
    for name, text in zip(["dict", "hmm", "user", "idf", "stop"], [DICT, HMM, USER, IDF, STOP]):
        path = tmp / (name + ".txt")
        path.write_text(text, encoding="utf-8")
        out.append(str(path))
    return out


@pytest.fixture(scope="module")
def jieba(paths):
    return Jieba(*paths)


# ---------------------------------------------------------------- the HMM switch

HMM_CASES = [
    # sentence, cut, cut without the HMM
    ("我去云南", ["我", "去", "云南"], ["我", "去", "云", "南"]),
    ("iPhone12 3.14", ["iPhone12", " ", "3.14"],
     ["i", "P", "h", "o", "n", "e", "1", "2", " ", "3", ".", "1", "4"]),
    ("我是中国人", ["我", "是", "中国人"], ["我", "是", "中国人"]),
    ("", [], []),
]


@pytest.mark.parametrize("sentence, with_hmm, without", HMM_CASES)
def test_hmm_false_keeps_the_dictionary_path(jieba, sentence, with_hmm, without):
    assert jieba.cut(sentence) == jieba.cut(sentence, True) == with_hmm
    assert jieba.cut(sentence, hmm=False) == without
    assert jieba.cut(sentence.encode(), False) == without


def test_search_cut_without_hmm_adds_sub_words_to_the_dictionary_path(jieba):
    assert jieba.cut_for_search("我在北京大学云南", hmm=False) == \
        ["我", "在", "北京", "大学", "北京大学", "云", "南"]
    assert jieba.cut_for_search("我在北京大学云南") == ["我", "在", "北京", "大学", "北京大学", "云南"]


# ---------------------------------------------------------------- full cut

@pytest.mark.parametrize("sentence, words", [
    ("我是中国人", ["我", "是", "中国", "中国人", "国人"]),
    ("北京大学", ["北京", "北京大学", "大学"]),
    ("去云南，iPhone", ["去", "云", "南", "，", "i", "P", "h", "o", "n", "e"]),
    ("", []),
])
def test_full_cut_lists_every_dictionary_word(jieba, sentence, words):
    assert jieba.cut_all(sentence) == words
    assert jieba.cut_all(sentence.encode()) == words


# ---------------------------------------------------------------- offsets

def test_offsets_count_characters_of_str_and_bytes_of_bytes(jieba):
    text = "😀我是中国人 é"
    assert jieba.tokenize(text) == [("😀", 0, 1), ("我", 1, 2), ("是", 2, 3), ("中国人", 3, 6),
                                    (" ", 6, 7), ("é", 7, 8)]
    assert jieba.tokenize(text.encode()) == [("😀", 0, 4), ("我", 4, 7), ("是", 7, 10),
                                             ("中国人", 10, 19), (" ", 19, 20), ("é", 20, 22)]
    assert jieba.tokenize(bytearray("中国人".encode()), "search") == \
        [("中国", 0, 6), ("国人", 3, 9), ("中国人", 0, 9)]
    assert jieba.tokenize(text, mode="search", hmm=False)[3:6] == \
        [("中国", 3, 5), ("国人", 4, 6), ("中国人", 3, 6)]
    assert jieba.tokenize("中国人", "full") == [("中国", 0, 2), ("中国人", 0, 3), ("国人", 1, 3)]
    assert jieba.tokenize("") == []


def test_unknown_mode_and_bad_arguments(jieba):
    with pytest.raises(ValueError, match="mode must be 'default', 'search' or 'full'"):
        jieba.tokenize("我", "fast")
    for bad in (None, 1, "\ud800"):
        with pytest.raises(TypeError):
            jieba.tokenize(bad)
    with pytest.raises(TypeError):
        jieba.cut("我", hmm="yes")


class _Text(str):
    pass


# Each call form against the plain positional call with the same values:
# names, defaults, flags that are not bools but convert, str subclasses,
# bytes and bytearray all give the same words.
ARGUMENT_FORMS = [
    (lambda j: j.cut(sentence="我去云南", hmm=False), lambda j: j.cut("我去云南", False)),
    (lambda j: j.cut("我去云南", hmm=0), lambda j: j.cut("我去云南", False)),
    (lambda j: j.cut("我去云南", None), lambda j: j.cut("我去云南", False)),
    (lambda j: j.cut(hmm=True, sentence=_Text("我去云南")), lambda j: j.cut("我去云南")),
    (lambda j: Jieba.cut(j, bytearray("我去云南".encode())), lambda j: j.cut("我去云南")),
    (lambda j: j.cut_for_search(sentence="北京大学云南", hmm=False),
     lambda j: j.cut_for_search("北京大学云南", False)),
    (lambda j: j.cut_for_search(b"\xe5\x8c\x97\xe4\xba\xac", 1),
     lambda j: j.cut_for_search("北京", True)),
    (lambda j: j.cut_all(sentence="中国人"), lambda j: j.cut_all("中国人")),
    (lambda j: j.tokenize(sentence="中国人", hmm=False, mode="search"),
     lambda j: j.tokenize("中国人", "search", False)),
    (lambda j: j.tokenize("中国人", mode=_Text("full")), lambda j: j.tokenize("中国人", "full")),
]


@pytest.mark.parametrize("call, plain", ARGUMENT_FORMS)
def test_every_argument_form_gives_the_words_of_the_plain_call(jieba, call, plain):
    assert call(jieba) == plain(jieba) != []


@pytest.mark.parametrize("call", [
    lambda j: j.cut(),
    lambda j: j.cut("我", True, True),
    lambda j: j.cut("我", hmm=True, sentence="我"),
    lambda j: j.cut("我", bmm=True),
    lambda j: j.cut(hmm=True),
    lambda j: j.cut_all("我", False),
    lambda j: j.cut_all("我", hmm=False),
    lambda j: j.cut_for_search(["我"]),
    lambda j: j.tokenize("我", 1),
    lambda j: j.tokenize("我", "full", False, 1),
])
def test_calls_that_fit_no_signature_raise_type_error(jieba, call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(jieba)
    with pytest.raises(TypeError):
        Jieba.cut("我", "我")


def test_calls_on_a_jieba_without_init_raise_type_error():
    bare = Jieba.__new__(Jieba)
    for call in (bare.cut, bare.cut_for_search, bare.cut_all, bare.tokenize):
        with pytest.raises(TypeError, match=re.escape("Jieba.__init__() was not called")):
            call("我")


def test_a_cut_inside_a_cut_gets_its_own_words(jieba):
    # A finaliser that the collector runs while a result is being made may
    # cut again on the same thread; each call keeps its own words.
    import gc

    inner = []

    class Cuts:
        def __del__(self):
            inner.append(jieba.cut("中国人去北京大学"))

    expected_inner = jieba.cut("中国人去北京大学")
    expected = jieba.cut("我去云南" * 50)
    old = gc.get_threshold()
    gc.set_threshold(1)
    try:
        for _ in range(50):
            cycle = Cuts()
            cycle.self = cycle
            del cycle
            assert jieba.cut("我去云南" * 50) == expected
    finally:
        gc.set_threshold(*old)
    gc.collect()
    assert inner and all(words == expected_inner for words in inner)


# Pieces the random sentences are made of: dictionary words, runes the HMM
# joins, ASCII runs the HMM's rules join, characters outside the BMP,
# combining marks, and every separator.
PIECES = ["我", "是", "中国", "人", "北京大学", "云", "南", "云计算", "iPhone", "12", "3.14",
          "a", ".", "😀", "𠀀", "e\u0301", "\u0301", "한", "\u200d", " ", "\t", "\n", "，", "。",
          "\x00", "Ω"]

MATCHING_CUT = {
    ("default", True): lambda j, s: j.cut(s),
    ("default", False): lambda j, s: j.cut(s, hmm=False),
    ("search", True): lambda j, s: j.cut_for_search(s),
    ("search", False): lambda j, s: j.cut_for_search(s, hmm=False),
    ("full", True): lambda j, s: j.cut_all(s),
}


@pytest.mark.parametrize("mode, hmm", list(MATCHING_CUT))
def test_offsets_slice_out_the_words_of_the_matching_cut(jieba, mode, hmm):
    rng = random.Random(f"{mode}{hmm}")
    for _ in range(300):
        text = "".join(rng.choice(PIECES) for _ in range(rng.randrange(0, 30)))
        words = MATCHING_CUT[mode, hmm](jieba, text)
        for sentence, sliced in ((text, lambda a, b: text[a:b]),
                                 (text.encode(), lambda a, b: text.encode()[a:b].decode())):
            tokens = jieba.tokenize(sentence, mode, hmm)
            assert [w for w, _, _ in tokens] == words, text
            assert all(sliced(start, end) == word for word, start, end in tokens), text
        if mode == "default":
            # The normal cut covers the sentence without gaps or overlaps.
            ends = [0] + [end for _, _, end in jieba.tokenize(text, mode, hmm)]
            assert [start for _, start, _ in jieba.tokenize(text, mode, hmm)] == ends[:-1]
            assert ends[-1] == len(text)


# ---------------------------------------------------------------- tags

def test_tags_come_from_the_dictionary_or_the_character_kind(jieba):
    assert jieba.tag("我是中国人iPhone 2024云计算云南") == [
        ("我", "r"), ("是", "v"), ("中国人", "n"), ("iPhone", "eng"), (" ", "x"),
        ("2024", "m"), ("云计算", "n"), ("云南", "x")]
    assert jieba.tag("云南", hmm=False) == [("云", "x"), ("南", "x")]
    assert jieba.tag(b"") == []
    sentence = "北京大学的中国人。" * 3
    assert [w for w, _ in jieba.tag(sentence)] == jieba.cut(sentence)


# ---------------------------------------------------------------- keywords

def test_keywords_rank_by_tf_idf(jieba):
    # Counted: 中国人 x2, 中国 x1, 云南 x1, 北京 x1 (我 has one character, 是 and
    # 大学 are stop words), so each share is count / 5.
    text = "我是中国人，中国人是中国云南北京，大学"
    assert jieba.cut(text) == ["我", "是", "中国人", "，", "中国人", "是", "中国", "云南", "北京",
                               "，", "大学"]
    weights = jieba.extract_keywords(text, with_weights=True)
    assert [w for w, _ in weights] == ["中国", "北京", "云南", "中国人"]
    assert [round(v, 9) for _, v in weights] == [0.8, 0.6, round(8 / 3 / 5, 9), 0.4]
    assert jieba.extract_keywords(text) == ["中国", "北京", "云南", "中国人"]
    assert jieba.extract_keywords(text, 2) == ["中国", "北京"]
    assert jieba.extract_keywords(text, top_k=None) == jieba.extract_keywords(text, 100)
    assert jieba.extract_keywords(text, 0) == []
    assert jieba.extract_keywords(text, allowed_tags={"ns"}) == ["中国", "北京"]
    assert jieba.extract_keywords(text, allowed_tags=["n", "x"]) == ["云南", "中国人"]
    assert jieba.extract_keywords(text, allowed_tags=()) == []
    assert jieba.extract_keywords("") == []


def test_keyword_ties_go_in_byte_order(jieba):
    # 云南 and 云计算 are missing from the idf table: once each, they tie.
    weight = 0.5 * 8 / 3
    for text in ("云南，云计算", "云计算，云南"):
        assert [(w, round(v, 9)) for w, v in jieba.extract_keywords(text, with_weights=True)] \
            == [("云南", round(weight, 9)), ("云计算", round(weight, 9))]


def test_keyword_arguments_are_checked(jieba):
    with pytest.raises(ValueError, match="top_k must be at least 0"):
        jieba.extract_keywords("中国", -1)
    with pytest.raises(TypeError):
        jieba.extract_keywords("中国", allowed_tags="ns")
    with pytest.raises(TypeError):
        jieba.extract_keywords("中国", allowed_tags=[1])
    with pytest.raises(TypeError):
        jieba.extract_keywords("中国", 2.5)


# ---------------------------------------------------------------- threads

CALLS = {
    "cut hmm=False": lambda j, s: j.cut(s, False),
    "cut_for_search hmm=False": lambda j, s: j.cut_for_search(s, False),
    "tokenize": lambda j, s: j.tokenize(s),
    "tokenize search": lambda j, s: j.tokenize(s, "search"),
    "tokenize full": lambda j, s: j.tokenize(s, "full"),
    "cut_all": lambda j, s: j.cut_all(s),
    "tag": lambda j, s: j.tag(s),
    "extract_keywords": lambda j, s: j.extract_keywords(s, None, True),
}


@pytest.mark.parametrize("call", list(CALLS))
def test_threads_get_the_sequential_results(jieba, one_thread_each, call):
    fn = CALLS[call]
    texts = [("我是中国人，我去云南北京大学。" * 500) + str(i) * i for i in range(8)]
    expected = [fn(jieba, t) for t in texts]
    assert one_thread_each(lambda text: fn(jieba, text), texts) == expected


@pytest.mark.parametrize("call", list(CALLS))
def test_other_threads_run_while_a_call_runs(jieba, lets_threads_run, call):
    fn = CALLS[call]
    text = "我是中国人我去云南北京大学" * 100000
    assert lets_threads_run(lambda: fn(jieba, text))


# ---------------------------------------------------------------- construction

def test_user_words_join_the_default_data():
    plain = lumotext.load_default()
    assert plain.cut("区块链") != ["区块链"]
    jieba = lumotext.load_default(user_words=["云计算", ("区块链", 12, "n"), ("元宇宙", "nz"),
                                              ("比特币", 5)])
    assert jieba.tag("区块链云计算元宇宙比特币") == [("区块链", "n"), ("云计算", "x"),
                                                    ("元宇宙", "nz"), ("比特币", "x")]


def test_user_words_survive_pickling_and_show_in_the_repr():
    import pickle

    words = [("区块链", 12, "n"), "云计算"]
    jieba = lumotext.load_default(user_words=words)
    assert repr(jieba) == f"<pylumotext.Jieba default data, user_words={words!r}>"
    again = pickle.loads(pickle.dumps(jieba))
    assert again.tag("区块链云计算") == jieba.tag("区块链云计算") == [("区块链", "n"), ("云计算", "x")]


def test_user_words_come_after_user_dictionaries(tmp_path):
    user = tmp_path / "user.txt"
    user.write_text("区块 5 v\n", encoding="utf-8")
    jieba = lumotext.load_default(user_dict=[user], user_words=[("区块", "n")])
    assert jieba.tag("区块") == [("区块", "n")]


@pytest.mark.parametrize("entry", ["", "两 词", ("词", 0, "n"), ("词", "n", "n"), ("词", 1, ""),
                                   ("词", True, "n"), ("词", 1, "n", "x"), (), ("词\n",)])
def test_malformed_user_words_are_refused(entry):
    with pytest.raises(ValueError):
        lumotext.load_default(user_words=[entry])


def test_version_has_one_source():
    declared = re.search(r'^version = "([^"]+)"', (ROOT / "pyproject.toml").read_text(),
                         re.MULTILINE).group(1)
    assert pylumotext.__version__ == lumotext.__version__ == declared
    out = run("--version", timeout=60)
    assert out.stdout.decode() == f"lumotext {declared}\n"


def test_bm25_repr_gives_its_parameters_and_sizes():
    bm25 = pylumotext.BM25(0.5, k1=2.0)
    assert repr(bm25) == "<pylumotext.BM25 b=0.5 k1=2.0 documents=0 vocabulary=0>"
    bm25.train(["a", "b", "a"])
    bm25.train([7])
    assert repr(bm25) == "<pylumotext.BM25 b=0.5 k1=2.0 documents=2 vocabulary=3>"
