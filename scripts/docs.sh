#!/usr/bin/env bash
# Builds the manual (docs/, mkdocs.yml) into build/docs/site with MkDocs,
# warnings as errors; the API reference comes from the docstrings of
# lumotext and of the extension's stub, python/pylumotext.pyi. MkDocs and
# mkdocstrings go into a virtual environment of their own. The examples of
# the pages are run by the Python tests (tests/python/test_docs_examples.py).
#
#   scripts/docs.sh            build, as .ci/run does
#   scripts/docs.sh serve      serve the manual on http://127.0.0.1:8000
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
python=${PYTHON:-python3}
venv="$root/build/docs/venv"

[ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
"$venv/bin/python" -m pip install -q "mkdocs==1.6.1" "mkdocstrings==1.0.8" \
  "mkdocstrings-python==2.0.12"
# The reference reads the extension from its stub, which it finds as a
# stub package.
mkdir -p build/docs/stubs/pylumotext
cp python/pylumotext.pyi build/docs/stubs/pylumotext/__init__.pyi
if [ "${1:-}" = serve ]; then
  exec "$venv/bin/mkdocs" serve
fi
"$venv/bin/mkdocs" build --strict
