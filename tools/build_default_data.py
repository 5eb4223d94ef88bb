#!/usr/bin/env python3
"""Regenerates the default segmentation data bundled in python/lumotext/data.

Sources, all from package registries:

* Debian's ``rime-essay``: essay.txt, about 313,000 words with counts in
  traditional characters (LGPL-3), the words and their weights;
* Debian's ``friso-dict``: the lexicon of an independent segmenter (about
  187,000 entries: a main list and lists of places, organisations, names,
  festivals and more; Apache-2.0), used only to tell words from phrases when
  the word list is pruned;
* OpenCC from PyPI (``opencc``, Apache-2.0), which converts both to
  simplified characters;
* ``stopwordsiso`` from PyPI, whose Chinese list gives the stop words (MIT).

The two Debian packages are fetched with ``apt-get download`` at the pinned
versions below and unpacked with ``dpkg-deb -x`` into build/sources (no
install, no root needed once the package lists are there). Run from the
project root:

    pip install -r tools/requirements.txt
    python3 tools/build_default_data.py

The pinned versions give the same bytes; they are written into the data
folder's README.
"""

from __future__ import annotations

import argparse
import glob
import os
import shutil
import subprocess
import sys
import unicodedata
from collections import Counter
from typing import Dict, List, NoReturn, Sequence, Set, Tuple

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))

from lumotext import train  # noqa: E402

OUT = os.path.join(ROOT, "python", "lumotext", "data")
SOURCES = os.path.join(ROOT, "build", "sources")
# Debian packages read by the build, at the versions the bundled data was made from.
PACKAGES = {
    "rime-essay": "0.0~git20230204.e0519d0-1",
    "friso-dict": "1.6.4+ds-2",
}
ESSAY = "usr/share/rime-data/essay.txt"
FRISO = "usr/share/friso/dict/UTF-8"
FRISO_COPYRIGHT = "usr/share/doc/friso-dict/copyright"
LICENCES = {
    "COPYING.LESSER": "/usr/share/common-licenses/LGPL-3",
    "COPYING": "/usr/share/common-licenses/GPL-3",
    "LICENSE.friso": "/usr/share/common-licenses/Apache-2.0",
}
SCRIPTS = ("simplified", "traditional", "both")
# Where each variant's files go in the bundled data folder (the simplified
# data is the folder itself). One HMM, the both-script data's, serves all
# three: it scores the same on simplified text as the simplified data's own.
# The traditional data shares the both-script idf table, and all share the
# user dictionary; each has the stop words in its own script.
BUNDLED = {
    "simplified": {"dict.txt": "dict.txt", "idf.txt": "idf.txt",
                   "user_dict.txt": "user_dict.txt", "stop_words.txt": "stop_words.txt"},
    "traditional": {"dict.txt": "traditional/dict.txt",
                    "stop_words.txt": "traditional/stop_words.txt"},
    "both": {"dict.txt": "both/dict.txt", "idf.txt": "both/idf.txt",
             "hmm_model.txt": "hmm_model.txt", "stop_words.txt": "both/stop_words.txt"},
}

MIT_STOPWORDS = """\
The MIT License (MIT)

Copyright (c) 2016 Gene Diaz
Copyright (c) 2018-present Arthit Suriyawongkul

Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all
copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.
"""

# Numerals, demonstratives and classifiers: a pair of a numeral or
# demonstrative and a classifier (一年, 三个), or of a demonstrative and a
# numeral (这一), is a phrase, not a word; pairs whose second character is
# neither (一样, 一些, 一般) stay.
NUMERALS = "一二三四五六七八九十两几半百千万亿零"
DEMONSTRATIVES = "这那哪每各某"
DISTRIBUTIVES = "每各某"
CLASSIFIERS = ("个位名只条张件种次回遍年月日天周岁号本块把根支家所座间层辆架台部场份"
               "篇首句段项批群套双对副元角分秒期届代倍成斤米亩头匹")


# Words that the rules above would drop but that are words in running text
# (十分 "very", 各位 "everyone", 一时 "for a while") or that the project's own
# examples cut (小明); simplified forms, the traditional data keeps their
# traditional forms.
KEPT_WORDS = (("十分", "万分", "一时", "一块", "各位", "小明")
              + tuple(month + "月" for month in "一二三四五六七八九十"))


def fail(message: str) -> NoReturn:
    sys.exit(f"build_default_data: {message}")


def debian_package(name: str) -> str:
    """Folder holding the unpacked Debian package ``name`` at its pinned version.

    Fetched once into build/sources with apt-get download; when the package
    lists lack it and we are root, they are updated first.
    """
    version = PACKAGES[name]
    folder = os.path.join(SOURCES, f"{name}_{version}")
    if os.path.isdir(folder):
        return folder
    os.makedirs(SOURCES, exist_ok=True)
    if not shutil.which("apt-get") or not shutil.which("dpkg-deb"):
        fail(f"apt-get and dpkg-deb are needed to fetch the Debian package {name}")

    def download() -> subprocess.CompletedProcess:
        return subprocess.run(["apt-get", "download", "-q", f"{name}={version}"], cwd=SOURCES,
                              capture_output=True, text=True)

    done = download()
    if done.returncode != 0 and os.geteuid() == 0:
        subprocess.run(["apt-get", "update", "-qq"], check=False)
        done = download()
    debs = glob.glob(os.path.join(SOURCES, f"{name}_{version}_*.deb"))
    if done.returncode != 0 or not debs:
        fail(f"apt-get download {name}={version} failed: {done.stderr.strip()}")
    tmp = folder + ".tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    subprocess.run(["dpkg-deb", "-x", debs[0], tmp], check=True)
    os.replace(tmp, folder)
    return folder


def read_essay(path: str):
    words, counts = [], []
    for word, count in train.read_word_list(path):
        words.append(word)
        counts.append(count)
    return words, counts


def read_friso(folder: str) -> List[str]:
    """The words of every friso lexicon file: the text before the first "/"."""
    words: Set[str] = set()
    for path in sorted(glob.glob(os.path.join(folder, "*.lex"))):
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if not line or line.startswith("#"):
                    continue
                word = line.split("/", 1)[0].strip()
                if word and not any(ch.isspace() for ch in word):
                    words.add(word)
    return sorted(words)


def converter(config: str):
    """OpenCC's ``config`` conversion (t2s, s2t) and the version of the package."""
    try:
        import opencc  # type: ignore
    except ImportError:
        fail("OpenCC is missing: pip install -r tools/requirements.txt")
    from importlib.metadata import version

    return opencc.OpenCC(config).convert, version("opencc")


def load_stop_words(script: str = "simplified"):
    """The Chinese stop words of stopwordsiso in the forms of ``script``:
    as listed (simplified), converted to traditional characters (OpenCC s2t,
    s2tw and s2hk, whose forms differ: 爲 / 為), or both forms; and the
    package's version."""
    try:
        import stopwordsiso  # type: ignore
    except ImportError:
        fail("stopwordsiso is missing: pip install -r tools/requirements.txt")
    from importlib.metadata import version

    words = {w.strip() for w in stopwordsiso.stopwords("zh") if w.strip()}
    if script != "simplified":
        traditional = set()
        for config in ("s2t", "s2tw", "s2hk"):
            convert, _ = converter(config)
            traditional.update(convert(w) for w in words)
        words = traditional if script == "traditional" else words | traditional
    return sorted(words), version("stopwordsiso")


def number_words(extras: bool = True) -> List[str]:
    """Fullwidth numbers (and letter runs) that teach the HMM how they group.

    Fullwidth digits and letters are not ASCII, so the engine's fixed rules
    do not join them; these words (every string of one to three digits, the
    years 1900 to 2099, decimals and percentages such as １２．５％ and, with
    ``extras``, runs of two and three letters) make the model read a run of
    them as one word.
    """
    digits = "０１２３４５６７８９"

    def wide(text: str) -> str:
        return "".join(chr(ord(ch) + 0xFEE0) for ch in text)

    texts = [str(i).zfill(n) for n in (1, 2, 3) for i in range(10 ** n)]
    texts += [str(year) for year in range(1900, 2100)]
    if extras:
        texts += [f"{a}.{b}" for a in range(100) for b in range(10)]
        texts += [f"{a}.{b:02d}" for a in range(10) for b in range(100)]
        texts += [f"{a}%" for a in range(101)]
        texts += [f"{a}.{b}%" for a in range(100) for b in range(10)]
        alphabet = [chr(c) for c in range(ord("A"), ord("Z") + 1)]
        alphabet += [ch.lower() for ch in alphabet]
        texts += [a + b for a in alphabet for b in alphabet]
        texts += [a + b + a for a in alphabet for b in alphabet]
    return sorted(set(wide(t) for t in texts))


def date_words(fullwidth: bool = True) -> List[str]:
    """Years, months and days (１９９８年, １２月, ３１日), fullwidth as newspaper
    text writes them, or in ASCII digits. Two digits before 年 are as often a
    number of years as a year, and are left out."""
    texts = [f"{year}年" for year in range(1900, 2100)]
    texts += [f"{month}月" for month in range(1, 13)]
    texts += [f"{day}日" for day in range(1, 32)]
    if not fullwidth:
        return sorted(texts)
    return sorted({"".join(chr(ord(ch) + 0xFEE0) if ch.isdigit() else ch for ch in t)
                   for t in texts})


def is_numeral_classifier(word: str, with_distributives: bool = True) -> bool:
    """Whether ``word`` is a numeral or demonstrative + classifier pair, or a
    demonstrative + numeral pair; without ``with_distributives`` the pairs of
    每, 各 and 某 (每年, 各种, 某种: words in running text) do not count."""
    demonstratives = (DEMONSTRATIVES if with_distributives
                      else "".join(ch for ch in DEMONSTRATIVES if ch not in DISTRIBUTIVES))
    return len(word) == 2 and ((word[0] in NUMERALS + demonstratives and word[1] in CLASSIFIERS)
                               or (word[0] in demonstratives and word[1] in NUMERALS))


def gather(args, t2s) -> Tuple[Counter, Dict[str, str]]:
    """The word list of ``args.script`` with each word's simplified form."""
    essay = args.essay or os.path.join(debian_package("rime-essay"), ESSAY)
    if not os.path.exists(essay):
        fail(f"{essay} is missing")
    words, counts = read_essay(essay)
    simple = [t2s(w) for w in words]
    merged: Counter = Counter()
    simplified_of: Dict[str, str] = {}
    for w, s, c in zip(words, simple, counts):
        if args.script in ("simplified", "both"):
            merged[s] += c
            simplified_of[s] = s
        if args.script == "traditional" or (args.script == "both" and s != w):
            merged[w] += c
            simplified_of[w] = s
    return merged, simplified_of


def drop_numeral_classifiers(merged: Counter, simplified_of: Dict[str, str],
                             kept: Set[str] = frozenset(), with_distributives: bool = True) -> int:
    """Gives the count of every numeral/demonstrative + classifier pair to its characters,
    except the words in ``kept``.

    Returns how many pairs were dropped.
    """
    dropped = [w for w in merged
               if is_numeral_classifier(simplified_of[w], with_distributives) and w not in kept]
    for word in dropped:
        count = merged.pop(word)
        for ch in word:
            if ch in merged:
                merged[ch] += count
    return len(dropped)


def build_data(args):
    """The SegmentationData of one variant, and what went into it."""
    t2s, opencc_version = converter("t2s")
    merged, simplified_of = gather(args, t2s)
    known = None
    friso_words = 0
    if args.friso:
        listed = {t2s(w) for w in read_friso(os.path.join(debian_package("friso-dict"), FRISO))}
        listed = {w for w in listed if len(w) >= 2}
        friso_words = len(listed)
        known = {w for w in merged if simplified_of[w] in listed}
    kept = {w for w in merged if simplified_of[w] in KEPT_WORDS} if args.kept_words else set()
    frequent = None
    if known is not None and args.frequent_count > 0:
        frequent = {w: args.frequent_prune_nats for w in known
                    if len(w) >= args.prune_min_len and merged[w] >= args.frequent_count}
    if args.date_count > 0:
        for word in date_words():
            merged[word] += args.date_count
            simplified_of[word] = word
            kept.add(word)
    dropped = (drop_numeral_classifiers(merged, simplified_of, kept, args.drop_distributives)
               if args.drop_numeral_classifiers else 0)
    stop_words, stop_version = load_stop_words(args.script)
    extra = []
    if args.number_count > 0:
        extra = [(w, args.number_count) for w in number_words(args.fullwidth_extras)]
    data = train.from_word_list(
        sorted(merged.items()),
        count_smoothing=args.count_smoothing,
        prune_nats=args.prune_nats if args.prune_nats > 0 else None,
        prune_min_len=args.prune_min_len,
        prune_pair_nats=args.prune_pair_nats if args.prune_pair_nats > 0 else None,
        known_words=known,
        known_prune_nats=args.known_prune_nats if known is not None else None,
        known_prune_pair_nats=args.known_prune_pair_nats if known is not None else None,
        prune_moves_counts=args.moved_counts,
        kept_words=kept,
        word_prune_nats=frequent,
        hmm_smoothing=args.hmm_smoothing,
        hmm_power=args.hmm_power,
        hmm_cutoff=args.hmm_cutoff if args.hmm_cutoff > 0 else None,
        stop_words=stop_words,
        extra_hmm_words=extra,
    )
    info = {
        "opencc": opencc_version,
        "stopwordsiso": stop_version,
        "friso_words": friso_words,
        "numeral_classifiers": dropped,
        "stop_words": len(stop_words),
    }
    return data, info


def build(args, quiet: bool = False) -> None:
    """Builds one variant into ``args.out``, or with no --out every bundled variant."""
    if args.out:
        data, info = build_data(args)
        paths = data.write(args.out)
        if not quiet:
            report(args.script, data, info, paths)
        return
    entries = {}
    staging = os.path.join(SOURCES, "staging")
    for script in SCRIPTS:
        variant = argparse.Namespace(**vars(args))
        variant.script = script
        data, info = build_data(variant)
        entries[script] = len(data.entries)
        paths = data.write(os.path.join(staging, script))
        report(script, data, info, paths)
        for name, where in BUNDLED[script].items():
            target = os.path.join(OUT, *where.split("/"))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(os.path.join(staging, script, name), target)
    shutil.rmtree(staging)
    for name, src in LICENCES.items():
        shutil.copyfile(src, os.path.join(OUT, name))
    stops = {script: len(load_stop_words(script)[0]) for script in SCRIPTS}
    with open(os.path.join(OUT, "LICENSE.stopwords-iso"), "w", encoding="utf-8") as f:
        f.write(MIT_STOPWORDS)
    # An optional user dictionary: ASCII dates as one word each (2000年),
    # which one standard wants and another does not.
    with open(os.path.join(OUT, "dates.txt"), "w", encoding="utf-8", newline="\n") as f:
        f.writelines(w + "\n" for w in date_words(fullwidth=False))
    with open(os.path.join(OUT, "README.md"), "w", encoding="utf-8", newline="\n") as f:
        f.write(data_readme(args, info, entries, stops))


def report(script, data, info, paths) -> None:
    sizes = {os.path.relpath(p, ROOT): os.path.getsize(p) for p in paths if os.path.exists(p)}
    print(f"{script}: {len(data.entries)} dictionary entries, {info['stop_words']} stop words, "
          f"{info['friso_words']} friso words, {info['numeral_classifiers']} numeral-classifier "
          f"pairs dropped; opencc {info['opencc']}, stopwordsiso {info['stopwordsiso']}, "
          f"unicode {unicodedata.unidata_version}")
    print("sizes:", sizes)


def friso_copyright() -> str:
    """The copyright line of the upstream files in friso-dict's Debian copyright file."""
    path = os.path.join(debian_package("friso-dict"), FRISO_COPYRIGHT)
    stanza = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("Files:"):
                stanza = line.split(":", 1)[1].strip() == "*"
            elif stanza and line.startswith("Copyright:"):
                return line.split(":", 1)[1].strip()
    fail(f"no copyright line for the upstream files in {path}")


def options_text(args) -> str:
    flags = [f"--count-smoothing {args.count_smoothing:g}", f"--prune-nats {args.prune_nats:g}",
             f"--prune-min-len {args.prune_min_len}", f"--prune-pair-nats {args.prune_pair_nats:g}"]
    if args.friso:
        flags += [f"--known-prune-nats {args.known_prune_nats:g}",
                  f"--known-prune-pair-nats {args.known_prune_pair_nats:g}",
                  f"--frequent-count {args.frequent_count:g}",
                  f"--frequent-prune-nats {args.frequent_prune_nats:g}"]
    else:
        flags.append("--no-friso")
    if not args.moved_counts:
        flags.append("--no-moved-counts")
    if not args.drop_numeral_classifiers:
        flags.append("--keep-numeral-classifiers")
    if not args.kept_words:
        flags.append("--no-kept-words")
    if args.drop_distributives:
        flags.append("--drop-distributives")
    flags += [f"--hmm-smoothing {args.hmm_smoothing:g}", f"--hmm-power {args.hmm_power:g}",
              f"--hmm-cutoff {args.hmm_cutoff:g}", f"--number-count {args.number_count:g}",
              f"--date-count {args.date_count:g}"]
    if not args.fullwidth_extras:
        flags.append("--fullwidth-integers-only")
    return " ".join(flags)


def data_readme(args, info, entries: Dict[str, int], stops: Dict[str, int]) -> str:
    essay, friso = PACKAGES["rime-essay"], PACKAGES["friso-dict"]
    distributives = ("" if args.drop_distributives else
                     " except those of 每, 各 and 某 (每年, 各种)")
    dates = (f"\n  The dictionaries also hold {len(date_words())} fullwidth date words "
             f"(１９９８年, １２月, ３１日), each counted {args.date_count:g} times."
             if args.date_count > 0 else "")
    return f"""# Default segmentation data

Generated by `tools/build_default_data.py` ({options_text(args)}); do not edit
by hand.

| File | Content |
|---|---|
| `dict.txt` | main dictionary for simplified text, {entries["simplified"]} lines `word frequency tag` (tag `x` throughout) |
| `idf.txt` | its `word idf` table, from the word counts |
| `traditional/dict.txt` | main dictionary for traditional text, {entries["traditional"]} lines |
| `both/dict.txt` | main dictionary for both scripts, {entries["both"]} lines |
| `both/idf.txt` | the `word idf` table of the traditional and both-script data |
| `hmm_model.txt` | B/E/M/S model derived from the both-script word list (all scripts) |
| `user_dict.txt` | empty user dictionary (all scripts) |
| `dates.txt` | optional user dictionary of {len(date_words(fullwidth=False))} dates in ASCII digits (2000年, 12月, 31日), not loaded by default |
| `stop_words.txt` | {stops["simplified"]} stop words of simplified text |
| `traditional/stop_words.txt` | {stops["traditional"]} stop words of traditional text |
| `both/stop_words.txt` | {stops["both"]} stop words of both scripts |

## Origin

- The dictionaries, the HMM model and the idf tables are derived from the word list
  `essay.txt` of rime-essay (Debian package `rime-essay`, version {essay}),
  copyright GONG Chen and Kunki Chiu, refined from data of Chewing (LGPL),
  OpenCC (Apache-2.0), Android Pinyin IME (Apache-2.0) and moedict (CC0-1.0).
  The words were converted to simplified characters with OpenCC (PyPI
  package `opencc` {info["opencc"]}, t2s); counts of words that became the
  same were added up (the traditional data keeps the forms as written, the
  both-script data keeps both); compositional phrases were dropped, their
  counts going to the words they split into, and so were
  {info["numeral_classifiers"]} pairs of a numeral or demonstrative and a
  classifier (in the both-script data; 一年, 三个, 这一){distributives}, while
  {", ".join(KEPT_WORDS)} were kept whatever these rules say.{dates}
  Licence: GNU LGPL version 3
  (`COPYING.LESSER`, which supplements the GNU GPL version 3 in `COPYING`).
  These files are data read at run time; replacing them with your own (see
  `lumotext train`) is always possible.
- Which entries of that list are words rather than phrases was judged with
  the help of the lexicon of friso (Debian package `friso-dict`, version
  {friso}), Copyright {friso_copyright()}, licensed under the Apache
  License, Version 2.0 (`LICENSE.friso`). What was done with it: the words
  of all its UTF-8 lexicon files (the text before the first `/` of each
  line) were converted to simplified characters with OpenCC t2s and those of
  two or more characters kept ({info["friso_words"]} words); a word-list
  entry found among them is dropped as a phrase only when its best cut into
  other entries scores within {args.known_prune_pair_nats:g} nats (two
  characters) or {args.known_prune_nats:g} nats (longer; {args.frequent_prune_nats:g} nats
  for those counted {args.frequent_count:g} times or more) of its own weight,
  other entries within {args.prune_pair_nats:g} / {args.prune_nats:g} nats.
  No word, count or other content of friso is written into these files;
  they hold only rime-essay entries and counts (and the date words above).
- `stop_words.txt` is the Chinese list of stopwords-iso, through the PyPI
  package `stopwordsiso` {info["stopwordsiso"]}; `traditional/stop_words.txt`
  is that list converted with OpenCC s2t, s2tw and s2hk (all their forms),
  and `both/stop_words.txt` the two together. Licence: MIT (`LICENSE.stopwords-iso`).
- The HMM's symbol table follows Unicode {unicodedata.unidata_version}.
"""


def parse_args(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--essay", help="rime-essay word list (default: the pinned Debian package's)")
    p.add_argument("--out", help="build one variant into this folder (default: every bundled "
                                 "variant into the package's data folder)")
    p.add_argument("--script", choices=SCRIPTS, default="simplified",
                   help="with --out: the forms the dictionary keeps (default: %(default)s)")
    p.add_argument("--keep-traditional", dest="script", action="store_const", const="both",
                   help="the same as --script both")
    p.add_argument("--count-smoothing", type=float, default=0.5)
    p.add_argument("--prune-nats", type=float, default=30.0,
                   help="pruning threshold of longer words not in friso's lexicon; 0: keep them")
    p.add_argument("--prune-min-len", type=int, default=3)
    p.add_argument("--prune-pair-nats", type=float, default=7.0,
                   help="pruning threshold of two-character words not in friso's lexicon; "
                        "0: keep them")
    p.add_argument("--known-prune-nats", type=float, default=11.5,
                   help="pruning threshold of longer words in friso's lexicon")
    p.add_argument("--known-prune-pair-nats", type=float, default=3.0,
                   help="pruning threshold of two-character words in friso's lexicon")
    p.add_argument("--frequent-count", type=float, default=1000.0,
                   help="longer words in friso's lexicon counted this often are pruned on "
                        "--frequent-prune-nats; 0: no such words")
    p.add_argument("--frequent-prune-nats", type=float, default=10.5)
    p.add_argument("--no-friso", dest="friso", action="store_false",
                   help="judge every word on --prune-nats / --prune-pair-nats")
    p.add_argument("--no-moved-counts", dest="moved_counts", action="store_false",
                   help="drop a pruned phrase's count instead of giving it to its pieces")
    p.add_argument("--keep-numeral-classifiers", dest="drop_numeral_classifiers",
                   action="store_false",
                   help="keep numeral or demonstrative + classifier pairs such as 一年, 这个, "
                        "这一 (dropped by default)")
    p.add_argument("--drop-distributives", action="store_true",
                   help="also drop the pairs of 每, 各 and 某 with a classifier (每年, 各种)")
    p.add_argument("--no-kept-words", dest="kept_words", action="store_false",
                   help="apply the rules to the few words kept whatever they say ("
                        + ", ".join(KEPT_WORDS) + ")")
    p.add_argument("--hmm-smoothing", type=float, default=0.5)
    p.add_argument("--hmm-power", type=float, default=1.5)
    p.add_argument("--hmm-cutoff", type=float, default=2000.0,
                   help="words of two or more characters counted this often do not teach the "
                        "HMM; 0: no limit")
    p.add_argument("--date-count", type=float, default=100.0,
                   help="count of each fullwidth date word (１９９８年, １２月, ３１日) added to the "
                        "dictionary; 0: none")
    p.add_argument("--number-count", type=float, default=100.0,
                   help="count of each fullwidth number word taught to the HMM; 0: none")
    p.add_argument("--fullwidth-integers-only", dest="fullwidth_extras", action="store_false",
                   help="teach the HMM fullwidth integers only (no decimals, percentages or "
                        "letter runs)")
    return p.parse_args(argv)


if __name__ == "__main__":
    build(parse_args())
