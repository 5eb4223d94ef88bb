"""Chinese segmentation and BM25 encoding over ``pylumotext``, with bundled data.

The classes of the extension are here too: ``from lumotext import BM25,
Jieba, set_log_handler``.  ``load_default()`` returns a ready ``Jieba`` built
from the data that ships with the package; ``default_paths()`` gives the five
file paths of that data, in the order of the ``Jieba`` constructor.
``lumotext.train`` builds such data from a segmented corpus or a weighted
word list.  ``cut_lines(jieba, lines)`` cuts a stream of lines of any length
in batches on native threads.
"""

from __future__ import annotations

import os
from typing import TYPE_CHECKING, Iterable, NamedTuple, Optional, Tuple, Union

if TYPE_CHECKING:
    import pylumotext

    from ._sparse import SparseVectors
    from .encoder import SparseEncoder
    from .index import SparseIndex

from lumotext._origin import default_loader

from ._corpus import cut_lines

try:
    from pylumotext import BM25, Jieba, set_log_handler
except ImportError as _error:
    # lumotext.train and the data helpers work without the extension; its
    # names then raise the import's error when they are asked for.
    _extension_error: Optional[ImportError] = _error
else:
    _extension_error = None
    from ._logging import install as _install_log_handler

    _install_log_handler(set_log_handler)

__all__ = ["BM25", "DATA_DIR", "DATA_FILE_NAMES", "DataPaths", "Jieba", "SparseEncoder", "SparseIndex",
           "SparseVectors", "cut_lines", "default_paths", "load_default", "set_log_handler",
           "user_dict_argument"]

_EXTENSION_NAMES = ("BM25", "Jieba", "set_log_handler")

# The classes built on NumPy arrays, and their modules.
_NUMPY_CLASSES = {"SparseVectors": "._sparse", "SparseIndex": ".index",
                  "SparseEncoder": ".encoder"}

UserWord = Union[str, Tuple[str], Tuple[str, str], Tuple[str, int], Tuple[str, int, str]]


def __getattr__(name: str):
    # The version is the extension's, which the build takes from
    # pyproject.toml; the installed metadata stands in when the extension is
    # missing.
    if name == "__version__":
        try:
            import pylumotext

            return pylumotext.__version__
        except ImportError:
            from importlib.metadata import version

            return version("pylumotext")
    # NumPy takes longer to import than the rest of a command-line cut's
    # start: it comes with the first use of the classes that need it.
    module = _NUMPY_CLASSES.get(name)
    if module is not None:
        import importlib

        return getattr(importlib.import_module(module, __name__), name)
    if name in _EXTENSION_NAMES and _extension_error is not None:
        raise ImportError(f"lumotext.{name} needs the pylumotext extension: {_extension_error}"
                          ) from _extension_error
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")

DATA_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")


class DataPaths(NamedTuple):
    """The five files of segmentation data, in the order of the
    ``pylumotext.Jieba`` arguments."""

    dict_path: str
    hmm_path: str
    user_dict_path: str
    idf_path: str
    stop_word_path: str

    @classmethod
    def in_folder(cls, folder: str) -> "DataPaths":
        """The paths of the five files of a data folder, as ``lumotext train``
        writes them."""
        return cls(*(os.path.join(folder, name) for name in DATA_FILE_NAMES))


# The names of the five files in a data folder.
DATA_FILE_NAMES = DataPaths("dict.txt", "hmm_model.txt", "user_dict.txt", "idf.txt",
                            "stop_words.txt")

# The bundled files of each script, relative to DATA_DIR; the scripts share
# the HMM and the user dictionary, and the traditional data the idf table of
# the both-script data. Each has the stop words in its own script.
_FILES = {
    "simplified": DATA_FILE_NAMES,
    "traditional": DATA_FILE_NAMES._replace(dict_path="traditional/dict.txt",
                                            idf_path="both/idf.txt",
                                            stop_word_path="traditional/stop_words.txt"),
    "both": DATA_FILE_NAMES._replace(dict_path="both/dict.txt", idf_path="both/idf.txt",
                                     stop_word_path="both/stop_words.txt"),
}

# The data images the build writes beside the bundled files, by script.
_IMAGES = {"simplified": "dict.image"}


def _default_image(script: str = "simplified") -> str:
    """The path of the build's image of the script's bundled data, or "".

    It stands in for the dictionary and the HMM while the files given hold
    what it was made from; without it, or with other files, they are read
    as text (``pylumotext.Jieba._with_image``)."""
    name = _IMAGES.get(script)
    return os.path.join(DATA_DIR, name) if name else ""


def default_paths(script: str = "simplified") -> DataPaths:
    """Paths of the bundled dictionary, HMM model, user dictionary, idf table
    and stop-word list, in the order of the ``pylumotext.Jieba`` arguments.

    ``script`` picks the data for "simplified" (the default), "traditional"
    or "both" kinds of Chinese text; anything else raises ``ValueError``.
    """
    names = _FILES.get(script) if isinstance(script, str) else None
    if names is None:
        raise ValueError(f"script must be 'simplified', 'traditional' or 'both', not {script!r}")
    return DataPaths(*(os.path.join(DATA_DIR, *name.split("/")) for name in names))


def user_dict_argument(user_dict: Union[None, str, bytes, "os.PathLike[str]",
                                        Iterable[Union[str, bytes, "os.PathLike[str]"]]],
                       default: str = "") -> str:
    """Joins user dictionary paths into the one argument ``Jieba`` takes.

    ``None`` gives ``default``; a path gives itself; several paths are joined
    by "|".  A path that holds "|" or ";" cannot be passed (the engine splits
    at both) and raises ``ValueError``.
    """
    if user_dict is None:
        return default
    # Names as str, those that are not UTF-8 held as os.fsdecode gives them;
    # the engine gets their bytes back.
    if isinstance(user_dict, (str, bytes, os.PathLike)):
        paths = [os.fsdecode(user_dict)]
    else:
        paths = [os.fsdecode(p) for p in user_dict]
    for path in paths:
        if not path or "|" in path or ";" in path:
            raise ValueError(f"user dictionary path {path!r} is empty or holds '|' or ';'")
    return "|".join(paths)


def _user_word_line(entry: UserWord) -> str:
    """One user dictionary line: ``word``, ``word tag`` or ``word frequency tag``."""
    fields = [entry] if isinstance(entry, str) else list(entry)
    if not 1 <= len(fields) <= 3:
        raise ValueError(f"user word {entry!r} is not a word, (word, tag), (word, frequency) "
                         "or (word, frequency, tag)")
    if len(fields) == 2 and not isinstance(fields[1], str):
        fields.append("x")
    for i, field in enumerate(fields):
        if i == 1 and len(fields) == 3:
            if isinstance(field, bool) or not isinstance(field, int) or not 1 <= field < 2**31:
                raise ValueError(f"user word {entry!r}: the frequency must be a whole number "
                                 "from 1 to 2**31 - 1")
        elif not isinstance(field, str) or not field or any(c.isspace() for c in field):
            raise ValueError(f"user word {entry!r}: words and tags must be non-empty str "
                             "without whitespace")
    return " ".join(str(f) for f in fields)


@default_loader
def load_default(user_dict: Union[None, str, bytes, "os.PathLike[str]",
                                  Iterable[Union[str, bytes, "os.PathLike[str]"]]] = None,
                 *, script: str = "simplified",
                 user_words: Optional[Iterable[UserWord]] = None) -> "pylumotext.Jieba":
    """A ``pylumotext.Jieba`` over the bundled data.

    ``user_dict`` is one user dictionary path or a list of them, loaded in
    place of the bundled user dictionary (which is empty); ``None`` uses the
    bundled data alone.  ``script`` picks the data as ``default_paths`` does.
    ``user_words`` adds words after those: each a word,
    or a tuple ``(word, tag)``, ``(word, frequency)`` (tag ``x``) or
    ``(word, frequency, tag)``, as the lines of a user dictionary give them.
    A later entry for a word replaces an earlier one.
    The result pickles as a reference to the bundled data and these
    arguments (see ``lumotext._origin``).
    """
    import pylumotext

    dict_path, hmm_path, user_path, idf_path, stop_path = default_paths(script)
    user_argument = user_dict_argument(user_dict, user_path)
    lines = [_user_word_line(w) for w in (user_words if user_words is not None else ())]
    words_file = None
    try:
        if lines:
            import tempfile  # here, not with the package: it is slow to import

            # The engine reads user words from files only; this one lives
            # for the construction.
            with tempfile.NamedTemporaryFile("w", encoding="utf-8", suffix=".txt",
                                             delete=False) as f:
                words_file = f.name
                f.write("\n".join(lines) + "\n")
            user_argument = user_dict_argument(
                ([user_argument] if user_argument else []) + [words_file])
        jieba = pylumotext.Jieba._with_image(_default_image(script), dict_path, hmm_path,
                                             user_argument, idf_path, stop_path)
    finally:
        if words_file is not None:
            os.unlink(words_file)
    return jieba
