"""What Jieba takes and gives beyond cutting: path objects, instances that were
never initialised, the engine's log lines sent to Python, and the types a
type checker sees."""

import os
import pathlib
import shutil
import subprocess
import sys
import threading

import pytest

import lumotext
import pylumotext
from pylumotext import Jieba

from tiny_data import DICT, HMM


class BytesPath:
    """An os.PathLike whose path is bytes."""

    def __init__(self, path):
        self.path = os.fsencode(path)

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("convert", [str, os.fsencode, pathlib.Path, BytesPath],
                         ids=["str", "bytes", "pathlib.Path", "bytes PathLike"])
def test_every_path_form_builds_the_same_segmenter(convert):
    jieba = Jieba(*(convert(p) for p in lumotext.default_paths()))
    assert jieba.cut("我们在北京大学学习") == ["我们", "在", "北京", "大学", "学习"]


@pytest.mark.parametrize("argument", [None, 1, object(), pathlib.Path], ids=repr)
def test_what_is_no_path_is_refused(argument):
    paths = list(lumotext.default_paths())
    paths[0] = argument
    with pytest.raises(TypeError):
        Jieba(*paths)


@pytest.mark.parametrize("method, argument", [("cut", "中国"), ("cut_for_search", "中国"),
                                              ("cut_batch", ["中国"]),
                                              ("cut_for_search_batch", ["中国"])])
def test_an_instance_never_initialised_raises_type_error(method, argument):
    blank = Jieba.__new__(Jieba)
    with pytest.raises(TypeError, match=r"__init__\(\) was not called"):
        getattr(blank, method)(argument)
    with pytest.raises(TypeError):
        getattr(Jieba, method)(object(), argument)


@pytest.fixture
def handler():
    """Collects the engine's log lines while the test runs."""
    records = []
    previous = pylumotext.set_log_handler(lambda *record: records.append(record))
    yield records
    pylumotext.set_log_handler(previous)


def write(directory, **files):
    """Paths of a main dictionary, HMM, idf and stop-word file, some replaced."""
    texts = {"dict": DICT, "hmm": HMM, "idf": "中国 2.5\n", "stop": "是\n", **files}
    paths = []
    for name, text in texts.items():
        path = directory / f"{name}.txt"
        path.write_text(text, encoding="utf-8")
        paths.append(str(path))
    return paths


LOAD_FAULTS = [
    # file replaced, its text, the records expected (level, message, file, line)
    ("dict", DICT + "\n", "RuntimeError",
     [("FATAL", "exp: [buf.size() == DICT_COLUMN_NUM] false. split result illegal, line:",
       "dict", 9)]),
    ("hmm", HMM.replace("我:-20,", "我:,", 1), "RuntimeError",
     [("ERROR", "emitProb illegal.", "hmm", 7),
      ("FATAL", "exp: [LoadEmitProb(line, emitProbB)] false. ", "hmm", 7)]),
    ("idf", "中国 2.5\n中 国 1\n", None,
     [("ERROR", "line: 中 国 1, lineno: 1 empty. skipped.", "idf", 2)]),
]


@pytest.mark.parametrize("name, text, error, expected", LOAD_FAULTS,
                         ids=[row[0] for row in LOAD_FAULTS])
def test_a_log_handler_gets_each_load_fault_with_its_file_and_line(
        tmp_path, capfd, handler, name, text, error, expected):
    dict_path, hmm_path, idf_path, stop_path = write(tmp_path, **{name: text})
    try:
        Jieba(dict_path, hmm_path, "", idf_path, stop_path)
    except RuntimeError as raised:
        assert error == "RuntimeError"
        # The exception keeps the check's own message.
        assert str(raised) == expected[-1][1]
    else:
        assert error is None
    assert handler == [(level, message, str(tmp_path / f"{file}.txt"), line)
                       for level, message, file, line in expected]
    assert capfd.readouterr().err == ""


def test_log_lines_of_cutting_threads_reach_the_handler_while_it_is_replaced(capfd):
    jieba = lumotext.load_default()
    lines = []
    lock = threading.Lock()

    def keep(level, message, path, line):
        with lock:
            lines.append((level, message, path, line))

    stop = threading.Event()

    def cut():
        while not stop.is_set():
            assert jieba.cut(b"\xff") == []

    previous = pylumotext.set_log_handler(keep)
    threads = [threading.Thread(target=cut) for _ in range(8)]
    try:
        for t in threads:
            t.start()
        for i in range(2000):
            pylumotext.set_log_handler(keep if i % 2 else None)
        stop.set()
        for t in threads:
            t.join()
        # The native worker threads of a batch log through the handler too.
        pylumotext.set_log_handler(keep)
        lines.clear()
        assert jieba.cut_batch([b"\xff"] * 1000 + ["中国"], threads=4)[-1] == ["中国"]
        assert len(lines) == 1000
    finally:
        stop.set()
        for t in threads:
            t.join()
        pylumotext.set_log_handler(previous)
    err = capfd.readouterr().err
    assert lines and set(lines) == {("ERROR", "decode failed. ", None, None)}
    # Lines logged while no handler was installed went to standard error whole.
    assert all(line.endswith(" ERROR decode failed. ") for line in err.splitlines())


def test_handler_errors_and_bad_handlers(capfd, monkeypatch):
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)

    def fail(*record):
        raise ValueError("handler broke")

    with pytest.raises(TypeError):
        pylumotext.set_log_handler(42)
    previous = pylumotext.set_log_handler(fail)
    try:
        jieba = lumotext.load_default()
        assert jieba.cut(b"\xff") == []
    finally:
        assert pylumotext.set_log_handler(previous) is fail
    assert [type(u.exc_value) for u in unraisable] == [ValueError]
    assert capfd.readouterr().err == ""
    # Without a handler the lines go to standard error.
    assert pylumotext.set_log_handler(None) is None
    jieba.cut(b"\xff")
    assert capfd.readouterr().err.endswith(" ERROR decode failed. \n")


@pytest.mark.skipif(shutil.which("mypy") is None and
                    subprocess.run([sys.executable, "-m", "mypy", "--version"],
                                   capture_output=True).returncode != 0,
                    reason="mypy is not installed")
def test_the_stub_gives_real_types_to_a_strict_type_checker(tmp_path):
    (tmp_path / "use.py").write_text(
        "import pathlib\n"
        "import lumotext\n"
        "import pylumotext\n"
        "reveal_type(lumotext.load_default())\n"
        "reveal_type(lumotext.default_paths())\n"
        "j = pylumotext.Jieba(*map(pathlib.Path, lumotext.default_paths()))\n"
        "reveal_type(j.cut('x'))\n"
        "reveal_type(pylumotext.set_log_handler(None))\n", encoding="utf-8")
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                           "use.py"], cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout
    revealed = [line.split("Revealed type is ")[1] for line in done.stdout.splitlines()
                if "Revealed type is" in line]
    assert len(revealed) == 4, done.stdout
    assert not any("Any" in r for r in revealed), revealed
    assert revealed[0] == '"pylumotext.Jieba"'
