"""Peak memory of cutting one long unbroken run, per MB of input.

Each kind of run (Chinese words, rare ideographs, ASCII letters, combining
marks, punctuation, NUL bytes, ...) is cut as a single sentence without any
separator, in a fresh interpreter, with the bundled data; the words are kept
until the peak is read.  The figure is the growth of the process's peak
resident size during the call (``VmHWM``, reset just before it), divided by
the run's size in MB (10^6 bytes).

    python bench/run_memory.py [--mb 10] [--search | --call NAME] [KIND ...]

Run it with the interpreter that has pylumotext installed (for example
build/bench-venv/bin/python after bench/run.sh, or the test venv).
"""

from __future__ import annotations

import argparse
import json
import subprocess
import sys

MB = 10**6

# Text of each kind, repeated to the requested size; no kind holds a
# separator (space, tab, line feed, fullwidth comma, ideographic full stop).
KINDS = {
    "chinese": "我们在北京大学学习中文分词技术今天天气很好小明硕士毕业于中国科学院计算所",
    "rare-cjk": "".join(chr(c) for c in range(0x3400, 0x3400 + 400, 3)),
    "letters": "abcdefghijklmnopqrstuvwxyz",
    "digits": "0123456789",
    "combining": "\u0301",
    "ascii-punct": "!",
    "nul": "\0",
    "cjk-punct": "、",
    "emoji": "😀",
}


def _status(field: str) -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError(f"no {field} in /proc/self/status")


# The calls --call measures, on the loaded Jieba.
CALLS = {
    "cut": lambda jieba: jieba.cut,
    "cut_for_search": lambda jieba: jieba.cut_for_search,
    "tokenize": lambda jieba: jieba.tokenize,
    "tag": lambda jieba: jieba.tag,
}


def worker(kind: str, size: int, call: str) -> None:
    import gc

    import lumotext

    jieba = lumotext.load_default()
    unit = KINDS[kind]
    text = (unit * (size // len(unit.encode("utf-8")) + 1)).encode("utf-8")[:size]
    text = text.decode("utf-8", "ignore")
    cut = CALLS[call](jieba)
    cut(text[:1000])
    gc.collect()
    before = _status("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:  # resets VmHWM to the current size
        f.write("5")
    words = cut(text)
    peak = _status("VmHWM")
    print(json.dumps({"kind": kind, "bytes": len(text.encode("utf-8")), "words": len(words),
                      "peak": peak - before}))


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("kinds", nargs="*", metavar="KIND",
                   help="kinds of run (default: all): " + ", ".join(KINDS))
    p.add_argument("--mb", type=float, default=10.0, help="size of each run in MB (default: 10)")
    p.add_argument("--search", action="store_true", help="measure cut_for_search")
    p.add_argument("--call", choices=list(CALLS), default=None,
                   help="the call to measure (default: cut, or cut_for_search with --search)")
    p.add_argument("--worker", help=argparse.SUPPRESS)
    args = p.parse_args()
    call = args.call or ("cut_for_search" if args.search else "cut")
    size = int(args.mb * MB)
    unknown = [k for k in args.kinds if k not in KINDS]
    if unknown:
        p.error(f"unknown kind {unknown[0]!r}; choose from {', '.join(KINDS)}")
    if args.worker:
        worker(args.worker, size, call)
        return 0
    print(f"{call} of one run of {args.mb:g} MB")
    print(f"{'kind':<12} {'words':>10} {'peak MB':>9} {'MB per MB':>10}")
    for kind in args.kinds or KINDS:
        cmd = [sys.executable, __file__, "--worker", kind, "--mb", str(args.mb), "--call", call]
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if proc.returncode != 0:
            tail = (proc.stderr.strip().splitlines() or ["no output"])[-1]
            print(f"{kind:<12} failed: {tail[:100]}")
            continue
        row = json.loads(proc.stdout)
        print(f"{kind:<12} {row['words']:>10} {row['peak'] / MB:>9.1f} "
              f"{row['peak'] / row['bytes']:>10.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
