"""The command line as the tests run it: ``python -m lumotext`` under this
interpreter, output captured."""

import subprocess
import sys


def run(*args, input=b"", cwd=None, timeout=300):
    return subprocess.run([sys.executable, "-m", "lumotext", *args], input=input,
                          capture_output=True, cwd=cwd, timeout=timeout)
