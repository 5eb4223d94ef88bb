import json
import pathlib
import sys
import threading
import time

import pytest

import lumotext
import pylumotext
from pylumotext import BM25

from tiny_data import DICT, HMM

# Importing lumotext sends the engine's log lines to logging; the suite
# checks the extension's own behaviour, standard error, and test_logging.py
# checks lumotext's in fresh interpreters.
pylumotext.set_log_handler(None)

ROOT = pathlib.Path(__file__).resolve().parents[2]


def pytest_report_header(config):
    return f"pylumotext from {pylumotext.__file__}"


def pytest_sessionstart(session):
    # The suite must exercise the installed extension, never a build lying in
    # the source tree.
    module = pathlib.Path(pylumotext.__file__).resolve()
    assert "site-packages" in module.parts, f"pylumotext imported from {module}"


@pytest.fixture
def corpus():
    """The two-document BM25 of the worked examples."""
    bm25 = BM25()
    bm25.train(["a", "b", "a"])
    bm25.train(["b", "c"])
    return bm25


# The texts of the tiny data's five files.
TINY_DATA = lumotext.DataPaths(DICT, HMM, "", "中国 2.5\n", "是\n")


@pytest.fixture
def write_data():
    """Writes the tiny data into a folder under the names of a data folder,
    any file's text replaced by its Jieba argument's name (``dict_path=...``);
    the function returns the five paths."""
    def write(folder, **texts):
        folder.mkdir(parents=True, exist_ok=True)
        paths = lumotext.DataPaths.in_folder(str(folder))
        for path, text in zip(paths, TINY_DATA._replace(**texts)):
            pathlib.Path(path).write_text(text, encoding="utf-8")
        return list(paths)
    return write


@pytest.fixture(scope="module")
def jieba():
    """A Jieba over the bundled data; a module with data of its own defines
    its own ``jieba``."""
    return lumotext.load_default()


@pytest.fixture
def line_by_line(jieba):
    """What the command line printed when it cut line by line in Python: the
    function gives the printed bytes of ``lines`` cut with ``jieba``."""
    def printed(lines, search=False, delimiter=" ", as_json=False, keep_blanks=False):
        cut = jieba.cut_for_search if search else jieba.cut
        out = []
        for line in lines:
            words = cut(line)
            if not keep_blanks:
                words = [w for w in words if not w.isspace()]
            out.append(json.dumps(words, ensure_ascii=False) if as_json else delimiter.join(words))
        return "".join(line + "\n" for line in out).encode("utf-8")
    return printed


@pytest.fixture
def lets_threads_run():
    """The function tells whether ``call()`` gives the interpreter lock up
    while it runs: with a huge switch interval the interpreter never takes
    the lock away from a thread, so the main thread can only observe the
    call in progress if the call itself gave the lock up."""
    def check(call):
        state = {"in_call": False, "seen": 0}

        def caller():
            state["in_call"] = True
            call()
            state["in_call"] = False

        interval = sys.getswitchinterval()
        sys.setswitchinterval(1000)
        try:
            t = threading.Thread(target=caller)
            t.start()
            while t.is_alive():
                if state["in_call"]:
                    state["seen"] += 1
                time.sleep(0.0001)
            t.join()
        finally:
            sys.setswitchinterval(interval)
        return state["seen"] > 0
    return check


@pytest.fixture
def one_thread_each():
    """The function calls ``call(item)`` for every item at once, each on a
    thread of its own, and returns the results in the order of the items."""
    def run(call, items):
        results = [None] * len(items)

        def work(i):
            results[i] = call(items[i])

        threads = [threading.Thread(target=work, args=(i,)) for i in range(len(items))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return results
    return run
