"""Trainer for the segmenter's data files.

Builds, in the formats that ``pylumotext.Jieba`` reads, the five data files
(main dictionary, HMM model, user dictionary, idf table, stop words) from
either source:

* a segmented corpus: one sentence per line, words separated by whitespace,
  each word optionally written ``word/tag``.  Word counts give the
  dictionary, the B/E/M/S labels of the characters give the HMM, and the
  number of lines holding a word gives its idf;
* a weighted word list: one ``word<TAB>count`` per line.  The list is read
  as a corpus of independent words drawn by their counts: the HMM's start
  and transition values follow from the share of one-character words and
  from the word lengths, its emissions from the characters at each position.

Design choices (see also the README):

* Frequencies.  Every word gets ``count + count_smoothing`` (default 0.5),
  so that words listed with the count 0 stay usable: the engine needs every
  frequency to be positive.
* Rare words.  ``min_count`` drops words counted fewer times (default: keep
  every word).  ``prune_nats`` (off by default) drops dictionary words of
  ``prune_min_len`` (3) or more characters whose best cut into the other,
  shorter entries scores within that many nats of their own log-probability,
  and ``prune_pair_nats`` does the same for two-character words: such
  entries are compositional phrases (an input-method list holds many) that
  keep the cut from splitting text into its words.  A character without an
  entry counts the lowest weight there, as in the engine.  Words of two or
  more ASCII letters, digits and points are left out: the engine's fixed
  rules cut those runs, and such an entry would only split a longer run (19
  in 1957).  A dropped
  phrase's count goes to the entries of its best cut.  A word list may come
  with a list of known words (``known_words``) pruned on thresholds of their
  own.  A word longer than the engine's longest word (512 characters) is
  left out with one warning line.
* A corpus's own standard.  A word of two or more characters that the
  corpus writes more often as a run of separate words than as the word
  (新世纪 4 times, 新 世纪 45 times) is left out of the dictionary
  (``drop_split_words``), and a word with fullwidth digits or letters is
  also counted for its ASCII form (``ascii_forms``; １９９８年 and 1998年).
* Tags.  A word takes its most frequent tag in a tagged corpus, else
  ``DEFAULT_TAG`` ("x").
* HMM.  Start and transition values are the logs of add-``hmm_smoothing``
  estimates over the transitions a B/E/M/S labelling allows; the forbidden
  ones (a run starting in E or M, B to B, B to S, E to E, E to M, M to B,
  M to S, S to E, S to M) are written as ``IMPOSSIBLE``.  Emissions of each
  state are add-``hmm_smoothing`` estimates over one alphabet shared by the
  four states: every non-ASCII character seen in training plus, unless
  ``han_alphabet`` is false, every CJK ideograph of the Unified and
  Extension A blocks, so that a rare ideograph still joins words.  ASCII
  characters never reach the model (the engine cuts them by fixed rules)
  and are left out.  Every other assigned character (punctuation, symbols,
  other scripts, rarer ideographs) gets an emission for S alone, so the model
  keeps it as a one-character word instead of losing the rest of its run.
  The model only ever reads the runs of single characters that the
  dictionary path leaves, so it learns from one-character words and from
  words counted fewer than ``hmm_cutoff`` times (corpus default: 6 to 3 by
  the corpus's size; a word
  list keeps every word unless it is given).
* idf.  ``ln(documents / document frequency)`` with one line as one
  document; for a word list, where documents are unknown, each occurrence is
  taken as its own document: ``ln(total count / count)``.
* Stop words.  A given list, else for a corpus the words found in at least
  ``stop_df`` of the lines, else none.

Every file is written sorted, so the same input gives the same bytes.
"""

from __future__ import annotations

import logging
import math
import os
import re
import shutil
import tempfile
import unicodedata
from collections import Counter, defaultdict
from dataclasses import dataclass, field
from typing import (Callable, Collection, Dict, Iterable, Iterator, List, Optional, Sequence,
                    Tuple, Union)

from lumotext import DATA_FILE_NAMES, DataPaths

__all__ = [
    "DEFAULT_TAG",
    "FILE_NAMES",
    "IMPOSSIBLE",
    "TrainError",
    "HMMParams",
    "SegmentationData",
    "read_corpus",
    "read_word_list",
    "from_corpus",
    "from_word_list",
    "train_corpus",
    "train_word_list",
]

DEFAULT_TAG = "x"

# The log of probability zero as the engine spells it; adding ordinary log
# probabilities to it leaves it unchanged in double precision.
IMPOSSIBLE = -3.14e100

# (argument, file name) of each file of a data folder, in the order of the
# Jieba constructor.
FILE_NAMES = tuple(DATA_FILE_NAMES._asdict().items())

B, E, M, S = range(4)
STATES = "BEMS"

# Transitions a B/E/M/S labelling allows; every other one is impossible.
_ALLOWED_START = (B, S)
_ALLOWED_NEXT = {B: (E, M), E: (B, S), M: (E, M), S: (B, S)}

# The longest word the engine's cut can make; a longer dictionary word would
# be skipped with a warning at every load.
MAX_WORD_CHARS = 512

# Prefix of the staging folders that SegmentationData.write makes inside the
# output folder, followed by the writer's process id.
_STAGING_PREFIX = ".lumotext-train-"

_log = logging.getLogger("lumotext.train")

_TAG_RE = re.compile(r"[A-Za-z][A-Za-z0-9_-]*\Z")
# Words the engine's fixed ASCII rules cut by themselves: letters, digits and
# points, two or more.  As dictionary entries they would only split longer
# runs (19 in 1957, iPhone in iPhone12), so they are left out.
_ASCII_RUN_RE = re.compile(r"[A-Za-z0-9.]{2,}\Z")


class TrainError(ValueError):
    """Input that cannot be trained from; the message names file and line."""


def _labels(length: int) -> List[int]:
    if length == 1:
        return [S]
    return [B] + [M] * (length - 2) + [E]


def _is_ascii(ch: str) -> bool:
    return ord(ch) < 0x80


def _fmt(value: float) -> str:
    if value == IMPOSSIBLE:
        return "-3.14e+100"
    return format(value, ".6g")


def _excerpt(text: str, limit: int = 200) -> str:
    """At most ``limit`` bytes of ``text`` (as UTF-8), marked "…" where cut:
    what a message quotes of an input line."""
    data = text.encode("utf-8", "surrogatepass")
    if len(data) <= limit:
        return text
    return data[:limit].decode("utf-8", "ignore") + "…"


def _check_options(count_smoothing: float, hmm_smoothing: float,
                   hmm_power: Optional[float] = None) -> None:
    if not (count_smoothing >= 0 and math.isfinite(count_smoothing)):
        raise TrainError(f"count_smoothing must be a finite number >= 0, not {count_smoothing!r}")
    if not (hmm_smoothing > 0 and math.isfinite(hmm_smoothing)):
        # Without it an unseen transition or character has the log of 0.
        raise TrainError(f"hmm_smoothing must be a finite number > 0, not {hmm_smoothing!r}")
    if hmm_power is not None and not (hmm_power >= 0 and math.isfinite(hmm_power)):
        raise TrainError(f"hmm_power must be a finite number >= 0, not {hmm_power!r}")


def _finite_total(values: Iterable[float], what: str) -> float:
    total = sum(values)
    if not math.isfinite(total):
        raise TrainError(f"{what} are too large: their sum is not a finite number")
    return total


def _leave_out_long_words(counts: Dict[str, float]) -> None:
    """Drops the words the engine's cut could never make, with one warning line."""
    long_words = [w for w in counts if len(w) > MAX_WORD_CHARS]
    for word in long_words:
        del counts[word]
    if long_words:
        _log.warning("lumotext train: left out %d word%s longer than %d characters (%s)",
                     len(long_words), "" if len(long_words) == 1 else "s", MAX_WORD_CHARS,
                     _excerpt(min(long_words), 30))


def _check_word(word: str, where: str) -> None:
    for ch in word:
        if ch.isspace() or unicodedata.category(ch) in ("Cc", "Cs"):
            raise TrainError(f"{where}: word {_excerpt(word)!r} holds a blank or control "
                             "character")


@dataclass
class HMMParams:
    """Natural-log start, transition and emission values of the B/E/M/S model."""

    start: List[float]
    trans: List[List[float]]
    emit: List[Dict[str, float]]

    def lines(self) -> List[str]:
        return "".join(self.pieces()).splitlines()

    def pieces(self) -> Iterator[str]:
        """The text of the model file in pieces of bounded size: an emission
        line holds every character of the alphabet, and built whole it
        would cost many times its size."""
        yield "# B/E/M/S model: start values, four transition rows (from B, E, M, S),\n"
        yield "# then the emissions of B, E, M and S; natural logarithms.\n"
        yield " ".join(_fmt(v) for v in self.start) + "\n"
        for row in self.trans:
            yield " ".join(_fmt(v) for v in row) + "\n"
        for table in self.emit:
            # The format cannot describe "," or ":", and ASCII never reaches
            # the model; an empty line would not load.
            chars = sorted(ch for ch in table if not _is_ascii(ch))
            if not chars:
                raise TrainError("the HMM has a state without any emission")
            for at in range(0, len(chars), 4096):
                piece = ",".join(f"{ch}:{_fmt(table[ch])}" for ch in chars[at:at + 4096])
                yield piece if at == 0 else "," + piece
            yield "\n"


class _HMMCounts:
    def __init__(self) -> None:
        self.start = [0.0] * 4
        self.trans = [[0.0] * 4 for _ in range(4)]
        self.emit = [Counter() for _ in range(4)]  # type: List[Counter]

    def add_run(self, chars: Sequence[str], labels: Sequence[int], weight: float = 1.0) -> None:
        """Counts one run of non-ASCII characters with their labels."""
        if not chars:
            return
        self.start[labels[0]] += weight
        for a, b in zip(labels, labels[1:]):
            self.trans[a][b] += weight
        for ch, y in zip(chars, labels):
            self.emit[y][ch] += weight

    def add_sentence(self, words: Sequence[str], weight: float = 1.0) -> None:
        """Counts the labelled characters of consecutive words."""
        # The engine hands the model only runs of non-ASCII characters, so an
        # ASCII character ends a run here as it does there.
        chars: List[str] = []
        labels: List[int] = []
        for word in words:
            for ch, y in zip(word, _labels(len(word))):
                if _is_ascii(ch):
                    self.add_run(chars, labels, weight)
                    chars, labels = [], []
                else:
                    chars.append(ch)
                    labels.append(y)
        self.add_run(chars, labels, weight)

    def params(self, smoothing: float, alphabet: Iterable[str], symbols: Iterable[str]) -> HMMParams:
        _check_options(0.0, smoothing)
        start = [IMPOSSIBLE] * 4
        total = _finite_total((self.start[y] + smoothing for y in _ALLOWED_START),
                              "the HMM's weights with hmm_smoothing")
        for y in _ALLOWED_START:
            start[y] = math.log((self.start[y] + smoothing) / total)
        trans = [[IMPOSSIBLE] * 4 for _ in range(4)]
        for p, nexts in _ALLOWED_NEXT.items():
            total = _finite_total((self.trans[p][y] + smoothing for y in nexts),
                                  "the HMM's weights with hmm_smoothing")
            for y in nexts:
                trans[p][y] = math.log((self.trans[p][y] + smoothing) / total)
        letters = set(ch for ch in alphabet if not _is_ascii(ch))
        for table in self.emit:
            letters.update(ch for ch in table if not _is_ascii(ch))
        emit: List[Dict[str, float]] = []
        for y in range(4):
            counts = self.emit[y]
            total = _finite_total([sum(counts[ch] for ch in letters), smoothing * len(letters)],
                                  "the HMM's weights with hmm_smoothing")
            emit.append({ch: math.log((counts[ch] + smoothing) / total) for ch in letters})
        # Every other character: S alone, so that the model keeps it as a
        # word of its own and goes on past it (a character no state emits
        # would leave the rest of its run in single characters).  All paths
        # through it take that S, so the value only needs to be finite; two
        # decimals keep the file small.
        floor = math.log(smoothing / (sum(self.emit[S].values()) + smoothing * (len(letters) + 1)))
        floor = round(floor, 2)
        for ch in symbols:
            if ch not in letters and not _is_ascii(ch):
                emit[S][ch] = floor
        return HMMParams(start, trans, emit)

    def set_word_boundaries(self) -> None:
        """Word-list mode: after a word ends, the next word starts afresh."""
        for p in (E, S):
            for y in _ALLOWED_START:
                self.trans[p][y] = self.start[y]


def cjk_ideographs() -> List[str]:
    """CJK Unified Ideographs and Extension A."""
    return [chr(cp) for cp in list(range(0x3400, 0x4DC0)) + list(range(0x4E00, 0xA000))]


def standalone_runes() -> Iterator[str]:
    """Every assigned non-ASCII character (no surrogates, private use or unassigned)."""
    for cp in range(0x80, 0x110000):
        ch = chr(cp)
        if unicodedata.category(ch) not in ("Cn", "Cs", "Co"):
            yield ch


@dataclass
class SegmentationData:
    """The content of the five data files, ready to be written."""

    entries: List[Tuple[str, float, str]]
    hmm: HMMParams
    idf: List[Tuple[str, float]]
    stop_words: List[str]
    user_words: List[str] = field(default_factory=list)

    def write(self, folder: str) -> Tuple[str, str, str, str, str]:
        """Writes the five files into ``folder`` (created if missing).

        The files are written into a temporary folder inside ``folder`` and
        moved in only when all five are complete, so a failure leaves the
        files already there as they were and no partial file behind.
        Returns their paths in the order of the ``Jieba`` constructor.
        """
        if not self.entries:
            raise TrainError("no word to write: the dictionary would be empty")
        os.makedirs(folder, exist_ok=True)
        paths = DataPaths.in_folder(folder)
        for path in paths:
            if os.path.isdir(path):
                raise TrainError(f"cannot write {path}: is a directory")
        _remove_stale_staging(folder)
        staging = tempfile.mkdtemp(prefix=f"{_STAGING_PREFIX}{os.getpid()}-", dir=folder)
        try:
            staged = DataPaths.in_folder(staging)
            dict_path, hmm_path, user_path, idf_path, stop_path = staged
            _write_lines(dict_path, (f"{w} {_fmt_freq(f)} {t}" for w, f, t in self.entries))
            _write_pieces(hmm_path, self.hmm.pieces())
            _write_lines(user_path, self.user_words)
            _write_lines(idf_path, (f"{w} {v:.4g}" for w, v in self.idf))
            _write_lines(stop_path, self.stop_words)
            for source, target in zip(staged, paths):
                os.replace(source, target)
        finally:
            shutil.rmtree(staging, ignore_errors=True)
        _fsync_folder(folder)
        return paths


def _process_alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except (OSError, OverflowError):  # not ours to signal, or no such pid at all
        return True
    return True


def _remove_stale_staging(folder: str) -> None:
    """Removes the staging folders that writers no longer running left in ``folder``
    (a killed ``lumotext train``)."""
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in names:
        if not name.startswith(_STAGING_PREFIX):
            continue
        pid_text = name[len(_STAGING_PREFIX):].split("-", 1)[0]
        if not pid_text.isdigit() or int(pid_text) == os.getpid() or _process_alive(int(pid_text)):
            continue
        path = os.path.join(folder, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path, ignore_errors=True)


def _fsync_folder(folder: str) -> None:
    """Makes the renames into ``folder`` durable (where folders can be synced)."""
    try:
        fd = os.open(folder, os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def _fmt_freq(value: float) -> str:
    if value == int(value) and value < 1e15:
        return str(int(value))
    return format(value, ".10g")


def _write_lines(path: str, lines: Iterable[str]) -> None:
    _write_pieces(path, (piece for line in lines for piece in (line, "\n")))


def _write_pieces(path: str, pieces: Iterable[str]) -> None:
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        for piece in pieces:
            f.write(piece)
        f.flush()
        os.fsync(f.fileno())


# ---------------------------------------------------------------- reading


def _lines(path: str) -> Iterator[Tuple[int, str]]:
    try:
        with open(path, "rb") as f:
            for lineno, raw in enumerate(f, 1):
                if lineno == 1 and raw.startswith(b"\xef\xbb\xbf"):
                    raw = raw[3:]  # a byte-order mark is no part of the first word
                try:
                    yield lineno, raw.decode("utf-8").rstrip("\r\n")
                except UnicodeDecodeError:
                    raise TrainError(f"{path}:{lineno}: not valid UTF-8") from None
    except OSError as err:
        raise TrainError(f"cannot read {path}: {err.strerror or err}") from None


def _split_tag(token: str) -> Tuple[str, Optional[str]]:
    word, sep, tag = token.rpartition("/")
    if sep and word and _TAG_RE.match(tag):
        return word, tag
    return token, None


def read_corpus(path: str, tags: str = "auto") -> Iterator[List[Tuple[str, Optional[str]]]]:
    """Yields the sentences of a segmented corpus as lists of (word, tag).

    ``tags`` is "yes" (every token of the form word/tag is split), "no"
    (tokens are words as written) or "auto": tagged when at least nine tokens
    in ten of the first 1,000 lines have the word/tag form.  Blank lines are
    skipped.
    """
    if tags not in ("auto", "yes", "no"):
        raise TrainError(f"tags must be auto, yes or no, not {tags!r}")
    if tags == "auto":
        seen = tagged = 0
        for lineno, line in _lines(path):
            if lineno > 1000:
                break
            for token in line.split():
                seen += 1
                tagged += _split_tag(token)[1] is not None
        tags = "yes" if seen and tagged * 10 >= seen * 9 else "no"
    for lineno, line in _lines(path):
        tokens = line.split()
        if not tokens:
            continue
        sentence = []
        for token in tokens:
            word, tag = _split_tag(token) if tags == "yes" else (token, None)
            _check_word(word, f"{path}:{lineno}")
            sentence.append((word, tag))
        yield sentence


def read_word_list(path: str) -> Iterator[Tuple[str, float]]:
    """Yields (word, count) from ``word<TAB>count`` lines; blank lines are skipped."""
    for lineno, line in _lines(path):
        if not line.strip():
            continue
        parts = line.split("\t")
        if len(parts) != 2:
            parts = line.split()
        if len(parts) != 2:
            raise TrainError(f"{path}:{lineno}: expected word, tab, count")
        word, count_text = parts[0].strip(), parts[1].strip()
        try:
            count = float(count_text)
        except ValueError:
            raise TrainError(f"{path}:{lineno}: count {_excerpt(count_text)!r} is not a number"
                             ) from None
        if not count >= 0 or math.isinf(count):
            raise TrainError(f"{path}:{lineno}: count {_excerpt(count_text)!r} is not a finite "
                             "number >= 0")
        _check_word(word, f"{path}:{lineno}")
        yield word, count


def read_stop_words(path: str) -> List[str]:
    out = []
    for _, line in _lines(path):
        word = line.strip()
        if word:
            out.append(word)
    return out


# ---------------------------------------------------------------- training


def _prune_compositional(weights: Dict[str, float], limit_of: Callable[[str], Optional[float]]
                         ) -> Tuple[Dict[str, float], Dict[str, List[str]]]:
    """Drops words whose best cut into shorter entries scores within their limit.

    ``weights`` maps words to log-probabilities; ``limit_of(word)`` gives the
    word's limit in nats, or None to keep it.  A character without an entry
    counts the lowest weight, as in the engine.  Shorter words are judged
    first, and a dropped word no longer serves as a piece of a longer one.

    Returns the kept weights and, for each dropped word, the pieces of its
    best cut.
    """
    floor = min(weights.values())
    kept = dict(weights)
    cuts: Dict[str, List[str]] = {}
    max_len = max(len(w) for w in weights)
    for length in range(2, max_len + 1):
        for word in sorted(w for w in weights if len(w) == length):
            limit = limit_of(word)
            if limit is None:
                continue
            own = kept[word]
            # Best score of covering word[:end] by pieces shorter than the
            # word, and where the last piece of that cover begins.
            best = [0.0] + [-math.inf] * length
            back = [0] * (length + 1)
            for end in range(1, length + 1):
                for begin in range(max(0, end - length + 1), end):
                    piece = word[begin:end]
                    gain = kept.get(piece)
                    if gain is None:
                        if end - begin > 1:
                            continue
                        gain = floor
                    score = best[begin] + gain
                    if score > best[end]:
                        best[end] = score
                        back[end] = begin
            if best[length] >= own - limit:
                del kept[word]
                pieces, end = [], length
                while end > 0:
                    pieces.append(word[back[end]:end])
                    end = back[end]
                cuts[word] = pieces[::-1]
    return kept, cuts


def _finish_dictionary(
    counts: Dict[str, float],
    tags: Dict[str, str],
    count_smoothing: float,
    min_count: float,
    prune_nats: Optional[float],
    prune_min_len: int,
    prune_pair_nats: Optional[float] = None,
    known_words: Optional[Collection[str]] = None,
    known_prune_nats: Optional[float] = None,
    known_prune_pair_nats: Optional[float] = None,
    prune_moves_counts: bool = True,
    kept_words: Collection[str] = (),
    word_prune_nats: Optional[Dict[str, float]] = None,
) -> List[Tuple[str, float, str]]:
    freqs = {w: c + count_smoothing for w, c in counts.items()
             if c >= min_count and w and not _ASCII_RUN_RE.match(w)}
    freqs = {w: f for w, f in freqs.items() if f > 0}
    if not freqs:
        raise TrainError("no word to write: the dictionary would be empty")
    _finite_total(freqs.values(), "the word counts with count_smoothing")
    known = known_words if known_words is not None else ()

    def limit_of(word: str) -> Optional[float]:
        if word in kept_words:
            return None
        if word_prune_nats is not None and word in word_prune_nats:
            return word_prune_nats[word]
        listed = word in known
        if len(word) >= prune_min_len:
            return known_prune_nats if listed else prune_nats
        if len(word) == 2:
            return known_prune_pair_nats if listed else prune_pair_nats
        return None

    if any(v is not None for v in (prune_nats, prune_pair_nats, known_prune_nats,
                                   known_prune_pair_nats)):
        total = sum(freqs.values())
        weights = {w: math.log(f / total) for w, f in freqs.items()}
        kept, cuts = _prune_compositional(weights, limit_of)
        if not prune_moves_counts:
            cuts = {}
        # What a dropped phrase was counted goes to the words of its cut, so
        # the text it stood for still weighs the same in the dictionary and
        # in the HMM.  A piece without an entry (a character) gets none.
        moved: Counter = Counter()
        for word, pieces in cuts.items():
            for piece in pieces:
                if piece in kept:
                    moved[piece] += counts[word]
        freqs = {w: f + moved[w] for w, f in freqs.items() if w in kept}
        _finite_total(freqs.values(), "the word counts with count_smoothing")
    return [(w, freqs[w], tags.get(w, DEFAULT_TAG)) for w in sorted(freqs)]


# Default ``hmm_cutoff`` of a corpus: a word seen this often is found by the
# dictionary path, so the HMM, which only reads the runs of single characters
# that path leaves, learns from the rarer words alone. "auto" takes it from
# the corpus's size: a small corpus needs more of its words to teach the HMM
# (best on held-out text: 6 up to some 50,000 words, 4 up to 400,000, then 3).
CORPUS_HMM_CUTOFF = "auto"
_AUTO_HMM_CUTOFFS = ((50_000, 6), (400_000, 4))
_LARGE_CORPUS_HMM_CUTOFF = 3


def auto_hmm_cutoff(words: int) -> int:
    """The HMM cut-off that "auto" gives a corpus of ``words`` words."""
    for limit, cutoff in _AUTO_HMM_CUTOFFS:
        if words < limit:
            return cutoff
    return _LARGE_CORPUS_HMM_CUTOFF

# Fullwidth digits and Latin letters and their ASCII forms.
_ASCII_OF_FULLWIDTH = {cp: cp - 0xFEE0 for cp in list(range(0xFF10, 0xFF1A))
                       + list(range(0xFF21, 0xFF3B)) + list(range(0xFF41, 0xFF5B))}


def _ascii_form(word: str) -> str:
    """``word`` with its fullwidth digits and letters in ASCII."""
    return word.translate(_ASCII_OF_FULLWIDTH)


def _split_counts(texts: Sequence[Sequence[str]], counts: Dict[str, int]) -> Counter:
    """How often the text of each word of two or more characters occurs as a
    run of two or more consecutive words of the corpus."""
    prefixes = set()
    for word in counts:
        if len(word) > 1:
            for end in range(1, len(word)):
                prefixes.add(word[:end])
    found: Counter = Counter()
    for words in texts:
        n = len(words)
        for i in range(n - 1):
            text = words[i]
            if text not in prefixes:
                continue
            for j in range(i + 1, n):
                text += words[j]
                if text in counts:
                    found[text] += 1
                if text not in prefixes:
                    break
    return found


def from_corpus(
    sentences: Iterable[Sequence[Tuple[str, Optional[str]]]],
    *,
    count_smoothing: float = 0.5,
    min_count: float = 1,
    prune_nats: Optional[float] = None,
    prune_min_len: int = 3,
    prune_pair_nats: Optional[float] = None,
    hmm_smoothing: float = 0.5,
    hmm_cutoff: Union[None, float, str] = CORPUS_HMM_CUTOFF,
    han_alphabet: bool = True,
    stop_words: Optional[Sequence[str]] = None,
    stop_df: float = 0.1,
    drop_split_words: bool = True,
    ascii_forms: bool = True,
) -> SegmentationData:
    """Trains from sentences given as lists of (word, tag or None).

    The HMM learns from the one-character words and from the words seen
    fewer than ``hmm_cutoff`` times (None: from every word; "auto": by the
    corpus's size, see ``auto_hmm_cutoff``); a word it skips ends the run of
    characters it reads, as the dictionary path's word would.

    With ``drop_split_words`` a word of two or more characters whose text
    the corpus writes more often as a run of separate words than as the word
    leaves the dictionary: the corpus's own standard cuts it. With
    ``ascii_forms`` a word holding fullwidth digits or letters is also
    counted for its ASCII form, which most text outside the corpus writes.
    """
    _check_options(count_smoothing=count_smoothing, hmm_smoothing=hmm_smoothing)
    counts: Counter = Counter()
    tag_counts: Dict[str, Counter] = defaultdict(Counter)
    df: Counter = Counter()
    # One string object per distinct word: a corpus holds each word many
    # times, and the sentences are kept until the HMM has read them.
    interned: Dict[str, str] = {}
    texts: List[Tuple[str, ...]] = []
    for sentence in sentences:
        words = tuple(interned.setdefault(w, w) for w, _ in sentence if w)
        if not words:
            continue
        texts.append(words)
        counts.update(words)
        for word, tag in sentence:
            if word and tag:
                tag_counts[word][tag] += 1
        df.update(set(words))
    del interned
    if not texts:
        raise TrainError("the corpus holds no word")
    documents = len(texts)
    if hmm_cutoff == "auto":
        hmm_cutoff = auto_hmm_cutoff(sum(counts.values()))
    elif isinstance(hmm_cutoff, str):
        raise TrainError(f"hmm_cutoff must be a number, None or 'auto', not {hmm_cutoff!r}")
    dict_counts: Dict[str, float] = dict(counts)
    _leave_out_long_words(dict_counts)
    for word in [w for w in df if len(w) > MAX_WORD_CHARS]:
        del df[word]
    if drop_split_words:
        for word, split in _split_counts(texts, counts).items():
            if split > counts[word]:
                del dict_counts[word]
    if ascii_forms:
        for word, count in list(dict_counts.items()):
            plain = _ascii_form(word)
            if plain != word:
                dict_counts[plain] = dict_counts.get(plain, 0) + count
    hmm = _HMMCounts()
    for words in texts:
        if hmm_cutoff is None:
            hmm.add_sentence(words)
            continue
        run: List[str] = []
        for word in words:
            if len(word) > 1 and counts[word] >= hmm_cutoff:
                hmm.add_sentence(run)
                run = []
            else:
                run.append(word)
        hmm.add_sentence(run)
    del texts
    tags = {w: max(sorted(c), key=lambda t: c[t]) for w, c in tag_counts.items()}
    if ascii_forms:
        for word, tag in list(tags.items()):
            tags.setdefault(_ascii_form(word), tag)
    entries = _finish_dictionary(dict_counts, tags, count_smoothing, min_count, prune_nats,
                                 prune_min_len, prune_pair_nats)
    idf = [(w, math.log(documents / df[w])) for w in sorted(df)]
    if stop_words is None:
        stops = sorted(w for w, n in df.items() if n >= stop_df * documents)
    else:
        stops = sorted(set(stop_words))
    alphabet = cjk_ideographs() if han_alphabet else []
    return SegmentationData(entries, hmm.params(hmm_smoothing, alphabet, standalone_runes()), idf, stops)


def from_word_list(
    pairs: Iterable[Tuple[str, float]],
    *,
    count_smoothing: float = 0.5,
    min_count: float = 0,
    prune_nats: Optional[float] = None,
    prune_min_len: int = 3,
    prune_pair_nats: Optional[float] = None,
    known_words: Optional[Collection[str]] = None,
    known_prune_nats: Optional[float] = None,
    known_prune_pair_nats: Optional[float] = None,
    prune_moves_counts: bool = True,
    kept_words: Collection[str] = (),
    word_prune_nats: Optional[Dict[str, float]] = None,
    hmm_smoothing: float = 0.5,
    hmm_power: float = 1.0,
    hmm_cutoff: Optional[float] = None,
    han_alphabet: bool = True,
    stop_words: Optional[Sequence[str]] = None,
    extra_hmm_words: Iterable[Tuple[str, float]] = (),
) -> SegmentationData:
    """Trains from (word, count) pairs; a word listed twice adds its counts.

    Pruning judges the words in ``known_words`` (a list of what are known to
    be words) against ``known_prune_nats`` / ``known_prune_pair_nats``
    instead of ``prune_nats`` / ``prune_pair_nats``; None keeps them.  A
    dropped phrase's count goes to the entries of its best cut unless
    ``prune_moves_counts`` is false. Words in ``kept_words`` are never pruned;
    a word in ``word_prune_nats`` is pruned on the threshold given there.
    ``hmm_power`` weighs each word by ``(count + count_smoothing) **
    hmm_power`` in the HMM derivation (1: by its counts, 0: once per word).
    Words of two or more characters counted ``hmm_cutoff`` times or more
    (None: no limit) do not teach the HMM: the dictionary path always finds
    them.  ``extra_hmm_words`` are (word, count) pairs that teach the HMM,
    weighed like the others, without entering the dictionary.
    """
    _check_options(count_smoothing, hmm_smoothing, hmm_power)
    counts: Counter = Counter()
    for word, count in pairs:
        if word:
            counts[word] += count
    _leave_out_long_words(counts)
    if not counts:
        raise TrainError("the word list holds no word")
    entries = _finish_dictionary(counts, {}, count_smoothing, min_count, prune_nats, prune_min_len,
                                 prune_pair_nats, known_words, known_prune_nats,
                                 known_prune_pair_nats, prune_moves_counts, kept_words,
                                 word_prune_nats)

    def weight(freq: float) -> float:
        try:
            return freq ** hmm_power
        except OverflowError:
            raise TrainError(f"hmm_power {hmm_power:g} is too large for the count {freq:g}: "
                             "its power is not a finite number") from None

    hmm = _HMMCounts()
    for word, freq, _ in entries:
        if hmm_cutoff is None or len(word) == 1 or freq - count_smoothing < hmm_cutoff:
            hmm.add_sentence([word], weight(freq))
    for word, count in extra_hmm_words:
        hmm.add_sentence([word], weight(count + count_smoothing))
    hmm.set_word_boundaries()
    total = sum(f for _, f, _ in entries)
    idf = [(w, math.log(total / f)) for w, f, _ in entries]
    stops = sorted(set(stop_words)) if stop_words is not None else []
    alphabet = cjk_ideographs() if han_alphabet else []
    return SegmentationData(entries, hmm.params(hmm_smoothing, alphabet, standalone_runes()), idf, stops)


def train_corpus(path: str, folder: str, *, tags: str = "auto",
                 stop_words_path: Optional[str] = None, **options) -> Tuple[str, str, str, str, str]:
    """Trains from a segmented corpus file and writes the five files into ``folder``."""
    stops = read_stop_words(stop_words_path) if stop_words_path else None
    data = from_corpus(read_corpus(path, tags), stop_words=stops, **options)
    return data.write(folder)


def train_word_list(path: str, folder: str, *, stop_words_path: Optional[str] = None,
                    **options) -> Tuple[str, str, str, str, str]:
    """Trains from a ``word<TAB>count`` file and writes the five files into ``folder``."""
    stops = read_stop_words(stop_words_path) if stop_words_path else None
    data = from_word_list(read_word_list(path), stop_words=stops, **options)
    return data.write(folder)
