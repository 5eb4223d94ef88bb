import copy
import gc
import multiprocessing
import os
import pickle
import re

import pytest

import lumotext
from pylumotext import BM25, Jieba
from tiny_data import DICT

PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)


def trained_after_load():
    # Loading replaces the count and the average but not the length total,
    # which only the pickle carries: a copy must train on from all three.
    bm25 = BM25(0.5, 2.0)
    bm25.train(["a", "b", "a"])
    bm25.load('{"_b": 0.5, "_doc_count": 7, "_doc_length_average": 1.25, '
              '"_doc_token_frequency": {"a": 3, "q\\u0000": -4}, "_k1": 2.0}')
    bm25.train([b"\xff", "b"])
    bm25.train([7, 7, -1])
    return bm25


def pickled(protocol):
    return lambda bm25: pickle.loads(pickle.dumps(bm25, protocol=protocol))


COPIES = [pytest.param(pickled(p), id=f"pickle-{p}") for p in PROTOCOLS] + [
    pytest.param(copy.deepcopy, id="deepcopy"),
    pytest.param(copy.copy, id="copy"),
]


@pytest.mark.parametrize("make_copy", COPIES)
def test_a_bm25_copy_is_exact_and_independent(make_copy):
    original = trained_after_load()
    duplicate = make_copy(original)
    assert duplicate is not original
    for tokens in (["a", "b", "zz"], ["b", "b"], [7, -1, 3]):
        assert duplicate.encode_document(tokens) == original.encode_document(tokens)
        assert duplicate.encode_query(tokens) == original.encode_query(tokens)
    for bm25 in (original, duplicate):
        bm25.train(["a", "new"])
    assert duplicate.encode_document(["a", "a", "b"]) == original.encode_document(["a", "a", "b"])
    state = pickle.dumps(original)
    assert pickle.dumps(duplicate) == state
    duplicate.train(["only", "the", "copy"])
    assert pickle.dumps(original) == state


def test_untrained_and_malformed_states():
    fresh = pickle.loads(pickle.dumps(BM25(0.1, 3.0)))
    assert fresh.encode_query([]) == {}
    with pytest.raises(RuntimeError, match="BM25 has not been initialized"):
        fresh.encode_query(["a"])
    fresh.train(["a", "b"])
    expected = BM25(0.1, 3.0)
    expected.train(["a", "b"])
    assert pickle.dumps(fresh) == pickle.dumps(expected)

    state = expected.__getstate__()
    for bad in (b"", state[:-1], state + b"\0", state.replace(b"lumotext-bm25", b"lumotext-bm26")):
        with pytest.raises(ValueError, match="invalid BM25 state"):
            BM25.__new__(BM25).__setstate__(bad)
    with pytest.raises(ValueError, match="invalid BM25 state"):
        pickle.loads(pickle.dumps(expected).replace(b"lumotext-bm25", b"lumotext-bm26"))
    assert pickle.dumps(expected) == pickle.dumps(fresh)
    with pytest.raises(TypeError):
        pickle.dumps(BM25.__new__(BM25))


def test_a_default_jieba_pickles_as_a_small_reference():
    jieba = lumotext.load_default()
    for protocol in PROTOCOLS:
        data = pickle.dumps(jieba, protocol=protocol)
        assert len(data) < 200 and b"lumotext._origin" in data
        assert pickle.loads(data) is jieba
    assert copy.deepcopy(jieba) is jieba and copy.copy(jieba) is jieba
    by_paths = Jieba(*lumotext.default_paths())
    assert len(pickle.dumps(by_paths)) < 200
    traditional = pickle.dumps(Jieba(*lumotext.default_paths("traditional")))
    assert len(traditional) < 200
    assert pickle.loads(traditional).cut("臺灣的繁體字") == \
        lumotext.load_default(script="traditional").cut("臺灣的繁體字")


def test_a_jieba_from_files_pickles_its_paths(tmp_path, write_data):
    paths = write_data(tmp_path / "data")
    jieba = Jieba(*paths)
    data = pickle.dumps(jieba)
    assert pickle.loads(data) is jieba
    words = jieba.cut("我是中国人")
    del jieba
    gc.collect()
    rebuilt = pickle.loads(data)
    assert rebuilt.cut("我是中国人") == words
    assert pickle.loads(data) is rebuilt

    # Changed files are read anew, not served from the live object.
    write_data(tmp_path / "data", dict_path=DICT.replace("中国人 5 n", "中国人 0 n\n外国 1 n"))
    changed = pickle.loads(data)
    assert changed is not rebuilt
    assert changed.cut("我是中国人") != words
    os.remove(paths[0])
    del rebuilt, changed
    gc.collect()
    with pytest.raises(RuntimeError, match="open .*dict.txt failed"):
        pickle.loads(data)


def test_relative_paths_are_kept_absolute(tmp_path, monkeypatch, write_data):
    write_data(tmp_path / "data")
    monkeypatch.chdir(tmp_path)
    jieba = Jieba("data/dict.txt", "data/hmm_model.txt", "data/user_dict.txt;data/stop_words.txt",
                  "data/idf.txt", "data/stop_words.txt")
    data = pickle.dumps(jieba)
    monkeypatch.chdir(tmp_path / "data")
    del jieba
    gc.collect()
    assert pickle.loads(data).cut("我是中国人") == ["我", "是", "中国人"]
    assert f"user_dict_path='{tmp_path}/data/user_dict.txt;{tmp_path}/data/stop_words.txt'" in \
        repr(pickle.loads(data))


def test_repr_shows_where_the_data_came_from(tmp_path, write_data):
    paths = write_data(tmp_path / "data")
    user = tmp_path / "user.txt"
    user.write_text("云计算\n", encoding="utf-8")
    names = ["dict_path", "hmm_path", "user_dict_path", "idf_path", "stop_word_path"]
    cases = [
        (lumotext.load_default(), "<pylumotext.Jieba default data>"),
        (Jieba(*lumotext.default_paths()), "<pylumotext.Jieba default data>"),
        (lumotext.load_default(script="both"), "<pylumotext.Jieba default data, script='both'>"),
        (Jieba(*lumotext.default_paths("traditional")),
         "<pylumotext.Jieba default data, script='traditional'>"),
        (lumotext.load_default(str(user)), f"<pylumotext.Jieba default data, user_dict={str(user)!r}>"),
        (lumotext.load_default(user_dict=(p for p in [str(user)])),
         f"<pylumotext.Jieba default data, user_dict=[{str(user)!r}]>"),
        (lumotext.load_default(user_dict=[str(user)] * 4),
         "<pylumotext.Jieba default data, user_dict=<4 items>>"),
        (Jieba(*paths),
         "<pylumotext.Jieba " + " ".join(f"{n}={p!r}" for n, p in zip(names, paths)) + ">"),
        (Jieba.__new__(Jieba), "<pylumotext.Jieba not initialised>"),
    ]
    for jieba, expected in cases:
        assert repr(jieba) == expected
    with pytest.raises(TypeError):
        pickle.dumps(Jieba.__new__(Jieba))


def test_objects_cross_to_a_spawned_process(tmp_path, write_data):
    # A spawned process starts from nothing: everything arrives pickled.
    user = tmp_path / "user.txt"
    user.write_text("云计算 1000000 n\n", encoding="utf-8")
    with_user = lumotext.load_default(user_dict=[user])
    from_files = Jieba(*write_data(tmp_path / "data"))
    bm25 = trained_after_load()
    calls = [
        (with_user.cut, "我们在云计算中心学习"),
        (lumotext.load_default().cut_for_search, "中国科学院计算所"),
        (from_files.cut, "我是中国人"),
        (bm25.encode_query, ["a", "b", "zz"]),
        (bm25.encode_document, [7, 7, 3]),
    ]
    with multiprocessing.get_context("spawn").Pool(1) as pool:
        results = [pool.apply(method, (argument,)) for method, argument in calls]
    assert results == [method(argument) for method, argument in calls]
    assert "云计算" in results[0]


def test_a_jieba_unpickles_from_its_files_as_they_are_now(tmp_path, write_data):
    """A live Jieba is reused only while its files are as they were when it
    was built, whenever it was pickled."""
    paths = write_data(tmp_path / "data")
    jieba = Jieba(*paths)
    words = jieba.cut("我是中国人")
    write_data(tmp_path / "data", dict_path=DICT.replace("中国人 5 n", "中国人 0 n\n外国 1 n"))
    fresh = pickle.loads(pickle.dumps(jieba))
    assert fresh is not jieba
    assert fresh.cut("我是中国人") != words
    assert pickle.loads(pickle.dumps(fresh)) is fresh


def test_threads_unpickling_one_jieba_build_it_once(tmp_path, write_data, monkeypatch):
    import threading
    import time

    import pylumotext

    data = pickle.dumps(Jieba(*write_data(tmp_path / "data")))
    gc.collect()
    built = []
    native = pylumotext.Jieba

    def slow(*paths):
        built.append(paths)
        time.sleep(0.05)  # room for the other threads to ask meanwhile
        return native(*paths)

    monkeypatch.setattr(pylumotext, "Jieba", slow)
    start = threading.Barrier(12)
    results = []

    def unpickle():
        start.wait()
        results.append(pickle.loads(data))

    threads = [threading.Thread(target=unpickle) for _ in range(12)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(built) == 1
    assert len(results) == 12 and all(r is results[0] for r in results)


class Described(BM25):
    """A subclass with attributes of its own."""


def test_a_second_init_or_setstate_on_a_live_object_is_refused(tmp_path, write_data):
    bm25 = trained_after_load()
    jieba = Jieba(*write_data(tmp_path / "data"))
    state = bm25.__getstate__()
    before = pickle.dumps(bm25)
    cases = [
        (lambda: bm25.__init__(float("nan"), 9), "BM25.__init__() was already called"),
        (lambda: bm25.__init__(), "BM25.__init__() was already called"),
        (lambda: bm25.__setstate__(state), "BM25.__setstate__() was called on an object"),
        (lambda: jieba.__init__("/nonexistent", "", "", "", ""),
         "Jieba.__init__() was already called"),
    ]
    for call, message in cases:
        with pytest.raises(TypeError, match=re.escape(message)):
            call()
    assert pickle.dumps(bm25) == before
    assert jieba.cut("我是中国人") == ["我", "是", "中国人"]
    # An object made by __new__ still takes __init__ and __setstate__ once.
    fresh = BM25.__new__(BM25)
    fresh.__setstate__(state)
    assert pickle.dumps(fresh) == before
    again = Jieba.__new__(Jieba)
    again.__init__(*write_data(tmp_path / "data"))
    assert again.cut("我是中国人") == ["我", "是", "中国人"]


@pytest.mark.parametrize("make_copy", COPIES)
def test_a_copy_of_a_subclass_object_keeps_its_class(make_copy):
    original = Described(0.5, 2.0)
    original.train(["a", "b"])
    original.note = ["kept"]
    original.myself = original
    duplicate = make_copy(original)
    assert type(duplicate) is Described
    assert duplicate.encode_query(["a"]) == original.encode_query(["a"])
    # copy.copy and copy.deepcopy copy the attributes too, as for any class.
    if make_copy is copy.copy:
        assert duplicate.note is original.note
    elif make_copy is copy.deepcopy:
        assert duplicate.note == ["kept"] and duplicate.note is not original.note
        assert duplicate.myself is duplicate
