"""A check shared by the tests of the calls that read a BM25 without the
interpreter lock."""

import threading


def each_result_is_of_one_state(model, texts, calls, rounds=10):
    """Runs each of ``calls`` (functions of no argument that read ``model``)
    ``rounds`` times while another thread loads the model files ``texts``
    into ``model`` in turn, and checks that every result equals the result
    of the same call on one of the states the files give, never a mix."""
    expected = []
    for text in texts:
        model.load(text)
        expected.append([call() for call in calls])
    assert all(a != b for a, b in zip(*expected))

    stop = threading.Event()
    loads = []

    def flip():
        while not stop.is_set():
            for text in texts:
                model.load(text)
                loads.append(1)

    flipper = threading.Thread(target=flip)
    flipper.start()
    try:
        for _ in range(rounds):
            for k, call in enumerate(calls):
                result = call()
                assert result == expected[0][k] or result == expected[1][k]
    finally:
        stop.set()
        flipper.join()
    assert loads  # the other thread did load meanwhile
