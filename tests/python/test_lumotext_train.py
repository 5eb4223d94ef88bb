"""The trainer: file contents from small corpora and word lists, and the engine loading them."""

import math

import pytest

import pylumotext
from lumotext import train

IMPOSSIBLE = "-3.14e+100"


def read_hmm(path):
    """(start, transition rows, emission maps) as written, comments skipped."""
    with open(path, encoding="utf-8", newline="\n") as f:
        lines = [l.strip(" \t\r\n") for l in f]
    data = [l for l in lines if l and not l.startswith("#")]
    assert len(data) == 9
    start = data[0].split(" ")
    trans = [row.split(" ") for row in data[1:5]]
    emit = []
    for row in data[5:9]:
        table = {}
        for item in row.split(","):
            ch, value = item.split(":")
            table[ch] = float(value)
        emit.append(table)
    return start, trans, emit


def read_dict(path):
    with open(path, encoding="utf-8", newline="\n") as f:
        return [line.rstrip("\n").split(" ") for line in f]


def write(tmp_path, name, text):
    path = tmp_path / name
    path.write_text(text, encoding="utf-8")
    return str(path)


def test_corpus_gives_counts_tags_idf_and_hmm(tmp_path):
    # 我 S, 爱 S, 北 B, 京 E | 北 B, 京 E, 大 S
    corpus = write(tmp_path, "corpus.txt", "我/r 爱/v 北京/ns\n\n北京/ns 大/a\n")
    paths = train.train_corpus(corpus, str(tmp_path / "out"), han_alphabet=False, stop_df=0.6)
    dict_path, hmm_path, user_path, idf_path, stop_path = paths
    assert [p.rsplit("/", 1)[1] for p in paths] == [n for _, n in train.FILE_NAMES]

    assert read_dict(dict_path) == [
        ["北京", "2.5", "ns"], ["大", "1.5", "a"], ["我", "1.5", "r"], ["爱", "1.5", "v"]]
    with open(idf_path, encoding="utf-8") as f:
        assert f.read().splitlines() == ["北京 0", "大 0.6931", "我 0.6931", "爱 0.6931"]
    with open(stop_path, encoding="utf-8") as f:
        assert f.read().splitlines() == ["北京"]  # the only word in more than 60% of the lines
    with open(user_path, encoding="utf-8") as f:
        assert f.read() == ""

    start, trans, emit = read_hmm(hmm_path)
    ln = math.log
    # Starts: one S, one B, add 0.5 each; E and M cannot start a run.
    assert start[1] == start[2] == IMPOSSIBLE
    assert float(start[0]) == pytest.approx(ln(0.5)) and float(start[3]) == pytest.approx(ln(0.5))
    # Rows: B->E twice, E->S once, S->S once, S->B once; forbidden moves impossible.
    expected = {
        (0, 1): ln(2.5 / 3), (0, 2): ln(0.5 / 3),
        (1, 0): ln(0.5 / 2), (1, 3): ln(1.5 / 2),
        (2, 1): ln(0.5), (2, 2): ln(0.5),
        (3, 0): ln(0.5), (3, 3): ln(0.5),
    }
    for p in range(4):
        for y in range(4):
            if (p, y) in expected:
                assert float(trans[p][y]) == pytest.approx(expected[(p, y)], abs=1e-5)
            else:
                assert trans[p][y] == IMPOSSIBLE
    # S emitted 我, 爱, 大 once each: add 0.5 over the five characters seen.
    assert emit[3]["我"] == pytest.approx(ln(1.5 / 5.5), abs=1e-5)
    assert emit[3]["北"] == pytest.approx(ln(0.5 / 5.5), abs=1e-5)
    assert emit[0]["北"] == pytest.approx(ln(2.5 / 4.5), abs=1e-5)
    # Every state can emit every character seen; punctuation only as S.
    assert all(set("我爱北京大") <= set(table) for table in emit)
    assert "。" in emit[3] and all("。" not in table for table in emit[:3])


def test_word_list_hmm_follows_word_lengths(tmp_path):
    words = write(tmp_path, "words.txt", "北京\t3\n大\t1\n天安门\t0\n\n")
    data = train.from_word_list(train.read_word_list(words), han_alphabet=False)
    assert data.entries == [("北京", 3.5, "x"), ("大", 1.5, "x"), ("天安门", 0.5, "x")]
    start, trans, _ = read_hmm(data.write(str(tmp_path / "out"))[1])
    ln = math.log
    # Multi-character words weigh 3.5 + 0.5, one-character words 1.5.
    assert float(start[0]) == pytest.approx(ln(4.5 / 6.5), abs=1e-5)
    # A word ends and the next one starts afresh: E and S rows equal the starts.
    assert trans[1] == [start[0], IMPOSSIBLE, IMPOSSIBLE, start[3]] == trans[3]
    # B goes on to M only in the three-character word.
    assert float(trans[0][2]) == pytest.approx(ln(1.0 / 5.0), abs=1e-5)
    assert float(trans[2][1]) == pytest.approx(ln(1.0 / 1.5), abs=1e-5)


@pytest.mark.parametrize("count, kept", [(1, False), (1_000_000, True)])
def test_pruning_drops_phrases_no_likelier_than_their_parts(count, kept):
    pairs = [("北京", 100), ("大学", 100), ("北京大学", count)]
    data = train.from_word_list(pairs, prune_nats=12, han_alphabet=False)
    assert ("北京大学" in [w for w, _, _ in data.entries]) is kept
    assert {"北京", "大学"} <= {w for w, _, _ in data.entries}


def test_pair_pruning_judges_two_character_words_on_their_own_threshold():
    pairs = [("的", 1000), ("人", 1000), ("的人", 1), ("沙", 1), ("发", 1), ("沙发", 50)]
    words = {w for w, _, _ in train.from_word_list(pairs, prune_pair_nats=5,
                                                   han_alphabet=False).entries}
    assert "的人" not in words and "沙发" in words
    words = {w for w, _, _ in train.from_word_list(pairs, han_alphabet=False).entries}
    assert "的人" in words


def test_a_pruned_phrase_gives_its_count_to_the_words_of_its_cut():
    pairs = [("北京", 100), ("大学", 50), ("北京大学", 10)]
    entries = {w: f for w, f, _ in train.from_word_list(pairs, prune_nats=12,
                                                        han_alphabet=False).entries}
    assert entries == {"北京": 110.5, "大学": 60.5}
    entries = {w: f for w, f, _ in train.from_word_list(pairs, prune_nats=12, han_alphabet=False,
                                                        prune_moves_counts=False).entries}
    assert entries == {"北京": 100.5, "大学": 50.5}


@pytest.mark.parametrize("known, kept", [
    # The cut 沙 发 scores about 10.8 nats below 沙发: within 12, not within 5.
    (set(), False),
    ({"沙发"}, True),
    ({"的人"}, False),
])
def test_known_words_are_pruned_on_their_own_thresholds(known, kept):
    pairs = [("的", 1000), ("人", 1000), ("的人", 1), ("沙", 1), ("发", 1), ("沙发", 50)]
    data = train.from_word_list(pairs, prune_pair_nats=12, known_words=known,
                                known_prune_pair_nats=5, han_alphabet=False)
    words = {w for w, _, _ in data.entries}
    assert ("沙发" in words) is kept
    assert "的人" not in words  # its cut scores above it: dropped within any threshold


def test_ascii_words_are_left_to_the_engine_rules(tmp_path):
    corpus = write(tmp_path, "corpus.txt", "19 世纪 的 C++ 和 iPhone\n1957 年 , 3.5 %\n")
    data = train.from_corpus(train.read_corpus(corpus), han_alphabet=False)
    assert {w for w, _, _ in data.entries} == {"世纪", "的", "C++", "和", "年", ",", "%"}
    jieba = pylumotext.Jieba(*data.write(str(tmp_path / "out")))
    assert jieba.cut("1957年的iPhone12") == ["1957", "年", "的", "iPhone12"]


def test_frequent_words_do_not_teach_the_hmm(tmp_path):
    # 北京 is seen three times: with the cut-off 3 only 大 and 很 reach the
    # model, each a one-character word, so no B is ever counted.
    corpus = [[("北京", None), ("很", None), ("大", None)]] * 2 + [[("北京", None)]]
    ln = math.log
    for cutoff, b_start in [(3, ln(0.5 / 3)), (None, ln(3.5 / 4))]:
        data = train.from_corpus(corpus, hmm_cutoff=cutoff, han_alphabet=False)
        assert data.hmm.start[0] == pytest.approx(b_start)
        assert {w for w, _, _ in data.entries} == {"北京", "很", "大"}
    # "auto", the corpus default, gives a small corpus the cut-off 6: 北京,
    # seen four times, teaches the model; a large one gets 3.
    corpus = [[("北京", None), ("很", None), ("大", None)]] * 4
    for cutoff, b_start in [("auto", ln(4.5 / 5)), (3, ln(0.5 / 5))]:
        assert train.from_corpus(corpus, hmm_cutoff=cutoff, han_alphabet=False).hmm.start[0] \
            == pytest.approx(b_start)
    assert [train.auto_hmm_cutoff(n) for n in (10_000, 100_000, 1_000_000)] == [6, 4, 3]
    with pytest.raises(train.TrainError, match="hmm_cutoff must be a number, None or 'auto'"):
        train.from_corpus(corpus, hmm_cutoff="six")
    words = [("北京", 5000), ("天", 10)]
    data = train.from_word_list(words, hmm_cutoff=2000, han_alphabet=False)
    assert data.hmm.start[0] == pytest.approx(ln(0.5 / 11.5))
    data = train.from_word_list(words, hmm_cutoff=6000, han_alphabet=False)
    assert data.hmm.start[0] == pytest.approx(ln(5001 / 5012))


@pytest.mark.parametrize("text, message", [
    ("北京\n", "words.txt:1: expected word, tab, count"),
    ("北京\t3\n大\tmany\n", "words.txt:2: count 'many' is not a number"),
    ("北京\t-1\n", "words.txt:1: count '-1' is not a finite number >= 0"),
    ("北京\t" + "9" * 5_000_000 + "x\n",
     "words.txt:1: count '" + "9" * 200 + "…' is not a number"),
    ("", "the word list holds no word"),
])
def test_bad_word_list_names_file_and_line(tmp_path, text, message):
    path = write(tmp_path, "words.txt", text)
    with pytest.raises(train.TrainError, match=message):
        train.train_word_list(path, str(tmp_path / "out"))


def test_hmm_smoothing_must_be_positive():
    with pytest.raises(train.TrainError, match="hmm_smoothing must be a finite number > 0"):
        train.from_word_list([("北京", 3)], hmm_smoothing=0)


def test_bad_corpus_is_refused(tmp_path):
    path = tmp_path / "corpus.txt"
    path.write_bytes("我 爱\n".encode() + b"\xff\xfe\n")
    with pytest.raises(train.TrainError, match="corpus.txt:2: not valid UTF-8"):
        train.train_corpus(str(path), str(tmp_path / "out"))
    with pytest.raises(train.TrainError, match="holds no word"):
        train.train_corpus(write(tmp_path, "empty.txt", "\n \n"), str(tmp_path / "out"))
    with pytest.raises(train.TrainError, match="cannot read"):
        train.train_corpus(str(tmp_path / "missing.txt"), str(tmp_path / "out"))


def test_tags_are_split_only_in_a_tagged_corpus(tmp_path):
    untagged = write(tmp_path, "plain.txt", "1/2 是 一半\n")
    data = train.from_corpus(train.read_corpus(untagged), han_alphabet=False)
    assert [w for w, _, _ in data.entries] == ["1/2", "一半", "是"]
    assert {t for _, _, t in data.entries} == {train.DEFAULT_TAG}
    tagged = write(tmp_path, "tagged.txt", "北京/ns 很/d 大/a\n北京/v 很/d\n北京/ns\n")
    data = train.from_corpus(train.read_corpus(tagged), han_alphabet=False)
    assert ("北京", 3.5, "ns") in data.entries  # the most frequent tag wins


def test_trained_data_loads_and_cuts_its_corpus(tmp_path):
    corpus = write(tmp_path, "corpus.txt", "我们 喜欢 北京\n北京 很 大\n我们 在 北京\n")
    jieba = pylumotext.Jieba(*train.train_corpus(corpus, str(tmp_path / "out")))
    assert jieba.cut("我们喜欢北京") == ["我们", "喜欢", "北京"]
    words = write(tmp_path, "words.txt", "我们\t10\n喜欢\t5\n北京\t8\n很\t3\n")
    jieba = pylumotext.Jieba(*train.train_word_list(words, str(tmp_path / "out2")))
    assert jieba.cut("我们很喜欢北京") == ["我们", "很", "喜欢", "北京"]


def test_corpus_words_kept_and_added_by_the_corpus_standard():
    # 新世纪 is written once whole and twice as 新 + 世纪: the corpus's own
    # standard cuts it, so it leaves the dictionary; 北京 (twice whole, once
    # as 北 + 京) stays. A fullwidth word is also counted for its ASCII form.
    corpus = [[("新世纪", None)], [("新", None), ("世纪", None)], [("新", None), ("世纪", None)],
              [("北京", None)], [("北京", None)], [("北", None), ("京", None)],
              [("１９９８年", "t")]]
    cases = [
        ({}, {"新", "世纪", "北京", "北", "京", "１９９８年", "1998年"}),
        ({"drop_split_words": False}, {"新世纪", "新", "世纪", "北京", "北", "京",
                                       "１９９８年", "1998年"}),
        ({"ascii_forms": False}, {"新", "世纪", "北京", "北", "京", "１９９８年"}),
    ]
    for options, words in cases:
        data = train.from_corpus(corpus, han_alphabet=False, **options)
        assert {w for w, _, _ in data.entries} == words, options
    entries = {w: (f, t) for w, f, t in train.from_corpus(corpus, han_alphabet=False).entries}
    assert entries["1998年"] == entries["１９９８年"] == (1.5, "t")


def test_input_files_start_with_an_optional_byte_order_mark(tmp_path):
    corpus = tmp_path / "corpus.txt"
    corpus.write_bytes(b"\xef\xbb\xbf" + "北京 很 大\n".encode())
    assert [w for w, _ in next(train.read_corpus(str(corpus)))] == ["北京", "很", "大"]
    words = tmp_path / "words.txt"
    words.write_bytes(b"\xef\xbb\xbf" + "北京\t3\n".encode())
    assert list(train.read_word_list(str(words))) == [("北京", 3.0)]


def test_words_longer_than_the_cut_can_make_are_left_out(tmp_path, caplog):
    long_word = "长" * (train.MAX_WORD_CHARS + 1)
    longest = "长" * train.MAX_WORD_CHARS
    for data in (train.from_corpus([[(long_word, None), ("大", None)], [(longest, None)]],
                                   han_alphabet=False),
                 train.from_word_list([(long_word, 3), ("大", 1), (longest, 1)],
                                      han_alphabet=False)):
        assert {w for w, _, _ in data.entries} == {"大", longest}
        assert long_word not in {w for w, _ in data.idf}
    warnings = [r.getMessage() for r in caplog.records if r.name == "lumotext.train"]
    assert len(warnings) == 2
    assert all("left out 1 word longer than 512 characters" in w for w in warnings)


def test_write_removes_stale_staging_folders_only(tmp_path):
    import os
    import subprocess
    import sys

    dead = subprocess.run([sys.executable, "-c", "import os; print(os.getpid())"],
                          capture_output=True, text=True, check=True)
    pid = int(dead.stdout)
    stale = tmp_path / f".lumotext-train-{pid}-abc"
    live = tmp_path / f".lumotext-train-{os.getppid()}-abc"
    other = tmp_path / ".lumotext-train-xyz"
    for folder in (stale, live, other):
        folder.mkdir()
        (folder / "dict.txt").write_text("x 1 x\n", encoding="utf-8")
    train.from_word_list([("北京", 3)], han_alphabet=False).write(str(tmp_path))
    left = sorted(p.name for p in tmp_path.iterdir() if p.name.startswith(".lumotext-train-"))
    assert left == sorted([live.name, other.name])


@pytest.mark.parametrize("call, message", [
    (lambda: train.from_word_list([("北京", 1e308), ("大", 1e308)]),
     "word counts with count_smoothing are too large"),
    (lambda: train.from_word_list([("北京", 3), ("大", 1)], count_smoothing=1e308),
     "word counts with count_smoothing are too large"),
    (lambda: train.from_word_list([("北京", 3e10)], hmm_power=400),
     "hmm_power 400 is too large for the count"),
    (lambda: train.from_word_list([("北京", 3)], hmm_smoothing=1e308),
     "HMM's weights with hmm_smoothing are too large"),
    (lambda: train.from_corpus([[("北京", None)]], hmm_smoothing=1e308),
     "HMM's weights with hmm_smoothing are too large"),
    (lambda: train.from_word_list([("北京", 3)], hmm_power=math.inf),
     "hmm_power must be a finite number >= 0"),
    (lambda: train.from_corpus([[("北京", None)]], count_smoothing=math.nan),
     "count_smoothing must be a finite number >= 0"),
])
def test_numbers_too_large_to_train_with_are_refused(call, message):
    with pytest.raises(train.TrainError, match=message):
        call()
