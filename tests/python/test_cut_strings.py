"""The words of a cut are the str objects Python's own UTF-8 decoder makes
of their bytes: the same text in the same storage kind (one, two or four
bytes a character, ASCII or not), whatever the kinds of their neighbours,
in short results and in long ones, whose one-character words share str
objects."""

import gc
import sys

import pytest

import lumotext
import pylumotext

# Words of every storage kind, one-character ones among them, next to
# each other.
MIXED = "abc é中国人😀x中ö😀😀9、\u0301ÿĀ\U0010FFFF。iPhone12 北京"


@pytest.fixture(scope="module")
def jieba():
    return lumotext.load_default()


def _same_as_decoded(words):
    for word in words:
        decoded = word.encode("utf-8").decode("utf-8")
        assert word == decoded
        assert sys.getsizeof(word) == sys.getsizeof(decoded), repr(word)
        assert word.isascii() == decoded.isascii(), repr(word)


@pytest.mark.parametrize("repeat", [1, 3000], ids=["short result", "long result"])
@pytest.mark.parametrize("method", ["cut", "cut_for_search", "cut_all"])
def test_words_are_the_strs_python_decodes(jieba, method, repeat):
    words = getattr(jieba, method)(MIXED * repeat)
    _same_as_decoded(words)
    if method == "cut":
        assert "".join(words) == MIXED * repeat


def test_tokenize_and_tag_words_are_the_strs_python_decodes(jieba):
    _same_as_decoded(word for word, _, _ in jieba.tokenize(MIXED))
    _same_as_decoded(word for word, _ in jieba.tag(MIXED))




# Characters that are no dictionary words.
@pytest.mark.parametrize("char", ["Ā", "😀"])
@pytest.mark.parametrize("method", ["cut", "cut_for_search", "cut_all"])
def test_shared_one_character_words_go_with_their_result(jieba, method, char):
    # A long result shares one str per character; once the result is gone,
    # that str must be held as a fresh str held by one name is, plus the
    # segmenter's own reference for a character of the Basic Multilingual
    # Plane (one str per character, as for its dictionary words).
    words = getattr(jieba, method)((char + " ") * 3000)
    word = next(w for w in words if w == char)
    assert sum(w is word for w in words) == 3000
    del words
    alone = (char + " ")[:1]
    assert alone is not word
    kept = 1 if ord(char) < 0x10000 else 0
    assert sys.getrefcount(word) == sys.getrefcount(alone) + kept


def _texts(result):
    return [w if isinstance(w, str) else w[0] for w in result]


CALLS = {
    "cut": lambda j, s: j.cut(s),
    "cut, no HMM": lambda j, s: j.cut(s, False),
    "cut_for_search": lambda j, s: j.cut_for_search(s),
    "cut_all": lambda j, s: j.cut_all(s),
    "tokenize": lambda j, s: j.tokenize(s),
    "tag": lambda j, s: j.tag(s),
}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_dictionary_words_are_the_segmenters_own_strs(call):
    # Every result holds the segmenter's one str of a dictionary word, and
    # of a one-character word of the Basic Multilingual Plane outside the
    # dictionary (a mark, as "，"), in short and long sentences, from str
    # and bytes; other words outside the dictionary are new strs each time.
    # The segmenter lets its strs go when it goes.
    jieba = pylumotext.Jieba(*map(str, lumotext.default_paths()))
    first = next(w for w in _texts(call(jieba, "我们在北京工作")) if w == "北京")
    long = _texts(call(jieba, "北京 Ā " * 3000))
    assert sum(w is first for w in long) == 3000
    from_bytes = _texts(call(jieba, "在北京".encode("utf-8")))
    assert any(w is first for w in from_bytes)
    odd = [w for text in ("北京Ā😀", "北京Ā😀".encode("utf-8"))
           for w in _texts(call(jieba, text)) if w in ("Ā", "😀")]
    assert odd == ["Ā", "😀", "Ā", "😀"]
    assert odd[0] is odd[2] and odd[1] is not odd[3]
    char = odd[0]
    del long, from_bytes, odd
    alone = "北京 "[:2]
    assert first == alone and first is not alone
    assert sys.getrefcount(first) == sys.getrefcount(alone) + 1
    del jieba
    gc.collect()
    assert sys.getrefcount(first) == sys.getrefcount(alone)
    assert sys.getrefcount(char) == sys.getrefcount("Ā "[:1])


def test_threads_beyond_the_tables_get_the_same_words():
    # Each thread has strs of its own, up to a number of threads; later
    # threads share the first thread's. Every thread gets the words one
    # thread gets, and a thread's dictionary words are one object each.
    import threading

    jieba = pylumotext.Jieba(*map(str, lumotext.default_paths()))
    text = "我们在北京工作 " * 500  # long enough to give the lock up
    expected = jieba.cut(text)
    results = {}

    def work(n):
        results[n] = [jieba.cut(text) for _ in range(3)]

    threads = [threading.Thread(target=work, args=(n,)) for n in range(12)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for runs in results.values():
        for words in runs:
            assert words == expected
        firsts = [next(w for w in words if w == "北京") for words in runs]
        assert firsts[0] is firsts[1] is firsts[2]
    del jieba, results
    gc.collect()


BATCH_CALLS = {
    "cut_batch": lambda j, texts: j.cut_batch(texts, threads=2),
    "cut_for_search_batch": lambda j, texts: j.cut_for_search_batch(texts, threads=2),
    "cut_all_batch": lambda j, texts: j.cut_all_batch(texts, threads=2),
    "tokenize_batch": lambda j, texts: j.tokenize_batch(texts, threads=2),
    "tag_batch": lambda j, texts: j.tag_batch(texts, threads=2),
}


@pytest.mark.parametrize("call", BATCH_CALLS.values(), ids=BATCH_CALLS.keys())
def test_batch_results_hold_the_single_calls_strs(call):
    # The lists of a batch call hold the strs the single calls' results
    # hold (dictionary words, one-character marks), from str and bytes;
    # words that are not strict UTF-8 still raise.
    jieba = pylumotext.Jieba(*map(str, lumotext.default_paths()))
    single = {w: w for w in jieba.cut("我们在北京工作，Ā😀") if w in ("北京", "，", "Ā", "😀")}
    texts = ["我们在北京工作，Ā😀", "在北京，".encode("utf-8"), "", "北京" * 2000] * 3
    words = [w for result in call(jieba, texts) for w in _texts(result)]
    for text in ("北京", "，", "Ā"):
        assert all(w is single[text] for w in words if w == text), text
    assert not any(w is single["😀"] for w in words)
    with pytest.raises(UnicodeDecodeError):
        call(jieba, ["北京", b"\xed\xa0\x80"])
