"""The BM25 figures: training and encoding over a million tokens of the
segmented benchmark text, against the peer BM25 libraries, and the model
file of a million entries written and read back."""

import random
import time

from pylumotext import BM25

from inputs import repeat_to
from measure import MB, OUT, Row, fmt, missing, timed

BM25_TOKENS = 1000 * 1000
BM25_ENTRIES = 1000 * 1000


def synthetic_documents():
    """Zipf-distributed tokens, for when no text is at hand."""
    rng = random.Random(9)
    vocabulary = [f"t{i}" for i in range(50000)]
    weights = [1 / (i + 1) for i in range(len(vocabulary))]
    return [rng.choices(vocabulary, weights, k=rng.randint(5, 60)) for _ in range(4000)]


def bm25_documents(jieba, sentences):
    if sentences:
        base, source = [jieba.cut(s) for s in sentences], "segmented benchmark text"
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


def rank_bm25_peer(docs):
    """How rank_bm25 builds its index of the documents, and scores queries
    with that index."""
    import rank_bm25

    def build():
        return rank_bm25.BM25Okapi(docs)

    def scorer(okapi):
        return lambda qs: [okapi.get_scores(q) for q in qs]
    return build, scorer


def bm25s_peer(docs):
    """The same for bm25s."""
    import bm25s

    def build():
        retriever = bm25s.BM25()
        retriever.index(docs, show_progress=False)
        return retriever

    def scorer(retriever):
        return lambda qs: retriever.retrieve(qs, k=top_k(docs), show_progress=False)
    return build, scorer


def top_k(docs):
    return min(10, len(docs))


# The peer BM25 libraries: name, how they build and score, what the table
# calls building and scoring, and the note of the scoring row ({k}: the
# number of documents a query retrieves).
BM25_PEERS = (
    ("rank_bm25", rank_bm25_peer, "BM25Okapi build", "get_scores",
     "each scored against every document"),
    ("bm25s", bm25s_peer, "index", "retrieve", "top {k}"),
)


def section_bm25(args, docs, source):
    section = "BM25"
    tokens = sum(map(len, docs))
    note = f"{tokens / 1e6:.2f}M tokens in {len(docs)} documents ({source})"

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
    for name, make, build_name, score_name, score_note in BM25_PEERS:
        if args.skip_peers:
            peers[name] = missing("peer BM25", name, "skipped (--skip-peers)")
            continue
        try:
            build, scorer = make(docs)
            built = [tokens / timed(build)[0] for _ in range(args.reps)]
            rates, count = time_queries(scorer(build()), queries, args.budget, args.reps)
            peers[f"{name} build"] = Row("peer BM25", f"{name} {build_name}", built, "tokens/s")
            peers[f"{name} score"] = Row("peer BM25", f"{name} {score_name}", rates, "tokens/s",
                                         f"{count} queries, {score_note.format(k=top_k(docs))}")
        except ImportError:
            peers[name] = missing("peer BM25", name, "not installed")
    for name, *_ in BM25_PEERS:
        rows["train"].compare(f"{name} build", peers.get(f"{name} build"))
    return list(rows.values()), peers


def section_bm25_files(args):
    section = "BM25 file"
    model = BM25()
    vocabulary = [f"w{i:07d}" for i in range(BM25_ENTRIES)]
    for start in range(0, BM25_ENTRIES, 1000):
        model.train(vocabulary[start : start + 1000])
    path = OUT / "bm25-1m.json"
    dumps = [timed(model.dump, str(path))[0] for _ in range(args.reps)]
    size = path.stat().st_size

    def load():
        fresh = BM25()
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

