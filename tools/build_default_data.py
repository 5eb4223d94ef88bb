#!/usr/bin/env python3
"""Regenerates the default segmentation data bundled in python/lumotext/data.

Sources, all from package registries (see tools/requirements.txt):

* Debian's ``rime-essay``: /usr/share/rime-data/essay.txt, about 313,000
  words with counts in traditional characters (LGPL-3);
* OpenCC, which converts the words to simplified characters: Debian's
  ``opencc`` command, or the ``opencc`` package from PyPI (Apache-2.0);
* ``stopwordsiso`` from PyPI, whose Chinese list gives the stop words (MIT).

Run from the project root:

    apt-get install rime-essay opencc
    pip install -r tools/requirements.txt
    python3 tools/build_default_data.py

The same package versions give the same bytes; the versions used are written
into the data folder's README.
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unicodedata
from collections import Counter
from typing import NoReturn

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))

from lumotext import train  # noqa: E402

ESSAY = "/usr/share/rime-data/essay.txt"
OUT = os.path.join(ROOT, "python", "lumotext", "data")
LICENCES = {
    "COPYING.LESSER": "/usr/share/common-licenses/LGPL-3",
    "COPYING": "/usr/share/common-licenses/GPL-3",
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


def fail(message: str) -> NoReturn:
    sys.exit(f"build_default_data: {message}")


def read_essay(path: str):
    words, counts = [], []
    if not os.path.exists(path):
        fail(f"{path} is missing; install Debian's rime-essay (apt-get install rime-essay)")
    for word, count in train.read_word_list(path):
        words.append(word)
        counts.append(count)
    return words, counts


def convert_t2s(words, converter: str):
    """Simplified forms of ``words``, one for one, and a description of the converter."""
    if converter in ("auto", "cli") and shutil.which("opencc"):
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "in.txt")
            dst = os.path.join(tmp, "out.txt")
            with open(src, "w", encoding="utf-8", newline="\n") as f:
                f.write("\n".join(words) + "\n")
            subprocess.run(["opencc", "-c", "t2s.json", "-i", src, "-o", dst], check=True)
            with open(dst, encoding="utf-8") as f:
                out = f.read().split("\n")[: len(words)]
        version = _debian_version("opencc")
        return out, f"Debian opencc {version} (t2s.json)"
    if converter in ("auto", "python"):
        try:
            import opencc  # type: ignore
        except ImportError:
            fail("OpenCC is missing: apt-get install opencc, or pip install opencc")
        cc = opencc.OpenCC("t2s")
        version = getattr(opencc, "__version__", "unknown")
        return [cc.convert(w) for w in words], f"PyPI opencc {version} (t2s)"
    fail("the opencc command is missing; apt-get install opencc or use --converter python")


def _debian_version(package: str) -> str:
    try:
        out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                             capture_output=True, text=True, check=True)
        return out.stdout.strip() or "unknown"
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def load_stop_words():
    try:
        import stopwordsiso  # type: ignore
    except ImportError:
        fail("stopwordsiso is missing: pip install -r tools/requirements.txt")
    from importlib.metadata import version

    words = sorted(w.strip() for w in stopwordsiso.stopwords("zh") if w.strip())
    return words, version("stopwordsiso")


def number_words():
    """Fullwidth digit strings that teach the HMM how digits group.

    Fullwidth digits are not ASCII, so the engine's digit rule does not join
    them; these words (every string of one to three digits and the years 1900
    to 2099) make the model read a run of them as one number.
    """
    digits = "０１２３４５６７８９"
    texts = [str(i).zfill(n) for n in (1, 2, 3) for i in range(10 ** n)]
    texts += [str(year) for year in range(1900, 2100)]
    return sorted(set("".join(digits[int(d)] for d in t) for t in texts))


def build(args, quiet: bool = False) -> None:
    words, counts = read_essay(args.essay)
    simple, converter = convert_t2s(words, args.converter)
    merged: Counter = Counter()
    for w, s, c in zip(words, simple, counts):
        merged[s] += c
        if args.keep_traditional and s != w:
            merged[w] += c
    stop_words, stop_version = load_stop_words()
    extra = []
    if args.number_count > 0:
        extra = [(w, args.number_count) for w in number_words()]
    data = train.from_word_list(
        sorted(merged.items()),
        count_smoothing=args.count_smoothing,
        prune_nats=args.prune_nats if args.prune_nats > 0 else None,
        prune_min_len=args.prune_min_len,
        prune_pair_nats=args.prune_pair_nats if args.prune_pair_nats > 0 else None,
        hmm_smoothing=args.hmm_smoothing,
        hmm_power=args.hmm_power,
        stop_words=stop_words,
        extra_hmm_words=extra,
    )
    os.makedirs(args.out, exist_ok=True)
    paths = data.write(args.out)
    if args.out == OUT or args.licences:
        for name, src in LICENCES.items():
            shutil.copyfile(src, os.path.join(args.out, name))
        with open(os.path.join(args.out, "LICENSE.stopwords-iso"), "w", encoding="utf-8") as f:
            f.write(MIT_STOPWORDS)
        versions = {
            "rime-essay": _debian_version("rime-essay"),
            "converter": converter,
            "stopwordsiso": stop_version,
            "unicode": unicodedata.unidata_version,
        }
        with open(os.path.join(args.out, "README.md"), "w", encoding="utf-8", newline="\n") as f:
            f.write(data_readme(args, versions, len(data.entries), len(stop_words)))
    if quiet:
        return
    sizes = {os.path.basename(p): os.path.getsize(p) for p in paths}
    print(f"{len(data.entries)} dictionary entries, {len(stop_words)} stop words")
    print("converter:", converter, "| stopwordsiso", stop_version,
          "| rime-essay", _debian_version("rime-essay"), "| unicode", unicodedata.unidata_version)
    print("sizes:", sizes)


def data_readme(args, versions, entries: int, stops: int) -> str:
    options = (f"--count-smoothing {args.count_smoothing:g} --prune-nats {args.prune_nats:g} "
               f"--prune-min-len {args.prune_min_len} --prune-pair-nats {args.prune_pair_nats:g} "
               f"--hmm-smoothing {args.hmm_smoothing:g} --hmm-power {args.hmm_power:g} "
               f"--number-count {args.number_count:g}"
               + (" --keep-traditional" if args.keep_traditional else ""))
    return f"""# Default segmentation data

Generated by `tools/build_default_data.py` ({options}); do not edit by hand.

| File | Content |
|---|---|
| `dict.txt` | main dictionary, {entries} lines `word frequency tag` (tag `x` throughout) |
| `hmm_model.txt` | B/E/M/S model derived from the word list |
| `user_dict.txt` | empty user dictionary |
| `idf.txt` | `word idf`, from the word counts |
| `stop_words.txt` | {stops} stop words |

## Origin

- `dict.txt`, `hmm_model.txt` and `idf.txt` are derived from the word list
  `essay.txt` of rime-essay (Debian package `rime-essay`, version
  {versions["rime-essay"]}), copyright GONG Chen and Kunki Chiu, refined from
  data of Chewing (LGPL), OpenCC (Apache-2.0), Android Pinyin IME
  (Apache-2.0) and moedict (CC0-1.0). The words were converted to
  simplified characters with OpenCC, {versions["converter"]}; counts of words
  that became the same were added up; compositional phrases were dropped.
  Licence: GNU LGPL version 3 (`COPYING.LESSER`, which supplements the GNU GPL
  version 3 in `COPYING`). These files are data read at run time; replacing
  them with your own (see `lumotext train`) is always possible.
- `stop_words.txt` is the Chinese list of stopwords-iso, through the PyPI
  package `stopwordsiso` {versions["stopwordsiso"]}. Licence: MIT
  (`LICENSE.stopwords-iso`).
- The HMM's symbol table follows Unicode {versions["unicode"]}.
"""


def parse_args(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--essay", default=ESSAY, help="rime-essay word list (default: %(default)s)")
    p.add_argument("--out", default=OUT, help="output folder (default: the bundled data folder)")
    p.add_argument("--converter", choices=("auto", "cli", "python"), default="auto")
    p.add_argument("--keep-traditional", action="store_true",
                   help="keep the traditional forms beside the simplified ones")
    p.add_argument("--count-smoothing", type=float, default=0.5)
    p.add_argument("--prune-nats", type=float, default=12.0, help="0 turns pruning off")
    p.add_argument("--prune-min-len", type=int, default=3)
    p.add_argument("--prune-pair-nats", type=float, default=5.0,
                   help="pruning threshold of two-character words; 0 keeps them all")
    p.add_argument("--hmm-smoothing", type=float, default=0.5)
    p.add_argument("--hmm-power", type=float, default=1.5)
    p.add_argument("--number-count", type=float, default=100.0,
                   help="count of each fullwidth number word taught to the HMM; 0: none")
    p.add_argument("--licences", action="store_true", help="copy the licence texts into --out too")
    return p.parse_args(argv)


if __name__ == "__main__":
    build(parse_args())
