"""The segmentation check: cuts the benchmark text with the default data
(cut and cut_for_search) and compares the result with the digest stored in
bench/segmentation-digest.json, or stores that digest."""

import hashlib
import json
from pathlib import Path

import lumotext
import pylumotext

from inputs import benchmark_text
from measure import OUT, ROOT

DIGEST = ROOT / "bench" / "segmentation-digest.json"


def sha256_of_files(paths):
    digest = hashlib.sha256()
    for p in paths:
        if p:
            digest.update(Path(p).read_bytes())
            digest.update(b"\0")
    return digest.hexdigest()


def check_segmentation(args):
    """Exit status 0 when the cut is unchanged or the digest was stored, 1
    when the cut (or the text) differs or no digest is stored."""
    sentences, origin = benchmark_text(args.text)
    if not sentences:
        print("no benchmark text (../shared/data/ud-zh-gsdsimp is absent and no file was given): "
              "nothing to check")
        return 0
    paths = [str(p) for p in lumotext.default_paths()]
    jieba = pylumotext.Jieba(*paths)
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
        "data_sha256": sha256_of_files(paths),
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

