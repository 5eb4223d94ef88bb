#!/usr/bin/env python3
"""What kind of words the keyword ranking puts on top, on the UD treebank.

Cuts the test split's raw text into paragraphs of a few consecutive
sentences, takes each paragraph's top keywords from ``extract_keywords`` with
the bundled data, and classes every keyword by the part of speech (UPOS) the
treebank gives it most often: open-class words (NOUN, PROPN, VERB, ADJ, ADV,
INTJ) are the content words a keyword list should hold. A keyword that is no
token of the treebank is counted apart (mostly words the treebank cuts
otherwise). Skips when the treebank is absent.

    python tools/eval_keywords.py [--sentences 6] [--top-k 5] [--treebank FILE]
"""

import argparse
import collections
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TEST = ROOT.parent / "shared" / "data" / "ud-zh-gsdsimp" / "zh_gsdsimp-ud-test.conllu"
OPEN_CLASS = {"NOUN", "PROPN", "VERB", "ADJ", "ADV", "INTJ"}


def read_treebank(path):
    sentences = []
    upos = collections.defaultdict(collections.Counter)
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("# text = "):
                sentences.append(line[len("# text = "):].strip())
            elif line[:1].isdigit():
                fields = line.split("\t")
                if "-" not in fields[0] and "." not in fields[0]:
                    upos[fields[1]][fields[3]] += 1
    return sentences, upos


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sentences", type=int, default=6, help="sentences per paragraph")
    parser.add_argument("--top-k", type=int, default=5, help="keywords per paragraph")
    parser.add_argument("--treebank", type=Path, default=TEST,
                        help="the test split's CoNLL-U file (default: ../shared/data/...)")
    args = parser.parse_args()
    if not args.treebank.is_file():
        print(f"skipped: {args.treebank} is absent")
        return 0
    import lumotext

    sentences, upos = read_treebank(args.treebank)
    jieba = lumotext.load_default()
    variants = {
        "all words": {},
        "allowed_tags={'x'}": {"allowed_tags": {"x"}},
    }
    paragraphs = ["".join(sentences[i:i + args.sentences])
                  for i in range(0, len(sentences) - args.sentences + 1, args.sentences)]
    print(f"{len(paragraphs)} paragraphs of {args.sentences} sentences, top {args.top_k} keywords")
    for name, options in variants.items():
        kinds = collections.Counter()
        for paragraph in paragraphs:
            for word in jieba.extract_keywords(paragraph, args.top_k, **options):
                gold = upos.get(word)
                if not gold:
                    kinds["not a treebank token"] += 1
                else:
                    tag = gold.most_common(1)[0][0]
                    kinds["open class" if tag in OPEN_CLASS else tag] += 1
        total = sum(kinds.values()) or 1
        shares = ", ".join(f"{kind} {count / total:.1%}" for kind, count in kinds.most_common())
        print(f"{name}: {total} keywords: {shares}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
