#!/usr/bin/env python3
"""The segmentation engine against an earlier version of itself.

    bench/engine.py --before REV [--reps N] [--python] [--skip-timing] [--cuts-only]
    bench/engine.py [--reps N] [--python]      the work tree alone

builds bench/engine/engine_impl.cc twice, against the engine headers of
the git revision REV (its namespace renamed) and against those of the work
tree, into one program, bench/engine/engine_bench.cc, then

- cuts the benchmark text (the raw text of ../shared/data/ud-zh-gsdsimp)
  and a stress text made from it (pieces of hundreds to 100,000 runes
  without a separator, its characters shuffled, mixed with ASCII, rare and
  astral runes, stray bytes) with every segmenter of both builds, with the
  default data, the default data and a generated user dictionary, and a
  synthetic 350,000-word dictionary, and requires the outputs to be
  identical (the differential check; it exits 1 on the first difference);
- times both versions side by side: the dictionary path (decode, split,
  trie walk, maximum-probability pass), the cut with the HMM and the search
  cut, on the text repeated to 20 MB, one sentence per call, in one process
  that holds both engines and alternates between them every megabyte; the
  load of the default data and of the 350,000-word dictionary (seconds,
  resident growth and peak, a fresh process each, alternating; not with
  --cuts-only);
- with --python, installs both versions of the package into two virtual
  environments of their own and times Python `cut` (and `cut_batch` on 1
  and 4 threads where both versions have it) in two worker processes that
  take turns every 0.5 MB, and `lumotext.load_default()`-style loads in
  fresh processes.

Ratios are after / before within one repetition (for the native cuts the
median over the repetition's alternating rounds); the table gives their
median and spread over the repetitions. MB = 10^6 bytes. Output goes to build/engine-bench.

Without --before, the work tree is timed alone (time_work_tree): the native
cuts as above, both halves of the program built from the work tree, so the
ratio of its two halves is the noise of the figures; with --python, the
Python `cut` of the interpreter running this, one sentence per call, on the
same text right after each native repetition.
"""

import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import tarfile
import time
import io
from pathlib import Path

import inputs

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "build" / "engine-bench"
DATA = ROOT / "python" / "lumotext" / "data"
TEXT_MB = 20


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def write_text():
    """The treebank's raw sentences, one per line; None when it is absent."""
    sentences = inputs.treebank_sentences()
    if not sentences:
        return None
    path = OUT / "text.txt"
    path.write_text("\n".join(sentences) + "\n", encoding="utf-8")
    return path


# The separators of the sentence cut, removed where the stress text wants
# long pieces.
SEPARATORS = " \t\n\uff0c\u3002"


def write_stress_text(sentences):
    """Lines that reach what the benchmark text rarely does, the same on
    every run: long pieces (up to one of over 65,536 runes), runs of
    characters in no dictionary order, ASCII words (some of hundreds of
    runes) and numbers among ideographs, rare and astral runes, combining marks and bytes that only
    the lenient decoder takes (a continuation byte in lead position,
    overlong forms, surrogates)."""
    rng = random.Random(13)
    joined = "".join(sentences)
    bare = joined.translate({ord(c): None for c in SEPARATORS})
    lines = []
    for k in (2, 5, 12, 30):
        for _ in range(40):
            lines.append("".join(rng.sample(sentences, k)).translate(
                {ord(c): None for c in SEPARATORS}))
    lines.append(bare * 3)  # one piece of about 100,000 runes
    chars = list(joined)
    rng.shuffle(chars)
    at = 0
    while at < len(chars):
        size = rng.randint(1, 600)
        lines.append("".join(chars[at:at + size]))
        at += size
    extras = ["abc", "Abc12", "x1y2z3", "42", "3.14", "1.2.3", "0.", ".5", "a.b", "_", "-", "'",
              "\u00e9", "\uff21\uff22", "\uff11\uff12", "\u0301", "\U0001F600", "\U00020000",
              "\u3400", "\t", " ", "\u3000", "\uff0c", "\u3002", "\u00b7", "\u2014"]
    for _ in range(300):
        parts = []
        for _ in range(rng.randint(1, 40)):
            if rng.random() < 0.5:
                parts.append(rng.choice(extras))
            else:
                s = rng.choice(sentences)
                a = rng.randrange(len(s))
                parts.append(s[a:a + rng.randint(1, 12)])
        lines.append("".join(parts))
    for _ in range(20):  # ASCII words of up to hundreds of letters and digits
        lines.append("".join(rng.choice(extras[:5]) for _ in range(rng.randint(10, 120))))
    data = "\n".join(line for line in lines if line).encode("utf-8") + b"\n"
    odd = [b"\x80\x80", b"\xc0\xaf", b"\xed\xa0\x80", b"\xc1\xbf", b"\xe0\x80\xaf",
           b"\xf4\x90\x80\x80", b"\xf7\xbf\xbf\xbf"]
    for _ in range(60):
        pieces = [rng.choice(odd) if rng.random() < 0.3 else rng.choice(sentences)[:8].encode()
                  for _ in range(rng.randint(1, 20))]
        data += b"".join(pieces) + b"x\n"
    path = OUT / "stress.txt"
    path.write_bytes(data)
    return path


def write_synthetic_dict():
    """The benchmark's synthetic 350,000-word dictionary, written once."""
    path = OUT / "dict350k.txt"
    if not path.is_file():
        inputs.write_synthetic_dict(path)
    return path


def write_user_dict():
    """A user dictionary over the bundled one: words it already has (their
    weight and tag replaced, in all three line forms), new words made of two
    of its words, and single characters, some of them twice."""
    path = OUT / "user_dict.txt"
    words = [line.split(" ", 1)[0] for line in (DATA / "dict.txt").read_text(encoding="utf-8").splitlines()
             if line]
    rng = random.Random(18)
    lines = []
    for k, word in enumerate(rng.sample(words, 3000)):
        lines.append([word, f"{word} nz", f"{word} {1 + k % 50} un"][k % 3])
    for _ in range(2000):
        lines.append(f"{rng.choice(words)}{rng.choice(words)} {rng.randint(1, 500)} nw")
    singles = sorted({c for w in rng.sample(words, 200) for c in w})[:60]
    lines += singles + [f"{c} 3 x" for c in singles[:20]]
    rng.shuffle(lines)
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    return path


def export(rev, dest):
    """The tree of git revision rev, unpacked into dest."""
    if dest.is_dir():
        run(["rm", "-rf", str(dest)])
    dest.mkdir(parents=True)
    archive = subprocess.run(["git", "-C", str(ROOT), "archive", rev], check=True,
                             capture_output=True).stdout
    with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
        tar.extractall(dest)


def build_bench(before_src, after_src, out):
    """One program holding both engine versions, the earlier one renamed."""
    cxx = os.environ.get("CXX", "g++")
    here = ROOT / "bench" / "engine"
    flags = ["-std=c++17", "-O3", "-DNDEBUG", "-Wall", "-Wextra"]
    objects = []
    for name, src, extra in (("before", before_src, ["-Dlumo=lumo_before", "-DENGINE_API=BeforeEngine"]),
                             ("after", after_src, ["-DENGINE_API=AfterEngine"])):
        obj = OUT / f"engine_{name}.o"
        run([cxx, *flags, *extra, f"-I{src}", "-c", str(here / "engine_impl.cc"), "-o", str(obj)])
        objects.append(str(obj))
    run([cxx, *flags, str(here / "engine_bench.cc"), *objects, "-o", str(out)])


def bench_json(binary, *args):
    out = subprocess.run([str(binary), *map(str, args)], check=True, capture_output=True,
                         text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def differential(binary, data_sets, texts):
    for label, (dict_path, hmm, user), (text_label, text) in (
            (label, paths, text) for label, paths in data_sets for text in texts):
        label = f"{label}, {text_label}"
        outs = []
        for name in ("before", "after"):
            out = OUT / f"dump-{label.replace(' ', '-').replace(',', '')}-{name}.txt"
            run([str(binary), "dump", name, dict_path, hmm, user, text, out])
            outs.append(out)
        a, b = (p.read_bytes() for p in outs)
        if a != b:
            for n, (la, lb) in enumerate(zip(a.splitlines(), b.splitlines()), 1):
                if la != lb:
                    print(f"DIFFERENT output with {label}, line {n}:\n  before "
                          f"{la[:300].decode(errors='replace')}\n  after  {lb[:300].decode(errors='replace')}")
                    break
            else:
                print(f"DIFFERENT output with {label}: lengths {len(a)} and {len(b)}")
            return False
        print(f"   identical output with {label}: {len(a.splitlines())} lines, "
              f"{len(a) / 1e6:.1f} MB (every segmenter, with and without the HMM, tags, spans)")
    return True


def summary(samples):
    med = statistics.median(samples)
    return f"{med:.3g} ({min(samples):.3g}-{max(samples):.3g})"


def print_rows(rows):
    print()
    print(f"{'figure':<44} {'before':>22} {'after':>22} {'after/before':>22}")
    for name, before, after, ratios in rows:
        print(f"{name:<44} {summary(before):>22} {summary(after):>22} {summary(ratios):>22}")


PY_WORKER = r"""
import json, sys, time
import pylumotext, lumotext
lines = [l for l in open(sys.argv[1], encoding="utf-8").read().split("\n") if l]
jieba = pylumotext.Jieba(*[str(p) for p in lumotext.default_paths()])
calls = {"cut": lambda: [jieba.cut(s) for s in lines]}
if hasattr(jieba, "cut_batch"):
    calls["cut_batch_1"] = lambda: jieba.cut_batch(lines, threads=1)
    calls["cut_batch_4"] = lambda: jieba.cut_batch(lines, threads=4)
print(json.dumps(sorted(calls)), flush=True)
for command in sys.stdin:
    name, copies = command.split()
    call = calls[name]
    t = time.perf_counter()
    for _ in range(int(copies)):
        call()
    print(time.perf_counter() - t, flush=True)
"""


class Worker:
    """A Python process of one version that times calls on request."""

    def __init__(self, python, text):
        self.proc = subprocess.Popen([str(python), "-c", PY_WORKER, str(text)], cwd=OUT,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.calls = json.loads(self.proc.stdout.readline())

    def time(self, name, copies):
        self.proc.stdin.write(f"{name} {copies}\n")
        self.proc.stdin.flush()
        return float(self.proc.stdout.readline())

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def time_python(venvs, text, reps, add):
    """Python calls of both versions in alternating rounds of about 0.5 MB,
    each repetition 5 MB per call kind; a repetition's ratio is the median
    over its rounds."""
    size = len(Path(text).read_bytes())
    copies = max(1, round(0.5e6 / size))
    workers = {name: Worker(py, text) for name, py in venvs.items()}
    names = [n for n in workers["before"].calls if n in workers["after"].calls]
    labels = {"cut": "Python cut", "cut_batch_1": "Python cut_batch, 1 thread",
              "cut_batch_4": "Python cut_batch, 4 threads"}
    for name in names:  # warm-up
        for w in workers.values():
            w.time(name, 1)
    for rep in range(reps):
        for name in names:
            seconds = {"before": 0.0, "after": 0.0}
            ratios = []
            for r in range(10):
                order = ("before", "after") if r % 2 == 0 else ("after", "before")
                got = {n: workers[n].time(name, copies) for n in order}
                for n in got:
                    seconds[n] += got[n]
                ratios.append(got["before"] / got["after"])
            mb = 10 * copies * size / 1e6
            add(f"{labels[name]}, MB/s", mb / seconds["before"], mb / seconds["after"],
                ratio=statistics.median(ratios))
        print(f"   Python repetition {rep + 1} done", flush=True)
    for w in workers.values():
        w.close()


def python_venvs(before_tree, reinstall):
    venvs = {}
    for name, tree in (("before", before_tree), ("after", ROOT)):
        venv = OUT / f"venv-{name}"
        py = venv / "bin" / "python"
        venvs[name] = py
        if py.exists() and not reinstall:
            continue
        if not py.exists():
            run([sys.executable, "-m", "venv", str(venv)])
            run([str(py), "-m", "pip", "install", "-q", "--upgrade", "pip"])
            run([str(py), "-m", "pip", "install", "-q", "scikit-build-core>=0.10", "pybind11>=2.12",
                 "numpy>=1.21"])
        print(f"== installing the {name} package into {venv.relative_to(ROOT)}", flush=True)
        run([str(py), "-m", "pip", "install", "-q", "--no-build-isolation", "--force-reinstall",
             "--no-deps", "-C", f"build-dir={OUT / ('wheel-' + name)}", str(tree)],
            stdout=subprocess.DEVNULL)
    return venvs


def time_work_tree(reps, text_mb=TEXT_MB, python=False):
    """MB/s of the work tree's cuts by figure over the repetitions (and the
    ratio of the bench's two identical halves); None without the benchmark
    text."""
    OUT.mkdir(parents=True, exist_ok=True)
    text = write_text()
    if text is None:
        return None
    binary = OUT / "engine_bench_work_tree"
    build_bench(ROOT / "csrc", ROOT / "csrc", binary)
    default = (str(DATA / "dict.txt"), str(DATA / "hmm_model.txt"), str(DATA / "user_dict.txt"))
    lines = [line for line in text.read_text(encoding="utf-8").split("\n") if line]
    size = sum(len(line.encode("utf-8")) for line in lines)  # as the native bench counts
    copies = max(1, round(text_mb * 1e6 / size))
    names = {"dict_path": "native dictionary path, MB/s", "cut": "native cut with the HMM, MB/s",
             "search": "native search cut with the HMM, MB/s"}
    figures = {label: [] for label in names.values()}
    figures["the work tree twice, native cut, one / other"] = []
    if python:
        import lumotext

        jieba = lumotext.load_default()
        figures["Python cut, MB/s"] = []
    for _ in range(reps):
        got = bench_json(binary, "time", *default, text, text_mb)
        for name, label in names.items():
            figures[label].append(got[name][1])
        figures["the work tree twice, native cut, one / other"].append(got["cut_ratio"])
        if python:
            start = time.perf_counter()
            for _ in range(copies):
                for line in lines:
                    jieba.cut(line)
            figures["Python cut, MB/s"].append(
                copies * size / (time.perf_counter() - start) / 1e6)
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--before", help="git revision of the engine to compare with "
                        "(without it, the work tree is timed alone)")
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--python", action="store_true", help="also time the Python cut of both")
    parser.add_argument("--skip-timing", action="store_true", help="the differential check only")
    parser.add_argument("--cuts-only", action="store_true", help="time the native cuts, not the loads")
    parser.add_argument("--keep-venvs", action="store_true",
                        help="use the packages the last --python run installed")
    args = parser.parse_args()

    if args.before is None:
        figures = time_work_tree(args.reps, python=args.python)
        if figures is None:
            print("no benchmark text (../shared/data/ud-zh-gsdsimp is absent): nothing to do")
            return 0
        for name, values in figures.items():
            print(f"{name:<48} {summary(values):>22}")
        return 0
    OUT.mkdir(parents=True, exist_ok=True)
    text = write_text()
    texts = [("benchmark text", text)]
    if text is None:
        print("no benchmark text (../shared/data/ud-zh-gsdsimp is absent): nothing to do")
        return 0
    texts.append(("stress text", write_stress_text(inputs.treebank_sentences())))
    before_tree = OUT / "before-tree"
    export(args.before, before_tree)
    binary = OUT / "engine_bench"
    print(f"== building the engine bench against {args.before} and the work tree", flush=True)
    build_bench(before_tree / "csrc", ROOT / "csrc", binary)

    default = (str(DATA / "dict.txt"), str(DATA / "hmm_model.txt"), str(DATA / "user_dict.txt"))
    synthetic = (str(write_synthetic_dict()), default[1], "")
    data_sets = [("default data", default), ("350k-word dict", synthetic)]
    with_user = [("default data with a user dictionary",
                  (default[0], default[1], str(write_user_dict())))]
    print("== differential check", flush=True)
    if not differential(binary, data_sets + with_user, texts):
        return 1
    if args.skip_timing:
        return 0

    rows = {}

    def add(name, b, a, ratio=None):
        rows.setdefault(name, ([], [], []))
        rows[name][0].append(b)
        rows[name][1].append(a)
        rows[name][2].append(a / b if ratio is None else ratio)

    print(f"== timing, {args.reps} repetitions, before and after interleaved", flush=True)
    for rep in range(args.reps):
        got = bench_json(binary, "time", *default, text, TEXT_MB)
        if not got["same_words"]:
            print("the two versions cut different numbers of words")
            return 1
        # The ratio of a repetition is the median over its alternating
        # rounds, which a load change on the machine shifts less than the
        # totals.
        add("native dictionary path, MB/s", *got["dict_path"], ratio=got["dict_path_ratio"])
        add("native cut with the HMM, MB/s", *got["cut"], ratio=got["cut_ratio"])
        add("native search cut with the HMM, MB/s", *got["search"], ratio=got["search_ratio"])
        if args.cuts_only:
            print(f"   repetition {rep + 1} done", flush=True)
            continue
        order = ("before", "after") if rep % 2 == 0 else ("after", "before")
        for label, paths in data_sets:
            loads = {name: bench_json(binary, "load", name, *paths) for name in order}
            add(f"load dictionary + HMM, {label}, s", loads["before"]["seconds"],
                loads["after"]["seconds"])
            add(f"load dictionary + HMM, {label}, RSS MB", loads["before"]["rss_growth"] / 1e6,
                loads["after"]["rss_growth"] / 1e6)
            add(f"load dictionary + HMM, {label}, peak RSS MB", loads["before"]["peak_rss"] / 1e6,
                loads["after"]["peak_rss"] / 1e6)
        print(f"   repetition {rep + 1} done", flush=True)

    if args.python:
        venvs = python_venvs(before_tree, not args.keep_venvs)
        time_python(venvs, text, args.reps, add)
        for rep in range(args.reps):
            order = ("before", "after") if rep % 2 == 0 else ("after", "before")
            construct = {}
            for name in order:
                out = subprocess.run([str(venvs[name]), "-c", CONSTRUCT], check=True,
                                     capture_output=True, text=True, cwd=OUT).stdout
                construct[name] = json.loads(out.strip().splitlines()[-1])
            add("Python lumotext.load_default(), s", construct["before"]["seconds"],
                construct["after"]["seconds"])
            add("Python lumotext.load_default(), RSS MB", construct["before"]["rss"] / 1e6,
                construct["after"]["rss"] / 1e6)

    print_rows([(name, *vals) for name, vals in rows.items()])
    return 0


CONSTRUCT = r"""
import json, time
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096
import pylumotext, lumotext
paths = [str(p) for p in lumotext.default_paths()]
r0 = rss(); t = time.perf_counter()
j = pylumotext.Jieba(*paths)
print(json.dumps({"seconds": time.perf_counter() - t, "rss": rss() - r0}))
"""

if __name__ == "__main__":
    sys.exit(main())
