#!/usr/bin/env bash
# Install a wheel as users do and use it from outside the source tree:
#   tests/install/check.sh PYTHON WHEEL
# A fresh virtual environment, pip without an index, the examples and a typed
# usage file run against a simulated bus and pass mypy --strict with the
# installed stubs; stubtest holds the stubs to the built module (every
# class, method and signature).
set -euo pipefail
python=$1
wheel=$(realpath "$2")
src=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$python" -m venv "$tmp/venv"
"$tmp/venv/bin/python" -m pip install --no-index --no-cache-dir --disable-pip-version-check -q "$wheel"
site=$("$tmp/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')

mkdir "$tmp/work"
cp "$src/tests/simbus.py" "$src/tests/install/usage.py" "$src"/examples/*.py "$tmp/work/"
cd "$tmp/work"
for script in *.py; do
  [ "$script" = simbus.py ] && continue
  echo "check-wheel: python $script"
  "$tmp/venv/bin/python" "$script"
done

echo "check-wheel: mypy --strict"
"$python" -m mypy --strict --config-file "$src/tests/install/mypy.ini" --cache-dir "$tmp/mypy-cache" \
  --python-executable "$tmp/venv/bin/python" $(ls *.py | grep -vx simbus.py)

echo "check-wheel: stubtest"
PYTHONPATH=$site "$python" -m mypy.stubtest jointbus
