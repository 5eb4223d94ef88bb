"""Peak memory of cutting one long unbroken run, by kind of run.

A run without separators is cut as one piece; its working memory and its
result must stay proportionate to its size whatever characters it holds
(bench/run_memory.py prints the figures). The bounds are about a quarter
above what each kind costs, and well below what it cost when per-rune
tables and one str object per one-character word made such runs several
times dearer than Chinese text."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

MB = 10**6

RUNS = [
    # name, repeated unit, bound in MB of peak growth per MB of run
    ("NUL bytes", "\0", 62),
    ("ASCII punctuation", "!", 62),
    ("ASCII letters", "abcdefghij", 32),
    ("combining marks", "\u0301", 32),
    ("ideographic punctuation", "、", 20),
    ("emoji", "😀", 16),
    ("rare ideographs", "".join(chr(c) for c in range(0x3400, 0x3400 + 400, 3)), 12),
]

WORKER = textwrap.dedent("""
    import gc, json, sys
    import lumotext

    def status(field):
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024

    unit, size = json.loads(sys.argv[1]), int(sys.argv[2])
    text = (unit * (size // len(unit.encode()) + 1)).encode()[:size].decode("utf-8", "ignore")
    jieba = lumotext.load_default()
    jieba.cut(text[:1000])
    gc.collect()
    before = status("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    words = jieba.cut(text)
    print(json.dumps({"peak": status("VmHWM") - before, "bytes": len(text.encode()),
                      "joined": "".join(words) == text}))
""")


@pytest.mark.skipif(bool(os.environ.get("LUMOTEXT_SANITIZED")),
                    reason="the sanitizer's shadow memory and quarantine change every figure")
@pytest.mark.parametrize("unit, bound", [row[1:] for row in RUNS], ids=[row[0] for row in RUNS])
def test_long_runs_cost_memory_in_proportion(unit, bound):
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pytest.skip("the peak resident size cannot be reset here")
    done = subprocess.run([sys.executable, "-c", WORKER, json.dumps(unit), str(4 * MB)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    row = json.loads(done.stdout)
    assert row["joined"]
    assert row["peak"] / row["bytes"] <= bound
