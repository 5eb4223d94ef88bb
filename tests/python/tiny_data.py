"""Small inputs shared by the tests: a dictionary and HMM for the tests that
need a working Jieba but no particular cut, lines of a corpus, and texts in
every type a sentence may have."""

DICT = "我 20 r\n是 20 v\n中国 10 ns\n中国人 5 n\n国人 3 n\n中 4 n\n国 4 n\n人 8 n\n"

# S wins every known rune by far, so runs of single runes stay single.
HMM = """# B E M S
-1 -100 -100 -0.5
-100 -0.5 -1 -100
-1 -100 -100 -0.5
-100 -0.5 -1 -100
-1 -100 -100 -0.5
我:-20,是:-20,中:-20,国:-20,人:-20
我:-20,是:-20,中:-20,国:-20,人:-20
我:-20,是:-20,中:-20,国:-20,人:-20
我:-1,是:-1,中:-1,国:-1,人:-1
"""

# S dominates every rune except 云 (a likely word start) and 南 (a likely
# word end), so the HMM joins 云南 and leaves every other rune alone.
YUNNAN_HMM = """-1.0 -100.0 -100.0 -0.5
-100.0 -0.5 -1.0 -100.0
-1.0 -100.0 -100.0 -0.5
-100.0 -0.5 -1.0 -100.0
-1.0 -100.0 -100.0 -0.5
云:-0.1,我:-5,是:-5,去:-5,南:-8
南:-0.1,我:-5,是:-5,去:-5,云:-8
我:-5,是:-5,去:-5,云:-8,南:-8
我:-1,是:-1,去:-1,云:-8,南:-8
"""


def in_three_types(texts):
    """The texts as str, bytes and bytearray in turn."""
    kinds = (lambda t: t, lambda t: t.encode("utf-8"), lambda t: bytearray(t.encode("utf-8")))
    return [kinds[i % 3](t) for i, t in enumerate(texts)]


# Lines of a corpus the command line and the block calls cut: a carriage
# return inside a line, blank and empty lines, JSON escapes, emoji and a
# combining mark.
CORPUS_LINES = [
    "我是中国人，我去云南。",
    "",
    "a\rb",
    '他说"你好\\" \t 北京\x01\u3000 欢迎',
    "   ",
    "😀 emoji e\u0301 南京市长江大桥",
]


# Texts of every kind a batch meets: empty, blank, mixed scripts and
# spacing, astral and combining characters, one long, line feeds inside.
BATCH_TEXTS = [
    "我是中国人，我去云南。",
    "",
    "iPhone12 与 MacBook Pro 在北京发布\t了",
    "南京市长江大桥 ",
    "😀 emoji 和 組合字符 e\u0301 ，。 ",
    "中华人民共和国成立了。" * 300,
    "\n\n两行\n文本\n",
    "   ",
]
