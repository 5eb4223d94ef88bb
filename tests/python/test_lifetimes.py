"""Lifetimes of the native objects: repeated construction and destruction,
failed constructions included, frees everything; the last reference to a
Jieba may go while other threads cut with it."""

import os
import random
import threading
import weakref

import pytest

from pylumotext import BM25, Jieba

from tiny_data import DICT as BASE_DICT, HMM


def big_dictionary(words):
    """The small dictionary plus `words` random words of two to four runes,
    so that a leaked facade would cost a visible amount of memory."""
    rng = random.Random(8)
    runes = [chr(0x4E00 + i) for i in range(3000)]
    lines = [BASE_DICT]
    for _ in range(words):
        word = "".join(rng.choice(runes) for _ in range(rng.randint(2, 4)))
        lines.append(f"{word} {rng.randint(1, 50)} n\n")
    return "".join(lines)


@pytest.fixture
def paths(tmp_path):
    files = {"dict_path": big_dictionary(1000), "hmm_path": HMM,
             "user_dict_path": "云计算\n", "idf_path": "中国 2.5\n", "stop_word_path": "是\n"}
    result = {}
    for name, text in files.items():
        path = tmp_path / (name + ".txt")
        path.write_text(text, encoding="utf-8")
        result[name] = str(path)
    return result


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
@pytest.mark.skipif(bool(os.environ.get("LUMOTEXT_SANITIZED")),
                    reason="the sanitizer's quarantine holds freed memory; its leak "
                           "checker covers the C++ tests instead")
def test_thousand_constructions_leave_resident_memory_flat(tmp_path, paths):
    bad_hmm = tmp_path / "bad_hmm.txt"
    bad_hmm.write_text(HMM.replace("-1 -100 -100 -0.5\n", "-1 -100\n", 1), encoding="utf-8")
    bad_dict = tmp_path / "bad_dict.txt"
    bad_dict.write_text(big_dictionary(1000) + "broken line\n", encoding="utf-8")
    # Each fails later than the one before: in the main dictionary, in the
    # HMM after the dictionary is built, at the last file of all.
    broken = [dict(paths, dict_path=str(bad_dict)),
              dict(paths, hmm_path=str(bad_hmm)),
              dict(paths, stop_word_path=str(tmp_path / "missing.txt"))]
    model_path = str(tmp_path / "model.json")
    model_text = '{"_b": 0.75, "_doc_count": 1, "_doc_length_average": 2.0, ' \
                 '"_doc_token_frequency": {"a": 1, "b": 1}, "_k1": 1.2}'

    def churn(rounds):
        for _ in range(rounds):
            jieba = Jieba(**paths)
            assert jieba.cut("我是中国人") == ["我", "是", "中国人"]
            del jieba
            for arguments in broken:
                with pytest.raises(RuntimeError):
                    Jieba(**arguments)
            model = BM25()
            model.train([f"t{i}" for i in range(200)])
            model.dump(model_path)
            model.load(model_text)
            with pytest.raises(RuntimeError):
                model.load('{"_doc_token_frequency": {"a": 1.5}}')
            with pytest.raises(RuntimeError):
                model.dump(str(tmp_path))
            del model

    churn(50)  # warm up the allocator and the interpreter's caches
    before = resident_bytes()
    churn(1000)
    grown = resident_bytes() - before
    # One leaked facade costs far more than 100 kB, so a leak per round
    # would show as 100 MB or more.
    assert grown < 24 * 2**20, f"resident memory grew by {grown / 2**20:.1f} MB"


def test_last_reference_may_go_while_other_threads_cut(paths):
    jieba = Jieba(**paths)
    text = "我是中国人，" * 20_000
    cut = jieba.cut(text)
    search = jieba.cut_for_search(text)
    ref = weakref.ref(jieba)
    freed_on = []
    weakref.finalize(jieba, lambda: freed_on.append(threading.current_thread().name))

    workers = 4
    holding = threading.Barrier(workers + 1)
    results = []

    def work():
        # Every worker holds a reference when the main thread drops its own,
        # so the last reference goes on a worker, right after a cut.
        obj = ref()
        holding.wait()
        for _ in range(5):
            results.append(obj.cut(text) == cut and obj.cut_for_search(text) == search)
            del obj
            obj = ref()
            if obj is None:
                break
        del obj

    threads = [threading.Thread(target=work, name=f"cutter-{i}") for i in range(workers)]
    for thread in threads:
        thread.start()
    holding.wait()
    del jieba
    for thread in threads:
        thread.join()

    assert ref() is None
    assert results and all(results)
    assert len(freed_on) == 1 and freed_on[0].startswith("cutter-")
