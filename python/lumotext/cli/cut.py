"""``lumotext cut``: segment text into words."""

from __future__ import annotations

import collections
import functools
import itertools
from typing import Callable, Deque, Iterator, Sequence, Tuple, Union

from .._corpus import LinePiece
from .arguments import _positive_int
from .data import _add_data_options, _mode, _segmenter, _tokenizer
from .output import _JoinedPieces, _Output
from .sources import (_PIECE_BYTES, _input_lines, _mapped, _mapped_blocks, _progress, _Source,
                      _sources, _TextPiece)


def add_parser(sub) -> None:
    c = sub.add_parser("cut", help="segment text into words",
                       description="Segments text, one output line per input line. Text comes "
                                   "from the arguments, from --file, or from standard input.")
    c.add_argument("text", nargs="*", help="text to segment")
    c.add_argument("-f", "--file", action="append", default=[], metavar="FILE",
                   help="read lines from FILE ('-': standard input); may be given several times")
    c.add_argument("-d", "--delimiter", default=" ", help="between words (default: a space)")
    c.add_argument("--json", action="store_true", help="write each line as a JSON array of words")
    c.add_argument("--keep-blanks", action="store_true",
                   help="keep the whitespace words (dropped by default)")
    c.add_argument("--threads", type=_positive_int, default=None, metavar="N",
                   help="cut on N threads (default: every usable core); the line order is kept")
    c.add_argument("--mode", choices=("default", "search", "full"), default=None,
                   help="default: the normal cut; search: also the dictionary words inside "
                        "long words (as --search); full: every dictionary word at every position")
    c.add_argument("--no-hmm", action="store_true",
                   help="the dictionary path alone: runs of single characters stay single")
    c.add_argument("--offsets", action="store_true",
                   help="write each line as a JSON array of [word, start, end], offsets in "
                        "characters of the line")
    c.add_argument("--tags", action="store_true",
                   help="write word/tag (with --json or --offsets: the tag as the last member)")
    _add_data_options(c)
    c.set_defaults(run=cmd_cut)


def _native_cut(args) -> bool:
    """Whether the cut's output can be made natively, block by block: words
    only, no offsets or tags."""
    return not args.offsets and not args.tags


def cmd_cut(args) -> int:
    sources = _sources(args.text, args.file)
    if _native_cut(args):
        return _cut_blocks(args, sources)
    tokenize = _tokenizer(args)
    delimiter = args.delimiter
    render: Callable[[list], str]
    if args.json or args.offsets:
        import json  # here: only these outputs need it

        render = functools.partial(json.dumps, ensure_ascii=False)
    elif args.tags:
        render = lambda words: delimiter.join(f"{word}/{tag}" for word, tag in words)  # noqa: E731
    else:
        render = delimiter.join

    # The length of each line handed to the cut, in order, for a piece of a
    # long line, and -1 for a line (or a line's last part): a piece's words
    # join those of the parts after it, their offsets moved by the pieces
    # before.
    pieces: Deque[int] = collections.deque()

    def lines(update: Callable[[int], None]) -> Iterator[str]:
        for line in _input_lines(sources, update, _PIECE_BYTES):
            pieces.append(len(line) if isinstance(line, _TextPiece) else -1)
            yield line

    out = _Output()
    joined = _JoinedPieces(out, delimiter.encode("utf-8"), args.json or args.offsets)
    shift = 0
    with _progress(sources, enabled=bool(args.file)) as update:
        for words in _mapped(tokenize, lines(update), args.threads):
            piece = pieces.popleft()
            if shift and args.offsets:
                words = [(w[0], w[1] + shift, w[2] + shift) + tuple(w[3:]) for w in words]
            shift = shift + piece if piece >= 0 else 0
            joined.write((render(words) + "\n").encode("utf-8"), piece >= 0)
    joined.finish()
    return 0


def _cut_blocks(args, sources: Sequence[_Source]) -> int:
    jieba = _segmenter(args)
    mode = _mode(args)
    # The delimiter goes out as the bytes it came in as.
    delimiter = args.delimiter.encode("utf-8", "surrogateescape")

    # Each block's output is written into one of two bytearrays in turn, so
    # that no block maps fresh memory (large frees go back to the system at
    # once here, see return_large_frees): the one being written out and the
    # one being made. A block's cut starts only once the output two blocks
    # back is written, as _mapped_blocks hands over one block ahead.
    outputs = [bytearray(), bytearray()]
    made = itertools.count()

    def cut(block: Union[bytes, memoryview]) -> Tuple[bytearray, bool]:
        return (jieba.cut_block(block, search=mode == "search", full=mode == "full",
                                hmm=not args.no_hmm, delimiter=delimiter, json=args.json,
                                keep_blanks=args.keep_blanks, threads=args.threads,
                                out=outputs[next(made) % len(outputs)]),
                isinstance(block, LinePiece))

    out = _Output()
    joined = _JoinedPieces(out, delimiter, args.json)
    with _progress(sources, enabled=bool(args.file)) as update:
        for output, piece in _mapped_blocks(cut, sources, update, args.threads,
                                            wide_output=args.json, pieces=True, reused=True):
            joined.write(output, piece)
    joined.finish()
    return 0
