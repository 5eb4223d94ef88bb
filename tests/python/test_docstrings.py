"""What help() shows of the extension: a docstring on every class, method
and function, every argument named, and the same texts in the stub that
editors read (python/pylumotext.pyi)."""

import ast
import inspect
import pathlib
import re

import pytest

import pylumotext

STUB = pathlib.Path(__file__).resolve().parents[2] / "python" / "pylumotext.pyi"


def stub_docstrings():
    """{"BM25.train": text, ...} of every documented def and class of the stub."""
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    docs = {}

    def walk(nodes, prefix):
        for node in nodes:
            if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
                name = prefix + node.name
                doc = ast.get_docstring(node)
                if doc and name not in docs:  # the first of overloads
                    docs[name] = doc
                if isinstance(node, ast.ClassDef):
                    walk(node.body, name + ".")
    walk(tree.body, "")
    return docs


def runtime(name):
    obj = pylumotext
    for part in name.split("."):
        obj = getattr(obj, part)
    return obj


def text_of(obj):
    """The docstring without the signature lines pybind11 puts before it."""
    doc = inspect.getdoc(obj) or ""
    lines = doc.split("\n")
    while lines and re.match(r"^\w+\(.*\)( -> .*)?$", lines[0]):
        lines = lines[1:]
        while lines and not lines[0]:
            lines = lines[1:]
    return "\n".join(lines)


# What each class defines itself (not what it inherits).
PUBLIC = [f"{cls}.{name}" for cls in ("BM25", "Jieba") for name in vars(getattr(pylumotext, cls))
          if not name.startswith("_") or name in ("__init__", "__repr__", "__reduce__", "__copy__",
                                                    "__deepcopy__", "__len__", "__eq__", "__add__",
                                                    "__iadd__", "__bool__")]
PUBLIC += ["BM25", "Jieba", "set_log_handler", "DataFileNotFoundError", "DataFilePermissionError"]


@pytest.mark.parametrize("name", PUBLIC)
def test_everything_public_has_a_docstring_and_named_arguments(name):
    obj = runtime(name)
    assert text_of(obj).strip(), f"{name} has no docstring"
    signature = (inspect.getdoc(obj) or "").split("\n")[0]
    assert not re.search(r"\barg\d\b", signature), signature


@pytest.mark.parametrize("name, doc", sorted(stub_docstrings().items()))
def test_the_stub_carries_the_docstrings_of_the_module(name, doc):
    assert text_of(runtime(name)) == doc


def test_every_documented_name_of_the_module_is_documented_in_the_stub():
    documented = stub_docstrings()
    assert [n for n in PUBLIC if n not in documented] == []
