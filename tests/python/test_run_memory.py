"""Peak memory of cutting one long unbroken run, by kind of run.

A run without separators is cut as one piece; its working memory and its
result must stay proportionate to its size whatever characters it holds,
and no kind may cost more than Chinese text (bench/run_memory.py prints the
figures). The bounds are about a quarter above what each kind costs, and
well below what it cost when per-rune tables, a list of rune ranges and one
str object per one-character word made such runs several times dearer than
Chinese text."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

MB = 10**6

RUNS = [
    # name, repeated unit, bound in MB of peak growth per MB of run (cut,
    # cut_for_search)
    ("Chinese words", "我们在北京大学学习中文分词技术今天天气很好", 21, 21),
    ("NUL bytes", "\0", 15, 15),
    ("ASCII punctuation", "!", 15, 15),
    ("ASCII letters", "abcdefghij", 14, 14),
    ("combining marks", "\u0301", 11, 11),
    ("ideographic punctuation", "、", 8, 8),
    ("emoji", "😀", 6, 6),
    ("rare ideographs", "".join(chr(c) for c in range(0x3400, 0x3400 + 400, 3)), 7, 7),
]

WORKER = textwrap.dedent("""
    import gc, json, sys
    import lumotext

    def status(field):
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024

    unit, size, method = json.loads(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    text = (unit * (size // len(unit.encode()) + 1)).encode()[:size].decode("utf-8", "ignore")
    cut = getattr(lumotext.load_default(), method)
    cut(text[:1000])
    gc.collect()
    before = status("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    words = cut(text)
    print(json.dumps({"peak": status("VmHWM") - before, "bytes": len(text.encode()),
                      # the search cut adds sub-words to the words of the cut
                      "whole": "".join(words) == text if method == "cut"
                               else sum(map(len, words)) >= len(text)}))
""")


CASES = [pytest.param(unit, method, bound, id=f"{name}, {method}")
         for name, unit, cut_bound, search_bound in RUNS
         for method, bound in (("cut", cut_bound), ("cut_for_search", search_bound))]


@pytest.mark.skipif(bool(os.environ.get("LUMOTEXT_SANITIZED")),
                    reason="the sanitizer's shadow memory and quarantine change every figure")
@pytest.mark.parametrize("unit, method, bound", CASES)
def test_long_runs_cost_memory_in_proportion(unit, method, bound):
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pytest.skip("the peak resident size cannot be reset here")
    done = subprocess.run([sys.executable, "-c", WORKER, json.dumps(unit), str(4 * MB), method],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    row = json.loads(done.stdout)
    assert row["whole"]
    assert row["peak"] / row["bytes"] <= bound
