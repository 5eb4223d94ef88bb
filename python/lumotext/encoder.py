"""``SparseEncoder``: Chinese text in, BM25 sparse vectors with integer ids out.

The encoder cuts the texts itself, on native threads, and keeps its corpus
statistics natively (``pylumotext.TermStatistics``): no Python object is made
per word.  Its file format is described in ``save``.
"""

from __future__ import annotations

import json
import os
import threading
from typing import Any, Iterable, Optional, Union

from ._sparse import SparseVectors

__all__ = ["SparseEncoder"]

_FORMAT = "lumotext.SparseEncoder"
_VERSION = 1
_MODES = ("search", "default")
_IDFS = ("document", "occurrence")
_IDS = ("vocabulary", "hash")
_SCRIPTS = ("simplified", "traditional", "both")

Texts = Iterable[Union[str, bytes, bytearray]]


def _choice(name: str, value: Any, allowed: tuple) -> str:
    if not isinstance(value, str) or value not in allowed:
        raise ValueError(f"{name} must be one of {', '.join(map(repr, allowed))}, not {value!r}")
    return value


def _number(name: str, value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    value = float(value)
    if value != value or value in (float("inf"), float("-inf")):
        raise ValueError(f"{name} must be a finite number")
    return value


class SparseEncoder:
    """BM25 sparse vectors of Chinese texts.

    ``segmenter`` is a ``pylumotext.Jieba``; ``None`` means
    ``lumotext.load_default(script=script)``.  A text's terms are the words of
    the cut (``mode="default"``: the normal cut; ``"search"``: the search
    cut, which adds the short words inside long ones) without whitespace and
    punctuation, and with ``stop_words=True`` without the segmenter's stop
    words; with ``bigrams=True`` (the default) also the character bigrams of
    the text's runs of non-ASCII letters, so that a name the cut splits
    differently in a query and in its passage still matches.  A bigram term
    is the byte 0x01 followed by its two characters, apart from the word of
    the same characters.  In a query a bigram's idf counts ``bigram_weight``
    times (0.4: the bigrams back the words up rather than outweigh them).

    Documents are weighted ``tf / (K + tf)`` with
    ``K = k1 * (1 - b + b * dl / avgdl)``; queries by the idf of each distinct
    term, normalised to sum 1: ``idf="document"`` is
    ``ln(1 + (N - df + 0.5) / (df + 0.5))`` (never negative), ``"occurrence"``
    is ``BM25.encode_query``'s ``ln((N + 1) / (f + 0.5))`` over occurrence
    counts.  The dot product of a query and a document vector ranks as BM25.

    ``ids="vocabulary"`` numbers the terms in the order ``fit`` first saw
    them (a term outside the vocabulary is left out of every vector);
    ``ids="hash"`` uses MurmurHash3 x86_32 (seed 0) of the term's UTF-8, so
    that workers need no shared vocabulary; terms whose hashes collide share
    an entry.
    """

    def __init__(self, segmenter: Any = None, *, script: str = "simplified",
                 mode: str = "default", stop_words: bool = True, bigrams: bool = True,
                 bigram_weight: float = 0.4, k1: float = 1.2, b: float = 0.75,
                 idf: str = "document", ids: str = "vocabulary") -> None:
        import pylumotext

        self._script = _choice("script", script, _SCRIPTS)
        self._mode = _choice("mode", mode, _MODES)
        self._idf = _choice("idf", idf, _IDFS)
        self._ids = _choice("ids", ids, _IDS)
        self._stop_words = bool(stop_words)
        self._bigrams = bool(bigrams)
        self._bigram_weight = _number("bigram_weight", bigram_weight)
        if self._bigram_weight <= 0:
            raise ValueError("bigram_weight must be a positive finite number")
        self._k1 = _number("k1", k1)
        self._b = _number("b", b)
        if self._k1 < 0:
            raise ValueError("k1 must be a non-negative finite number")
        if not 0 <= self._b <= 1:
            raise ValueError("b must be a finite number from 0 to 1")
        self._segmenter = segmenter
        self._stats = pylumotext.TermStatistics()

    # ------------------------------------------------------------ properties

    @property
    def segmenter(self) -> Any:
        """The ``pylumotext.Jieba`` that cuts the texts (loaded when first needed)."""
        if self._segmenter is None:
            from . import load_default

            self._segmenter = load_default(script=self._script)
        return self._segmenter

    script = property(lambda self: self._script, doc="The script of the default segmenter.")
    mode = property(lambda self: self._mode, doc="'search' or 'default' cut.")
    stop_words = property(lambda self: self._stop_words, doc="Whether stop words are dropped.")
    bigrams = property(lambda self: self._bigrams, doc="Whether character bigrams are terms.")
    bigram_weight = property(lambda self: self._bigram_weight,
                             doc="Factor of a bigram's idf in a query.")
    k1 = property(lambda self: self._k1, doc="BM25 k1.")
    b = property(lambda self: self._b, doc="BM25 b.")
    idf = property(lambda self: self._idf, doc="'document' or 'occurrence' idf.")
    ids = property(lambda self: self._ids, doc="'vocabulary' or 'hash' ids.")

    @property
    def doc_count(self) -> int:
        """Number of documents fitted."""
        return self._stats.doc_count

    @property
    def vocabulary_size(self) -> int:
        """Number of distinct terms fitted."""
        return len(self._stats)

    def vocabulary(self) -> list:
        """The fitted terms in id order (their ids with ``ids="vocabulary"``)."""
        return self._stats.terms()[0]

    # ------------------------------------------------------------ work

    def _cut_options(self) -> dict:
        return dict(search=self._mode == "search", stop_words=self._stop_words,
                    bigrams=self._bigrams)

    def fit(self, texts: Texts, threads: Optional[int] = None) -> "SparseEncoder":
        """Adds every text (str, bytes or bytearray) as one document; returns self.

        Calling it again adds more documents.  ``threads``: None for the
        usable cores."""
        self._stats.fit(self.segmenter, texts, threads=threads, **self._cut_options())
        return self

    def _encode(self, texts: Texts, query: bool, threads: Optional[int]) -> SparseVectors:
        indptr, indices, values = self._stats.encode(
            self.segmenter, texts, query=query, bigram_weight=self._bigram_weight, b=self._b,
            k1=self._k1, idf=self._idf,
            ids=self._ids, threads=threads, **self._cut_options())
        return SparseVectors(indptr, indices, values)

    def encode_documents(self, texts: Texts, threads: Optional[int] = None) -> SparseVectors:
        """The document vectors of ``texts``, one row each."""
        return self._encode(texts, False, threads)

    def encode_queries(self, texts: Texts, threads: Optional[int] = None) -> SparseVectors:
        """The query vectors of ``texts``, one row each; weights sum to 1."""
        return self._encode(texts, True, threads)

    def merge(self, other: "SparseEncoder") -> "SparseEncoder":
        """Adds the statistics of ``other`` (an encoder with the same options);
        its new terms get ids after these.  Returns self."""
        if not isinstance(other, SparseEncoder):
            raise TypeError(f"can only merge a SparseEncoder, not {type(other).__name__}")
        if other._options() != self._options():
            raise ValueError("cannot merge SparseEncoders with different options")
        self._stats.merge(other._stats)
        return self

    # ------------------------------------------------------------ persistence

    def _options(self) -> dict:
        return {"script": self._script, "mode": self._mode, "stop_words": self._stop_words,
                "bigrams": self._bigrams, "bigram_weight": self._bigram_weight, "k1": self._k1,
                "b": self._b, "idf": self._idf, "ids": self._ids}

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, SparseEncoder):
            return NotImplemented
        return self._options() == other._options() and self._stats == other._stats

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        options = ", ".join(f"{k}={v!r}" for k, v in self._options().items())
        return f"SparseEncoder({options}, documents={self.doc_count}, terms={self.vocabulary_size})"

    def __getstate__(self) -> dict:
        # The segmenter goes along only when it is not the default one, which
        # is loaded again where the encoder is unpickled.
        return {"options": self._options(), "stats": self._stats, "segmenter": self._segmenter}

    def __setstate__(self, state: dict) -> None:
        self.__init__(state["segmenter"], **state["options"])
        self._stats = state["stats"]

    def save(self, path: Union[str, "os.PathLike[str]"]) -> None:
        """Writes the encoder (options and statistics, not the segmenter) to
        ``path`` as one UTF-8 JSON object::

            {"format": "lumotext.SparseEncoder", "version": 1,
             "options": {"script", "mode", "stop_words", "bigrams", "bigram_weight",
                         "k1", "b", "idf", "ids"},
             "doc_count": N, "length_total": T,
             "terms": [term, ...], "occurrences": [n, ...], "documents": [df, ...]}

        ``terms`` is in vocabulary (id) order.  Numbers are written exactly
        (``k1`` and ``b`` in Python's shortest round-trip form; the average
        length is T / N, from two integers), so that ``load`` gives an equal
        encoder.  The file is written to a temporary name and moved into place.
        """
        terms, occurrences, documents = self._stats.terms()
        document = {"format": _FORMAT, "version": _VERSION, "options": self._options(),
                    "doc_count": self._stats.doc_count, "length_total": self._stats.length_total,
                    "terms": terms, "occurrences": occurrences.tolist(),
                    "documents": documents.tolist()}
        path = os.fspath(path)
        # A name of this thread's own beside the target, so that saves from
        # several threads or processes never write into one file.
        temporary = f"{path}.tmp{os.getpid()}.{threading.get_ident()}"
        try:
            with open(temporary, "w", encoding="utf-8", errors="surrogateescape") as f:
                json.dump(document, f, ensure_ascii=False, separators=(",", ":"))
            os.replace(temporary, path)
        except BaseException:
            if os.path.exists(temporary):
                os.unlink(temporary)
            raise

    @classmethod
    def load(cls, path: Union[str, "os.PathLike[str]"], segmenter: Any = None) -> "SparseEncoder":
        """The encoder ``save`` wrote to ``path``, cutting with ``segmenter``
        (``None``: the default data of the saved script).  Raises ``ValueError``
        for a file of another format."""
        with open(os.fspath(path), encoding="utf-8", errors="surrogateescape") as f:
            try:
                document = json.load(f)
            except json.JSONDecodeError as error:
                raise ValueError(f"not a SparseEncoder file: {error}") from None
        if (not isinstance(document, dict) or document.get("format") != _FORMAT
                or document.get("version") != _VERSION):
            raise ValueError("not a SparseEncoder file of version 1")
        try:
            encoder = cls(segmenter, **document["options"])
            encoder._stats.add_terms(document["terms"], document["occurrences"],
                                     document["documents"], document["doc_count"],
                                     document["length_total"])
        except (KeyError, TypeError) as error:
            raise ValueError(f"malformed SparseEncoder file: {error!r}") from None
        return encoder
