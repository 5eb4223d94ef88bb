"""``python -m lumotext.cli``: the same as the ``lumotext`` command."""

import sys

from . import main

sys.exit(main())
