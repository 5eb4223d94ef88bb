"""The benchmarks' inputs: the benchmark text (the raw sentences of the UD
Chinese GSDSimp treebank in ../shared/data, or text files given instead) and
the synthetic 350,000-word dictionary."""

import math
import random
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TREEBANK = "ud-zh-gsdsimp"
SYNTHETIC_WORDS = 350 * 1000


def shared_data(relative):
    """``../shared/data/<relative>`` beside the project, or beside its main
    checkout when this is a linked work tree; None when it is absent."""
    common = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--git-common-dir"],
                            capture_output=True, text=True).stdout.strip()
    places = [ROOT.parent]
    if common:
        places.append((ROOT / common).resolve().parent.parent)
    for place in places:
        if (place / "shared" / "data" / relative).exists():
            return place / "shared" / "data" / relative
    return None


def treebank():
    """The treebank's folder in the shared data; None when it is absent."""
    return shared_data(TREEBANK)


def treebank_sentences():
    """The raw sentences (the "# text = " lines) of every split; [] when the
    treebank is absent."""
    sentences = []
    folder = treebank()
    for path in sorted(folder.glob("*.conllu")) if folder else []:
        with path.open(encoding="utf-8") as f:
            sentences += [line.rstrip("\n")[len("# text = "):] for line in f
                          if line.startswith("# text = ")]
    return sentences


def read_text_files(paths):
    """The non-empty lines of the files, without their line ends."""
    sentences = []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            sentences.extend(line.rstrip("\r\n") for line in f)
    return [s for s in sentences if s]


def benchmark_text(paths):
    """The sentences of the files given, else of the treebank, and where they
    came from ("" when there is no text)."""
    if paths:
        return read_text_files(paths), ", ".join(paths)
    sentences = treebank_sentences()
    return sentences, "../shared/data/ud-zh-gsdsimp (raw text)" if sentences else ""


def utf8_size(sentences):
    return sum(len(s.encode("utf-8")) for s in sentences)


def repeat_to(items, size_of, target):
    size = size_of(items)
    if size == 0:
        return []
    return items * max(1, math.ceil(target / size))


def write_synthetic_dict(path):
    """A main dictionary of 350,000 random ideograph words, Zipf-weighted,
    the same on every run."""
    rng = random.Random(350000)
    runes = [chr(c) for c in range(0x4E00, 0x9FA6)]
    words = set()
    while len(words) < SYNTHETIC_WORDS:
        length = rng.choices((1, 2, 3, 4, 5), weights=(2, 50, 28, 15, 5))[0]
        words.add("".join(rng.choice(runes) for _ in range(length)))
    words = sorted(words)
    rng.shuffle(words)
    tags = ("n", "v", "a", "d", "nr", "ns", "vn", "m")
    with path.open("w", encoding="utf-8") as f:
        for rank, word in enumerate(words, 1):
            f.write(f"{word} {max(1, int(5e6 / rank ** 1.1))} {rng.choice(tags)}\n")
