"""The bundled default data: paths, files the engine can read, and a sensible cut."""

import pathlib

import pytest

import lumotext

NAMES = ["dict.txt", "hmm_model.txt", "user_dict.txt", "idf.txt", "stop_words.txt"]


def test_default_paths_are_the_five_shipped_files_in_constructor_order():
    paths = [pathlib.Path(p) for p in lumotext.default_paths()]
    assert [p.name for p in paths] == NAMES
    assert all(p.is_file() for p in paths)
    assert "site-packages" in paths[0].parts  # the installed copy, not the source tree
    folder = paths[0].parent
    for name in ("README.md", "COPYING", "COPYING.LESSER", "LICENSE.stopwords-iso",
                 "LICENSE.friso"):
        assert (folder / name).is_file(), name


def test_default_data_cuts_a_sentence_into_words(jieba):
    sentence = "今天天气很好，我们去北京大学看看。"
    words = jieba.cut(sentence)
    assert "".join(words) == sentence
    assert {"今天", "天气", "我们", "北京", "，", "。"} <= set(words)
    search = jieba.cut_for_search("中国科学院计算所")
    assert {"中国", "科学", "学院", "中国科学院"} <= set(search)
    assert jieba.cut("我用iPhone12拍照") == ["我", "用", "iPhone12", "拍照"]


def test_user_dictionaries_replace_the_bundled_empty_one(jieba, tmp_path):
    sentence = "蓝鲸猫咪科技发布了新产品"
    assert "蓝鲸猫咪科技" not in jieba.cut(sentence)
    one = tmp_path / "one.txt"
    one.write_text("蓝鲸猫咪科技\n", encoding="utf-8")
    two = tmp_path / "two.txt"
    two.write_text("新产品 n\n", encoding="utf-8")
    assert "蓝鲸猫咪科技" in lumotext.load_default(user_dict=str(one)).cut(sentence)
    words = lumotext.load_default(user_dict=[one, two]).cut(sentence)
    assert "蓝鲸猫咪科技" in words and "新产品" in words
    with pytest.raises(ValueError, match="holds '|' or ';'"):
        lumotext.load_default(user_dict="a;b")


@pytest.mark.parametrize("script, sentence, words", [
    ("simplified", "我们在北京大学学习", {"我们", "北京", "大学", "学习"}),
    ("traditional", "我們在北京大學學習", {"我們", "北京", "大學", "學習"}),
    ("both", "我們在北京大學學習", {"我們", "北京", "大學", "學習"}),
    ("both", "我们在北京大学学习", {"我们", "北京", "大学", "学习"}),
])
def test_each_script_has_its_bundled_data(script, sentence, words):
    paths = [pathlib.Path(p) for p in lumotext.default_paths(script=script)]
    assert [p.name for p in paths] == NAMES and all(p.is_file() for p in paths)
    assert words <= set(lumotext.load_default(script=script).cut(sentence))


@pytest.mark.parametrize("sentence, words", [
    ("小明硕士毕业于中国科学院计算所，后在日本京都大学深造。", ["小明", "硕士", "毕业", "于"]),
    ("这件事十分重要", ["这", "件", "事", "十分", "重要"]),
    ("１９９８年１２月３１日", ["１９９８年", "１２月", "３１日"]),
])
def test_default_data_keeps_words_its_pruning_rules_would_split(jieba, sentence, words):
    assert jieba.cut(sentence)[:len(words)] == words


def test_the_optional_date_dictionary_joins_ascii_dates():
    dates = pathlib.Path(lumotext.DATA_DIR) / "dates.txt"
    sentence = "2000年12月31日"
    assert lumotext.load_default().cut(sentence) == ["2000", "年", "12", "月", "31", "日"]
    assert lumotext.load_default(user_dict=dates).cut(sentence) == ["2000年", "12月", "31日"]


@pytest.mark.parametrize("script, present, absent", [
    ("simplified", ["为", "什么", "这"], ["為", "什麼", "這"]),
    ("traditional", ["為", "爲", "什麼", "這"], ["为", "什么"]),
    ("both", ["为", "什么", "这", "為", "什麼", "這"], []),
])
def test_each_script_has_stop_words_in_its_own_forms(script, present, absent):
    with open(lumotext.default_paths(script=script).stop_word_path, encoding="utf-8") as f:
        stop_words = set(f.read().split())
    assert set(present) <= stop_words
    assert not set(absent) & stop_words


def test_an_unknown_script_is_refused():
    for script in ("Simplified", "", None):
        with pytest.raises(ValueError, match="script must be 'simplified', 'traditional' or 'both'"):
            lumotext.load_default(script=script)


def read_emissions(path):
    with open(path, encoding="utf-8", newline="\n") as f:
        data = [l.strip(" \t\r\n") for l in f]
    data = [l for l in data if l and not l.startswith("#")]
    assert len(data) == 9
    assert all(len(row.split(" ")) == 4 for row in data[:5])
    return [{item.split(":")[0] for item in row.split(",")} for row in data[5:]]


def test_bundled_files_keep_the_engine_formats():
    dict_path, hmm_path, _, idf_path, _ = lumotext.default_paths()
    chars = set()
    with open(dict_path, encoding="utf-8", newline="\n") as f:
        for line in f:
            fields = line.rstrip("\n").split(" ")
            assert len(fields) == 3 and float(fields[1]) > 0 and fields[2], line
            chars.update(fields[0])
    emit_b, emit_e, emit_m, emit_s = read_emissions(hmm_path)
    # Every non-ASCII character of the dictionary can take every state, so
    # the HMM never meets a character it cannot emit inside a word.
    han = {c for c in chars if ord(c) >= 0x80}
    assert han <= emit_b and han <= emit_e and han <= emit_m and han <= emit_s
    # Punctuation, fullwidth digits, symbols, other scripts and ideographs
    # outside the dictionary have emissions too.
    assert set("、“”（）《》：；！？…—·０１２３４５６７８９％éЖ가😀𠮷\u3000\ufeff") <= emit_s
    with open(idf_path, encoding="utf-8") as f:
        assert all(len(line.rstrip("\n").split(" ")) == 2 for line in f)
