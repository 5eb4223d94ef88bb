# Shell helpers sourced by the scripts in this folder; not run on its own.

# Installs the Debian packages named, if any, with apt-get when running as
# root with apt-get at hand; otherwise names them and exits 1.
install_missing_packages() {
  [ $# -gt 0 ] || return 0
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "== installing $* with apt-get"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null
  else
    echo "missing: $*; install them (Debian: apt-get install $*) and run again" >&2
    exit 1
  fi
}

# Makes sure the compiler, CMake and GoogleTest that build the C++ unit
# tests are present.
require_cxx_test_tools() {
  local need=()
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
  # The UTF-8 charmap with which a test builds a comma-decimal locale; the
  # test skips without it, so it is only installed where we may.
  if [ ! -f /usr/share/i18n/charmaps/UTF-8.gz ] && [ "$(id -u)" = 0 ]; then need+=(locales); fi
  command -v cmake >/dev/null || need+=(cmake)
  command -v g++ >/dev/null || need+=(g++)
  install_missing_packages "${need[@]}"
}

# True when `java` is a Java runtime of version 17 or later.
has_java_17() {
  command -v java >/dev/null &&
    java -version 2>&1 | grep -Eq 'version "(1[7-9]|[2-9][0-9])'
}

# Makes sure a Java runtime for the Spark tests is present: Debian's
# openjdk-17-jre-headless (openjdk-21 where 17 is not packaged) with apt-get
# when running as root. Never fails: without Java the Spark tests skip.
want_java() {
  has_java_17 && return 0
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "== installing a Java runtime for the Spark tests with apt-get"
    apt-get update -qq || true
    for package in openjdk-17-jre-headless openjdk-21-jre-headless; do
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$package" >/dev/null 2>&1 && break
    done
  fi
  has_java_17 ||
    echo "no Java 17 or later: the Spark tests will be skipped (Debian: apt-get install openjdk-17-jre-headless)" >&2
}
