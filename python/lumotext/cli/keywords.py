"""``lumotext keywords``: the TF-IDF keywords of a text."""

from __future__ import annotations

from .arguments import _positive_int
from .data import _add_data_options, _segmenter
from .output import _Output
from .sources import _input_lines, _sources


def add_parser(sub) -> None:
    k = sub.add_parser("keywords", help="TF-IDF keywords of a text",
                       description="Writes the keywords of the whole input (arguments, --file "
                                   "or standard input, taken as one text), best first, one per "
                                   "line.")
    k.add_argument("text", nargs="*", help="text")
    k.add_argument("-f", "--file", action="append", default=[], metavar="FILE",
                   help="read FILE ('-': standard input); may be given several times")
    k.add_argument("-k", "--top-k", type=_positive_int, default=20, metavar="N",
                   help="how many keywords (default: %(default)s)")
    k.add_argument("--weights", action="store_true", help="write each keyword's weight after a tab")
    _add_data_options(k, search=False)
    k.set_defaults(run=cmd_keywords)


def cmd_keywords(args) -> int:
    sources = _sources(args.text, args.file)
    jieba = _segmenter(args)
    text = "\n".join(_input_lines(sources))
    out = _Output()
    for word, weight in jieba.extract_keywords(text, args.top_k, with_weights=True):
        out.line(f"{word}\t{weight:.6g}" if args.weights else word)
    return 0
