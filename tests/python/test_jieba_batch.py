import os
import signal
import sys
import threading
import time
import warnings

import pytest

from tiny_data import BATCH_TEXTS as TEXTS
from tiny_data import in_three_types


def numbered(n):
    return [f"{TEXTS[i % len(TEXTS)]}第{i}条" for i in range(n)]


def overlapping(n, width=60):
    """Texts whose words each recur in the next `width` texts, so that many
    words are new to several threads at once."""
    return ["，".join(f"w{k}词{k % 97}" for k in range(i, i + width)) for i in range(n)]


@pytest.mark.parametrize("threads", [1, 3, None])
@pytest.mark.parametrize("texts", [TEXTS, in_three_types(TEXTS), numbered(5000), overlapping(3000), []],
                         ids=["str", "mixed-types", "many", "overlapping", "empty"])
def test_batch_cuts_equal_single_cuts_in_input_order(jieba, texts, threads):
    assert jieba.cut_batch(texts, threads=threads) == [jieba.cut(t) for t in texts]
    assert (jieba.cut_for_search_batch(texts, threads=threads)
            == [jieba.cut_for_search(t) for t in texts])


def test_batch_takes_any_iterable(jieba):
    expected = [jieba.cut(t) for t in TEXTS]
    assert jieba.cut_batch(t for t in TEXTS) == expected
    assert jieba.cut_batch(tuple(TEXTS), 2) == expected
    assert jieba.cut_for_search_batch(sentences=iter(TEXTS), threads=1) == [
        jieba.cut_for_search(t) for t in TEXTS]


def test_undecodable_elements_give_empty_lists(jieba, capfd):
    texts = ["中国人", b"\xe4\xb8\xad\xe4", "我", b"\xff"]
    for threads in (1, 4):
        assert jieba.cut_batch(texts, threads=threads) == [jieba.cut("中国人"), [], ["我"], []]
    assert "decode failed. " in capfd.readouterr().err


@pytest.mark.parametrize("bad", [None, 1, ["我"], "\ud800", "😀\udfff", memoryview(b"x")])
@pytest.mark.parametrize("method", ["cut_batch", "cut_for_search_batch"])
def test_bad_element_raises_type_error_before_any_cut(jieba, capfd, method, bad):
    # An undecodable element ahead of the bad one would log if it were cut.
    texts = ["中国人"] * 1000 + [b"\xff"] + [bad] + ["我"]
    with pytest.raises(TypeError, match="element 1001"):
        getattr(jieba, method)(iter(texts), threads=4)
    assert "decode failed" not in capfd.readouterr().err


@pytest.mark.parametrize("threads", [1, 4, 15])
@pytest.mark.parametrize("output", ["list", "arrow"])
@pytest.mark.parametrize("method", ["cut_batch", "tokenize_batch", "tag_batch",
                                    "extract_keywords_batch"])
def test_first_str_without_utf8_in_input_order_is_named(jieba, method, output, threads):
    # Strs only: their workers find the surrogates. The first bad one sits
    # behind a long text, so that a worker meets a later one first.
    texts = (["中国人" * 20000, "a\ud800"] + ["我们"] * 30000 + ["\udfff"]
             + ["北京"] * 30000 + ["😀\ud801"])
    if output == "arrow":
        pytest.importorskip("pyarrow")
    with pytest.raises(TypeError, match=r"\(\): element 1 is a str without a UTF-8 form"):
        getattr(jieba, method)(texts, threads=threads, output=output)


@pytest.mark.parametrize(
    "args, error",
    [
        (("中国人",), TypeError),  # one text, not an iterable of texts
        ((b"\xe4\xb8\xad",), TypeError),
        ((1,), TypeError),
        ((["我"], 0), ValueError),
        ((["我"], -2), ValueError),
        ((["我"], 2.0), TypeError),
    ],
)
def test_bad_arguments(jieba, args, error):
    with pytest.raises(error):
        jieba.cut_batch(*args)


def test_words_that_are_not_utf8_raise_unicode_decode_error(jieba):
    for threads in (1, 2):
        with pytest.raises(UnicodeDecodeError):
            jieba.cut_batch(["我", b"a\xc0\x80"] * 100, threads=threads)


@pytest.mark.parametrize("threads", [1, 4])
def test_each_word_counts_every_list_that_holds_it(jieba, threads):
    a = chr(97)  # the interpreter's own str "a", which results share
    start = sys.getrefcount(a)
    result = jieba.cut_batch(["a 我们在北京 a，我们"] * 5000 + [b"a"] * 100, threads=threads)
    words = [a, next(w for w in result[0] if w == "我们")]  # the second made by the batch
    places = [sum(1 for ws in result for w in ws if w is word) for word in words]
    held = [sys.getrefcount(word) for word in words]
    del result
    assert min(places) >= 5000
    assert [sys.getrefcount(word) for word in words] == [h - p for h, p in zip(held, places)]
    del words
    assert sys.getrefcount(a) == start


@pytest.mark.parametrize("threads", [1, 4])
def test_a_failed_batch_gives_back_every_reference(jieba, threads):
    a = chr(97)
    before = sys.getrefcount(a)
    # The failing text's list holds words of the lists made before it.
    texts = ["a 我们 a"] * 5000 + ["我们 a".encode() + b"\xc0\x80"] + ["a"] * 5000
    for _ in range(3):
        with pytest.raises(UnicodeDecodeError):
            jieba.cut_batch(texts, threads=threads)
    assert sys.getrefcount(a) == before


def test_more_threads_than_texts(jieba):
    assert jieba.cut_batch(["中国人"], threads=64) == [jieba.cut("中国人")]
    assert jieba.cut_batch(["中国人"] * 3, threads=2 ** 70) == [jieba.cut("中国人")] * 3


def _native_threads():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return None


@pytest.mark.parametrize("threads", [1, 4])
def test_keyboard_interrupt_stops_the_batch_promptly(jieba, threads):
    # Far more work than the wait before the signal, even on a fast machine:
    # a batch that ended first would leave the signal to hit a later test.
    texts = ["我是中国人，我去云南。南京市长江大桥" * 50] * 1_000_000
    # The workers are a pool's, parked between calls (and ending when idle):
    # a call on as many threads first, so that the interrupted one leaves no
    # thread beyond them.
    jieba.cut_batch(texts[:200], threads=threads)
    before = _native_threads()
    # A real SIGINT to the process, as from the terminal, while the batch runs.
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    killer = threading.Timer(0.3, interrupt)
    killer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            jieba.cut_batch(texts, threads=threads)
        stopped = time.monotonic()
    finally:
        killer.cancel()
        killer.join()
    assert stopped - sent[0] < 4  # generous: the machine may be busy
    assert _native_threads() <= before
    assert jieba.cut_batch(["中国人"], threads=threads) == [jieba.cut("中国人")]


def test_batches_from_several_python_threads_at_once(jieba, one_thread_each):
    # Each call leases workers of its own from the process's pool.
    pa = pytest.importorskip("pyarrow")
    texts = [["我是中国人，我去云南。" * (k + 1), "南京市长江大桥"] * 3000 for k in range(6)]
    expected = [jieba.cut_batch(t, threads=1) for t in texts]
    calls = [(k, output) for k in range(len(texts)) for output in ("list", "arrow")]
    results = one_thread_each(lambda c: jieba.cut_batch(texts[c[0]], threads=4, output=c[1]),
                              calls)
    for (k, output), result in zip(calls, results):
        if output == "arrow":
            assert result.type == pa.large_list(pa.large_string())
            result = result.to_pylist()
        assert result == expected[k]


def test_a_forked_child_runs_batches_of_its_own(jieba):
    # As Spark's Python workers are forked: the parent's workers, parked
    # after its calls, are not in the child, which must start its own.
    texts = ["我是中国人，我去云南。" * 20] * 2000
    expected = jieba.cut_batch(texts, threads=4)
    with warnings.catch_warnings():
        # Python 3.12+ warns that a process with threads forks.
        warnings.simplefilter("ignore", DeprecationWarning)
        child = os.fork()
    if child == 0:
        signal.alarm(30)  # a child stuck on its parent's threads ends
        ok = all(jieba.cut_batch(texts, threads=n) == expected for n in (4, 4, 1))
        os._exit(0 if ok else 1)
    _, status = os.waitpid(child, 0)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
    assert jieba.cut_batch(texts, threads=4) == expected


def test_other_python_threads_run_during_a_batch(jieba):
    texts = ["我是中国人，我去云南。" * 20] * 20000
    for threads in (1, 2):
        done = threading.Event()

        def batch():
            jieba.cut_batch(texts, threads=threads)
            done.set()

        worker = threading.Thread(target=batch)
        worker.start()
        spins = 0
        while not done.is_set():
            spins += 1
            time.sleep(0)
        worker.join()
        assert spins > 100


def test_the_garbage_collector_is_left_as_it_was(jieba):
    import gc

    from pylumotext import BM25

    model = BM25()
    model.train(["a"])
    calls = [lambda: jieba.cut_batch(["中国人"] * 10, threads=2),
             lambda: model.encode_documents([["a"]]),
             lambda: jieba.cut_batch(["中国人", b"a\xc0\x80"], threads=1)]  # raises
    try:
        for enabled in (True, False):
            (gc.enable if enabled else gc.disable)()
            for call in calls:
                try:
                    call()
                except UnicodeDecodeError:
                    pass
                assert gc.isenabled() == enabled
    finally:
        gc.enable()


@pytest.mark.parametrize("threads", [1, 4])
def test_lists_reached_through_the_collector_during_a_batch(jieba, threads):
    # Another thread finds the lists of a batch in progress through
    # gc.get_objects(): the list of results must not be handed out with
    # empty slots, and clearing a finished list must give back references
    # that were counted.
    import gc

    n = 30011  # a length no other list here has
    texts = [f"zqxmark 我是中国人，我去云南。第{i}条" * 4 for i in range(n)]
    expected = jieba.cut(texts[0])
    assert expected[0] == "zqxmark"
    # The walker only touches lists while the call is known to run: the flag
    # is set and cleared by the calling thread with the lock held, so a list
    # cleared while it is set was cleared before the call returned. Whether
    # the walker gets a turn during a call depends on the machine's load, so
    # the call is repeated until it has.
    deadline = time.monotonic() + 60
    while True:
        result = None
        done = threading.Event()
        running = [False]
        found = [0]

        def walk():
            while not done.is_set():
                # The collector is off during a batch, so what the batch makes
                # stays in the youngest generation: a short walk on any heap.
                for o in gc.get_objects(generation=0):
                    if type(o) is not list or o is texts or o is expected:
                        continue
                    if len(o) == n:
                        assert all(type(item) is list for item in o)
                    elif running[0] and o and o[0] == "zqxmark":
                        found[0] += 1
                        if found[0] % 2:
                            o.clear()

        walker = threading.Thread(target=walk)
        walker.start()
        try:
            running[0] = True
            result = jieba.cut_batch(texts, threads=threads)
        finally:
            running[0] = False
            done.set()
            walker.join()
        if found[0] > 1 or time.monotonic() > deadline:
            break
    assert found[0] > 1
    kept = [(i, words) for i, words in enumerate(result) if words]
    assert 0 < len(kept) < n
    assert all(words == jieba.cut(texts[i]) for i, words in kept)
    marker = kept[0][1][0]
    holders = sum(words.count("zqxmark") for _, words in kept)
    assert sys.getrefcount(marker) == holders + 2  # the lists, `marker`, the argument
