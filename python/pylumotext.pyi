import os
from typing import (Any, Callable, ClassVar, Dict, Iterable, List, Literal, Optional, Sequence,
                    Tuple, Union, overload)

__version__: str

_Token = Union[str, bytes, bytearray]
_Path = Union[str, bytes, bytearray, os.PathLike[str], os.PathLike[bytes]]

class BM25:
    def __init__(self, b: float = 0.75, k1: float = 1.2) -> None: ...
    @property
    def b(self) -> float: ...
    @property
    def k1(self) -> float: ...
    @property
    def doc_count(self) -> int: ...
    @property
    def doc_length_average(self) -> float: ...
    def __len__(self) -> int: ...
    def __bool__(self) -> bool: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def save(self, path: _Path) -> None: ...
    @staticmethod
    def from_file(path: Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]) -> BM25: ...
    @overload
    def train(self, tokens: Iterable[_Token], /) -> None: ...
    @overload
    def train(self, tokens: Iterable[int], /) -> None: ...
    # One document per item of a pyarrow list<string> array (or chunked array),
    # read in place; null and empty items skipped. Returns the documents trained.
    def train_arrow(self, lists: Any) -> int: ...
    def load(self, text: Union[str, bytes, bytearray], /) -> None: ...
    def dump(self, path: _Path, /) -> None: ...
    @overload
    def encode_document(self, tokens: Iterable[_Token], /) -> Dict[str, float]: ...
    @overload
    def encode_document(self, tokens: Iterable[int], /) -> Dict[int, float]: ...
    @overload
    def encode_query(self, tokens: Iterable[_Token], /) -> Dict[str, float]: ...
    @overload
    def encode_query(self, tokens: Iterable[int], /) -> Dict[int, float]: ...
    # Adds other's statistics (ValueError when b or k1 differ, or when either
    # model has loaded a model file, which holds no document length total).
    def merge(self, other: BM25) -> None: ...
    def __iadd__(self, other: BM25) -> BM25: ...
    def __add__(self, other: BM25) -> BM25: ...
    # Exact copies, by pickle or copy: the whole state, length total included.
    def __copy__(self) -> BM25: ...
    def __deepcopy__(self, memo: Any) -> BM25: ...
    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes) -> None: ...
    def __reduce__(self) -> Tuple[Any, ...]: ...
    def train_batch(
        self, documents: Iterable[Union[Iterable[_Token], Iterable[int]]]
    ) -> None: ...
    # One document per line of `block` (lines as Jieba.cut_block splits them):
    # its words as Jieba.cut (cut_for_search with `search`) gives them, less
    # the whitespace words and `stop_words`; lines left with no word are
    # skipped. Cut and counted on native threads; returns the documents
    # trained.
    def train_block(
        self,
        jieba: Jieba,
        block: bytes,
        *,
        search: bool = False,
        stop_words: Optional[Iterable[_Token]] = None,
        threads: Optional[int] = None,
    ) -> int: ...
    # Trains on `piece`, a part of one line too long to read whole, as part
    # of a document that has `words_before` words from the parts before; the
    # document counts in the call for its `last` part. Returns its words so far.
    def train_piece(
        self,
        jieba: Jieba,
        piece: bytes,
        *,
        words_before: int = 0,
        last: bool = False,
        search: bool = False,
        stop_words: Optional[Iterable[_Token]] = None,
    ) -> int: ...
    # The vectors of the lines of `block`, their words as train_block takes
    # them, each written as json.dumps writes the dict of encode_document
    # (encode_query with `query`) on a line of its own; weights that are no
    # number are written null.
    def encode_block(
        self,
        jieba: Jieba,
        block: bytes,
        *,
        query: bool = False,
        search: bool = False,
        stop_words: Optional[Iterable[_Token]] = None,
        threads: Optional[int] = None,
    ) -> bytes: ...
    # Documents all of str (or bytes) tokens give str keys, all of int
    # tokens int keys; a batch that mixes the two gets the union.
    @overload
    def encode_documents(
        self, documents: Iterable[Sequence[_Token]]
    ) -> List[Dict[str, float]]: ...
    @overload
    def encode_documents(
        self, documents: Iterable[Sequence[int]]
    ) -> List[Dict[int, float]]: ...
    @overload
    def encode_documents(
        self, documents: Iterable[Union[Iterable[_Token], Iterable[int]]]
    ) -> List[Union[Dict[str, float], Dict[int, float]]]: ...
    @overload
    def encode_queries(
        self, queries: Iterable[Sequence[_Token]]
    ) -> List[Dict[str, float]]: ...
    @overload
    def encode_queries(
        self, queries: Iterable[Sequence[int]]
    ) -> List[Dict[int, float]]: ...
    @overload
    def encode_queries(
        self, queries: Iterable[Union[Iterable[_Token], Iterable[int]]]
    ) -> List[Union[Dict[str, float], Dict[int, float]]]: ...

_Text = Union[str, bytes, bytearray]
# Texts of a batch call: an iterable of texts, or a pyarrow string array.
_Texts = Union[Iterable[_Text], Any]
_Mode = Literal["default", "search", "full"]

class Jieba:
    def __init__(
        self,
        dict_path: _Path,
        hmm_path: _Path,
        user_dict_path: _Path,
        idf_path: _Path,
        stop_word_path: _Path,
    ) -> None: ...
    def cut(self, sentence: _Text, hmm: bool = True) -> List[str]: ...
    def cut_for_search(self, sentence: _Text, hmm: bool = True) -> List[str]: ...
    def cut_all(self, sentence: _Text) -> List[str]: ...
    def tokenize(
        self,
        sentence: _Text,
        mode: Literal["default", "search", "full"] = "default",
        hmm: bool = True,
    ) -> List[Tuple[str, int, int]]: ...
    def tag(self, sentence: _Text, hmm: bool = True) -> List[Tuple[str, str]]: ...
    @overload
    def extract_keywords(
        self,
        sentence: _Text,
        top_k: Optional[int] = 20,
        with_weights: Literal[False] = False,
        allowed_tags: Optional[Iterable[str]] = None,
    ) -> List[str]: ...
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
    ) -> List[List[str]]: ...
    @overload
    def cut_batch(
        self, sentences: _Texts, threads: Optional[int] = None, *, hmm: bool = True,
        mode: _Mode = "default", output: Literal["arrow"],
    ) -> Any: ...
    @overload
    def cut_for_search_batch(
        self, sentences: _Texts, threads: Optional[int] = None, *, hmm: bool = True,
        output: Literal["list"] = "list",
    ) -> List[List[str]]: ...
    @overload
    def cut_for_search_batch(
        self, sentences: _Texts, threads: Optional[int] = None, *, hmm: bool = True,
        output: Literal["arrow"],
    ) -> Any: ...
    @overload
    def cut_all_batch(
        self, sentences: _Texts, threads: Optional[int] = None, *,
        output: Literal["list"] = "list",
    ) -> List[List[str]]: ...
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
    ) -> List[List[Tuple[str, int, int]]]: ...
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
    ) -> List[List[Tuple[str, str]]]: ...
    @overload
    def tag_batch(
        self, sentences: _Texts, hmm: bool = True, threads: Optional[int] = None, *,
        output: Literal["arrow"],
    ) -> Any: ...
    @overload
    def extract_keywords_batch(
        self,
        sentences: Iterable[_Text],
        top_k: Optional[int] = 20,
        with_weights: Literal[False] = False,
        allowed_tags: Optional[Iterable[str]] = None,
        threads: Optional[int] = None,
    ) -> List[List[str]]: ...
    @overload
    def extract_keywords_batch(
        self,
        sentences: Iterable[_Text],
        top_k: Optional[int] = 20,
        *,
        with_weights: Literal[True],
        allowed_tags: Optional[Iterable[str]] = None,
        threads: Optional[int] = None,
    ) -> List[List[Tuple[str, float]]]: ...
    def cut_block(
        self,
        block: bytes,
        *,
        search: bool = False,
        delimiter: _Text = " ",
        json: bool = False,
        keep_blanks: bool = False,
        threads: Optional[int] = None,
        hmm: bool = True,
        full: bool = False,
        mode: Optional[_Mode] = None,
    ) -> bytes: ...
    # Pickles as a reference to the bundled data (from lumotext.load_default)
    # or as its five paths; copies are the object itself (it never changes).
    def __reduce__(self) -> Tuple[Any, ...]: ...
    def __copy__(self) -> Jieba: ...
    def __deepcopy__(self, memo: Any) -> Jieba: ...

# handler(level, message, path, line): level "ERROR" or "FATAL"; path and
# line of the data file being read, or None.
_LogHandler = Callable[[str, str, Optional[str], Optional[int]], object]

def set_log_handler(handler: Optional[_LogHandler], /) -> Optional[_LogHandler]: ...

# An inverted index of sparse vectors given as CSR arrays (int64 indptr,
# uint32 indices ascending and distinct within a vector, finite float32
# values), with exact top-k search by dot product; lumotext.SparseIndex
# wraps it for SparseVectors.
class SparseIndex:
    def __init__(self) -> None: ...
    # The id of the first document added.
    def add(self, indptr: Any, indices: Any, values: Any) -> int: ...
    # (ids int64, scores float32), both of shape (queries, k); threads=0: every core.
    def search(
        self, indptr: Any, indices: Any, values: Any, k: int, threads: int = 0
    ) -> Tuple[Any, Any]: ...
    def score(self, indices: Any, values: Any, ids: Any) -> Any: ...
    def __len__(self) -> int: ...
    @property
    def term_count(self) -> int: ...
    @property
    def entry_count(self) -> int: ...
    @property
    def nbytes(self) -> int: ...
    @property
    def mapped(self) -> bool: ...
    def save(self, fd: int) -> None: ...
    @staticmethod
    def load(fd: int, mmap: bool = True) -> SparseIndex: ...
    def to_bytes(self) -> bytes: ...
    @staticmethod
    def from_bytes(data: Union[bytes, bytearray, memoryview]) -> SparseIndex: ...
    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes) -> None: ...
# A data file that cannot be opened: the RuntimeError of the failed check,
# also the OSError of the open (errno, strerror, filename).
class DataFileNotFoundError(RuntimeError, FileNotFoundError): ...
class DataFilePermissionError(RuntimeError, PermissionError): ...
