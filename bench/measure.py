"""What the benchmark's figures share: a row of the result table with its
samples and its ratios to peers, the table itself, and the timer.

MB means 10^6 bytes throughout: throughput counts the UTF-8 bytes of the
input, memory counts resident bytes.
"""

import gc
import platform
import statistics
import subprocess
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "build" / "bench"

MB = 1e6


class Row:
    """One line of the table: a figure with its samples, or the reason it has none."""

    def __init__(self, section, name, samples=None, unit="", note="", higher_is_better=True):
        self.section = section
        self.name = name
        self.samples = list(samples) if samples else []
        self.unit = unit
        self.note = note
        self.higher_is_better = higher_is_better
        self.ratios = []  # (peer label, median of the per-repetition ratios)
        self.ratio_spreads = {}  # peer label -> (lowest, highest) ratio

    @property
    def median(self):
        return statistics.median(self.samples) if self.samples else None

    def compare(self, label, other):
        """Ratio to `other` taken sample by sample: both rows' samples come
        from the same repetitions, so each ratio compares runs made under
        the same load. Shown as the median ratio with its spread."""
        if other is None or not other.samples or not self.samples:
            return
        pairs = [a / b for a, b in zip(self.samples, other.samples) if b]
        if pairs:
            self.ratios.append((label, statistics.median(pairs)))
            self.ratio_spreads[label] = (min(pairs), max(pairs))

    def ratio_to(self, label):
        for name, value in self.ratios:
            if name == label:
                return value
        return None


def missing(section, name, reason):
    return Row(section, name, note="not available: " + reason)


def verdict(name, value, ok, shown):
    """The row of a target: MET or NOT MET with the figure `shown(value)`
    beside it, or "not measured" when `value` is None."""
    if value is None:
        return Row("target", name, note="not measured")
    return Row("target", name, note=f"{'MET' if ok(value) else 'NOT MET'} ({shown(value)})")


def fmt(value):
    if value is None:
        return "-"
    if value == 0:
        return "0"
    magnitude = abs(value)
    if magnitude >= 1e7:
        return f"{value / 1e6:.1f}M"
    if magnitude >= 1e5:
        return f"{value / 1e6:.2f}M"
    if magnitude >= 100:
        return f"{value:.0f}"
    if magnitude >= 10:
        return f"{value:.1f}"
    if magnitude >= 1:
        return f"{value:.2f}"
    return f"{value:.3g}"


def print_table(rows, header):
    cells = [("figure", "median", "spread (min-max)", "unit", "ratio to peers / notes")]
    for row in rows:
        spread = ""
        if len(row.samples) > 1:
            spread = f"{fmt(min(row.samples))}-{fmt(max(row.samples))}"
        notes = ", ".join(
            f"x{fmt(r)}" + (f" ({fmt(row.ratio_spreads[label][0])}-{fmt(row.ratio_spreads[label][1])})"
                            if label in row.ratio_spreads else "") + f" {label}"
            for label, r in row.ratios)
        if row.note:
            notes = f"{notes}; {row.note}" if notes else row.note
        cells.append((f"{row.section}: {row.name}", fmt(row.median), spread, row.unit, notes))
    widths = [max(len(c[i]) for c in cells) for i in range(4)]
    print()
    for line in header:
        print(line)
    rule = "-" * min(sum(widths) + 12 + max(len(c[4]) for c in cells), sum(widths) + 80)
    print(rule)
    for i, c in enumerate(cells):
        print(f"{c[0]:<{widths[0]}}  {c[1]:>{widths[1]}}  {c[2]:>{widths[2]}}  "
              f"{c[3]:<{widths[3]}}  {c[4]}".rstrip())
        if i == 0:
            print(rule)
    print(rule)




def timed(fn, *a):
    gc.collect()
    start = time.perf_counter()
    result = fn(*a)
    return time.perf_counter() - start, result


def machine_header(cores, origin):
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    try:
        commit = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--short", "HEAD"],
                                capture_output=True, text=True).stdout.strip()
    except OSError:
        commit = ""
    return [f"pylumotext benchmark  commit {commit or '?'}  {time.strftime('%Y-%m-%d %H:%M')}",
            f"machine: {cores} cores ({cpu}), Python {platform.python_version()}",
            f"text: {origin or 'none'}"]


def cut_in_threads(cut, items, n):
    """Wall time for n threads calling `cut` on interleaved shares of the
    items, started together."""
    shares = [items[i::n] for i in range(n)]
    barrier = threading.Barrier(n + 1)
    errors = []

    def work(share):
        barrier.wait()
        try:
            for s in share:
                cut(s)
        except BaseException as e:  # reported after the join
            errors.append(e)

    threads = [threading.Thread(target=work, args=(share,)) for share in shares]
    for t in threads:
        t.start()
    gc.collect()
    barrier.wait()
    start = time.perf_counter()
    for t in threads:
        t.join()
    elapsed = time.perf_counter() - start
    if errors:
        raise errors[0]
    return elapsed
