#!/usr/bin/env python3
"""Speed and memory of pylumotext at corpus scale, against peer libraries.

Run through bench/run.sh, which installs the package and the peers into the
benchmark's own virtual environment. Every figure is the median of repeated
runs; peers are measured in the same run, so the ratios compare like with
like on this machine. A section whose API is not built yet prints a row that
says so instead of a figure.

MB means 10^6 bytes throughout: throughput counts the UTF-8 bytes of the
input, memory counts resident bytes.
"""

import argparse
import gc
import hashlib
import json
import math
import os
import platform
import random
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BENCH = ROOT / "bench"
OUT = ROOT / "build" / "bench"
TREEBANK = ROOT.parent / "shared" / "data" / "ud-zh-gsdsimp"
DIGEST = BENCH / "segmentation-digest.json"

MB = 1e6
TEXT_BYTES = 20 * 1000 * 1000
BM25_TOKENS = 1000 * 1000
BM25_ENTRIES = 1000 * 1000
SYNTHETIC_WORDS = 350 * 1000
THREADS = (1, 2, 4, 8)
# Sentences per call in the second scaling series: about 2 kB of text, a
# short document, so that the interpreter lock's share of each call shrinks.
DOCUMENT_SENTENCES = 20
WORKER_TIMEOUT = 600

# Peers run with every download refused, so a peer that would fetch a model
# fails at once and is reported as such; the proxy is a closed loopback port.
OFFLINE = {"http_proxy": "http://127.0.0.1:9", "https_proxy": "http://127.0.0.1:9",
           "HTTP_PROXY": "http://127.0.0.1:9", "HTTPS_PROXY": "http://127.0.0.1:9",
           "no_proxy": "", "NO_PROXY": ""}

SEGMENTER_PEERS = (
    ("thulac", "THULAC seg_only"),
    ("snownlp", "snownlp"),
    ("pkuseg", "pkuseg"),
    ("spacy-pkuseg", "spacy-pkuseg"),
)


# ---------------------------------------------------------------- results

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


# ---------------------------------------------------------------- inputs

def read_treebank():
    """Raw sentences (the "# text = " lines) and gold words of every split."""
    sentences, gold = [], []
    for path in sorted(TREEBANK.glob("*.conllu")):
        words = []
        with path.open(encoding="utf-8") as f:
            for line in f:
                line = line.rstrip("\n")
                if line.startswith("# text = "):
                    sentences.append(line[len("# text = "):])
                elif not line:
                    if words:
                        gold.append(words)
                    words = []
                elif not line.startswith("#"):
                    cols = line.split("\t")
                    # Multi-word ranges and empty nodes are not words of the text.
                    if "-" in cols[0] or "." in cols[0]:
                        continue
                    words.append(cols[1])
        if words:
            gold.append(words)
    return sentences, gold


def read_text_files(paths):
    sentences = []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            sentences.extend(line.rstrip("\r\n") for line in f)
    return [s for s in sentences if s]


def load_inputs(args):
    """The benchmark sentences, where they came from, and gold words if any."""
    gold = []
    if TREEBANK.is_dir():
        tb_sentences, gold = read_treebank()
    else:
        tb_sentences = []
    if args.text:
        return read_text_files(args.text), ", ".join(args.text), gold
    if tb_sentences:
        return tb_sentences, "../shared/data/ud-zh-gsdsimp (raw text)", gold
    return [], "", gold


def utf8_size(sentences):
    return sum(len(s.encode("utf-8")) for s in sentences)


def repeat_to(items, size_of, target):
    size = size_of(items)
    if size == 0:
        return []
    return items * max(1, math.ceil(target / size))


# ---------------------------------------------------------------- the package

class Api:
    """What the installed package offers today."""

    def __init__(self):
        self.error = None
        self.BM25 = None
        self.Jieba = None
        self.default_paths = None
        self.default_reason = ""
        try:
            import pylumotext
        except ImportError as e:
            self.error = f"pylumotext does not import ({e})"
            return
        self.module = pylumotext
        self.BM25 = getattr(pylumotext, "BM25", None)
        self.Jieba = getattr(pylumotext, "Jieba", None)
        self.bm25_files = self.BM25 is not None and all(
            hasattr(self.BM25, name) for name in ("dump", "load"))
        try:
            import lumotext
            paths = [str(p) for p in lumotext.default_paths()]
        except Exception as e:  # absent or half-built: the sections say why
            self.default_reason = f"lumotext.default_paths() unavailable ({e.__class__.__name__}: {e})"
            return
        absent = [p for p in paths if p and not Path(p).is_file()]
        if len(paths) != 5 or absent:
            self.default_reason = f"default data files absent: {absent or paths}"
            return
        self.default_paths = paths

    def default_jieba(self):
        return self.Jieba(*self.default_paths)

    def segmentation_reason(self):
        if self.error:
            return self.error
        if self.Jieba is None:
            return "pylumotext.Jieba not built yet"
        if self.default_paths is None:
            return self.default_reason
        return ""


def timed(fn, *a):
    gc.collect()
    start = time.perf_counter()
    result = fn(*a)
    return time.perf_counter() - start, result


def cut_all(cut, sentences):
    for s in sentences:
        cut(s)


def cut_in_threads(cut, sentences, n):
    """Wall time for n threads cutting interleaved shares of the sentences."""
    shares = [sentences[i::n] for i in range(n)]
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


# ---------------------------------------------------------------- further calls
# The segmenter's calls beyond cut, each against cut in the same repetition:
# throughput over the benchmark text (one sentence per call), and peak
# memory per MB of one long unbroken run, each call in a fresh interpreter.

FURTHER_CALLS = (
    ("cut, hmm=False", lambda j: lambda s: j.cut(s, False)),
    ("cut_for_search, hmm=False", lambda j: lambda s: j.cut_for_search(s, False)),
    ("tokenize", lambda j: j.tokenize),
    ("tokenize, search", lambda j: lambda s: j.tokenize(s, "search")),
    ("cut_all", lambda j: j.cut_all),
    ("tag", lambda j: j.tag),
    ("extract_keywords", lambda j: j.extract_keywords),
)
FURTHER_TEXT_BYTES = 5 * 1000 * 1000
UNBROKEN_BYTES = 10 * 1000 * 1000
UNBROKEN_SEPARATORS = " \t\n\uff0c\u3002"


def worker_call_memory(result, name, text_path):
    """Peak memory growth of one call (cut or a further call) on a file's text."""
    try:
        import lumotext
        jieba = lumotext.load_default()
        calls = dict(FURTHER_CALLS, cut=lambda j: j.cut)
        call = calls[name](jieba)
        text = Path(text_path).read_text(encoding="utf-8")
        gc.collect()
        before = rss_bytes()
        try:  # restart the peak at the present size where the kernel allows it
            Path("/proc/self/clear_refs").write_text("5")
        except OSError:
            pass
        words = call(text)
        peak = max(peak_rss_bytes(), rss_bytes())
        data = {"ok": True, "peak": peak - before, "result": object_bytes(words),
                "bytes": len(text.encode("utf-8"))}
    except BaseException as e:
        data = {"ok": False, "error": f"{e.__class__.__name__}: {str(e)[:160]}"}
    Path(result).write_text(json.dumps(data), encoding="utf-8")


def object_bytes(result):
    """Bytes of the Python objects of a call's result, each object once."""
    seen = set()
    total = 0
    stack = [result]
    while stack:
        o = stack.pop()
        if id(o) in seen:
            continue
        seen.add(id(o))
        total += sys.getsizeof(o)
        if isinstance(o, (list, tuple)):
            stack.extend(o)
    return total


def peak_rss_bytes():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def section_further_calls(args, api, jieba, sentences):
    names = [name for name, _ in FURTHER_CALLS]
    reason = api.segmentation_reason() or ("" if sentences else "no benchmark text")
    if not reason and not all(hasattr(jieba, m) for m in ("tokenize", "cut_all", "tag",
                                                           "extract_keywords")):
        reason = "the further calls are not built yet"
    if reason or jieba is None:
        return [missing("calls", name, reason or "no segmenter") for name in names]
    corpus = repeat_to(sentences, utf8_size, FURTHER_TEXT_BYTES)
    size = utf8_size(corpus)
    calls = [(name, make(jieba)) for name, make in FURTHER_CALLS]
    for _, call in calls:
        cut_all(call, corpus[: len(corpus) // 50 + 1])  # warm-up
    rates = {name: [] for name in names}
    ratios = {name: [] for name in names}
    for _ in range(args.reps):
        base = size / timed(cut_all, jieba.cut, corpus)[0] / MB
        for name, call in calls:
            rate = size / timed(cut_all, call, corpus)[0] / MB
            rates[name].append(rate)
            ratios[name].append(rate / base)
    # One unbroken run: the benchmark text without its separators.
    unbroken = "".join(c for c in "".join(sentences) if c not in UNBROKEN_SEPARATORS)
    unbroken = unbroken * max(1, math.ceil(UNBROKEN_BYTES / max(1, len(unbroken.encode("utf-8")))))
    OUT.mkdir(parents=True, exist_ok=True)
    text_path = OUT / "unbroken.txt"
    text_path.write_text(unbroken, encoding="utf-8")
    memory = {}  # name: (peak, result) per byte of text
    for name in ["cut"] + names:
        data = run_worker("call_memory", name, text_path)
        if data.get("ok"):
            memory[name] = (data["peak"] / data["bytes"], data["result"] / data["bytes"])
    rows = []
    for name in names:
        r = ratios[name]
        note = f"x{fmt(statistics.median(r))} of cut (x{fmt(min(r))}-x{fmt(max(r))})"
        if name in memory and "cut" in memory:
            (peak, result), (cut_peak, cut_result) = memory[name], memory["cut"]
            note += (f"; per MB of an unbroken run: peak {peak:.1f} MB (cut {cut_peak:.1f}), "
                     f"of it the result {result:.1f} (cut {cut_result:.1f}) and working "
                     f"memory {peak - result:.1f} (cut {cut_peak - cut_result:.1f})")
        rows.append(Row("calls", f"{name}, 1 thread", rates[name], "MB/s", note))
        print(f"   {name}: {fmt(rows[-1].median)} MB/s, {note}", flush=True)
    return rows


# ---------------------------------------------------------------- workers
# Peers and constructions run in fresh interpreters: memory growth is then
# the construction's own, and a peer cannot disturb the others.

def run_worker(kind, *params, env=None):
    OUT.mkdir(parents=True, exist_ok=True)
    result = OUT / f"worker-{os.getpid()}-{kind}.json"
    result.unlink(missing_ok=True)
    cmd = [sys.executable, str(Path(__file__).resolve()), "--worker", kind, str(result), *map(str, params)]
    full_env = dict(os.environ, **(env or {}))
    try:
        proc = subprocess.run(cmd, env=full_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=WORKER_TIMEOUT, cwd=str(OUT))
    except subprocess.TimeoutExpired:
        return {"ok": False, "error": f"no answer within {WORKER_TIMEOUT} s"}
    try:
        data = json.loads(result.read_text(encoding="utf-8"))
    except (OSError, ValueError):
        tail = proc.stderr.decode("utf-8", "replace").strip().splitlines()[-1:] or ["no output"]
        return {"ok": False, "error": f"exit {proc.returncode}: {tail[0][:160]}"}
    finally:
        result.unlink(missing_ok=True)
    return data


def load_peer(name):
    if name == "thulac":
        import thulac
        model = thulac.thulac(seg_only=True)
        return model.cut
    if name == "snownlp":
        from snownlp import SnowNLP
        return lambda s: SnowNLP(s).words
    if name == "pkuseg":
        import pkuseg
        return pkuseg.pkuseg().cut
    if name == "spacy-pkuseg":
        import spacy_pkuseg
        return spacy_pkuseg.pkuseg().cut
    raise ValueError(name)


def explain_failure(e):
    chain, seen = [], e
    while seen is not None:
        chain.append(seen)
        seen = seen.__cause__ or seen.__context__
    if any(isinstance(x, ModuleNotFoundError) for x in chain):
        return "not installed"
    text = " ".join(f"{x.__class__.__name__} {x}" for x in chain)
    if any(w in text for w in ("URLError", "urlopen", "HTTP", "Connection", "proxy", "Proxy")):
        return "cannot run offline: it downloads its model at first use"
    return f"{e.__class__.__name__}: {str(e)[:120]}"


def worker_peer(result, name, text_path, budget, reps):
    """Peer throughput on a prefix of the text that one pass cuts in about `budget` s."""
    try:
        sentences = Path(text_path).read_text(encoding="utf-8").split("\n")
        start = time.perf_counter()
        cut = load_peer(name)
        init = time.perf_counter() - start
        cut(sentences[0])
        count, start = 0, time.perf_counter()
        while time.perf_counter() - start < float(budget):
            cut(sentences[count % len(sentences)])
            count += 1
        # A sample longer than the text repeats it, as our own corpus does.
        sample = (sentences * (count // len(sentences) + 1))[:count]
        rates = []
        for _ in range(int(reps)):
            elapsed, _ = timed(cut_all, cut, sample)
            rates.append(utf8_size(sample) / elapsed / MB)
        data = {"ok": True, "init": init, "rates": rates, "sample_bytes": utf8_size(sample)}
    except BaseException as e:
        data = {"ok": False, "error": explain_failure(e)}
    Path(result).write_text(json.dumps(data), encoding="utf-8")


def rss_bytes():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def worker_construct(result, *paths):
    try:
        import pylumotext
        gc.collect()
        before = rss_bytes()
        start = time.perf_counter()
        jieba = pylumotext.Jieba(*paths)
        elapsed = time.perf_counter() - start
        grown = rss_bytes() - before
        jieba.cut("中文分词")
        data = {"ok": True, "seconds": elapsed, "rss": grown}
    except BaseException as e:
        data = {"ok": False, "error": f"{e.__class__.__name__}: {str(e)[:160]}"}
    Path(result).write_text(json.dumps(data), encoding="utf-8")


# ---------------------------------------------------------------- sections

def section_cut(args, api, jieba, corpus, sentences):
    """cut and cut_for_search on one thread, and the peer segmenters, run in
    turn within every repetition. Returns our rows and the peers' rows."""
    reason = api.segmentation_reason()
    methods = ("cut", "cut_for_search")
    measuring = jieba is not None and bool(corpus)
    if measuring:
        ours = [Row("segment", f"{m}, 1 thread", [], "MB/s", f"{utf8_size(corpus) / MB:.1f} MB text")
                for m in methods]
        for m in methods:
            cut_all(getattr(jieba, m), corpus[: len(corpus) // 50 + 1])  # warm-up
    else:
        ours = [missing("segment", f"{m}, 1 thread", reason or "no benchmark text") for m in methods]
    peers, live = {}, []
    for name, label in SEGMENTER_PEERS:
        if not sentences:
            peers[name] = missing("peer cut", label, "no benchmark text")
        elif args.skip_peers:
            peers[name] = missing("peer cut", label, "skipped (--skip-peers)")
        else:
            peers[name] = Row("peer cut", label, [], "MB/s")
            live.append((name, label))
    text_path = OUT / "peer-text.txt"
    if live:
        OUT.mkdir(parents=True, exist_ok=True)
        text_path.write_text("\n".join(sentences), encoding="utf-8")
    size = utf8_size(corpus)
    for rep in range(args.reps):
        if measuring:
            for m, row in zip(methods, ours):
                row.samples.append(size / timed(cut_all, getattr(jieba, m), corpus)[0] / MB)
        for name, label in list(live):
            data = run_worker("peer", name, text_path, args.budget, 1, env=OFFLINE)
            if data.get("ok"):
                peers[name].samples.extend(data["rates"])
                peers[name].note = (f"{data['sample_bytes'] / 1000:.0f} kB sample, "
                                    f"model load {data['init']:.1f} s")
            else:
                peers[name] = missing("peer cut", label, data["error"])
                live.remove((name, label))
        print(f"   repetition {rep + 1}: " + ", ".join(
            f"{r.name} {fmt(r.samples[-1])}" for r in ours + list(peers.values()) if r.samples),
            flush=True)
    for row in ours:
        for name, label in SEGMENTER_PEERS:
            row.compare(label, peers.get(name))
    return ours, peers


def section_threads(args, api, jieba, corpus):
    """Python threads sharing one Jieba, every thread count in turn within
    each repetition."""
    if jieba is None or not corpus:
        reason = api.segmentation_reason() or "no benchmark text"
        return [missing("threads", f"cut, {n} thread{'s' if n > 1 else ''}", reason) for n in THREADS]
    size = utf8_size(corpus)
    documents = ["".join(corpus[i : i + DOCUMENT_SENTENCES])
                 for i in range(0, len(corpus), DOCUMENT_SENTENCES)]
    sentence_rows = [(n, corpus, Row("threads", f"cut, {n} thread{'s' if n > 1 else ''}", [], "MB/s"))
                     for n in THREADS]
    document_rows = [(n, documents, Row("threads", f"cut, {n} thread{'s' if n > 1 else ''}, "
                                        f"{DOCUMENT_SENTENCES}-sentence documents", [], "MB/s"))
                     for n in (1, 4)]
    document_rows[0][2].note = f"{size / len(documents) / 1000:.1f} kB per call"
    for _ in range(args.reps):
        for n, items, row in sentence_rows + document_rows:
            row.samples.append(size / cut_in_threads(jieba.cut, items, n) / MB)
    for series in (sentence_rows, document_rows):
        for _, _, row in series[1:]:
            row.compare("1 thread", series[0][2])
    for _, _, row in sentence_rows + document_rows:
        print(f"   {row.name}: {fmt(row.median)} MB/s", flush=True)
    return [row for _, _, row in sentence_rows + document_rows]


def write_synthetic_data(api):
    """A 350,000-word dictionary, with the default data's other files when they exist."""
    folder = OUT / "synthetic"
    folder.mkdir(parents=True, exist_ok=True)
    rng = random.Random(350000)
    runes = [chr(c) for c in range(0x4E00, 0x9FA6)]
    words = set()
    while len(words) < SYNTHETIC_WORDS:
        length = rng.choices((1, 2, 3, 4, 5), weights=(2, 50, 28, 15, 5))[0]
        words.add("".join(rng.choice(runes) for _ in range(length)))
    words = sorted(words)
    rng.shuffle(words)
    tags = ("n", "v", "a", "d", "nr", "ns", "vn", "m")
    dict_path = folder / "dict.txt"
    with dict_path.open("w", encoding="utf-8") as f:
        for rank, word in enumerate(words, 1):
            f.write(f"{word} {max(1, int(5e6 / rank ** 1.1))} {rng.choice(tags)}\n")
    if api.default_paths is not None:
        _, hmm, user, idf, stop = api.default_paths
        return [str(dict_path), hmm, user, idf, stop], "with the default HMM, idf and stop words"
    hmm_path = folder / "hmm.txt"
    with hmm_path.open("w", encoding="utf-8") as f:
        f.write("# B E M S\n-0.26 -3.14e+100 -3.14e+100 -1.46\n")
        f.write("-3.14e+100 -0.51 -0.92 -3.14e+100\n-0.59 -3.14e+100 -3.14e+100 -0.81\n")
        f.write("-3.14e+100 -0.33 -1.26 -3.14e+100\n-0.72 -3.14e+100 -3.14e+100 -0.67\n")
        for _ in range(4):
            f.write(",".join(f"{r}:{-rng.uniform(6, 16):.6f}" for r in runes) + "\n")
    idf_path = folder / "idf.txt"
    with idf_path.open("w", encoding="utf-8") as f:
        for word in words[: SYNTHETIC_WORDS // 2]:
            f.write(f"{word} {rng.uniform(2, 14):.6f}\n")
    stop_path = folder / "stop.txt"
    stop_path.write_text("的\n了\n是\n在\n和\n", encoding="utf-8")
    return ([str(dict_path), str(hmm_path), "", str(idf_path), str(stop_path)],
            "with a synthetic HMM, idf and stop words")


def section_construct(args, api):
    rows = []
    reason = ""
    if api.error:
        reason = api.error
    elif api.Jieba is None:
        reason = "pylumotext.Jieba not built yet"
    sets = []
    if reason:
        sets = [("default data", None, reason), ("350k-word dict", None, reason)]
    else:
        sets.append(("default data", api.default_paths, api.default_reason))
        paths, how = write_synthetic_data(api)
        sets.append(("350k-word dict", paths, how))
    for label, paths, note in sets:
        if paths is None:
            rows.append(missing("construct", f"Jieba, {label}, time", note))
            rows.append(missing("construct", f"Jieba, {label}, RSS growth", note))
            continue
        seconds, grown, error = [], [], None
        for _ in range(args.reps):
            data = run_worker("construct", *paths)
            if not data.get("ok"):
                error = data["error"]
                break
            seconds.append(data["seconds"])
            grown.append(data["rss"] / MB)
        if error:
            rows.append(missing("construct", f"Jieba, {label}, time", error))
            rows.append(missing("construct", f"Jieba, {label}, RSS growth", error))
            continue
        note = f"fresh process each; {note}" if label != "default data" else "fresh process each"
        rows.append(Row("construct", f"Jieba, {label}, time", seconds, "s", note, False))
        rows.append(Row("construct", f"Jieba, {label}, RSS growth", grown, "MB", "", False))
        print(f"   {label}: {fmt(rows[-2].median)} s, {fmt(rows[-1].median)} MB", flush=True)
    return rows


def synthetic_documents():
    """Zipf-distributed tokens, for when no text is at hand."""
    rng = random.Random(9)
    vocabulary = [f"t{i}" for i in range(50000)]
    weights = [1 / (i + 1) for i in range(len(vocabulary))]
    return [rng.choices(vocabulary, weights, k=rng.randint(5, 60)) for _ in range(4000)]


def bm25_documents(jieba, sentences, gold):
    if jieba is not None and sentences:
        base, source = [jieba.cut(s) for s in sentences], "segmented benchmark text"
    elif gold:
        base, source = gold, "gold words of the treebank"
    else:
        base, source = synthetic_documents(), "synthetic Zipf tokens"
    base = [d for d in base if d]
    docs = repeat_to(base, lambda ds: sum(map(len, ds)), BM25_TOKENS)
    return docs, source


def time_queries(score, queries, budget, reps):
    """Query tokens per second over as many queries as one `budget` s pass scores."""
    count, start = 0, time.perf_counter()
    while count < len(queries) and time.perf_counter() - start < budget:
        score(queries[count : count + 1])
        count += 1
    sample = queries[:count]
    tokens = sum(map(len, sample))
    return [tokens / timed(score, sample)[0] for _ in range(reps)], count


def section_bm25(args, api, docs, source):
    section = "BM25"
    tokens = sum(map(len, docs))
    note = f"{tokens / 1e6:.2f}M tokens in {len(docs)} documents ({source})"
    if api.BM25 is None:
        reason = api.error or "pylumotext.BM25 missing"
        return [missing(section, n, reason) for n in ("train", "encode_document", "encode_query")], {}

    BM25 = api.BM25

    def train():
        model = BM25()
        for d in docs:
            model.train(d)
        return model

    train_rates, model = [], None
    for _ in range(args.reps):
        elapsed, model = timed(train)
        train_rates.append(tokens / elapsed)

    def encode(method):
        for d in docs:
            method(d)

    rows = {"train": Row(section, "train", train_rates, "tokens/s", note)}
    for method in ("encode_document", "encode_query"):
        fn = getattr(model, method)
        rates = [tokens / timed(encode, fn)[0] for _ in range(args.reps)]
        rows[method] = Row(section, method, rates, "tokens/s")
    rows["encode_query"].note = ("the peers score the query against every document; "
                                 "encode_query only weighs it")
    print(f"   train {fmt(rows['train'].median)} tokens/s", flush=True)

    queries = docs[: min(len(docs), 20000)]
    peers = {}
    if args.skip_peers:
        peers["rank_bm25"] = missing("peer BM25", "rank_bm25", "skipped (--skip-peers)")
    else:
        try:
            import rank_bm25
            build = [tokens / timed(rank_bm25.BM25Okapi, docs)[0] for _ in range(args.reps)]
            okapi = rank_bm25.BM25Okapi(docs)
            score = lambda qs: [okapi.get_scores(q) for q in qs]
            rates, count = time_queries(score, queries, args.budget, args.reps)
            peers["rank_bm25 build"] = Row("peer BM25", "rank_bm25 BM25Okapi build", build, "tokens/s")
            peers["rank_bm25 score"] = Row("peer BM25", "rank_bm25 get_scores", rates, "tokens/s",
                                           f"{count} queries, each scored against every document")
        except ImportError:
            peers["rank_bm25"] = missing("peer BM25", "rank_bm25", "not installed")
    if args.skip_peers:
        peers["bm25s"] = missing("peer BM25", "bm25s", "skipped (--skip-peers)")
    else:
        try:
            import bm25s

            def index():
                retriever = bm25s.BM25()
                retriever.index(docs, show_progress=False)
                return retriever

            build = [tokens / timed(index)[0] for _ in range(args.reps)]
            retriever = index()
            k = min(10, len(docs))
            score = lambda qs: retriever.retrieve(qs, k=k, show_progress=False)
            rates, count = time_queries(score, queries, args.budget, args.reps)
            peers["bm25s index"] = Row("peer BM25", "bm25s index", build, "tokens/s")
            peers["bm25s retrieve"] = Row("peer BM25", "bm25s retrieve", rates, "tokens/s",
                                          f"{count} queries, top {k}")
        except ImportError:
            peers["bm25s"] = missing("peer BM25", "bm25s", "not installed")
    for name in ("rank_bm25 build", "bm25s index"):
        rows["train"].compare(name.replace(" build", "").replace(" index", "") + " build", peers.get(name))
    return list(rows.values()), peers


def section_bm25_files(args, api):
    section = "BM25 file"
    if api.BM25 is None or not api.bm25_files:
        reason = api.error or "BM25.dump/BM25.load not built yet"
        return [missing(section, f"{n}, 1M entries", reason) for n in ("dump", "load")]
    model = api.BM25()
    vocabulary = [f"w{i:07d}" for i in range(BM25_ENTRIES)]
    for start in range(0, BM25_ENTRIES, 1000):
        model.train(vocabulary[start : start + 1000])
    path = OUT / "bm25-1m.json"
    dumps = [timed(model.dump, str(path))[0] for _ in range(args.reps)]
    size = path.stat().st_size

    def load():
        fresh = api.BM25()
        fresh.load(path.read_text(encoding="utf-8"))
        return fresh

    loads = []
    for _ in range(args.reps):
        elapsed, loaded = timed(load)
        loads.append(elapsed)
    probe = vocabulary[:3]
    if loaded.encode_query(probe) != model.encode_query(probe):
        note = "the loaded model encodes differently"
    else:
        note = "file read included"
    path.unlink()
    return [Row(section, "dump, 1M entries", dumps, "s", f"{size / MB:.0f} MB file", False),
            Row(section, "load, 1M entries", loads, "s", note, False)]


# ---------------------------------------------------------------- targets

def targets(rows, cores):
    by = {(r.section, r.name): r for r in rows}

    def get(section, name):
        return by.get((section, name))

    out = []

    def verdict(name, value, ok, shown):
        if value is None:
            out.append(Row("target", name, note="not measured"))
        else:
            out.append(Row("target", name, note=f"{'MET' if ok(value) else 'NOT MET'} ({shown(value)})"))

    cut = get("segment", "cut, 1 thread")
    for peer, factor in (("THULAC seg_only", 2), ("snownlp", 50)):
        r = cut.ratio_to(peer) if cut else None
        verdict(f"cut >= {factor}x {peer}", r, lambda v, f=factor: v >= f, lambda v: f"x{fmt(v)}")
    one, four = get("threads", "cut, 1 thread"), get("threads", "cut, 4 threads")
    if cores < 4:
        out.append(Row("target", "4 threads >= 3.2x 1 thread", note=f"does not apply: {cores} cores"))
    else:
        r = four.ratio_to("1 thread") if four else None
        verdict("4 threads >= 3.2x 1 thread", r, lambda v: v >= 3.2, lambda v: f"x{fmt(v)}")
    t = get("construct", "Jieba, 350k-word dict, time")
    verdict("350k-word Jieba built in <= 1 s", t.median if t else None, lambda v: v <= 1,
            lambda v: f"{fmt(v)} s")
    m = get("construct", "Jieba, 350k-word dict, RSS growth")
    verdict("350k-word Jieba grows RSS <= 200 MB", m.median if m else None, lambda v: v <= 200,
            lambda v: f"{fmt(v)} MB")
    train = get("BM25", "train")
    verdict("BM25.train >= 5M tokens/s", train.median if train else None, lambda v: v >= 5e6,
            lambda v: f"{fmt(v)} tokens/s")
    r = train.ratio_to("rank_bm25 build") if train else None
    verdict("BM25.train >= 3x rank_bm25 build", r, lambda v: v >= 3, lambda v: f"x{fmt(v)}")
    for op in ("dump", "load"):
        row = get("BM25 file", f"{op}, 1M entries")
        verdict(f"{op} of 1M entries <= 2 s", row.median if row else None, lambda v: v <= 2,
                lambda v: f"{fmt(v)} s")
    return out


# ---------------------------------------------------------------- check mode

def sha256_of_files(paths):
    digest = hashlib.sha256()
    for p in paths:
        if p:
            digest.update(Path(p).read_bytes())
            digest.update(b"\0")
    return digest.hexdigest()


def check_segmentation(args):
    sentences, origin, _ = load_inputs(args)
    if not sentences:
        print("no benchmark text (../shared/data/ud-zh-gsdsimp is absent and no file was given): "
              "nothing to check")
        return 0
    api = Api()
    reason = api.segmentation_reason()
    if reason:
        print(f"segmentation check not available yet: {reason}. The digest is stored "
              "(--store-segmentation-digest) once the default data exists.")
        return 0
    jieba = api.default_jieba()
    OUT.mkdir(parents=True, exist_ok=True)
    out = OUT / "segmentation.jsonl"
    words = [0, 0]
    with out.open("w", encoding="utf-8") as f:
        for s in sentences:
            cut, search = jieba.cut(s), jieba.cut_for_search(s)
            words[0] += len(cut)
            words[1] += len(search)
            f.write(json.dumps([cut, search], ensure_ascii=False) + "\n")
    record = {
        "text_sha256": hashlib.sha256("\n".join(sentences).encode("utf-8")).hexdigest(),
        "data_sha256": sha256_of_files(api.default_paths),
        "segmentation_sha256": hashlib.sha256(out.read_bytes()).hexdigest(),
        "sentences": len(sentences),
        "words_cut": words[0],
        "words_cut_for_search": words[1],
    }
    print(f"segmented {len(sentences)} sentences of {origin} into build/bench/segmentation.jsonl "
          f"({words[0]} words by cut, {words[1]} by cut_for_search)")
    if args.store_segmentation_digest:
        DIGEST.write_text(json.dumps(record, indent=2) + "\n", encoding="utf-8")
        (OUT / "segmentation-stored.jsonl").write_bytes(out.read_bytes())
        print(f"stored the digest in bench/{DIGEST.name}")
        return 0
    if not DIGEST.is_file():
        print(f"no stored digest (bench/{DIGEST.name}); record it once with "
              "bench/run.sh --store-segmentation-digest")
        return 1
    stored = json.loads(DIGEST.read_text(encoding="utf-8"))
    if stored.get("text_sha256") != record["text_sha256"]:
        print("the text differs from the one the stored digest was made from: nothing to compare")
        return 1
    if stored.get("segmentation_sha256") == record["segmentation_sha256"]:
        print("segmentation unchanged")
        return 0
    print("SEGMENTATION CHANGED: "
          f"{record['words_cut']} words by cut (stored {stored.get('words_cut')}), "
          f"{record['words_cut_for_search']} by cut_for_search (stored {stored.get('words_cut_for_search')})")
    if stored.get("data_sha256") != record["data_sha256"]:
        print("the default data itself differs from the data the digest was made with")
    stored_copy = OUT / "segmentation-stored.jsonl"
    if stored_copy.is_file():
        for n, (a, b) in enumerate(zip(stored_copy.open(encoding="utf-8"), out.open(encoding="utf-8")), 1):
            if a != b:
                print(f"first difference at sentence {n}:\n  stored {a.strip()[:400]}\n"
                      f"  now    {b.strip()[:400]}")
                break
    return 1


# ---------------------------------------------------------------- main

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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("text", nargs="*", help="text files to cut instead of the treebank's raw text")
    parser.add_argument("--reps", type=int, default=5, help="repetitions of every figure (default 5)")
    parser.add_argument("--budget", type=float, default=2.0,
                        help="seconds of one pass for the slow peers (default 2)")
    parser.add_argument("--skip-peers", action="store_true", help="measure pylumotext alone")
    parser.add_argument("--check-segmentation", action="store_true",
                        help="compare the default data's segmentation of the text with the stored digest")
    parser.add_argument("--store-segmentation-digest", action="store_true",
                        help="record the digest that --check-segmentation compares with")
    parser.add_argument("--skip-corpus", action="store_true",
                        help="leave out the corpus-scale figures (batch cuts, the command line "
                             "on a large corpus, BM25 over a corpus)")
    parser.add_argument("--corpus-mb", type=int, default=1500,
                        help="size of the corpus the command line cuts (default 1500)")
    parser.add_argument("--single-mb", type=int, default=256,
                        help="its prefix for the one-thread runs (default 256)")
    parser.add_argument("--batch-mb", type=int, default=8,
                        help="text of each batch-cut figure (default 8)")
    parser.add_argument("--corpus-reps", type=int, default=3,
                        help="repetitions of the corpus figures (default 3)")
    parser.add_argument("--worker", nargs="+", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.worker:
        kind, *params = args.worker
        {"peer": worker_peer, "construct": worker_construct,
         "call_memory": worker_call_memory}[kind](*params)
        return 0
    if args.check_segmentation or args.store_segmentation_digest:
        return check_segmentation(args)
    if args.reps < 1:
        parser.error("--reps must be at least 1")

    began = time.perf_counter()
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    sentences, origin, gold = load_inputs(args)
    api = Api()
    jieba = None
    if not api.segmentation_reason():
        try:
            jieba = api.default_jieba()
        except Exception as e:
            api.default_paths = None
            api.default_reason = f"the default data does not load ({e.__class__.__name__}: {e})"
    corpus = repeat_to(sentences, utf8_size, TEXT_BYTES) if sentences else []

    rows = []
    print("== segmentation and the peer segmenters, in turn", flush=True)
    cut_rows, peers = section_cut(args, api, jieba, corpus, sentences)
    rows += cut_rows
    rows += section_threads(args, api, jieba, corpus)
    rows += section_further_calls(args, api, jieba, sentences)
    rows += peers.values()
    print("== construction", flush=True)
    rows += section_construct(args, api)
    print("== BM25", flush=True)
    docs, source = bm25_documents(jieba, sentences, gold)
    bm25_rows, bm25_peers = section_bm25(args, api, docs, source)
    rows += bm25_rows
    rows += bm25_peers.values()
    rows += section_bm25_files(args, api)
    rows += targets(rows, cores)
    if not args.skip_corpus:
        import corpus as corpus_figures

        print("== corpus scale", flush=True)
        batch_rows, batch = corpus_figures.section_batch(Row, args, jieba, sentences, cores)
        cli_rows, cli = corpus_figures.section_cli(Row, args, jieba, sentences, cores)
        bm25_rows, bm25 = corpus_figures.section_bm25_corpus(Row, args, api, jieba, sentences, cores)
        rows += batch_rows + cli_rows + bm25_rows
        rows += corpus_figures.targets(Row, cores, batch, cli, bm25)

    header = machine_header(cores, origin)
    print_table(rows, header)
    print(f"median of {args.reps} runs per figure; MB = 10^6 bytes; "
          f"whole run {time.perf_counter() - began:.0f} s")
    OUT.mkdir(parents=True, exist_ok=True)
    (OUT / "results.json").write_text(json.dumps({
        "header": header,
        "rows": [{"figure": f"{r.section}: {r.name}", "samples": r.samples, "median": r.median,
                  "unit": r.unit, "ratios": r.ratios, "note": r.note} for r in rows],
    }, indent=1, ensure_ascii=False) + "\n", encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
