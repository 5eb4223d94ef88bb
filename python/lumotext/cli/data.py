"""The segmentation data options and the segmenter they load."""

from __future__ import annotations

import argparse
import os
import re
import sys
from typing import Callable, List, Optional, Sequence, Tuple

from .. import DataPaths, _default_image, default_paths, user_dict_argument
from .errors import PROG, UserError
from .sources import _check_file

_BLANK = re.compile(r"\s")


def _data_paths(args) -> DataPaths:
    if args.data:
        if not os.path.isdir(args.data):
            raise UserError(f"data folder {args.data} does not exist")
        paths = DataPaths.in_folder(args.data)
    else:
        paths = default_paths()
    if args.dict:
        paths = paths._replace(dict_path=args.dict)
    if args.hmm:
        paths = paths._replace(hmm_path=args.hmm)
    if args.user_dict:
        try:
            paths = paths._replace(user_dict_path=user_dict_argument(args.user_dict))
        except ValueError as err:
            raise UserError(str(err)) from None
    for path, what in zip(paths, ("dictionary", "HMM model", None, "idf file", "stop-word file")):
        if what:
            _check_file(path, what)
    for path in paths.user_dict_path.split("|") if paths.user_dict_path else []:
        _check_file(path, "user dictionary")
    return paths


def _segmenter(args):
    paths = _data_paths(args)
    try:
        import pylumotext
    except ImportError as err:
        raise UserError(f"the pylumotext extension cannot be imported: {err}") from None
    # The engine's log lines of the load are taken here, so that a failure
    # is reported as one line naming the file and line, and a fault the
    # engine skips as a warning.
    records: List[Tuple[str, str, Optional[str], Optional[int]]] = []
    previous = pylumotext.set_log_handler(
        lambda level, message, path, line: records.append((level, message, path, line)))
    try:
        # The bundled data's image, used while the files are the bundled
        # ones (those of a --data folder are read as text).
        jieba = pylumotext.Jieba._with_image("" if args.data else _default_image(), *paths)
    except RuntimeError as err:
        raise UserError(f"cannot load the segmentation data: {_load_failure(str(err), records)}"
                        ) from None
    finally:
        pylumotext.set_log_handler(previous)
    for _level, message, path, line in records:
        print(f"{PROG}: warning: {_where(path, line)}{_printable(message)}", file=sys.stderr)
    return jieba


def _where(path: Optional[str], line: Optional[int]) -> str:
    if path is None:
        return ""
    return f"{path}:{line}: " if line else f"{path}: "


def _printable(text: str) -> str:
    """``text`` with control characters escaped, to stay on one line."""
    return "".join(c if c >= " " and c != "\x7f" else f"\\x{ord(c):02x}" for c in text)


def _load_failure(error: str, records: Sequence[Tuple[str, str, Optional[str], Optional[int]]]
                  ) -> str:
    """The engine's failed check with the file and line it was reading."""
    fatal = [r for r in records if r[0] == "FATAL"]
    if not fatal:
        return _printable(error)
    _, message, path, line = fatal[-1]
    # An error line at the same place says what the check found (as
    # "emitProb illegal." before the check of an emission line).
    causes = [r[1].strip() for r in records
              if r[0] == "ERROR" and r[2] == path and r[3] == line and line]
    return _where(path, line) + _printable(" ".join(causes + [message.strip()]))


def _add_data_options(p: argparse.ArgumentParser, search: bool = True) -> None:
    g = p.add_argument_group("segmentation data (default: the bundled data)")
    g.add_argument("--data", metavar="DIR", help="folder of the five files written by 'lumotext train'")
    g.add_argument("--dict", metavar="FILE", help="main dictionary")
    g.add_argument("--hmm", metavar="FILE", help="HMM model")
    g.add_argument("--user-dict", metavar="FILE", action="append",
                   help="user dictionary; may be given several times")
    if search:
        p.add_argument("--search", action="store_true",
                       help="search cut: also emit the dictionary words inside long words")


def _mode(args) -> str:
    mode = getattr(args, "mode", None) or "default"
    if getattr(args, "search", False):
        if mode not in ("default", "search"):
            raise UserError("--search and --mode full exclude each other")
        mode = "search"
    return mode


def _line_cutter(args, jieba) -> Callable[[str], list]:
    """The segmenter call that cuts a chunk of joined lines for ``args``.

    Each item it returns is a word or a tuple whose first member is the word.
    """
    mode = _mode(args)
    hmm = not getattr(args, "no_hmm", False)
    offsets = getattr(args, "offsets", False)
    tags = getattr(args, "tags", False)
    if tags and mode != "default":
        raise UserError("--tags applies to the default mode only")
    if tags and offsets:
        def cut(text: str) -> list:
            return [(w, start, end, tag) for (w, start, end), (_, tag)
                    in zip(jieba.tokenize(text, "default", hmm), jieba.tag(text, hmm))]
        return cut
    if tags:
        return lambda text: jieba.tag(text, hmm)
    if offsets:
        return lambda text: jieba.tokenize(text, mode, hmm)
    if mode == "full":
        return jieba.cut_all
    method = jieba.cut_for_search if mode == "search" else jieba.cut
    return lambda text: method(text, hmm)


def _tokenizer(args) -> Callable[[List[str]], List[list]]:
    """A function from a chunk of lines to their word lists."""
    jieba = _segmenter(args)
    cut = _line_cutter(args, jieba)
    offsets = getattr(args, "offsets", False)
    plain = not offsets and not getattr(args, "tags", False)
    keep_blanks = getattr(args, "keep_blanks", False)
    stops = None
    if getattr(args, "drop_stop_words", False):
        stops = _stop_words(_data_paths(args).stop_word_path)

    def tokenize(chunk: List[str]) -> List[list]:
        # One call for the whole chunk: a line feed is a separator that the
        # engine returns as a word of its own and never cuts across, so the
        # words between two of them are exactly the words of that line, and
        # one call per short line would cost more than the cut.
        words = cut("\n".join(chunk))
        heads = words if plain else [w[0] for w in words]
        out: List[list] = []
        start = 0
        line_start = 0  # offset of the line in the joined chunk
        for line in chunk:
            try:
                end = heads.index("\n", start)
            except ValueError:
                end = len(words)
            line_words = words[start:end]
            start = end + 1
            if offsets:
                line_words = [(w[0], w[1] - line_start, w[2] - line_start) + tuple(w[3:])
                              for w in line_words]
            line_start += len(line) + 1
            if not keep_blanks and _BLANK.search(line):
                line_words = [w for w in line_words if not (w if plain else w[0]).isspace()]
            if stops is not None:
                line_words = [w for w in line_words if (w if plain else w[0]) not in stops]
            out.append(line_words)
        return out

    return tokenize


def _stop_words(path: str) -> set:
    with open(path, "rb") as f:
        return {raw.rstrip(b"\n").decode("utf-8", "replace") for raw in f}
