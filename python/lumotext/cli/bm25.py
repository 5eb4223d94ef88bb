"""``lumotext bm25 fit`` and ``lumotext bm25 encode``: BM25 model files and
the sparse vectors of documents and queries."""

from __future__ import annotations

import argparse
import itertools
import sys
from typing import Callable, List, Optional, Union

from .._corpus import LinePiece, find_line_feed
from .arguments import _finite_float, _positive_int
from .data import _add_data_options, _data_paths, _segmenter, _stop_words
from .errors import UserError
from .output import _Output, _vector_json
from .sources import _check_file, _mapped_blocks, _progress, _sources


def add_parser(sub) -> None:
    b = sub.add_parser("bm25", help="fit or apply a BM25 model",
                       description="Fits a BM25 model file from a corpus, or encodes documents "
                                   "and queries into sparse vectors with one.")
    bsub = b.add_subparsers(dest="bm25_command", metavar="ACTION", parser_class=type(b))
    bsub.required = True

    def corpus_options(q: argparse.ArgumentParser) -> None:
        q.add_argument("file", nargs="*", metavar="FILE",
                       help="one document per line ('-' or none: standard input)")
        q.add_argument("--tokenized", action="store_true",
                       help="lines are tokens separated by blanks (default: raw text, segmented)")
        q.add_argument("--drop-stop-words", action="store_true",
                       help="drop the stop words of the segmentation data")
        q.add_argument("--threads", type=_positive_int, default=None, metavar="N",
                       help="segment on N threads (default: every usable core)")
        _add_data_options(q)

    fit = bsub.add_parser("fit", help="train a BM25 model file from a corpus",
                          description="Trains a BM25 model on one document per input line "
                          "(raw text segmented on the fly, or tokens with --tokenized; empty "
                          "lines are skipped) and writes its model file.")
    fit.add_argument("-o", "--output", required=True, metavar="MODEL", help="model file to write")
    fit.add_argument("--b", type=_finite_float, default=0.75, help="length normalisation (default: %(default)s)")
    fit.add_argument("--k1", type=_finite_float, default=1.2, help="term saturation (default: %(default)s)")
    corpus_options(fit)
    fit.set_defaults(run=cmd_bm25_fit)

    enc = bsub.add_parser("encode", help="encode documents or queries as JSON lines",
                          description="Writes one JSON object {token: weight} per input line.")
    enc.add_argument("model", metavar="MODEL", help="model file written by 'lumotext bm25 fit'")
    enc.add_argument("--query", action="store_true", help="encode queries (default: documents)")
    corpus_options(enc)
    enc.set_defaults(run=cmd_bm25_encode)


def _split_block(block: Union[bytes, memoryview]) -> List[List[str]]:
    """The lines of a block of tokenized text, split at whitespace."""
    lines = str(block, "utf-8").split("\n")
    if lines[-1] == "":
        lines.pop()
    return [line.split() for line in lines]


def cmd_bm25_fit(args) -> int:
    import pylumotext

    sources = _sources([], args.file)
    model = pylumotext.BM25(args.b, args.k1)
    train: Callable[[Union[bytes, memoryview]], int]
    if args.tokenized:
        def train(block: Union[bytes, memoryview]) -> int:
            docs = [tokens for tokens in _split_block(block) if tokens]
            model.train_batch(docs)
            return len(docs)
    else:
        # Cut and counted natively: no str per word.
        jieba = _segmenter(args)
        stops = _stop_words(_data_paths(args).stop_word_path) if args.drop_stop_words else None

        # A line longer than a block comes in pieces (LinePiece), trained as
        # parts of one document: the words it has so far, None between lines.
        line_words: List[Optional[int]] = [None]

        def train(block: Union[bytes, memoryview]) -> int:
            if isinstance(block, LinePiece):
                line_words[0] = model.train_piece(jieba, block, words_before=line_words[0] or 0,
                                                  search=args.search, stop_words=stops)
                return 0
            trained = 0
            start = 0
            if line_words[0] is not None:
                # The block's first line is the long line's last part.
                end = find_line_feed(block)
                end = len(block) if end < 0 else end
                view = memoryview(block)
                last = view[:end - 1] if end and view[end - 1] == ord("\r") else view[:end]
                if model.train_piece(jieba, last, words_before=line_words[0], last=True,
                                     search=args.search, stop_words=stops):
                    trained = 1
                line_words[0] = None
                start = end + 1
                if start >= len(block):
                    return trained
            try:
                # A view of the block's rest, not a copy of it.
                return trained + model.train_block(jieba, memoryview(block)[start:] if start
                                                   else block, search=args.search,
                                                   stop_words=stops, threads=args.threads)
            except UnicodeDecodeError as err:  # its start an offset in the whole block
                raise UnicodeDecodeError(err.encoding, block, err.start + start,
                                         err.end + start, err.reason) from None
    documents = 0
    with _progress(sources, enabled=True) as update:
        for trained in _mapped_blocks(train, sources, update, args.threads,
                                      pieces=not args.tokenized, reused=True):
            documents += trained
    if not args.tokenized and line_words[0] is not None:
        # The input ended inside a long line.
        if model.train_piece(jieba, b"", words_before=line_words[0], last=True,
                             search=args.search, stop_words=stops):
            documents += 1
    if not documents:
        raise UserError("no document with a token to train on")
    try:
        model.dump(args.output)
    except RuntimeError as err:
        raise UserError(f"cannot write {args.output}: {err}") from None
    print(f"{documents} documents", file=sys.stderr)
    return 0


def cmd_bm25_encode(args) -> int:
    import pylumotext

    _check_file(args.model, "model file")
    with open(args.model, "rb") as f:
        text = f.read()
    model = pylumotext.BM25()
    try:
        model.load(text)
    except (RuntimeError, ValueError, IndexError) as err:
        raise UserError(f"cannot load the model {args.model}: {err}") from None
    sources = _sources([], args.file)
    encode: Callable[[Union[bytes, memoryview]], Union[bytes, bytearray]]
    if args.tokenized:
        encode_all = model.encode_queries if args.query else model.encode_documents

        def encode(block: Union[bytes, memoryview]) -> Union[bytes, bytearray]:
            vectors = encode_all(_split_block(block))
            return "".join([_vector_json(v) + "\n" for v in vectors]).encode("utf-8")
    else:
        # Cut, weighed and written natively: no str per word.
        jieba = _segmenter(args)
        stops = _stop_words(_data_paths(args).stop_word_path) if args.drop_stop_words else None

        # Each block's output is written into one of two bytearrays in turn,
        # the one being written out and the one being made, as with cut.
        outputs = [bytearray(), bytearray()]
        made = itertools.count()

        def encode(block: Union[bytes, memoryview]) -> Union[bytes, bytearray]:
            return model.encode_block(jieba, block, query=args.query, search=args.search,
                                      stop_words=stops, threads=args.threads,
                                      out=outputs[next(made) % len(outputs)])

    def encoded(block: Union[bytes, memoryview]) -> Union[bytes, bytearray]:
        try:
            return encode(block)
        except RuntimeError as err:
            raise UserError(f"cannot encode: {err}") from None

    out = _Output()
    with _progress(sources, enabled=True) as update:
        for output in _mapped_blocks(encoded, sources, update, args.threads, wide_output=True,
                                     reused=True):
            out.write(output)
    return 0
