import os
from typing import (Any, Callable, ClassVar, Dict, Iterable, List, Literal, Optional, Sequence,
                    Tuple, Union, overload)

__version__: str

_Token = Union[str, bytes, bytearray]
_Path = Union[str, bytes, bytearray, os.PathLike[str], os.PathLike[bytes]]

class BM25:
    """A BM25 sparse encoder: corpus statistics learnt one tokenized document at a
    time, and the weights of a document's or a query's tokens.

    :param b: the length normalisation (0: none, 1: full); comes first.
    :param k1: the term-frequency saturation.
    """
    def __init__(self, b: float = 0.75, k1: float = 1.2) -> None:
        """A model with no statistics.

        :param b: the length normalisation (0: none, 1: full).
        :param k1: the term-frequency saturation.
        :raises ValueError: for an infinite or NaN parameter.
        """
    @property
    def b(self) -> float:
        """The length normalisation b (0: none, 1: full)."""
    @property
    def k1(self) -> float:
        """The term-frequency saturation k1."""
    @property
    def doc_count(self) -> int:
        """The number of documents trained (or the count of a loaded model file)."""
    @property
    def doc_length_average(self) -> float:
        """The average document length, in tokens."""
    def __repr__(self) -> str:
        """<pylumotext.BM25 b=... k1=... documents=... vocabulary=...>"""
    def __len__(self) -> int:
        """The number of distinct tokens counted."""
    def __bool__(self) -> bool:
        """Always True, trained or not."""
    def __eq__(self, other: object) -> bool:
        """True when both models hold the same parameters and statistics.

        :param other: any object; only a BM25 can be equal.
        """
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def save(self, path: _Path) -> None:
        """Writes the model file to path, replacing any file there whole; BM25.from_file
        reads it back.

        :param path: str, bytes or os.PathLike.
        :raises RuntimeError: "Failed to dump: ..." when the file cannot be written.
        """
    @staticmethod
    def from_file(path: Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]) -> BM25:
        """A new BM25 loaded from the model file at path: BM25().load(open(path, "rb").read()).

        :param path: str, bytes or os.PathLike.
        :raises FileNotFoundError: (and the other OSErrors of open) when the file cannot be read.
        :raises RuntimeError: for a text that is no model file ("load ... failed").
        """
    @overload
    def train(self, tokens: Iterable[_Token]) -> None:
        """Counts one document into the statistics.

        :param tokens: the document's tokens, all str (or bytes) or all int (counted under
            their decimal text); any iterable but a plain str or bytes, read once.
        :raises RuntimeError: for an empty document ("trainning tokens_vec should not be empty").
        :raises TypeError: for tokens that are neither all strings nor all integers.
        """
    @overload
    def train(self, tokens: Iterable[int]) -> None: ...
    # One document per item of a pyarrow list<string> array (or chunked array),
    # read in place; null and empty items skipped. Returns the documents trained.
    def train_arrow(self, lists: Any) -> int:
        """Trains one document per item of `lists`, a pyarrow list or large_list array of
        string or large_string, or of integers (int8 to int64, uint8 to uint64), or a
        chunked array of them, read in place: the same model as train() on each item's
        tokens in order. Null items, null tokens and empty items are skipped. Returns
        the number of documents trained. A string token that is not UTF-8, or an
        unsigned one past the int64 range, raises TypeError before any document of its
        chunk is trained.
        """
    def load(self, text: Union[str, bytes, bytearray]) -> None:
        """Adds the statistics of a model file's text: counts replaced key by key, the
        document count, the average, b and k1 replaced. Takes the text, not a path
        (BM25.from_file takes a path).

        :param text: the file's text, as str or as the bytes read in binary mode.
        :raises RuntimeError: for an empty text or a member missing ("load ... failed").
        """
    def dump(self, path: _Path, *, doc_frequency: bool = False) -> None:
        """Writes the model file to path, replacing any file there whole (save is the
        same call).

        :param path: str, bytes or os.PathLike.
        :param doc_frequency: also write "_doc_frequency", which older readers ignore.
        :raises RuntimeError: "Failed to dump: ..." when the file cannot be written.
        """
    def document_idf(self, token: str) -> float:
        """The document-frequency idf ln(1 + (N - df + 0.5) / (df + 0.5)) of token, df the
        number of trained documents holding it (0 if none): never negative.

        :param token: the token, as str.
        :raises RuntimeError: for a model without document frequencies.
        """
    @property
    def has_doc_frequency(self) -> bool:
        """Whether the model holds document frequencies: False after loading a model file
        without "_doc_frequency" or training a document in pieces."""
    @overload
    def encode_document(self, tokens: Iterable[_Token]) -> Dict[str, float]:
        """The saturated term frequency tf / (K + tf) of each distinct token, with
        K = ((len / average) * b + (1 - b)) * k1, in ascending token order.

        :param tokens: the document's tokens, as train takes them.
        :raises RuntimeError: when the model has no statistics and tokens is not empty.
        """
    @overload
    def encode_document(self, tokens: Iterable[int]) -> Dict[int, float]: ...
    @overload
    def encode_query(self, tokens: Iterable[_Token]) -> Dict[str, float]:
        """The idf ln((N + 1) / (f + 0.5)) of each distinct token (f = 1 for a token
        never trained), normalised to sum to 1, in ascending token order.

        :param tokens: the query's tokens, as train takes them.
        :raises RuntimeError: when the model has no statistics and tokens is not empty.
        """
    @overload
    def encode_query(self, tokens: Iterable[int]) -> Dict[int, float]: ...
    # Adds other's statistics (ValueError when b or k1 differ, or when either
    # model has loaded a model file, which holds no document length total).
    def merge(self, other: BM25) -> None:
        """Adds the statistics of another model (document and token counts, length
        totals), as if this one had been trained on its documents too.

        :param other: a BM25 with the same b and k1, trained here or unpickled.
        :raises ValueError: when b or k1 differ, or when either model has loaded a model file.
        """
    def __iadd__(self, other: BM25) -> BM25:
        """self.merge(other), returning self.

        :param other: a BM25, as merge takes it.
        """
    def __add__(self, other: BM25) -> BM25:
        """A new model holding the statistics of both.

        :param other: a BM25, as merge takes it.
        """
    # Exact copies, by pickle or copy: the whole state, length total included.
    def __copy__(self) -> BM25:
        """An exact copy of the whole state."""
    def __deepcopy__(self, memo: Any) -> BM25:
        """An exact copy of the whole state.

        :param memo: the copy module's memo.
        """
    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes) -> None: ...
    def __reduce__(self) -> Tuple[Any, ...]:
        """Pickles as the whole state: an unpickled copy equals its original."""
    def train_batch(
        self, documents: Iterable[Union[Iterable[_Token], Iterable[int]]]
    ) -> None:
        """Trains on every document of documents, as a loop of train does.

        :param documents: an iterable of token lists (each as train takes it).
        """
    # One document per line of `block` (lines as Jieba.cut_block splits them):
    # its words as Jieba.cut (cut_for_search with `search`) gives them, less
    # the whitespace words and `stop_words`; lines left with no word are
    # skipped. Cut and counted on native threads; returns the documents
    # trained.
    def train_block(
        self,
        jieba: Jieba,
        block: _Buffer,
        *,
        search: bool = False,
        stop_words: Optional[Iterable[_Token]] = None,
        threads: Optional[int] = None,
    ) -> int:
        """Trains one document per line of block, cut and counted on native threads;
        returns the number of documents trained (lines left without words are skipped).

        :param jieba: the Jieba that cuts the lines.
        :param block: bytes of lines, split as Jieba.cut_block splits them, or any contiguous
            bytes-like object (bytearray, memoryview), which must not change during the call.
        :param search: cut with cut_for_search instead of cut.
        :param stop_words: words to leave out (str or bytes), besides whitespace words.
        :param threads: native threads (None: every usable core).
        :raises UnicodeDecodeError: for a line that is not UTF-8; nothing is trained.
        """
    # Trains on `piece`, a part of one line too long to read whole, as part
    # of a document that has `words_before` words from the parts before; the
    # document counts in the call for its `last` part. Returns its words so far.
    def train_piece(
        self,
        jieba: Jieba,
        piece: _Buffer,
        *,
        words_before: int = 0,
        last: bool = False,
        search: bool = False,
        stop_words: Optional[Iterable[_Token]] = None,
    ) -> int:
        """Trains on piece, a part of one line too long to read whole, as part of one
        document; returns the document's words so far.

        :param jieba: the Jieba that cuts the piece.
        :param piece: bytes of the line's part, which ends where a cut may fall (or any
            contiguous bytes-like object).
        :param words_before: the words the document's earlier parts gave.
        :param last: the piece ends the line: the document is counted now.
        :param search: cut with cut_for_search instead of cut.
        :param stop_words: words to leave out (str or bytes), besides whitespace words.
        """
    # The vectors of the lines of `block`, their words as train_block takes
    # them, each written as json.dumps writes the dict of encode_document
    # (encode_query with `query`) on a line of its own; weights that are no
    # number are written null.
    @overload
    def encode_block(
        self,
        jieba: Jieba,
        block: _Buffer,
        *,
        query: bool = False,
        search: bool = False,
        stop_words: Optional[Iterable[_Token]] = None,
        threads: Optional[int] = None,
        out: None = None,
    ) -> bytes: ...
    @overload
    def encode_block(
        self,
        jieba: Jieba,
        block: _Buffer,
        *,
        query: bool = False,
        search: bool = False,
        stop_words: Optional[Iterable[_Token]] = None,
        threads: Optional[int] = None,
        out: bytearray,
    ) -> bytearray:
        """The vector of every line of block, one JSON object per line (as json.dumps
        writes the dict of encode_document, or encode_query with query), as bytes.

        :param jieba: the Jieba that cuts the lines.
        :param block: bytes of lines, split as Jieba.cut_block splits them, or any contiguous
            bytes-like object (bytearray, memoryview), which must not change during the call.
        :param query: weigh as encode_query instead of encode_document.
        :param search: cut with cut_for_search instead of cut.
        :param stop_words: words to leave out (str or bytes), besides whitespace words.
        :param threads: native threads (None: every usable core).
        :param out: a bytearray to write the output in, in place of its contents, and return:
            its memory is reused from call to call. It must not be exported (a memoryview of it
            held) during the call.
        :raises UnicodeDecodeError: for a line that is not UTF-8.
        :raises BufferError: when out cannot be resized.
        """
    # Documents all of str (or bytes) tokens give str keys, all of int
    # tokens int keys; a batch that mixes the two gets the union.
    @overload
    def encode_documents(
        self, documents: Iterable[Sequence[_Token]], threads: Optional[int] = None
    ) -> List[Dict[str, float]]:
        """The encode_document vector of every document, in order.

        :param documents: an iterable of token lists (each as train takes it).
        :param threads: native threads that count and weigh while the calling thread builds
            the dicts (None: every usable core).
        """
    @overload
    def encode_documents(
        self, documents: Iterable[Sequence[int]], threads: Optional[int] = None
    ) -> List[Dict[int, float]]: ...
    @overload
    def encode_documents(
        self,
        documents: Iterable[Union[Iterable[_Token], Iterable[int]]],
        threads: Optional[int] = None,
    ) -> List[Union[Dict[str, float], Dict[int, float]]]: ...
    @overload
    def encode_queries(
        self, queries: Iterable[Sequence[_Token]], threads: Optional[int] = None
    ) -> List[Dict[str, float]]:
        """The encode_query vector of every query, in order.

        :param queries: an iterable of token lists (each as train takes it).
        :param threads: native threads that count and weigh while the calling thread builds
            the dicts (None: every usable core).
        """
    @overload
    def encode_queries(
        self, queries: Iterable[Sequence[int]], threads: Optional[int] = None
    ) -> List[Dict[int, float]]: ...
    @overload
    def encode_queries(
        self,
        queries: Iterable[Union[Iterable[_Token], Iterable[int]]],
        threads: Optional[int] = None,
    ) -> List[Union[Dict[str, float], Dict[int, float]]]: ...

_Text = Union[str, bytes, bytearray]
# What the block calls read in place: any contiguous bytes-like object.
_Buffer = Union[bytes, bytearray, memoryview]
# Texts of a batch call: an iterable of texts, or a pyarrow string array.
_Texts = Union[Iterable[_Text], Any]
_Mode = Literal["default", "search", "full"]

class Jieba:
    """A Chinese word segmenter over five data files: a dictionary trie, the most
    probable path through it, and an HMM for the runs of single characters. Read-only
    once built; any number of threads may cut with one at once.
    """
    def __init__(
        self,
        dict_path: _Path,
        hmm_path: _Path,
        user_dict_path: _Path,
        idf_path: _Path,
        stop_word_path: _Path,
    ) -> None:
        """Loads the five data files, in the order dictionary, user dictionaries, HMM,
        idf table, stop words.

        :param dict_path: the main dictionary (word frequency tag).
        :param hmm_path: the HMM model.
        :param user_dict_path: user dictionaries joined by "|" or ";", or "".
        :param idf_path: the idf table (word idf).
        :param stop_word_path: the stop words, one per line.
        :raises DataFileNotFoundError: (a RuntimeError and a FileNotFoundError) for a missing file.
        :raises RuntimeError: for a file that fails another load check.
        """
    def cut(self, sentence: _Text, hmm: bool = True) -> List[str]:
        """The words of the normal cut, each an exact slice of the sentence; the
        interpreter lock is released while a long sentence is cut.

        :param sentence: str, bytes or bytearray (UTF-8).
        :param hmm: regroup runs of single characters with the HMM.
        """
    def cut_for_search(self, sentence: _Text, hmm: bool = True) -> List[str]:
        """The words of cut, each word of three or more characters preceded by its
        two- and three-character dictionary words.

        :param sentence: str, bytes or bytearray (UTF-8).
        :param hmm: regroup runs of single characters with the HMM.
        """
    def cut_all(self, sentence: _Text) -> List[str]:
        """Every dictionary word of two or more characters at every position, ordered by
        start and end, and the characters no word covers.

        :param sentence: str, bytes or bytearray (UTF-8).
        """
    def tokenize(
        self,
        sentence: _Text,
        mode: Literal["default", "search", "full"] = "default",
        hmm: bool = True,
    ) -> List[Tuple[str, int, int]]:
        """The words with their (word, start, end) offsets: characters of a str, bytes
        of bytes or bytearray.

        :param sentence: str, bytes or bytearray (UTF-8).
        :param mode: "default" (cut), "search" (cut_for_search) or "full" (cut_all).
        :param hmm: regroup runs of single characters with the HMM (not for "full").
        """
    def tag(self, sentence: _Text, hmm: bool = True) -> List[Tuple[str, str]]:
        """The words of cut with their part-of-speech tags: the dictionary's, or m
        (numbers), eng (other ASCII words) and x.

        :param sentence: str, bytes or bytearray (UTF-8).
        :param hmm: regroup runs of single characters with the HMM.
        """
    @overload
    def extract_keywords(
        self,
        sentence: _Text,
        top_k: Optional[int] = 20,
        with_weights: Literal[False] = False,
        allowed_tags: Optional[Iterable[str]] = None,
    ) -> List[str]:
        """TF-IDF keywords, best first (ties in byte order).

        :param sentence: str, bytes or bytearray (UTF-8).
        :param top_k: how many (None: all).
        :param with_weights: give (word, weight) pairs.
        :param allowed_tags: count only the words with one of these tags (None: all).
        """
    @overload
    def extract_keywords(
        self,
        sentence: _Text,
        top_k: Optional[int] = 20,
        *,
        with_weights: Literal[True],
        allowed_tags: Optional[Iterable[str]] = None,
    ) -> List[Tuple[str, float]]: ...
    @overload
    def extract_keywords(
        self,
        sentence: _Text,
        top_k: Optional[int],
        with_weights: Literal[True],
        allowed_tags: Optional[Iterable[str]] = None,
    ) -> List[Tuple[str, float]]: ...
    # output="arrow" gives a pyarrow large_list array (pyarrow needed only then);
    # `sentences` may also be a pyarrow string array or chunked array, whose
    # nulls give None (list) or null items (arrow).
    @overload
    def cut_batch(
        self, sentences: _Texts, threads: Optional[int] = None, *, hmm: bool = True,
        mode: _Mode = "default", output: Literal["list"] = "list",
    ) -> List[List[str]]:
        """The words of `mode`'s cut ("default", "search" or "full") of every text
        of `sentences` (str, bytes or bytearray, or a pyarrow string array or chunked
        array, read in place), on `threads` native threads (None: the usable cores).
        output="list" gives a list of str lists, output="arrow" a pyarrow
        large_list<large_string> array; a null text gives None / a null item.
        """
    @overload
    def cut_batch(
        self, sentences: _Texts, threads: Optional[int] = None, *, hmm: bool = True,
        mode: _Mode = "default", output: Literal["arrow"],
    ) -> Any: ...
    @overload
    def cut_for_search_batch(
        self, sentences: _Texts, threads: Optional[int] = None, *, hmm: bool = True,
        output: Literal["list"] = "list",
    ) -> List[List[str]]:
        """cut_batch(sentences, threads, hmm=hmm, mode="search", output=output)."""
    @overload
    def cut_for_search_batch(
        self, sentences: _Texts, threads: Optional[int] = None, *, hmm: bool = True,
        output: Literal["arrow"],
    ) -> Any: ...
    @overload
    def cut_all_batch(
        self, sentences: _Texts, threads: Optional[int] = None, *,
        output: Literal["list"] = "list",
    ) -> List[List[str]]:
        """cut_batch(sentences, threads, mode="full", output=output)."""
    @overload
    def cut_all_batch(
        self, sentences: _Texts, threads: Optional[int] = None, *, output: Literal["arrow"],
    ) -> Any: ...
    @overload
    def tokenize_batch(
        self,
        sentences: _Texts,
        mode: _Mode = "default",
        hmm: bool = True,
        threads: Optional[int] = None,
        *,
        output: Literal["list"] = "list",
    ) -> List[List[Tuple[str, int, int]]]:
        """tokenize of every text, as a list of (word, start, end) lists, or with
        output="arrow" a pyarrow large_list<struct<word: large_string, start: int64,
        end: int64>>; a null text gives None / a null item.
        """
    @overload
    def tokenize_batch(
        self,
        sentences: _Texts,
        mode: _Mode = "default",
        hmm: bool = True,
        threads: Optional[int] = None,
        *,
        output: Literal["arrow"],
    ) -> Any: ...
    @overload
    def tag_batch(
        self, sentences: _Texts, hmm: bool = True, threads: Optional[int] = None, *,
        output: Literal["list"] = "list",
    ) -> List[List[Tuple[str, str]]]:
        """tag of every text, as a list of (word, tag) lists, or with output="arrow" a
        pyarrow large_list<struct<word: large_string, tag: large_string>>; a null
        text gives None / a null item.
        """
    @overload
    def tag_batch(
        self, sentences: _Texts, hmm: bool = True, threads: Optional[int] = None, *,
        output: Literal["arrow"],
    ) -> Any: ...
    @overload
    def extract_keywords_batch(
        self,
        sentences: _Texts,
        top_k: Optional[int] = 20,
        with_weights: Literal[False] = False,
        allowed_tags: Optional[Iterable[str]] = None,
        threads: Optional[int] = None,
        *,
        output: Literal["list"] = "list",
    ) -> List[List[str]]:
        """extract_keywords of every sentence, on native threads, in input order.

        :param sentences: an iterable of str, bytes or bytearray, or a pyarrow string array.
        :param top_k: as for extract_keywords.
        :param with_weights: as for extract_keywords.
        :param allowed_tags: as for extract_keywords.
        :param threads: native threads (None: the CPUs this process may use).
        :param output: "list" (lists of words, or of (word, weight) pairs) or "arrow" (a
            pyarrow large_list<large_string>, or large_list<struct<word: large_string,
            weight: double>> with weights).
        """
    @overload
    def extract_keywords_batch(
        self,
        sentences: _Texts,
        top_k: Optional[int] = 20,
        *,
        with_weights: Literal[True],
        allowed_tags: Optional[Iterable[str]] = None,
        threads: Optional[int] = None,
        output: Literal["list"] = "list",
    ) -> List[List[Tuple[str, float]]]: ...
    @overload
    def extract_keywords_batch(
        self,
        sentences: _Texts,
        top_k: Optional[int] = 20,
        with_weights: bool = False,
        allowed_tags: Optional[Iterable[str]] = None,
        threads: Optional[int] = None,
        *,
        output: Literal["arrow"],
    ) -> Any: ...
    @overload
    def cut_block(
        self,
        block: _Buffer,
        *,
        search: bool = False,
        delimiter: _Text = " ",
        json: bool = False,
        keep_blanks: bool = False,
        threads: Optional[int] = None,
        hmm: bool = True,
        full: bool = False,
        mode: Optional[_Mode] = None,
        out: None = None,
    ) -> bytes: ...
    @overload
    def cut_block(
        self,
        block: _Buffer,
        *,
        search: bool = False,
        delimiter: _Text = " ",
        json: bool = False,
        keep_blanks: bool = False,
        threads: Optional[int] = None,
        hmm: bool = True,
        full: bool = False,
        mode: Optional[_Mode] = None,
        out: bytearray,
    ) -> bytearray:
        """The printed form of every line of block, as lumotext cut prints it, as bytes.

        :param block: bytes of lines split at line feeds (one CR before each dropped), or any
            contiguous bytes-like object (bytearray, memoryview), which must not change during
            the call.
        :param search: cut with cut_for_search.
        :param delimiter: what joins the words of a line.
        :param json: write each line as a JSON array instead.
        :param keep_blanks: keep the whitespace words.
        :param threads: native threads (None: the CPUs this process may use).
        :param hmm: regroup runs of single characters with the HMM.
        :param full: cut with cut_all (not with search).
        :param mode: "default", "search" or "full", in place of search and full.
        :param out: a bytearray to write the output in, in place of its contents, and return:
            its memory is reused from call to call. It must not be exported (a memoryview of it
            held) during the call.
        :raises UnicodeDecodeError: for a line that is not UTF-8.
        :raises BufferError: when out cannot be resized.
        """
    # Pickles as a reference to the bundled data (from lumotext.load_default)
    # or as its five paths; copies are the object itself (it never changes).
    def __repr__(self) -> str:
        """<pylumotext.Jieba default data, ...> or <pylumotext.Jieba dict_path=... ...>"""
    def __reduce__(self) -> Tuple[Any, ...]:
        """Pickles as where the data came from: the load_default call, or the five paths."""
    def __copy__(self) -> Jieba:
        """The Jieba itself: it never changes."""
    def __deepcopy__(self, memo: Any) -> Jieba:
        """The Jieba itself: it never changes.

        :param memo: the copy module's memo, unused.
        """

# handler(level, message, path, line): level "ERROR" or "FATAL"; path and
# line of the data file being read, or None.
_LogHandler = Callable[[str, str, Optional[str], Optional[int]], object]

def set_log_handler(handler: Optional[_LogHandler]) -> Optional[_LogHandler]:
    """Sends the segmenter's log lines to handler(level, message, path, line) in
    place of standard error, and returns the handler it replaces.

    :param handler: a callable, or None for standard error again. level is "ERROR" or
        "FATAL"; path and line name the data file and line being read, or are None.
    """

# An inverted index of sparse vectors given as CSR arrays (int64 indptr,
# uint32 indices ascending and distinct within a vector, finite float32
# values), with exact top-k search by dot product; lumotext.SparseIndex
# wraps it for SparseVectors.
class SparseIndex:
    """An in-memory inverted index of sparse vectors with exact top-k search by dot product. Vectors come as CSR arrays (int64 indptr, uint32 indices ascending and distinct within a vector, float32 finite values); lumotext.SparseIndex wraps this class for SparseVectors."""
    def __init__(self) -> None:
        """An index of no documents."""
    # The id of the first document added.
    def add(self, indptr: Any, indices: Any, values: Any) -> int:
        """Appends the documents of a CSR batch, ids continuing from len(self); returns the id of the first. ValueError for a malformed batch."""
    # (ids int64, scores float32), both of shape (queries, k); threads=0: every core.
    def search(
        self, indptr: Any, indices: Any, values: Any, k: int, threads: int = 0
    ) -> Tuple[Any, Any]:
        """The k best documents of each query of a CSR batch: (ids, scores), int64 and float32 arrays of shape (queries, k), best first, ties by smaller id, padded with -1 and -inf. threads=0 uses every core."""
    def score(self, indices: Any, values: Any, ids: Any) -> Any:
        """The score of one query for each document of ids (0 where they share no term); IndexError for an id outside the index."""
    def __len__(self) -> int: ...
    @property
    def term_count(self) -> int:
        """The number of distinct terms."""
    @property
    def entry_count(self) -> int:
        """The number of stored (document, term) entries."""
    @property
    def nbytes(self) -> int:
        """Bytes of the postings, in memory or mapped."""
    @property
    def mapped(self) -> bool:
        """Whether the postings are a mapped file."""
    def save(self, fd: int) -> None:
        """Writes the index file to an open file descriptor."""
    @staticmethod
    def load(fd: int, mmap: bool = True) -> SparseIndex:
        """The index in the file open at fd, mapped or read into memory; ValueError for a file that is not a whole, sound index."""
    def to_bytes(self) -> bytes:
        """The index file's bytes."""
    @staticmethod
    def from_bytes(data: Union[bytes, bytearray, memoryview]) -> SparseIndex:
        """The index whose file bytes are data (copied)."""
    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes) -> None: ...
# A data file that cannot be opened: the RuntimeError of the failed check,
# also the OSError of the open (errno, strerror, filename).
class DataFileNotFoundError(RuntimeError, FileNotFoundError):
    """A data file that does not exist: the RuntimeError of the failed open check,
    also a FileNotFoundError with errno, strerror and filename.
    """
class DataFilePermissionError(RuntimeError, PermissionError):
    """A data file that may not be read: the RuntimeError of the failed open check,
    also a PermissionError with errno, strerror and filename.
    """

# MurmurHash3 x86_32 of a term's UTF-8 (or bytes): the ids of
# lumotext.SparseEncoder(ids="hash") with seed 0.
def murmur3_32(term: Union[str, bytes], seed: int = 0) -> int: ...

# The corpus statistics of lumotext.SparseEncoder: per term (first-seen
# order, the vocabulary ids) its occurrences and document frequency.
class TermStatistics:
    def __init__(self) -> None: ...
    def fit(
        self,
        segmenter: Jieba,
        texts: Iterable[_Text],
        *,
        search: bool = True,
        stop_words: bool = True,
        bigrams: bool = False,
        threads: Optional[int] = None,
    ) -> None: ...
    # (indptr int64, indices uint32, values float32) CSR arrays.
    def encode(
        self,
        segmenter: Jieba,
        texts: Iterable[_Text],
        *,
        query: bool = False,
        search: bool = True,
        stop_words: bool = True,
        bigrams: bool = False,
        bigram_weight: float = 1.0,
        b: float = 0.75,
        k1: float = 1.2,
        idf: Literal["document", "occurrence"] = "document",
        ids: Literal["vocabulary", "hash"] = "vocabulary",
        threads: Optional[int] = None,
    ) -> Tuple[Any, Any, Any]: ...
    def merge(self, other: TermStatistics) -> None: ...
    # (terms in id order, occurrences uint64 array, documents uint64 array)
    def terms(self) -> Tuple[List[str], Any, Any]: ...
    def add_terms(
        self,
        terms: List[str],
        occurrences: List[int],
        documents: List[int],
        doc_count: int,
        length_total: int,
    ) -> None: ...
    @property
    def doc_count(self) -> int: ...
    @property
    def length_total(self) -> int: ...
    def __len__(self) -> int: ...
