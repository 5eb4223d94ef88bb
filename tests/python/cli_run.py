"""The command line as the tests run it: ``python -m lumotext`` under this
interpreter, standard output and standard error captured."""

import resource
import subprocess
import sys


def run(*args, input=b"", cwd=None, stdin=None, stdout=subprocess.PIPE, rlimits=None,
        shell=None, timeout=300):
    """Runs ``lumotext ARGS``.

    ``stdin`` replaces ``input`` with a file or descriptor; ``rlimits`` maps
    ``resource.RLIMIT_*`` names to the limit the command runs under;
    ``shell`` runs the command through sh with that redirection appended
    (``"> /dev/full"``, ``"<&-"``).
    """
    command = [sys.executable, "-m", "lumotext", *args]
    if shell is not None:
        script = " ".join("'" + a.replace("'", "'\\''") + "'" for a in command) + " " + shell
        return subprocess.run(["sh", "-c", script], stderr=subprocess.PIPE, stdout=subprocess.PIPE,
                              cwd=cwd, timeout=timeout)
    preexec = None
    if rlimits:
        def preexec():
            for which, limit in rlimits.items():
                resource.setrlimit(which, (limit, limit))
    return subprocess.run(command, input=None if stdin is not None else input, stdin=stdin,
                          stdout=stdout, stderr=subprocess.PIPE, cwd=cwd, timeout=timeout,
                          preexec_fn=preexec)
