"""Hostile input from Python: broken text, huge or malformed JSON, damaged
data files, odd paths and failing dumps. Each case has one clear outcome (a
result or a named exception) and none crashes, hangs or loads silently."""

import json
import os
import re
import stat
import subprocess
import sys
import textwrap
import threading

import pytest

import pylumotext
from pylumotext import BM25, Jieba

from tiny_data import DICT, HMM

FILES = {"dict_path": DICT, "hmm_path": HMM, "user_dict_path": "",
         "idf_path": "中国 2.5\n", "stop_word_path": "是\n"}
NAMES = list(FILES)

PROBE = "我是中国人"
PROBE_CUT = ["我", "是", "中国人"]
WITHOUT_ZHONGGUOREN = ["我", "是", "中国", "人"]
# The outcome of a case whose weights cannot be worked out by hand (NaN
# weights): the cut must still give back the whole sentence.
WHOLE = object()


def write_files(directory, **overrides):
    """The five data files with the given contents replaced (str or bytes);
    an empty user dictionary text means no user dictionary at all."""
    paths = {}
    for name in NAMES:
        text = overrides.get(name, FILES[name])
        if name == "user_dict_path" and text == "":
            paths[name] = ""
            continue
        path = directory / (name + ".txt")
        path.write_bytes(text if isinstance(text, bytes) else text.encode("utf-8"))
        paths[name] = str(path)
    return paths


@pytest.fixture
def jieba(tmp_path):
    return Jieba(**write_files(tmp_path))


def check_whole(jieba, sentence):
    """Both cuts give back every byte of the sentence; the search cut holds
    every word of the normal cut, in order."""
    cut = jieba.cut(sentence)
    search = jieba.cut_for_search(sentence)
    text = sentence.decode("utf-8") if isinstance(sentence, bytes) else sentence
    assert "".join(cut) == text
    assert all(cut)
    words = iter(search)
    assert all(word in words for word in cut)
    return cut


# ---- sentences ---------------------------------------------------------------

SENTENCES = [
    # name, sentence, outcome of both cuts
    ("lead byte 0xFF", b"\xff", []),
    ("lead byte 0xF8", b"\xf8\x88\x80\x80\x80", []),
    ("three-byte lead cut short", b"\xe4\xb8", []),
    ("text then a cut-short lead", "中国".encode() + b"\xe4", []),
    ("continuation byte at the end", b"a\x80", []),
    # The decoder is lenient; the words it lets through are exact slices of
    # the input, which Python's strict decoder then refuses.
    ("overlong solidus", b"\xc0\xaf", UnicodeDecodeError),
    ("overlong three-byte form", b"\xe0\x80\xaf", UnicodeDecodeError),
    ("surrogate", b"\xed\xa0\x80", UnicodeDecodeError),
    ("beyond U+10FFFF", b"\xf4\x90\x80\x80", UnicodeDecodeError),
    ("lead that swallows ASCII", b"\xe4AB", UnicodeDecodeError),
    ("continuation byte as lead", b"\x80A", UnicodeDecodeError),
    ("NUL bytes", "中国\x00人", ["中国", "\x00", "人"]),
    ("only separators", " \t\n，。", [" ", "\t", "\n", "，", "。"]),
    ("emoji and unknown runes", "我😀是云", WHOLE),
    ("a lone surrogate str", "中\ud800国", TypeError),
]


@pytest.mark.parametrize("sentence, outcome", [row[1:] for row in SENTENCES],
                         ids=[row[0] for row in SENTENCES])
def test_hostile_sentences(jieba, capfd, sentence, outcome):
    for cut in (jieba.cut, jieba.cut_for_search):
        if outcome is WHOLE:
            check_whole(jieba, sentence)
        elif isinstance(outcome, type):
            with pytest.raises(outcome):
                cut(sentence)
        else:
            assert cut(sentence) == outcome
    if outcome == []:
        # Undecodable: no words, and one ERROR line per cut.
        assert capfd.readouterr().err.count("ERROR decode failed. \n") == 2


def test_ten_megabyte_sentence_without_separators(jieba):
    # Ten million bytes of 中国人 and nothing else: one piece of 3.3 million
    # runes. Peak memory is about 125 bytes per byte of such a sentence
    # (the candidate record of every rune), so this takes some 1.3 GB.
    count = 10_000_000 // len("中国人".encode())
    sentence = "中国人" * count
    assert jieba.cut(sentence) == ["中国人"] * count
    assert jieba.cut_for_search(sentence) == ["中国", "国人", "中国人"] * count


def test_megabyte_of_ascii_letters_is_one_word(jieba):
    sentence = "abcdefghij" * 100_000
    assert jieba.cut(sentence) == [sentence]
    assert jieba.cut_for_search(sentence) == [sentence]


# ---- model texts ---------------------------------------------------------------

def trained():
    model = BM25()
    model.train(["a", "b", "a"])
    model.train(["b", "c"])
    return model


def model_text(tmp_path):
    path = tmp_path / "model.json"
    trained().dump(str(path))
    return path.read_text(encoding="utf-8")


VALID_REST = '"_b": 0.75, "_doc_count": 2, "_doc_length_average": 2.5, "_k1": 1.2'
DEEP = "[" * 100_000 + "]" * 100_000

MODEL_TEXTS = [
    # name, text, exception or None, message
    ("deep array", "[" * 100_000, RuntimeError, "load doc_count failed"),
    ("deep object", "{" * 100_000, RuntimeError, "load doc_count failed"),
    ("deep closed arrays", DEEP, RuntimeError, "load doc_count failed"),
    # Too deep a value is skipped (Null); the members around it still load.
    ("deep value inside a model",
     '{"_doc_token_frequency": {"a": 5, "deep": ' + DEEP + "}, " + VALID_REST + "}",
     RuntimeError, "load doc_token_frequency failed"),
    ("deep member beside a model", '{"x": ' + DEEP + ", " + VALID_REST + "}", None, None),
    ("unterminated string", '{"_b": "abc', RuntimeError, "load doc_count failed"),
    ("backslash at the end", '{"_b": "abc\\', RuntimeError, "load doc_count failed"),
    ("NUL bytes", '{"_b"\x00: 0.5}', RuntimeError, "load doc_count failed"),
    ("not JSON at all", "\xff\xfe model", RuntimeError, "load doc_count failed"),
    # Numbers beyond 64 bits (or beyond a double) end the parse with the
    # conversion's error before anything changes: std::out_of_range, which
    # reaches Python as IndexError.
    ("count of 2^64", '{"_doc_count": 18446744073709551616}', IndexError, None),
    ("count below -2^63", '{"_doc_token_frequency": {"a": -9223372036854775809}}',
     IndexError, None),
    ("twenty-digit token count", '{"_doc_token_frequency": {"a": 99999999999999999999}}',
     IndexError, None),
    ("double beyond range", '{"_b": 1' + "0" * 400 + ".0}", IndexError, None),
    ("exponent beyond 64 bits", '{"_b": 1.0e99999999999999999999}', IndexError, None),
    ("lone minus", '{"_doc_count": -, "_b": 1.0}', ValueError, None),
    # Non-finite doubles are refused before anything changes.
    ("infinite average", '{"_doc_length_average": -1e400, "_b": 0.75}', ValueError,
     "doc_length_average must be a finite number"),
    ("NaN k1", '{"_k1": 0e400}', ValueError, "k1 must be a finite number"),
    # A surrogate escape that is not half of a pair: reported, and only the
    # entry it keys is lost; the keys after it load.
    ("lone surrogate in a key", '{"_doc_token_frequency": {"\\ud800": 1}, ' + VALID_REST + "}",
     None, None),
    # Counts are 32-bit: a wider one is refused like one beyond 64 bits.
    ("count of 2^32 + 1", '{"_doc_token_frequency": {"a": 4294967297}, ' + VALID_REST + "}",
     IndexError, "_doc_token_frequency count 4294967297 does not fit 32 bits"),
    ("document count of 2^31", '{"_doc_count": 2147483648, "_b": 0.75}',
     IndexError, "_doc_count 2147483648 does not fit 32 bits"),
    # Two numbers' worth in one: reported, and the member is missing.
    ("b of 1.2.3", '{"_doc_token_frequency": {}, "_doc_count": 2, "_doc_length_average": 2.5, '
     '"_b": 1.2.3, "_k1": 1.2}', RuntimeError, "load b failed"),
    ("text after the object", "{" + VALID_REST + "} trailing", None, None),
]


@pytest.mark.parametrize("text, error, message", [row[1:] for row in MODEL_TEXTS],
                         ids=[row[0] for row in MODEL_TEXTS])
def test_hostile_model_texts(tmp_path, capfd, text, error, message):
    model = trained()
    before = model.encode_document(["a", "c"])
    if error is None:
        model.load(text)
        assert model.encode_document(["a", "c"]) == before
    else:
        with pytest.raises(error) as raised:
            model.load(text)
        if message is not None:
            assert str(raised.value) == message
        if error is not RuntimeError:
            # The parse failed before any member changed.
            assert model.encode_document(["a", "c"]) == before
    # Whatever happened, the object is still whole.
    model.dump(str(tmp_path / "after.json"))
    if error is None:
        # Each of these loads says on standard error what it could not read.
        assert capfd.readouterr().err


def test_counts_at_the_32_bit_limit_wrap_when_trained_further(tmp_path):
    # A loaded model may hold the largest 32-bit counts; training on wraps
    # them, as the 32-bit statistics do, instead of overflowing.
    model = BM25()
    model.load('{"_doc_token_frequency": {"a": 2147483647, "7": 2147483647}, '
               '"_b": 0.75, "_doc_count": 2147483647, "_doc_length_average": 1.0, "_k1": 1.2}')
    model.train(["a"])
    model.train([7])
    path = tmp_path / "model.json"
    model.dump(str(path))
    text = path.read_text()
    assert '"_doc_count" : -2147483647,' in text
    assert '"7" : -2147483648,' in text and '"a" : -2147483648\n' in text


def test_every_truncation_of_a_model_fails_clearly_or_loads(tmp_path):
    text = model_text(tmp_path)
    known = {"load doc_token_frequency failed", "load doc_count failed",
             "load doc_length_average failed", "load b failed", "load k1 failed",
             "json data should not be empty"}
    loaded = []
    for end in range(len(text)):
        model = BM25()
        try:
            model.load(text[:end])
        except RuntimeError as error:
            assert str(error) in known, (end, str(error))
        else:
            loaded.append(end)
    # Only the text missing its closing brace (and maybe the line feed
    # before it) loads: the object ends at the end of the text.
    assert loaded and all(end >= len(text) - 2 for end in loaded)


def test_enormous_model_texts_load(tmp_path):
    # A million counts, and a single token of ten megabytes.
    counts = ", ".join(f'"t{i}": {i % 7 + 1}' for i in range(1_000_000))
    model = BM25()
    model.load('{"_doc_token_frequency": {' + counts + "}, " + VALID_REST + "}")
    assert model.encode_query(["t999999"]) == {"t999999": 1.0}

    token = "字" * 3_500_000
    model = BM25()
    model.load('{"_doc_token_frequency": {"' + token + '": 1}, ' + VALID_REST + "}")
    path = tmp_path / "big.json"
    model.dump(str(path))
    again = BM25()
    again.load(path.read_bytes())
    assert again.encode_query([token]) == model.encode_query([token]) == {token: 1.0}


# ---- data files ----------------------------------------------------------------

DATA_FILES = [
    # name, file, contents, outcome: the cut of PROBE, WHOLE, or a pattern
    # for the RuntimeError message
    ("main: two fields", "dict_path", DICT + "中国 10\n",
     r"exp: \[buf\.size\(\) == DICT_COLUMN_NUM\] false\. split result illegal, line:中国 10"),
    ("main: two spaces", "dict_path", DICT.replace("中国 10", "中国  10"),
     r"exp: \[buf\.size\(\) == DICT_COLUMN_NUM\] false\. split result illegal, line:中国  10 ns"),
    ("main: blank line", "dict_path", DICT.replace("中国 10 ns\n", "中国 10 ns\n\n"),
     r"exp: \[buf\.size\(\) == DICT_COLUMN_NUM\] false\. split result illegal, line:"),
    ("main: empty file", "dict_path", "", r"exp: \[!static_node_infos_\.empty\(\)\] false\. "),
    ("main: only undecodable words", "dict_path", b"\xff 3 n\n",
     r"exp: \[!static_node_infos_\.empty\(\)\] false\. "),
    ("main: CRLF line ends", "dict_path", DICT.replace("\n", "\r\n"), PROBE_CUT),
    ("main: no final line feed", "dict_path", DICT.rstrip("\n"), PROBE_CUT),
    ("main: undecodable word skipped", "dict_path", DICT + "\xff 3 n\n", PROBE_CUT),
    ("main: zero frequency", "dict_path", DICT.replace("中国人 5", "中国人 0"),
     WITHOUT_ZHONGGUOREN),
    ("main: frequency not a number", "dict_path", DICT.replace("中国人 5", "中国人 many"),
     WITHOUT_ZHONGGUOREN),
    ("main: negative frequency", "dict_path", DICT.replace("中国人 5", "中国人 -5"), WHOLE),
    ("main: every frequency zero", "dict_path", re.sub(r" \d+ ", " 0 ", DICT), WHOLE),
    ("main: frequency beyond a double", "dict_path", DICT.replace("中国人 5", "中国人 1e999"),
     WHOLE),
    ("main: word longer than 512 characters skipped", "dict_path",
     DICT + "中" * 513 + " 1000000 n\n", PROBE_CUT),
    ("main: 20 MB line quoted in part", "dict_path", DICT + "中" * 7_000_000 + "\n",
     r"exp: \[buf\.size\(\) == DICT_COLUMN_NUM\] false\. split result illegal, line:中{66}…"),
    ("user: malformed lines ignored", "user_dict_path", "中 国 人 n\n\n  \n", PROBE_CUT),
    ("user: zero frequency", "user_dict_path", "中国人 0 n\n", WITHOUT_ZHONGGUOREN),
    ("user: negative frequency", "user_dict_path", "中国人 -3 n\n", WHOLE),
    ("user: frequency beyond 32 bits", "user_dict_path", "中国人 99999999999 n\n", WHOLE),
    ("user: CRLF after a tag", "user_dict_path", "我是 n\r\n", ["我是", "中国人"]),
    ("user: no final line feed", "user_dict_path", "我是", ["我是", "中国人"]),
    ("user: empty file", "user_dict_path", b"", PROBE_CUT),
    ("user: undecodable word skipped", "user_dict_path", b"\xff\n\xe4\xb8\n", PROBE_CUT),
    ("user: word longer than 512 characters skipped", "user_dict_path", "中" * 513 + "\n",
     PROBE_CUT),
    ("hmm: CRLF line ends", "hmm_path", HMM.replace("\n", "\r\n"), PROBE_CUT),
    ("hmm: no final line feed", "hmm_path", HMM.rstrip("\n"), PROBE_CUT),
    ("hmm: empty file", "hmm_path", "", r"exp: \[GetLine\(ifile, line\)\] false\. "),
    ("hmm: comments only", "hmm_path", "# a\n\n   # b\n", r"exp: \[GetLine\(ifile, line\)\] false\. "),
    ("hmm: five start values", "hmm_path", HMM.replace("-1 -100 -100 -0.5\n", "-1 -100 -100 -0.5 0\n", 1),
     r"exp: \[tmp\.size\(\) == STATUS_SUM\] false\. "),
    ("hmm: emission without a value", "hmm_path", HMM.replace("我:-20,", "我:,", 1),
     r"exp: \[LoadEmitProb\(line, emitProbB\)\] false\. "),
    ("hmm: emission of two runes", "hmm_path", HMM.replace("我:-20,", "我是:-20,", 1),
     r"exp: \[LoadEmitProb\(line, emitProbB\)\] false\. "),
    ("hmm: emission line missing", "hmm_path", HMM.rsplit("\n", 2)[0] + "\n",
     r"exp: \[GetLine\(ifile, line\)\] false\. "),
    ("idf: malformed lines skipped", "idf_path", "\n中国\n中 国 1\n中国 abc\n", PROBE_CUT),
    ("idf: empty file", "idf_path", "", PROBE_CUT),
    ("idf: undecodable bytes", "idf_path", b"\xff\xfe 1\r\n", PROBE_CUT),
    ("stop words: CRLF and blank lines", "stop_word_path", "是\r\n\r\n\n", PROBE_CUT),
    ("stop words: empty file", "stop_word_path", "", PROBE_CUT),
]


@pytest.mark.parametrize("name, contents, outcome", [row[1:] for row in DATA_FILES],
                         ids=[row[0] for row in DATA_FILES])
def test_hostile_data_files(tmp_path, name, contents, outcome):
    paths = write_files(tmp_path, **{name: contents})
    if isinstance(outcome, str):
        with pytest.raises(RuntimeError) as raised:
            Jieba(**paths)
        assert re.fullmatch(outcome, str(raised.value)), str(raised.value)
        return
    jieba = Jieba(**paths)
    if outcome is WHOLE:
        check_whole(jieba, PROBE)
        check_whole(jieba, "我是中国人民，云南😀iPhone12")
    else:
        assert jieba.cut(PROBE) == outcome


def test_user_word_alone_on_a_crlf_line_keeps_the_carriage_return(tmp_path):
    # Nothing is trimmed from user dictionary lines: on a line holding only
    # the word, the carriage return is part of the word.
    jieba = Jieba(**write_files(tmp_path, user_dict_path="人民\r\n"))
    assert jieba.cut("人民\r") == ["人民\r"]
    assert jieba.cut("人民") == ["人", "民"]


# ---- paths ---------------------------------------------------------------------

def open_failure(name, path):
    """The open check's message for the file `name` at `path`."""
    stream = "ifile" if name == "hmm_path" else "ifs"
    period = "." if name == "dict_path" else ""
    return f"exp: [{stream}.is_open()] false. open {path} failed{period}"


@pytest.mark.parametrize("kind", ["missing", "directory", "fifo", "nul byte"])
@pytest.mark.parametrize("name", NAMES)
def test_paths_that_are_no_regular_file_fail_the_open_check(tmp_path, name, kind):
    paths = write_files(tmp_path)
    target = str(tmp_path / ("odd-" + name))
    if kind == "directory":
        os.mkdir(target)
    elif kind == "fifo":
        os.mkfifo(target)
    elif kind == "nul byte":
        # The part before the NUL names a real file: it must not be opened.
        target = paths[name] + "\x00.bak" if paths[name] else str(tmp_path / "dict_path.txt\x00")
    paths[name] = target
    # A child process, so that a loader blocking on a FIFO fails the test
    # by its timeout instead of hanging the suite.
    script = textwrap.dedent("""
        import json, sys
        from pylumotext import Jieba
        try:
            Jieba(**json.loads(sys.argv[1]))
        except RuntimeError as error:
            print(json.dumps(str(error)))
        else:
            print(json.dumps(None))
    """)
    done = subprocess.run([sys.executable, "-c", script, json.dumps(paths)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    # An exception message ends at a NUL byte.
    assert json.loads(done.stdout) == open_failure(name, target).split("\x00")[0]


# ---- dump ----------------------------------------------------------------------

OLD_MODEL = "previous model\n"


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full")
def test_dump_to_dev_full_reports_the_write_failure():
    with pytest.raises(RuntimeError, match="^Failed to dump: Unable to write file: "):
        trained().dump("/dev/full")


def test_dump_to_a_directory_fails_to_open_and_leaves_it(tmp_path):
    target = tmp_path / "models"
    target.mkdir()
    with pytest.raises(RuntimeError, match="^Failed to dump: Unable to open file$"):
        trained().dump(str(target))
    assert target.is_dir() and not any(target.iterdir())
    assert sorted(os.listdir(tmp_path)) == ["models"]


def test_dump_to_a_path_with_a_nul_byte_touches_no_file(tmp_path):
    target = tmp_path / "model.json"
    target.write_text(OLD_MODEL)
    with pytest.raises(RuntimeError, match="^Failed to dump: Unable to open file$"):
        trained().dump(str(target) + "\x00.new")
    assert target.read_text() == OLD_MODEL
    assert sorted(os.listdir(tmp_path)) == ["model.json"]


@pytest.mark.skipif(os.geteuid() == 0, reason="directory permissions do not stop root")
def test_dump_into_a_read_only_directory(tmp_path):
    directory = tmp_path / "ro"
    directory.mkdir()
    old = directory / "model.json"
    old.write_text(OLD_MODEL)
    old.chmod(0o444)
    directory.chmod(0o555)
    try:
        for target in (directory / "new.json", old):
            with pytest.raises(RuntimeError, match="^Failed to dump: Unable to open file$"):
                trained().dump(str(target))
        assert old.read_text() == OLD_MODEL
        assert sorted(os.listdir(directory)) == ["model.json"]
    finally:
        directory.chmod(0o755)


def test_failed_write_keeps_the_previous_model_file(tmp_path):
    # A file-size limit stops the write half-way, for root too: the dump
    # fails and the file it was to replace keeps its old contents.
    target = tmp_path / "model.json"
    target.write_text(OLD_MODEL)
    script = textwrap.dedent("""
        import resource, signal, sys
        from pylumotext import BM25
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (64, 64))
        model = BM25()
        model.train(["token%d" % i for i in range(100)])
        try:
            model.dump(sys.argv[1])
        except RuntimeError as error:
            print(error)
    """)
    done = subprocess.run([sys.executable, "-c", script, str(target)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "Failed to dump: Unable to write file: File too large"
    assert target.read_text() == OLD_MODEL
    assert sorted(os.listdir(tmp_path)) == ["model.json"]
    assert stat.S_ISREG(target.stat().st_mode)


def test_dump_writes_without_the_interpreter_lock(tmp_path):
    # A dump into a FIFO waits for a reader; the reader here is the main
    # thread, which could never run if the dump kept the lock.
    fifo = tmp_path / "model.fifo"
    os.mkfifo(fifo)
    script = textwrap.dedent("""
        import sys, threading
        from pylumotext import BM25
        model = BM25()
        model.train(["a", "b", "a"])
        writer = threading.Thread(target=model.dump, args=(sys.argv[1],))
        writer.start()
        with open(sys.argv[1], "rb") as f:
            sys.stdout.write(f.read().decode())
        writer.join()
    """)
    done = subprocess.run([sys.executable, "-c", script, str(fifo)],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert '"_doc_count" : 1,' in done.stdout


# ---- arguments -------------------------------------------------------------------

def test_path_names_that_are_not_utf8_name_their_files(tmp_path):
    """A str path holding lone surrogates (as os.listdir gives a name that
    is not UTF-8) is the name's bytes, as os.fsencode has it."""
    paths = write_files(tmp_path)
    odd = os.fsdecode(os.fsencode(str(tmp_path)) + b"/d\xff.txt")
    os.rename(paths["dict_path"], odd)
    assert Jieba(**{**paths, "dict_path": odd}).cut(PROBE) == PROBE_CUT
    assert Jieba(**{**paths, "dict_path": os.fsencode(odd)}).cut(PROBE) == PROBE_CUT
    model = os.fsdecode(os.fsencode(str(tmp_path)) + b"/m\xff.json")
    trained().dump(model)
    assert os.path.exists(os.fsencode(str(tmp_path)) + b"/m\xff.json")
    import lumotext
    user = os.fsencode(str(tmp_path)) + b"/u\xff.txt"
    with open(user, "w", encoding="utf-8") as f:
        f.write("云计算 1000 n\n")
    for user_dict in (user, [user], os.fsdecode(user)):
        assert "云计算" in lumotext.load_default(user_dict=user_dict).cut("我们在云计算中心")


def test_arguments_refused_in_one_clear_message(jieba, tmp_path):
    paths = write_files(tmp_path)
    cases = [
        (lambda: jieba.cut("a\ud800"), TypeError, "str without a UTF-8 form"),
        (lambda: jieba.cut_for_search("a\ud800"), TypeError, "str without a UTF-8 form"),
        (lambda: jieba.tokenize("a\ud800"), TypeError, "str without a UTF-8 form"),
        (lambda: jieba.extract_keywords("a\ud800"), TypeError, "str without a UTF-8 form"),
        (lambda: jieba.extract_keywords(PROBE, -1), ValueError, "top_k must be at least 0"),
        (lambda: jieba.extract_keywords(PROBE, -2**70), ValueError, "top_k must be at least 0"),
        (lambda: jieba.extract_keywords(PROBE, 1.5), TypeError, "incompatible"),
        (lambda: Jieba(**{**paths, "user_dict_path": paths["stop_word_path"] + "||x"}),
         RuntimeError, "entry 2 of the user dictionary list '" + paths["stop_word_path"]
         + "||x' is empty"),
    ]
    for call, error, message in cases:
        with pytest.raises(error, match=re.escape(message)):
            call()
    # A count beyond what any list holds is every keyword.
    every = jieba.extract_keywords(PROBE, None)
    for k in (2**63 - 1, 2**63, 2**64, 2**200):
        assert jieba.extract_keywords(PROBE, k) == every
        assert jieba.extract_keywords_batch([PROBE], k) == [every]


# ---- log handlers ----------------------------------------------------------------

def test_a_log_handler_that_logs_again_gets_only_the_outer_lines(jieba, capfd):
    """The handler cuts bad text, which logs again: that line goes to
    standard error, not back into the handler (which recursed until the
    stack overflowed). Calls of several threads never overlap, also while
    the handler gives up the interpreter lock to cut."""
    calls = []
    inside = [0]
    depths = []

    def handler(level, message, path, line):
        inside[0] += 1
        depths.append(inside[0])
        calls.append((level, message))
        assert jieba.cut(b"\xf8" * 4096) == []   # gives up the lock and logs again
        inside[0] -= 1

    def cut_bad_text():
        for _ in range(50):
            assert jieba.cut(b"\xff") == []

    previous = pylumotext.set_log_handler(handler)
    try:
        assert jieba.cut(b"\xf8") == []
        assert calls == [("ERROR", "decode failed. ")]
        threads = [threading.Thread(target=cut_bad_text) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        pylumotext.set_log_handler(previous)
    assert len(calls) == 1 + 8 * 50
    assert set(depths) == {1}
    assert capfd.readouterr().err.count("decode failed.") == len(calls)


def test_a_log_handler_whose_work_logs_on_another_thread_returns(jieba, capfd):
    """The handler waits for a thread that cuts bad text: that thread's line
    waits for the handler to return, and handing each such line back in
    made the next one, for ever. The run ends by itself, the lines beyond
    what one run hands over going to standard error."""
    calls = [0]
    runaway = 50_000

    def handler(level, message, path, line):
        calls[0] += 1
        if calls[0] == runaway:
            pylumotext.set_log_handler(None)
            return
        worker = threading.Thread(target=lambda: jieba.cut(b"\xf8"))
        worker.start()
        worker.join()

    previous = pylumotext.set_log_handler(handler)
    try:
        assert jieba.cut(b"\xf8") == []
    finally:
        pylumotext.set_log_handler(previous)
    assert calls[0] < runaway
    assert "decode failed." in capfd.readouterr().err
