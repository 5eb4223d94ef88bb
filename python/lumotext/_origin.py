"""Where a ``pylumotext.Jieba``'s data came from: its pickled form and repr.

A ``Jieba`` from ``lumotext.load_default(...)`` pickles as a call of
``load_default`` with the same keyword arguments, so that it unpickles from
the package's own data wherever the package is installed; any other pickles
as its five paths, which must exist where it is unpickled.  Unpickling
reuses a live ``Jieba`` of this process built from the same arguments (and,
for paths, from files unchanged since it was built), since a ``Jieba``
never changes; threads unpickling the same one at once build it once.
"""

from __future__ import annotations

import functools
import os
import threading
import weakref
from typing import Any, Callable, Dict, Optional, Tuple, TypeVar

_Loader = TypeVar("_Loader", bound=Callable[..., Any])

# A Jieba made by load_default -> the keyword arguments it was called with.
_default_arguments: "weakref.WeakKeyDictionary[Any, Dict[str, Any]]" = weakref.WeakKeyDictionary()
# Key of how a Jieba was made -> a live Jieba made so.
_live: "weakref.WeakValueDictionary[Any, Any]" = weakref.WeakValueDictionary()


def _materialised(value: Any) -> Any:
    # An iterator (a generator, say) is read once by the loader and cannot
    # be pickled: keep its items instead.
    try:
        if not isinstance(value, (str, bytes)) and iter(value) is value:
            return list(value)
    except TypeError:
        pass
    return value


def _frozen(value: Any) -> Any:
    if isinstance(value, os.PathLike):
        return ("path", os.fspath(value))
    if isinstance(value, (list, tuple)):
        return tuple(_frozen(item) for item in value)
    if isinstance(value, dict):
        return tuple(sorted((_frozen(k), _frozen(v)) for k, v in value.items()))
    if isinstance(value, (set, frozenset)):
        return frozenset(_frozen(item) for item in value)
    return value


def _default_key(arguments: Dict[str, Any]) -> Optional[Tuple[Any, ...]]:
    try:
        key = ("default", _frozen(arguments))
        hash(key)
    except TypeError:
        return None
    return key


def _file_identity(path: Any) -> Any:
    try:
        info = os.stat(path)
    except (OSError, ValueError):
        return None
    return (info.st_dev, info.st_ino, info.st_size, info.st_mtime_ns)


def _paths_key(paths: Tuple[Any, ...],
               identities: Optional[Tuple[Any, ...]] = None) -> Tuple[Any, ...]:
    """The key of a Jieba built from ``paths`` whose files were as
    ``identities`` say (as they are now, by default)."""
    if identities is not None:
        return ("paths", tuple(paths), tuple(identities))
    current = []
    for i, path in enumerate(paths):
        if i == 2:  # the user dictionaries, joined by "|" or ";"
            sep, other = (b"|", b";") if isinstance(path, bytes) else ("|", ";")
            pieces = [p for p in path.replace(other, sep).split(sep) if p]
            current.append(tuple(_file_identity(p) for p in pieces))
        else:
            current.append(_file_identity(path))
    return ("paths", tuple(paths), tuple(current))


def default_loader(load: _Loader) -> _Loader:
    """Makes ``load`` (``load_default``) remember the arguments each of its
    ``Jieba`` objects was made with, whatever arguments it takes."""
    signatures: list = []  # the signature of load, taken at the first call

    @functools.wraps(load)
    def wrapper(*args: Any, **kwargs: Any) -> Any:
        if not signatures:
            import inspect  # here, not with the package: it is slow to import

            signatures.append(inspect.signature(load))
        bound = signatures[0].bind(*args, **kwargs)
        arguments = {name: _materialised(value) for name, value in bound.arguments.items()}
        jieba = load(**arguments)
        _default_arguments[jieba] = arguments
        return jieba

    return wrapper  # type: ignore[return-value]


def _bundled_arguments(paths: Tuple[Any, ...]) -> Optional[Dict[str, Any]]:
    """The ``load_default`` arguments that give exactly these five paths, if
    any: a Jieba built from the bundled files is the bundled data."""
    import lumotext

    for script in getattr(lumotext, "_FILES", ("simplified",)):
        if tuple(paths) == lumotext.default_paths(script):
            return {} if script == "simplified" else {"script": script}
    return None


def _arguments_of(jieba: Any, paths: Tuple[Any, ...]) -> Optional[Dict[str, Any]]:
    arguments = _default_arguments.get(jieba)
    return _bundled_arguments(paths) if arguments is None else arguments


def reduce_jieba(jieba: Any, paths: Tuple[Any, ...],
                 identities: Tuple[Any, ...]) -> Tuple[Any, ...]:
    """``Jieba.__reduce__``: a call that rebuilds ``jieba``, whose files
    were as ``identities`` say when it was built."""
    arguments = _arguments_of(jieba, paths)
    with _live_lock:
        if arguments is not None:
            key = _default_key(arguments)
            if key is not None:
                _live.setdefault(key, jieba)
            return (default_jieba, (arguments,))
        _live.setdefault(_paths_key(paths, identities), jieba)
    return (jieba_from_paths, tuple(paths))


class _Building:
    """Held by the threads that want the Jieba of one key while it is built."""

    __slots__ = ("lock", "__weakref__")

    def __init__(self) -> None:
        self.lock = threading.Lock()


# Guards _live and _building; a build runs under its key's own lock only,
# so that threads unpickling one Jieba build it once and others go on.
_live_lock = threading.Lock()
_building: "weakref.WeakValueDictionary[Any, _Building]" = weakref.WeakValueDictionary()


def _live_or_built(key: Any, build: Callable[[], Any]) -> Any:
    if key is None:
        return build()
    with _live_lock:
        jieba = _live.get(key)
        if jieba is not None:
            return jieba
        building = _building.get(key)
        if building is None:
            building = _building[key] = _Building()
    with building.lock:
        with _live_lock:
            jieba = _live.get(key)
        if jieba is None:
            jieba = build()
            with _live_lock:
                _live[key] = jieba
    return jieba


def default_jieba(arguments: Dict[str, Any]) -> Any:
    """``lumotext.load_default(**arguments)``, or a live one made so."""
    import lumotext

    return _live_or_built(_default_key(arguments), lambda: lumotext.load_default(**arguments))


def jieba_from_paths(*paths: Any) -> Any:
    """``pylumotext.Jieba(*paths)``, or a live one built from the same,
    unchanged files."""
    import pylumotext

    return _live_or_built(_paths_key(paths), lambda: pylumotext.Jieba(*paths))


def _described(name: str, value: Any) -> str:
    # A long list (of user words, say) would swamp the repr: give its size.
    if isinstance(value, (list, tuple)) and len(value) > 3:
        return f"{name}=<{len(value)} items>"
    return f"{name}={value!r}"


def repr_jieba(jieba: Any, paths: Tuple[Any, ...]) -> str:
    """``Jieba.__repr__``: the bundled data with the arguments it was loaded
    with, or the five paths."""
    arguments = _arguments_of(jieba, paths)
    if arguments is not None:
        return "<pylumotext.Jieba default data" + "".join(
            ", " + _described(name, value) for name, value in arguments.items()) + ">"
    names = ("dict_path", "hmm_path", "user_dict_path", "idf_path", "stop_word_path")
    return "<pylumotext.Jieba " + " ".join(
        f"{name}={path!r}" for name, path in zip(names, paths)) + ">"
