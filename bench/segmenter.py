"""The segmenter's figures: cut and cut_for_search on one thread against
the peer segmenters, Python threads sharing one Jieba, the further calls
against cut, and construction time and memory.

Peers and constructions run in fresh interpreters, this file run as
`segmenter.py KIND RESULT ...`: memory growth is then the construction's
own, and a peer cannot disturb the others.
"""

import gc
import json
import math
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

from inputs import repeat_to, utf8_size, write_synthetic_dict
from measure import MB, OUT, Row, cut_in_threads, fmt, missing, timed

TEXT_BYTES = 20 * 1000 * 1000
THREADS = (1, 2, 4, 8)
# Sentences per call in the second scaling series: about 2 kB of text, a
# short document, so that the interpreter lock's share of each call shrinks.
DOCUMENT_SENTENCES = 20
# Bytes per call of the third series: long texts, where the lock is given up.
LONG_CALL_BYTES = 20 * 1000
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


def cut_all(cut, sentences):
    for s in sentences:
        cut(s)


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
        before = status_bytes("VmRSS")
        try:  # restart the peak at the present size where the kernel allows it
            Path("/proc/self/clear_refs").write_text("5")
        except OSError:
            pass
        words = call(text)
        peak = max(status_bytes("VmHWM"), status_bytes("VmRSS"))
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


def status_bytes(field):
    """A size field of /proc/self/status (VmRSS, VmHWM) in bytes."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def section_further_calls(args, jieba, sentences):
    names = [name for name, _ in FURTHER_CALLS]
    if not sentences:
        return [missing("calls", name, "no benchmark text") for name in names]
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

def run_worker(kind, *params, env=None):
    OUT.mkdir(parents=True, exist_ok=True)
    result = OUT / f"worker-{os.getpid()}-{kind}.json"
    result.unlink(missing_ok=True)
    cmd = [sys.executable, str(Path(__file__).resolve()), kind, str(result), *map(str, params)]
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


def worker_construct(result, *paths):
    try:
        import pylumotext
        gc.collect()
        before = status_bytes("VmRSS")
        start = time.perf_counter()
        jieba = pylumotext.Jieba(*paths)
        elapsed = time.perf_counter() - start
        grown = status_bytes("VmRSS") - before
        jieba.cut("中文分词")
        data = {"ok": True, "seconds": elapsed, "rss": grown}
    except BaseException as e:
        data = {"ok": False, "error": f"{e.__class__.__name__}: {str(e)[:160]}"}
    Path(result).write_text(json.dumps(data), encoding="utf-8")


# ---------------------------------------------------------------- sections

def section_cut(args, jieba, corpus, sentences):
    """cut and cut_for_search on one thread, and the peer segmenters, run in
    turn within every repetition. Returns our rows and the peers' rows."""
    methods = ("cut", "cut_for_search")
    measuring = bool(corpus)
    if measuring:
        ours = [Row("segment", f"{m}, 1 thread", [], "MB/s", f"{utf8_size(corpus) / MB:.1f} MB text")
                for m in methods]
        for m in methods:
            cut_all(getattr(jieba, m), corpus[: len(corpus) // 50 + 1])  # warm-up
    else:
        ours = [missing("segment", f"{m}, 1 thread", "no benchmark text") for m in methods]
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


def section_threads(args, jieba, corpus):
    """Python threads sharing one Jieba, every thread count in turn within
    each repetition."""
    if not corpus:
        return [missing("threads", f"cut, {n} thread{'s' if n > 1 else ''}", "no benchmark text")
                for n in THREADS]
    size = utf8_size(corpus)
    documents = ["".join(corpus[i : i + DOCUMENT_SENTENCES])
                 for i in range(0, len(corpus), DOCUMENT_SENTENCES)]
    sentence_rows = [(n, corpus, Row("threads", f"cut, {n} thread{'s' if n > 1 else ''}", [], "MB/s"))
                     for n in THREADS]
    document_rows = [(n, documents, Row("threads", f"cut, {n} thread{'s' if n > 1 else ''}, "
                                        f"{DOCUMENT_SENTENCES}-sentence documents", [], "MB/s"))
                     for n in (1, 4)]
    document_rows[0][2].note = f"{size / len(documents) / 1000:.1f} kB per call"
    text = "".join(corpus)
    step = max(1, LONG_CALL_BYTES * len(text) // max(1, size))  # characters of about 20 kB
    long_texts = [text[i : i + step] for i in range(0, len(text), step)]
    long_rows = [(n, long_texts, Row("threads", f"cut, {n} thread{'s' if n > 1 else ''}, "
                                     f"{LONG_CALL_BYTES // 1000} kB per call", [], "MB/s"))
                 for n in (1, 4)]
    every = sentence_rows + document_rows + long_rows
    for _ in range(args.reps):
        for n, items, row in every:
            row.samples.append(size / cut_in_threads(jieba.cut, items, n) / MB)
    for series in (sentence_rows, document_rows, long_rows):
        for _, _, row in series[1:]:
            row.compare("1 thread", series[0][2])
    for _, _, row in every:
        print(f"   {row.name}: {fmt(row.median)} MB/s", flush=True)
    return [row for _, _, row in every]


def write_synthetic_data(default_paths):
    """The 350,000-word dictionary with the default data's other files."""
    folder = OUT / "synthetic"
    folder.mkdir(parents=True, exist_ok=True)
    dict_path = folder / "dict.txt"
    write_synthetic_dict(dict_path)
    return [str(dict_path), *default_paths[1:]], "with the default HMM, idf and stop words"


def section_construct(args, default_paths):
    rows = []
    sets = [("default data", default_paths, ""),
            ("350k-word dict", *write_synthetic_data(default_paths))]
    for label, paths, note in sets:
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


WORKERS = {"peer": worker_peer, "construct": worker_construct, "call_memory": worker_call_memory}

if __name__ == "__main__":
    WORKERS[sys.argv[1]](*sys.argv[2:])
