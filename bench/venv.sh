# Shell helpers sourced by bench/run.sh, bench/report.sh and
# bench/spark_bench.sh; not run on their own. Each benchmark has a virtual
# environment of its own, build/NAME-venv, and a work folder, build/NAME,
# that holds its install log and the package's build.

# bench_venv NAME: makes build/NAME-venv if it is missing, empties the
# install log; sets venv, work and log.
bench_venv() {
  venv="$root/build/$1-venv"
  work="$root/build/$1"
  log="$work/install.log"
  mkdir -p "$work"
  : >"$log"
  [ -x "$venv/bin/python" ] || "${PYTHON:-python3}" -m venv "$venv"
}

# pip of the benchmark's virtual environment.
pip() { "$venv/bin/python" -m pip --disable-pip-version-check "$@"; }

# install_package: builds the work tree's package into the benchmark's
# virtual environment (in build/NAME/wheel), its dependencies left as they
# are; on failure shows the end of the log and exits 1.
install_package() {
  pip install -q --no-build-isolation --force-reinstall --no-deps \
    -C build-dir="$work/wheel" . >>"$log" 2>&1 || install_failed
}

# install_failed: the end of the install log, and exit 1.
install_failed() {
  tail -n 30 "$log" >&2
  echo "pylumotext did not build; see ${log#"$root/"}" >&2
  exit 1
}

# install_peers: installs bench/requirements-build.txt and the peers of
# bench/requirements.txt into the virtual environment, once per version of
# those files; a peer that fails is reported as missing and tried again on
# the next run.
install_peers() {
  local stamp="$venv/.bench-requirements" want failed=() req
  want=$(cat bench/requirements-build.txt bench/requirements.txt | sha256sum | cut -d' ' -f1)
  [ "$(cat "$stamp" 2>/dev/null)" != "$want" ] || return 0
  echo "== installing the peers into ${venv#"$root/"} (log: ${log#"$root/"})"
  pip install -q --upgrade pip >>"$log" 2>&1
  pip install -q -r bench/requirements-build.txt >>"$log" 2>&1
  while read -r req; do
    if ! pip install -q --no-build-isolation "$req" >>"$log" 2>&1; then
      failed+=("$req")
    fi
  done < <(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' bench/requirements.txt)
  if [ ${#failed[@]} -eq 0 ]; then
    echo "$want" >"$stamp"
  else
    echo "== could not install: ${failed[*]} (they are reported as missing)"
  fi
}
