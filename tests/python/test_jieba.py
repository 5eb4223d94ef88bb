import pytest

import pylumotext
from pylumotext import Jieba

import tiny_data

# The tiny dictionary with 去, and the 云南 HMM with a comment line before
# each of its parts (the load skips them).
DICT = tiny_data.DICT.replace("是 20 v\n", "是 20 v\n去 10 v\n")
_HMM_LINES = tiny_data.YUNNAN_HMM.splitlines(keepends=True)
HMM = ("# start B E M S\n" + _HMM_LINES[0] + "# transitions, rows B E M S\n"
       + "".join(_HMM_LINES[1:5]) + "# emissions B E M S\n" + "".join(_HMM_LINES[5:]))

USER = "云计算\n"
IDF = "中国 2.5\n我 0.5\n"
STOP = "是\n"

NAMES = ["dict_path", "hmm_path", "user_dict_path", "idf_path", "stop_word_path"]


@pytest.fixture
def paths(tmp_path):
    files = {}
    for name, text in zip(NAMES, [DICT, HMM, USER, IDF, STOP]):
        path = tmp_path / (name + ".txt")
        path.write_text(text, encoding="utf-8")
        files[name] = str(path)
    return files


@pytest.fixture
def jieba(paths):
    return Jieba(*paths.values())


CUTS = [
    # sentence, cut, cut_for_search
    ("我是中国人", ["我", "是", "中国人"], ["我", "是", "中国", "国人", "中国人"]),
    ("我去云南", ["我", "去", "云南"], ["我", "去", "云南"]),
    ("我是云计算", ["我", "是", "云计算"], ["我", "是", "云计算"]),
    ("中国人，中国人。", ["中国人", "，", "中国人", "。"],
     ["中国", "国人", "中国人", "，", "中国", "国人", "中国人", "。"]),
    ("iPhone12 我", ["iPhone12", " ", "我"], ["iPhone12", " ", "我"]),
    ("", [], []),
]


@pytest.mark.parametrize("sentence, cut, search", CUTS)
def test_cuts(jieba, sentence, cut, search):
    assert jieba.cut(sentence) == cut
    assert jieba.cut_for_search(sentence) == search
    assert jieba.cut(sentence.encode("utf-8")) == cut
    assert jieba.cut_for_search(sentence=bytearray(sentence.encode("utf-8"))) == search


def test_keyword_construction_equals_positional(paths, jieba):
    by_keyword = Jieba(**paths)
    for sentence, _, _ in CUTS:
        assert by_keyword.cut(sentence) == jieba.cut(sentence)


@pytest.mark.parametrize("missing", NAMES)
def test_every_path_is_required(paths, missing):
    del paths[missing]
    with pytest.raises(TypeError):
        Jieba(**paths)


@pytest.mark.parametrize("argument", [None, 1, 2.5, ["我"]])
def test_sentence_must_be_text(jieba, argument):
    for method in (jieba.cut, jieba.cut_for_search):
        with pytest.raises(TypeError):
            method(argument)


@pytest.mark.parametrize(
    "missing, failing, message",
    [
        # Files are read in the order dict, user dict, HMM, idf, stop words,
        # so with two files missing the earlier one is reported.
        (["dict_path", "hmm_path"], "dict_path", "exp: [ifs.is_open()] false. open {} failed."),
        (["user_dict_path", "hmm_path"], "user_dict_path", "exp: [ifs.is_open()] false. open {} failed"),
        (["hmm_path", "idf_path"], "hmm_path", "exp: [ifile.is_open()] false. open {} failed"),
        (["idf_path", "stop_word_path"], "idf_path", "exp: [ifs.is_open()] false. open {} failed"),
        (["stop_word_path"], "stop_word_path", "exp: [ifs.is_open()] false. open {} failed"),
    ],
)
def test_unopenable_files_fail_construction_in_read_order(paths, missing, failing, message):
    for name in missing:
        paths[name] = paths[name] + ".missing"
    with pytest.raises(RuntimeError) as error:
        Jieba(**paths)
    assert str(error.value) == message.format(paths[failing])


def test_empty_user_dict_path_means_none(paths):
    paths["user_dict_path"] = ""
    assert Jieba(**paths).cut("我是中国人") == ["我", "是", "中国人"]


def test_undecodable_sentence_gives_no_words(jieba, capfd):
    assert jieba.cut(b"\xe4\xb8\xad\xe4") == []
    assert jieba.cut_for_search(b"\xff") == []
    assert "decode failed. " in capfd.readouterr().err


def test_words_that_are_not_utf8_raise_unicode_decode_error(jieba):
    # The engine's decoder accepts the overlong form C0 80; Python's does not.
    with pytest.raises(UnicodeDecodeError):
        jieba.cut(b"a\xc0\x80")


def test_threads_get_the_sequential_results(jieba, one_thread_each):
    texts = [("我是中国人，我去云南。" * 2000) + str(i) for i in range(8)]

    def both(text):
        return jieba.cut(text), jieba.cut_for_search(text)

    expected = [both(t) for t in texts]
    assert one_thread_each(both, texts) == expected


def test_other_threads_run_while_a_cut_runs(jieba, lets_threads_run):
    text = "我是中国人我去云南" * 200000
    assert lets_threads_run(lambda: jieba.cut(text))


def test_module_holds_the_two_classes_and_the_log_handler_switch():
    # Registered in this order; whatever else the module holds is not asked.
    wanted = ["BM25", "Jieba", "set_log_handler"]
    assert [name for name in vars(pylumotext) if name in wanted] == wanted
    assert isinstance(pylumotext.BM25, type) and isinstance(pylumotext.Jieba, type)
    assert callable(pylumotext.set_log_handler)
