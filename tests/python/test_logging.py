"""Data files that cannot be opened, and where the engine's log lines go:
to standard error under pylumotext alone, to the logger "lumotext" once
lumotext is imported.  Each case runs in a fresh interpreter, since the
handler is the process's."""

import json
import os
import subprocess
import sys

import pytest

# Loads a Jieba with one of the five paths replaced, catches the error and
# prints what it was.
LOAD = """
import json, sys
{imports}
paths = list(lumotext.default_paths())
paths[{index}] = {path!r}
try:
    pylumotext.Jieba(*paths)
except RuntimeError as e:
    print(json.dumps({{"types": [t.__name__ for t in type(e).__mro__],
                      "message": str(e), "errno": getattr(e, "errno", None),
                      "filename": getattr(e, "filename", None)}}))
"""


def run(code, cwd):
    done = subprocess.run([sys.executable, "-c", code], cwd=cwd, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done


@pytest.mark.parametrize("index, name, suffix", [
    (0, "main.dict", "."), (1, "model.hmm", ""), (2, "user.dict", ""),
    (3, "table.idf", ""), (4, "words.stop", "")])
@pytest.mark.parametrize("imports, stderr_has_line", [
    ("import lumotext, pylumotext", False),
    ("import pylumotext\nimport lumotext\npylumotext.set_log_handler(None)", True),
])
def test_a_missing_file_is_a_runtime_error_and_a_file_not_found_error(
        tmp_path, index, name, suffix, imports, stderr_has_line):
    done = run(LOAD.format(imports=imports, index=index, path=name), tmp_path)
    check = "ifile" if name.endswith(".hmm") else "ifs"
    message = f"exp: [{check}.is_open()] false. open {name} failed{suffix}"
    error = json.loads(done.stdout)
    assert error["message"] == message
    assert {"RuntimeError", "FileNotFoundError", "OSError"} <= set(error["types"])
    assert (error["errno"], error["filename"]) == (2, name)
    assert (f"FATAL {message}" in done.stderr) is stderr_has_line
    assert stderr_has_line or done.stderr == ""


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() == 0,
                    reason="root reads files whatever their mode")
def test_an_unreadable_file_is_a_permission_error(tmp_path):
    (tmp_path / "locked.dict").write_text("a 1 n\n")
    (tmp_path / "locked.dict").chmod(0)
    done = run(LOAD.format(imports="import lumotext, pylumotext", index=0, path="locked.dict"),
               tmp_path)
    error = json.loads(done.stdout)
    assert {"RuntimeError", "PermissionError"} <= set(error["types"])
    assert done.stderr == ""


def test_other_failed_loads_stay_plain_runtime_errors(tmp_path):
    (tmp_path / "blank.dict").write_text("a 1 n\n\n")
    for path in ("blank.dict", "."):
        done = run(LOAD.format(imports="import lumotext, pylumotext", index=0, path=path),
                   tmp_path)
        assert json.loads(done.stdout)["types"][:2] == ["RuntimeError", "Exception"]


def test_log_lines_become_records_of_the_lumotext_logger(tmp_path):
    code = """
import logging, sys
logging.basicConfig(level=logging.DEBUG, stream=sys.stdout,
                    format="%(name)s %(levelname)s %(engine_level)s %(message)s")
import lumotext
jieba = lumotext.load_default()
print(jieba.cut(b"\\xff"))
(open("u.txt", "wb")).write(b"\\xff\\n")
lumotext.load_default(user_dict="u.txt")
try:
    lumotext.Jieba("none.dict", *lumotext.default_paths()[1:])
except FileNotFoundError:
    pass
"""
    done = run(code, tmp_path)
    assert done.stdout.splitlines() == [
        "lumotext ERROR ERROR decode failed. ",
        "[]",
        "lumotext ERROR ERROR u.txt:1: Decode \\xff failed.",
        "lumotext DEBUG FATAL none.dict: exp: [ifs.is_open()] false. open none.dict failed.",
    ]
    assert done.stderr == ""


def test_an_unconfigured_application_sees_error_lines_on_standard_error(tmp_path):
    done = run("import lumotext\nprint(lumotext.load_default().cut(b'\\xff'))", tmp_path)
    assert (done.stdout, done.stderr) == ("[]\n", "decode failed. \n")
