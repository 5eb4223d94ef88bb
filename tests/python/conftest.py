import pathlib

import pytest

import lumotext
import pylumotext
from pylumotext import BM25

from tiny_data import DICT, HMM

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
