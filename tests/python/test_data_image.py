"""The default data's image: load_default takes the dictionary and the HMM from
it, and cuts exactly as the text files do; edited files are read as text."""

import os
import shutil

import pytest

import lumotext
import pylumotext
from cli_run import run

IMAGE = os.path.join(lumotext.DATA_DIR, "dict.image")

TEXTS = [
    "今天天气很好，我们去北京大学看看。",
    "南京市长江大桥",
    "小明硕士毕业于中国科学院计算所，后在日本京都大学深造",
    "工信处女干事每月经过下属科室都要亲口交代24口交换机等技术性器件的安装工作",
    "我用iPhone12拍照, price 3.5元",
    "",
    "  \t ",
    "𠀀𠀁𪚥龘靐齉",
    "他说：“你好！”——然后走了……",
    "結婚的和尚未結婚的",
]


def cuts(jieba, texts):
    return [(jieba.cut(t), jieba.cut(t, hmm=False), jieba.cut_for_search(t), jieba.cut_all(t),
             jieba.tokenize(t, mode="search")) for t in texts]


@pytest.fixture(scope="module")
def from_text():
    return pylumotext.Jieba(*lumotext.default_paths())


def test_the_image_is_installed_beside_the_data():
    assert os.path.getsize(IMAGE) > os.path.getsize(lumotext.default_paths().dict_path)


def test_default_load_from_the_image_cuts_as_the_text_load(jieba, from_text):
    assert cuts(jieba, TEXTS) == cuts(from_text, TEXTS)
    image_load = pylumotext.Jieba._with_image(IMAGE, *lumotext.default_paths())
    assert cuts(image_load, TEXTS) == cuts(from_text, TEXTS)
    assert repr(jieba).startswith("<pylumotext.Jieba default data")


def user_dictionary(tmp_path, name, text):
    path = tmp_path / name
    path.write_text(text, encoding="utf-8")
    return str(path)


# load_default's arguments, and the user dictionary argument of the text
# load that should give the same Jieba (None: the bundled one). An empty
# user dictionary matches the image by its content; the others, several
# files and the other scripts are read as text.
LOADS = [
    ("bundled", {}, None),
    ("an empty user dictionary", {"user_dict": "empty.txt"}, "empty.txt"),
    ("a user dictionary", {"user_dict": "user.txt"}, "user.txt"),
    ("two user dictionaries", {"user_dict": ["user.txt", "empty.txt"]}, "user.txt|empty.txt"),
    ("user words", {"user_words": [("蓝鲸猫咪科技", 100, "nz"), "尚未结"]}, "BUNDLED|words.txt"),
    ("traditional", {"script": "traditional"}, None),
    ("both", {"script": "both"}, None),
    ("traditional with a user dictionary", {"script": "traditional", "user_dict": "user.txt"},
     "user.txt"),
]


@pytest.mark.parametrize("name, arguments, user", LOADS, ids=[load[0] for load in LOADS])
def test_load_default_cuts_as_the_text_load_of_its_files(tmp_path, name, arguments, user):
    files = {"empty.txt": "", "user.txt": "蓝鲸猫咪科技 100 nz\n结婚的和 5\n",
             "words.txt": "蓝鲸猫咪科技 100 nz\n尚未结\n"}
    path = {n: user_dictionary(tmp_path, n, text) for n, text in files.items()}
    arguments = dict(arguments)
    if "user_dict" in arguments:
        given = arguments["user_dict"]
        arguments["user_dict"] = [path[n] for n in given] if isinstance(given, list) else path[given]
    paths = lumotext.default_paths(arguments.get("script", "simplified"))
    if user is not None:
        paths = paths._replace(user_dict_path="|".join(
            paths.user_dict_path if n == "BUNDLED" else path[n] for n in user.split("|")))
    texts = TEXTS + ["蓝鲸猫咪科技发布了新产品", "結婚的和尚未結婚的人", "结婚的和尚未结婚的"]
    assert cuts(lumotext.load_default(**arguments), texts) == cuts(pylumotext.Jieba(*paths), texts)


def test_concurrent_default_loads_cut_alike(from_text):
    from concurrent.futures import ThreadPoolExecutor

    with ThreadPoolExecutor(4) as pool:
        loaded = list(pool.map(lambda _: lumotext.load_default(), range(8)))
    expected = cuts(from_text, TEXTS)
    assert all(cuts(jieba, TEXTS) == expected for jieba in loaded)


def test_an_edited_dictionary_is_read_as_text(tmp_path):
    data = tmp_path / "data"
    shutil.copytree(lumotext.DATA_DIR, data, ignore=shutil.ignore_patterns("*.image"))
    paths = lumotext.DataPaths.in_folder(str(data))
    with open(paths.dict_path, "a", encoding="utf-8") as f:
        f.write("蓝鲸猫咪科技 100 nz\n")
    edited = pylumotext.Jieba._with_image(IMAGE, *paths)
    assert "蓝鲸猫咪科技" in edited.cut("蓝鲸猫咪科技发布了新产品")
    texts = TEXTS + ["蓝鲸猫咪科技发布了新产品"]
    assert cuts(edited, texts) == cuts(pylumotext.Jieba(*paths), texts)


def test_the_command_line_reads_an_edited_dictionary_as_text(tmp_path):
    edited = tmp_path / "dict.txt"
    shutil.copyfile(lumotext.default_paths().dict_path, edited)
    with open(edited, "a", encoding="utf-8") as f:
        f.write("蓝鲸猫咪科技 100 nz\n")
    sentence = "蓝鲸猫咪科技发布了新产品\n".encode("utf-8")
    bundled = run("cut", input=sentence)
    assert bundled.returncode == 0 and "蓝鲸猫咪科技".encode() not in bundled.stdout.split()
    result = run("cut", "--dict", str(edited), input=sentence)
    assert result.returncode == 0, result.stderr
    assert "蓝鲸猫咪科技".encode() in result.stdout.split()


def test_missing_files_fail_as_without_an_image(tmp_path):
    paths = lumotext.default_paths()._replace(dict_path=str(tmp_path / "missing.txt"))
    with pytest.raises(RuntimeError) as with_image:
        pylumotext.Jieba._with_image(IMAGE, *paths)
    with pytest.raises(RuntimeError) as without:
        pylumotext.Jieba(*paths)
    assert type(with_image.value) is type(without.value)
    assert str(with_image.value) == str(without.value)
