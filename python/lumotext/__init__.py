"""Chinese segmentation and BM25 encoding over ``pylumotext``, with bundled data.

``load_default()`` returns a ready ``pylumotext.Jieba`` built from the data
that ships with the package; ``default_paths()`` gives the five file paths of
that data, in the order of the ``Jieba`` constructor.  ``lumotext.train``
builds such data from a segmented corpus or a weighted word list.
"""

from __future__ import annotations

import os
from typing import TYPE_CHECKING, Iterable, Tuple, Union

if TYPE_CHECKING:
    import pylumotext

from lumotext._origin import default_loader

__all__ = ["DATA_DIR", "default_paths", "load_default", "user_dict_argument"]

DATA_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")

# The bundled files of each script, relative to DATA_DIR, in the order of
# the Jieba arguments; the scripts share the HMM, the user dictionary and
# the stop words, and the traditional data the idf table of the both-script
# data.
_FILES = {
    "simplified": ("dict.txt", "hmm_model.txt", "user_dict.txt", "idf.txt", "stop_words.txt"),
    "traditional": ("traditional/dict.txt", "hmm_model.txt", "user_dict.txt", "both/idf.txt",
                    "stop_words.txt"),
    "both": ("both/dict.txt", "hmm_model.txt", "user_dict.txt", "both/idf.txt",
             "stop_words.txt"),
}


def default_paths(script: str = "simplified") -> Tuple[str, str, str, str, str]:
    """Paths of the bundled dictionary, HMM model, user dictionary, idf table
    and stop-word list, in the order of the ``pylumotext.Jieba`` arguments.

    ``script`` picks the data for "simplified" (the default), "traditional"
    or "both" kinds of Chinese text; anything else raises ``ValueError``.
    """
    names = _FILES.get(script) if isinstance(script, str) else None
    if names is None:
        raise ValueError(f"script must be 'simplified', 'traditional' or 'both', not {script!r}")
    dict_path, hmm_path, user_path, idf_path, stop_path = (
        os.path.join(DATA_DIR, *name.split("/")) for name in names)
    return dict_path, hmm_path, user_path, idf_path, stop_path


def user_dict_argument(user_dict: Union[None, str, "os.PathLike[str]",
                                        Iterable[Union[str, "os.PathLike[str]"]]],
                       default: str = "") -> str:
    """Joins user dictionary paths into the one argument ``Jieba`` takes.

    ``None`` gives ``default``; a path gives itself; several paths are joined
    by "|".  A path that holds "|" or ";" cannot be passed (the engine splits
    at both) and raises ``ValueError``.
    """
    if user_dict is None:
        return default
    if isinstance(user_dict, (str, os.PathLike)):
        paths = [os.fspath(user_dict)]
    else:
        paths = [os.fspath(p) for p in user_dict]
    for path in paths:
        if not path or "|" in path or ";" in path:
            raise ValueError(f"user dictionary path {path!r} is empty or holds '|' or ';'")
    return "|".join(paths)


@default_loader
def load_default(user_dict: Union[None, str, "os.PathLike[str]",
                                  Iterable[Union[str, "os.PathLike[str]"]]] = None,
                 *, script: str = "simplified") -> "pylumotext.Jieba":
    """A ``pylumotext.Jieba`` over the bundled data.

    ``user_dict`` is one user dictionary path or a list of them, loaded in
    place of the bundled user dictionary (which is empty); ``None`` uses the
    bundled data alone.  ``script`` picks the data as ``default_paths`` does.
    The result pickles as a reference to the bundled data and these
    arguments (see ``lumotext._origin``).
    """
    import pylumotext

    dict_path, hmm_path, user_path, idf_path, stop_path = default_paths(script)
    return pylumotext.Jieba(dict_path, hmm_path, user_dict_argument(user_dict, user_path),
                            idf_path, stop_path)
