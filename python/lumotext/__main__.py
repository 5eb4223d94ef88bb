"""``python -m lumotext``: the same as the ``lumotext`` command."""

from .cli import run

run()
