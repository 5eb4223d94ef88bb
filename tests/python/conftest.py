import pathlib

import pylumotext

ROOT = pathlib.Path(__file__).resolve().parents[2]


def pytest_report_header(config):
    return f"pylumotext from {pylumotext.__file__}"


def pytest_sessionstart(session):
    # The suite must exercise the installed extension, never a build lying in
    # the source tree.
    module = pathlib.Path(pylumotext.__file__).resolve()
    assert "site-packages" in module.parts, f"pylumotext imported from {module}"
