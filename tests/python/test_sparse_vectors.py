import pickle

import numpy as np
import pytest

from lumotext import SparseVectors


def test_rows_round_trip_through_every_view():
    v = SparseVectors.from_rows([([5, 1], [0.5, 1.0]), ([], []), ([7], [2.0])])
    assert len(v) == 3
    assert v.indptr.dtype == np.int64 and v.indices.dtype == np.uint32
    assert v.values.dtype == np.float32
    assert v.indptr.tolist() == [0, 2, 2, 3]
    assert v.to_dicts() == [{1: 1.0, 5: 0.5}, {}, {7: 2.0}]
    idx, val = v[-1]
    assert idx.tolist() == [7] and val.tolist() == [2.0]
    assert [len(i) for i, _ in v] == [2, 0, 1]
    assert v[1:].to_dicts() == [{}, {7: 2.0}]
    assert v[::2].to_dicts() == [{1: 1.0, 5: 0.5}, {7: 2.0}]
    assert pickle.loads(pickle.dumps(v)) == v
    m = v.to_scipy()
    assert m.shape == (3, 8) and m[0, 5] == pytest.approx(0.5)


@pytest.mark.parametrize("args", [
    ([1, 2], [], []),            # indptr does not start at 0
    ([0, 2, 1], [1, 2], [1, 2]),  # decreasing
    ([0, 2], [1], [1.0]),        # too few entries
])
def test_bad_arrays_are_refused(args):
    with pytest.raises(ValueError):
        SparseVectors(*args)


def test_bad_rows_are_refused():
    with pytest.raises(ValueError, match="repeated"):
        SparseVectors.from_rows([([1, 1], [1.0, 2.0])])
    with pytest.raises(ValueError, match="2\\*\\*32"):
        SparseVectors.from_rows([([-1], [1.0])])
    with pytest.raises(IndexError):
        SparseVectors.from_rows([])[0]
