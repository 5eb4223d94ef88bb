"""A small dictionary and HMM shared by the tests that need a working
Jieba but no particular cut."""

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
