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
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unicodedata
from collections import Counter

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


def fail(message: str) -> "NoReturn":  # type: ignore[name-defined]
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
    them; these words make the model read a run of them as one number.
    """
    digits = "０１２３４５６７８９"
    out = []
    for length in range(1, 5):
        for i in range(10 ** length if length < 3 else 200):
            text = str(i).zfill(length) if length < 3 else str(1900 + i)[:length].zfill(length)
            out.append("".join(digits[int(d)] for d in text))
    return sorted(set(out))


def build(args) -> None:
    words, counts = read_essay(args.essay)
    simple, converter = convert_t2s(words, args.converter)
    merged: Counter = Counter()
    for w, s, c in zip(words, simple, counts):
        merged[s] += c
        if args.keep_traditional and s != w:
            merged[w] += c
    stop_words, stop_version = load_stop_words()
    extra = []
    if args.number_weight > 0:
        extra = [(w, args.number_weight) for w in number_words()]
    data = train.from_word_list(
        sorted(merged.items()),
        count_smoothing=args.count_smoothing,
        prune_nats=args.prune_nats if args.prune_nats > 0 else None,
        prune_min_len=args.prune_min_len,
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
    sizes = {os.path.basename(p): os.path.getsize(p) for p in paths}
    print(f"{len(data.entries)} dictionary entries, {len(stop_words)} stop words")
    print("converter:", converter, "| stopwordsiso", stop_version,
          "| rime-essay", _debian_version("rime-essay"), "| unicode", unicodedata.unidata_version)
    print("sizes:", sizes)


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--essay", default=ESSAY, help="rime-essay word list (default: %(default)s)")
    p.add_argument("--out", default=OUT, help="output folder (default: the bundled data folder)")
    p.add_argument("--converter", choices=("auto", "cli", "python"), default="auto")
    p.add_argument("--keep-traditional", action="store_true",
                   help="keep the traditional forms beside the simplified ones")
    p.add_argument("--count-smoothing", type=float, default=0.5)
    p.add_argument("--prune-nats", type=float, default=12.0, help="0 turns pruning off")
    p.add_argument("--prune-min-len", type=int, default=3)
    p.add_argument("--hmm-smoothing", type=float, default=0.5)
    p.add_argument("--hmm-power", type=float, default=1.0)
    p.add_argument("--number-weight", type=float, default=0.0)
    p.add_argument("--licences", action="store_true", help="copy the licence texts into --out too")
    build(p.parse_args())


if __name__ == "__main__":
    main()
