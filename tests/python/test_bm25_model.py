import json
import math
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

from pylumotext import BM25

WORKED_EXAMPLE = (
    "{\n"
    '  "_b" : 0.750000,\n'
    '  "_doc_count" : 2,\n'
    '  "_doc_length_average" : 2.500000,\n'
    '  "_doc_token_frequency" : {\n'
    '    "a" : 2,\n'
    '    "b" : 2,\n'
    '    "c" : 1\n'
    "  },\n"
    '  "_k1" : 1.200000\n'
    "}"
)


def test_methods_are_registered_in_order():
    wanted = ["train", "load", "dump", "encode_document", "encode_query", "merge",
              "train_batch", "encode_documents", "encode_queries"]
    assert [name for name in vars(BM25) if name in wanted] == wanted
    assert all(callable(getattr(BM25, name)) for name in wanted)


def test_dump_then_load_encodes_the_same(tmp_path, corpus):
    path = tmp_path / "model.json"
    corpus.dump(str(path))
    assert path.read_bytes() == WORKED_EXAMPLE.encode()
    loaded = BM25(0.1, 0.1)
    loaded.load(path.read_text())
    for tokens in (["a", "b", "a"], ["c", "z"]):
        assert loaded.encode_document(tokens) == corpus.encode_document(tokens)
        assert loaded.encode_query(tokens) == corpus.encode_query(tokens)


@pytest.mark.parametrize("kind", [bytes, bytearray])
def test_load_takes_the_raw_bytes_of_a_model_file(tmp_path, kind):
    trained = BM25()
    trained.train([b"\xff\xfe", "中", '"\\\t'])
    trained.train([7])
    path = tmp_path / "model.json"
    trained.dump(str(path))
    loaded = BM25()
    loaded.load(kind(path.read_bytes()))
    again = tmp_path / "again.json"
    loaded.dump(str(again))
    assert again.read_bytes() == path.read_bytes()
    assert loaded.encode_query([7, 8]) == trained.encode_query([7, 8])


@pytest.mark.parametrize(
    "text, error, message",
    [
        ("", RuntimeError, "json data should not be empty"),
        (" ", RuntimeError, "load doc_count failed"),
        ('{"_doc_count": 1, "_doc_length_average": 1.0, "_b": "1", "_k1": 1.0}', RuntimeError,
         "load b failed"),
        ('{"_doc_count": 99999999999999999999}', IndexError, None),
        ('{"_doc_count": -}', ValueError, None),
    ],
    ids=["empty", "space", "string-b", "out-of-range", "no-digits"],
)
def test_load_failures(text, error, message):
    with pytest.raises(error) as raised:
        BM25().load(text)
    assert type(raised.value) is error
    if message is not None:
        assert str(raised.value) == message


def test_parse_errors_are_reported_on_stderr(capfd):
    with pytest.raises(RuntimeError, match="^load doc_length_average failed$"):
        BM25().load('{"_doc_count": 1 "x": 2}')
    assert capfd.readouterr().err == "ERROR: Object: Expected comma, found '\"'\n"


@pytest.mark.parametrize("kind", [pathlib.Path, str, os.fsencode, lambda p: bytearray(os.fsencode(p))])
def test_dump_takes_any_kind_of_path(tmp_path, corpus, kind):
    path = tmp_path / "model.json"
    corpus.dump(kind(path))
    assert path.read_bytes() == WORKED_EXAMPLE.encode()


def test_dump_failures(tmp_path, corpus):
    with pytest.raises(RuntimeError, match="^Failed to dump: Unable to open file$"):
        corpus.dump(str(tmp_path / "missing" / "model.json"))
    if os.path.exists("/dev/full"):
        with pytest.raises(RuntimeError, match="^Failed to dump: "):
            corpus.dump("/dev/full")


def test_model_passed_through_standard_json_tools_loads_the_same(tmp_path):
    model = BM25()
    model.train(["中国", "人"])
    model.train(["中国", "第一\x01行", "\x00\x1f", "tab\there", 'quote"'])
    path = tmp_path / "model.json"
    model.dump(str(path))
    # Every JSON reader takes the file (control characters are escaped).
    document = json.loads(path.read_text(encoding="utf-8"))
    assert set(document["_doc_token_frequency"]) == {"中国", "人", "第一\x01行", "\x00\x1f",
                                                     "tab\there", 'quote"'}
    # Python's writer escapes every non-ASCII character as \uXXXX.
    again = tmp_path / "again.json"
    with open(path, encoding="utf-8") as f, open(again, "w") as g:
        json.dump(json.load(f), g)
    assert "\\u4e2d\\u56fd" in again.read_text()
    loaded = BM25()
    loaded.load(again.read_text())
    query = ["中国", "人", "😀", "第一\x01行"]
    assert loaded.encode_query(query) == model.encode_query(query)
    mine = tmp_path / "mine.json"
    loaded.dump(str(mine))
    assert mine.read_bytes() == path.read_bytes()


def test_integers_load_where_doubles_are_written():
    model = BM25()
    model.load('{"_b": 1, "_doc_count": 2, "_doc_length_average": 3, "_k1": 2, '
               '"_doc_token_frequency": {"a": 1}}')
    reference = BM25()
    reference.load('{"_b": 1.0, "_doc_count": 2, "_doc_length_average": 3.0, "_k1": 2.0, '
                   '"_doc_token_frequency": {"a": 1}}')
    assert model.encode_document(["a", "b", "a"]) == reference.encode_document(["a", "b", "a"])


@pytest.mark.parametrize("b, k1", [(math.inf, 1.2), (0.75, -math.inf), (math.nan, 1.2)])
def test_non_finite_parameters_are_refused(b, k1):
    with pytest.raises(ValueError, match="^(b|k1) must be a finite number$"):
        BM25(b, k1)


@pytest.mark.parametrize("member", ["_doc_length_average", "_b", "_k1"])
@pytest.mark.parametrize("number", ["1e400", "-1e400", "0e400"])
def test_non_finite_model_numbers_are_refused_before_anything_changes(tmp_path, member, number):
    model = BM25(0.5, 2.0)
    model.train(["a", "b", "a"])
    before = tmp_path / "before.json"
    model.dump(str(before))
    values = {"_b": "0.75", "_doc_length_average": "2.5", "_k1": "1.2", member: number}
    text = ('{"_doc_token_frequency": {"a": 7, "z": 1}, "_doc_count": 9, '
            + ", ".join(f'"{k}": {v}' for k, v in values.items()) + "}")
    name = member.lstrip("_")
    with pytest.raises(ValueError, match=f"^{name} must be a finite number$"):
        model.load(text)
    after = tmp_path / "after.json"
    model.dump(str(after))
    assert after.read_bytes() == before.read_bytes()


COMMA_LOCALE = (
    'LC_NUMERIC\ndecimal_point "<U002C>"\nthousands_sep "<U002E>"\ngrouping 3;3\nEND LC_NUMERIC\n'
)


def test_model_file_does_not_depend_on_the_host_locale(tmp_path, corpus):
    # A host that calls setlocale(LC_ALL, "") under a comma-decimal locale.
    definition = tmp_path / "comma.def"
    definition.write_text(COMMA_LOCALE)
    try:
        subprocess.run(["localedef", "-c", "-i", str(definition), "-f", "UTF-8",
                        str(tmp_path / "comma.UTF-8")], capture_output=True, timeout=120)
    except (OSError, subprocess.TimeoutExpired):
        pytest.skip("no localedef")
    script = textwrap.dedent("""
        import locale, sys
        from pylumotext import BM25
        locale.setlocale(locale.LC_ALL, "")
        assert locale.localeconv()["decimal_point"] == ",", locale.localeconv()
        model = BM25()
        model.load(open(sys.argv[1]).read())
        model.dump(sys.argv[2])
        print(model.encode_document(["a", "b", "a"]))
    """)
    path, again = tmp_path / "model.json", tmp_path / "again.json"
    corpus.dump(str(path))
    env = {name: value for name, value in os.environ.items() if not name.startswith("LC_")}
    env.update(LOCPATH=str(tmp_path), LANG="C", LC_NUMERIC="comma.UTF-8")
    done = subprocess.run([sys.executable, "-c", script, str(path), str(again)], env=env,
                          capture_output=True, text=True, timeout=120)
    if "unsupported locale setting" in done.stderr or "decimal_point" in done.stderr:
        pytest.skip("the comma-decimal locale could not be built")
    assert done.returncode == 0, done.stderr
    assert again.read_bytes() == path.read_bytes()
    assert done.stdout.strip() == str(corpus.encode_document(["a", "b", "a"]))
