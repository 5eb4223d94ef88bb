"""The examples of the README and the manual (docs/*.md) run as written.

The convention of the pages:

- The ``python`` blocks of a page run in order, in one namespace, in a
  fresh folder holding the small files the examples name.  A line
  ``print(...)  # text`` checks that the call prints ``text``; a ``print``
  without such a comment takes its expected lines from the comment lines
  right below it.  ``...`` in an expected line stands for any text.  Every
  line a page prints must be expected so.  A page whose code imports a
  module that is not installed (pyarrow, pyspark) is skipped.
- In a ``console`` block, a line ``$ command`` runs the command through sh
  in that folder; the lines below it, up to the next ``$``, are what it
  prints (standard output and standard error together).
- ``sh`` blocks (installing, the test, benchmark and CI scripts) and data
  blocks (``text``, ``json``) are not run here.
"""

import ast
import importlib.util
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import pylumotext
from lumotext import _logging
from tiny_data import DICT, HMM

ROOT = pathlib.Path(__file__).resolve().parents[2]
# Pages whose examples have a test of their own, which needs what only that
# test sets up.
OWN_TESTS = {"vector-stores.md": "tests/python/test_stores.py"}
PAGES = sorted([ROOT / "README.md"] + [p for p in (ROOT / "docs").glob("*.md")
                                       if p.name not in OWN_TESTS], key=lambda p: p.name)

BLOCK = re.compile(r"^( *)```(\w*)\n(.*?)^\1```$", re.M | re.S)
PRINT = re.compile(r"^(\s*print\(.*\))\s+#\s?(.*)$")


def blocks(page, kind):
    for indent, language, body in BLOCK.findall(page.read_text(encoding="utf-8")):
        if language == kind:
            yield "".join(line[len(indent):] + "\n" for line in body.splitlines())


def python_example(page):
    """The page's code, and the lines it must print."""
    code, expected = [], []
    for body in blocks(page, "python"):
        lines = body.splitlines()
        for i, line in enumerate(lines):
            match = PRINT.match(line)
            if match:
                code.append(match.group(1))
                expected.append(match.group(2))
                continue
            code.append(line)
            if line.strip().startswith("print(") and not line.rstrip().endswith(","):
                for below in lines[i + 1:]:
                    if not below.strip().startswith("# "):
                        break
                    expected.append(below.strip()[2:])
    return "\n".join(code) + "\n", expected


def imported_modules(code):
    """The top-level modules the code imports (optional ones skip the page)."""
    names = set()
    for node in ast.walk(ast.parse(code)):
        if isinstance(node, ast.Import):
            names.update(alias.name.split(".")[0] for alias in node.names)
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            names.add(node.module.split(".")[0])
    return sorted(names)


def console_example(page):
    """(command, expected lines) pairs of the page's console blocks."""
    steps = []
    for body in blocks(page, "console"):
        for line in body.splitlines():
            if line.startswith("$ "):
                steps.append((line[2:], []))
            elif steps:
                steps[-1][1].append(line)
    return steps


def matches(expected, actual):
    pattern = ".*".join(re.escape(part) for part in expected.rstrip().split("..."))
    return re.fullmatch(pattern, actual.rstrip()) is not None


def assert_lines(expected, actual, where):
    for i, (want, got) in enumerate(zip(expected, actual)):
        assert matches(want, got), f"{where}, line {i + 1} printed:\n{got}\nnot:\n{want}"
    assert len(actual) == len(expected), f"{where}: the lines printed beyond:\n" + "\n".join(
        actual[len(expected):] or ["(none)"]) + "\nthe lines expected beyond:\n" + "\n".join(
        expected[len(actual):] or ["(none)"])


def write_files(folder):
    """The files the examples name: text to cut, a corpus, a user
    dictionary, a broken dictionary, tiny data of the five files."""
    texts = {
        "news.txt": "今天天气很好\n我们在北京大学学习\n",
        "article.txt": "教区下辖218个堂区，有327名司铎。教区成立于2013年2月22日。\n",
        "corpus.txt": "我来到北京清华大学\n他来到了网易杭研大厦\n",
        "docs.txt": "我们在北京大学学习\n北京的大学很多\n",
        "tokens.txt": "a b a\nb c\n",
        "queries.txt": "北京大学\n学习\n",
        "segmented.txt": "我们 在 北京 大学 学习\n北京 的 大学 很 多\n我们 喜欢 北京\n",
        "words.tsv": "我们\t10\n喜欢\t5\n北京\t8\n大学\t6\n北京大学\t9\n",
        "mine.txt": "云计算\n区块链 12 n\n",
        "bad.dict": "中国 10 ns\n\n人 8 n\n",
        "other.dict": DICT,
        "other.hmm": HMM,
    }
    # A corpus folder, and the five files as a folder and under odd names.
    texts["corpus/part-0.txt"] = "我来到北京清华大学\n"
    texts["corpus/part-1.txt"] = "他来到了网易杭研大厦\n"
    five = {"dict.txt": DICT, "hmm_model.txt": HMM, "user_dict.txt": "", "idf.txt": "中国 2.5\n",
            "stop_words.txt": "是\n"}
    texts.update({f"mydata/{name}": text for name, text in five.items()})
    texts.update({"my.dict": DICT, "my.hmm": HMM, "a.txt": "中国人\n", "b.txt": "",
                  "my.idf": "中国 2.5\n", "my.stop": "是\n"})
    for name, text in texts.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_text(text, encoding="utf-8")


@pytest.fixture
def folder(tmp_path, monkeypatch):
    write_files(tmp_path)
    monkeypatch.chdir(tmp_path)
    # The suite runs with the engine's own standard-error lines; the pages
    # show lumotext's default, which sends them to logging.
    _logging.install(pylumotext.set_log_handler)
    yield tmp_path
    pylumotext.set_log_handler(None)


@pytest.mark.parametrize("page", [p for p in PAGES if python_example(p)[0].strip()],
                         ids=lambda p: p.name)
def test_python_examples_print_what_the_page_says(page, folder, capsys, monkeypatch):
    code, expected = python_example(page)
    for module in imported_modules(code):
        if importlib.util.find_spec(module) is None:
            pytest.skip(f"the examples of {page.name} need {module}, which is not installed")
    if "pyspark" in code:
        if shutil.which("java") is None:
            pytest.skip("the Spark examples need a Java runtime")
        # Spark's workers are to run this interpreter, which has the package.
        monkeypatch.setenv("PYSPARK_PYTHON", sys.executable)
    exec(compile(code, str(page), "exec"), {"__name__": "__example__"})
    assert_lines(expected, capsys.readouterr().out.splitlines(), page.name)


@pytest.mark.parametrize("page", [p for p in PAGES if console_example(p)], ids=lambda p: p.name)
def test_console_examples_print_what_the_page_says(page, folder):
    # The installed command, from the environment the tests run in.
    env = dict(os.environ, PATH=os.path.dirname(sys.executable) + os.pathsep + os.environ["PATH"])
    for command, expected in console_example(page):
        done = subprocess.run(["sh", "-c", command], cwd=folder, env=env, capture_output=True,
                              text=True, timeout=300)
        assert done.returncode == 0, (command, done.stderr)
        assert_lines(expected, (done.stdout + done.stderr).splitlines(), command)
