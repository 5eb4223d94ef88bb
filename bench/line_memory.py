"""Peak memory of ``lumotext cut`` and ``bm25 fit`` on one line of many
megabytes.

Each case writes its input once (a line of Chinese words with separators,
NUL bytes, or a run without any separator), then runs the command on it in
a fresh process under ``/usr/bin/time -v`` and reads the maximum resident
set size. With ``--before DIR`` (a folder holding an older ``lumotext``
package, for example ``git archive OLD python/lumotext | tar -x -C DIR``
and then DIR/python) the same cases also run with that package's Python
code in front of the installed one, interleaved within each repetition, and
the ratio of the two peaks is taken within each repetition. Medians and
spreads (min-max) are printed.

    python bench/line_memory.py [--mb 80] [--repeat 3] [--before DIR] [CASE ...]

Run it with the interpreter that has pylumotext installed (the test venv,
for example).
"""

from __future__ import annotations

import argparse
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile

MB = 10**6
WORDS = ["中国", "人民", "我们", "学习", "计算机", "的", "是", "，", "。", "abc", "123", " "]

# name: (command and options, kind of input, share of --mb)
CASES = {
    "words": (["cut"], "words", 1.0),
    "words-json": (["cut", "--json"], "words", 1.0),
    "nul-bytes": (["cut"], "nul", 1.0),
    "no-separator": (["cut"], "bare", 1.0),
    "offsets": (["cut", "--offsets", "--threads", "4"], "words", 0.25),
    "tags": (["cut", "--tags", "--threads", "4"], "words", 0.25),
    "bm25-fit": (["bm25", "fit", "-o", os.devnull], "words", 1.0),
}


def write_input(path: str, kind: str, size: int) -> None:
    rng = random.Random(1)
    with open(path, "wb") as f:
        written = 0
        while written < size:
            if kind == "nul":
                chunk = bytes(min(1 << 20, size - written))
            elif kind == "bare":
                chunk = "我们在北京大学学习中文分词技术今天天气很好".encode() * 4096
            else:
                chunk = "".join(rng.choice(WORDS) for _ in range(200_000)).encode()
            f.write(chunk)
            written += len(chunk)
        f.write(b"\n")


def peak_mb(options: list, path: str, before: str | None) -> float:
    env = dict(os.environ)
    if before is not None:
        env["PYTHONPATH"] = before + os.pathsep + env.get("PYTHONPATH", "")
    command = options + (["-f", path] if options[0] == "cut" else [path])
    done = subprocess.run(["/usr/bin/time", "-v", sys.executable, "-m", "lumotext", *command],
                          stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, env=env, check=True)
    kb = re.search(rb"Maximum resident set size \(kbytes\): (\d+)", done.stderr)
    assert kb is not None, done.stderr[-500:]
    return int(kb.group(1)) * 1024 / MB


def spread(values: list) -> str:
    return f"{statistics.median(values):8.0f} ({min(values):.0f}-{max(values):.0f})"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mb", type=float, default=80.0, help="size of the longest line")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--before", metavar="DIR", help="folder holding an older lumotext")
    parser.add_argument("cases", nargs="*", metavar="CASE", help=", ".join(CASES))
    args = parser.parse_args()
    names = args.cases or list(CASES)
    unknown = [name for name in names if name not in CASES]
    if unknown:
        parser.error(f"unknown case {unknown[0]!r}")
    with tempfile.TemporaryDirectory() as folder:
        inputs = {}
        for name in names:
            _, kind, share = CASES[name]
            size = int(args.mb * share * MB)
            key = (kind, size)
            if key not in inputs:
                inputs[key] = os.path.join(folder, f"{kind}-{size}.txt")
                write_input(inputs[key], kind, size)
        print(f"{'case':14} {'line MB':>8} {'peak MB now':>18}"
              + (f" {'peak MB before':>18} {'before/now':>16}" if args.before else ""))
        for name in names:
            options, kind, share = CASES[name]
            size = int(args.mb * share * MB)
            path = inputs[(kind, size)]
            now, old, ratios = [], [], []
            for _ in range(args.repeat):
                now.append(peak_mb(options, path, None))
                if args.before:
                    old.append(peak_mb(options, path, args.before))
                    ratios.append(old[-1] / now[-1])
            line = f"{name:14} {size / MB:8.0f} {spread(now):>18}"
            if args.before:
                line += f" {spread(old):>18} {statistics.median(ratios):8.1f} "
                line += f"({min(ratios):.1f}-{max(ratios):.1f})"
            print(line, flush=True)


if __name__ == "__main__":
    main()
