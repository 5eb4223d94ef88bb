"""The ordered, bounded pipeline under the corpus cut and the command line."""

import threading

import pytest

from lumotext._corpus import ordered_map


@pytest.mark.parametrize("workers, ahead", [(1, 1), (2, 3), (4, 15)])
def test_results_come_in_order_with_a_bounded_window_in_flight(workers, ahead):
    pulled = []

    def items():
        for i in range(100):
            pulled.append(i)
            yield i

    results = []
    for result in ordered_map(lambda i: i * i, items(), workers=workers, ahead=ahead):
        # The item of this result, and at most `ahead` more, have been read.
        assert len(pulled) - len(results) <= ahead + 1
        results.append(result)
    assert results == [i * i for i in range(100)]


@pytest.mark.parametrize("workers, ahead, last_started", [(1, 1, 7), (1, 5, 7), (3, 5, 12)])
def test_a_failed_call_raises_in_its_place_and_no_later_call_starts(workers, ahead, last_started):
    started = []
    lock = threading.Lock()

    def fn(i):
        with lock:
            started.append(i)
        if i == 7:
            raise ValueError("seven")
        return i

    results = []
    with pytest.raises(ValueError, match="seven"):
        for result in ordered_map(fn, range(100), workers=workers, ahead=ahead):
            results.append(result)
    assert results == list(range(7))
    # Calls already running when 7 failed (on other workers) may finish;
    # none starts after it.
    assert max(started) <= last_started
