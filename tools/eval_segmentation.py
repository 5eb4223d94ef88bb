#!/usr/bin/env python3
"""Word F1 of the normal cut against the UD Chinese GSDSimp treebank.

Reads the dev and test splits from ../shared/data/ud-zh-gsdsimp relative to
the project root (or --treebank) and prints precision, recall and F1 of word
spans (a word counts when both its boundaries match the gold word):

* of the bundled default data, on the test split;
* of data trained by ``lumotext.train`` on the gold words of the dev split,
  scored on the test split;
* with --choices, of each step of the default-data build, rebuilt from the
  word list (needs what tools/build_default_data.py needs), on the test split,
  the dev split and the test split converted to traditional characters.

Needs the installed ``pylumotext``; ``lumotext`` is taken from this tree.
Exits 0 with a note when the treebank is absent.

    python3 tools/eval_segmentation.py [--choices] [--out DIR]
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor
from typing import List, Sequence, Tuple

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))
sys.path.insert(1, os.path.join(ROOT, "tools"))

TREEBANK = os.path.join(ROOT, "..", "shared", "data", "ud-zh-gsdsimp")

# Steps of the default-data build, each adding one choice to the one before
# (options of tools/build_default_data.py).
CHOICES = [
    ("whole word list, HMM by counts",
     ["--prune-nats", "0", "--prune-pair-nats", "0", "--hmm-power", "1", "--number-count", "0"]),
    ("drop phrases of 3+ characters within 12 nats of their best cut",
     ["--prune-pair-nats", "0", "--hmm-power", "1", "--number-count", "0"]),
    ("also pairs within 5 nats",
     ["--hmm-power", "1", "--number-count", "0"]),
    ("also HMM weighs words by count^1.5",
     ["--number-count", "0"]),
    ("also fullwidth numbers taught to the HMM (the bundled data)", []),
    ("also traditional forms kept", ["--keep-traditional"]),
    ("HMM weighing words by count^2 instead", ["--hmm-power", "2"]),
    ("pruning pairs at 4 nats instead", ["--prune-pair-nats", "4"]),
    ("pruning pairs at 6 nats instead", ["--prune-pair-nats", "6"]),
    ("pruning longer phrases at 16 nats instead", ["--prune-nats", "16"]),
]


def read_conllu(path: str) -> List[List[str]]:
    """Gold words of each sentence; multi-word token ranges and empty nodes are skipped."""
    sentences, words = [], []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                if words:
                    sentences.append(words)
                    words = []
                continue
            if line.startswith("#"):
                continue
            cols = line.split("\t")
            if "-" in cols[0] or "." in cols[0]:
                continue
            words.append(cols[1])
    if words:
        sentences.append(words)
    return sentences


def _spans(words: Sequence[str]) -> set:
    out, pos = set(), 0
    for w in words:
        out.add((pos, pos + len(w)))
        pos += len(w)
    return out


def score(pred: Sequence[Sequence[str]], gold: Sequence[Sequence[str]]) -> Tuple[float, float, float]:
    tp = n_pred = n_gold = 0
    for p, g in zip(pred, gold):
        a, b = _spans(p), _spans(g)
        tp += len(a & b)
        n_pred += len(a)
        n_gold += len(b)
    precision = tp / n_pred if n_pred else 0.0
    recall = tp / n_gold if n_gold else 0.0
    f1 = 2 * precision * recall / (precision + recall) if precision + recall else 0.0
    return precision, recall, f1


def cut_all(paths: Sequence[str], gold: Sequence[Sequence[str]]) -> List[List[str]]:
    import pylumotext

    jieba = pylumotext.Jieba(*paths)
    return [[w for w in jieba.cut("".join(words)) if not w.isspace()] for words in gold]


def evaluate(paths: Sequence[str], gold: Sequence[Sequence[str]]) -> Tuple[float, float, float]:
    return score(cut_all(paths, gold), gold)


def line(name: str, result: Tuple[float, ...]) -> str:
    p, r, f = result[:3]
    extra = ""
    if len(result) > 3:
        extra = f"  (dev F1 {result[3]:.4f}"
        extra += f", test in traditional characters F1 {result[4]:.4f})" if len(result) > 4 else ")"
    return f"  P {p:.4f}  R {r:.4f}  F1 {f:.4f}  {name}{extra}"


def to_traditional(sentences: Sequence[Sequence[str]]) -> List[List[str]]:
    """The gold words in traditional characters (OpenCC s2t), or [] without opencc."""
    if not shutil.which("opencc"):
        return []
    text = "\n".join("  ".join(words) for words in sentences) + "\n"
    out = subprocess.run(["opencc", "-c", "s2t.json"], input=text.encode("utf-8"),
                         capture_output=True, check=True).stdout.decode("utf-8")
    converted = [line.split() for line in out.split("\n")[: len(sentences)]]
    # Keep the sentences whose words kept their lengths.
    return [t for s, t in zip(sentences, converted) if [len(w) for w in s] == [len(w) for w in t]]


def _build_and_score(job) -> Tuple[str, Tuple[float, ...]]:
    name, options, folder, test, dev, trad = job
    import build_default_data

    parser_args = ["--out", folder] + options
    args = build_default_data.parse_args(parser_args)
    try:
        build_default_data.build(args, quiet=True)
    except SystemExit as stop:  # a build tool is missing; the message says which
        return name, str(stop.code)
    from lumotext import train

    paths = [os.path.join(folder, n) for _, n in train.FILE_NAMES]
    scores = evaluate(paths, test) + (evaluate(paths, dev)[2],)
    if trad:
        scores += (evaluate(paths, trad)[2],)
    return name, scores


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--treebank", default=TREEBANK, help="folder of the GSDSimp .conllu files")
    p.add_argument("--choices", action="store_true",
                   help="also rebuild and score each step of the default-data build")
    p.add_argument("--out", help="keep the segmented test split and trained data here")
    args = p.parse_args()

    test_path = os.path.join(args.treebank, "zh_gsdsimp-ud-test.conllu")
    dev_path = os.path.join(args.treebank, "zh_gsdsimp-ud-dev.conllu")
    if not (os.path.exists(test_path) and os.path.exists(dev_path)):
        print(f"skipped: the GSDSimp treebank is not in {os.path.normpath(args.treebank)}")
        return 0
    try:
        import pylumotext

        pylumotext.Jieba  # noqa: B018
    except (ImportError, AttributeError) as err:
        print(f"skipped: pylumotext with Jieba is not installed ({err})")
        return 0

    import lumotext
    from lumotext import train

    test = read_conllu(test_path)
    dev = read_conllu(dev_path)
    print(f"GSDSimp test split: {len(test)} sentences, {sum(map(len, test))} words")

    print("bundled default data, normal cut:")
    pred = cut_all(lumotext.default_paths(), test)
    print(line("test split", score(pred, test)))
    print(line("dev split", evaluate(lumotext.default_paths(), dev)))

    with tempfile.TemporaryDirectory() as tmp:
        out = args.out or tmp
        os.makedirs(out, exist_ok=True)
        if args.out:
            with open(os.path.join(out, "test_pred.txt"), "w", encoding="utf-8") as f:
                f.writelines(" ".join(words) + "\n" for words in pred)
        print("trained by lumotext.train on the dev split, normal cut on the test split:")
        folder = os.path.join(out, "dev-trained")
        sentences = [[(w, None) for w in words] for words in dev]
        paths = train.from_corpus(sentences).write(folder)
        print(line("dev corpus alone", evaluate(paths, test)))

        if args.choices:
            print("default-data choices (steps of the build, then alternatives), test split; "
                  "the options were chosen on the dev split:")
            trad = to_traditional(test)
            jobs = [(name, options, os.path.join(out, f"choice-{i}"), test, dev, trad)
                    for i, (name, options) in enumerate(CHOICES)]
            with ProcessPoolExecutor(max_workers=min(len(jobs), os.cpu_count() or 1)) as pool:
                for name, result in pool.map(_build_and_score, jobs):
                    print(line(name, result) if isinstance(result, tuple) else
                          f"  skipped: {name}: {result}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
