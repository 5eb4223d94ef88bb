"""``python -m lumotext``: the same as the ``lumotext`` command."""

import sys

from .cli import main

sys.exit(main())
