#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the tree elsewhere (it
# must not care), and uses it as users do: the CLI, a C++ host built through
# pkg-config, the Python client installed by pip beside the libraries.
set -euo pipefail
build=$1
source=$2
python=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/moved"
prefix=$work/moved

echo "== the CLI"
"$prefix/bin/vxavi" call BackColor=255 -- BackColor | tee "$work/cli.txt"
grep -qx 255 "$work/cli.txt"

echo "== a host built through pkg-config"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
c++ -o "$work/host" "$source/tests/install/host.cpp" $(pkg-config --cflags --libs vxavi)
"$work/host" | tee "$work/host.txt"
grep -qx "BackColor 123456" "$work/host.txt"
unset PKG_CONFIG_PATH

echo "== the Python client, installed by pip into the same prefix"
cp -r "$source/python" "$work/python"  # pip builds in the folder it is given
"$python" -m pip install --quiet --no-deps --no-build-isolation --prefix "$prefix" "$work/python" \
  2>&1 | grep -v "^$" || true
site=$(find "$prefix" -type d -name vxavi -path "*-packages/*" -prune | head -1)
test -n "$site"
unset VXAVI_LIB_DIR
cd "$work"
PYTHONPATH=$(dirname "$site") "$python" -c '
import vxavi, vxavi._com as com
c = vxavi.Control()
c.BackColor = 0xABCDEF
print("BackColor %X from %s" % (c.BackColor, com.LIB_DIR))
assert c.BackColor == 0xABCDEF and com.LIB_DIR.startswith("'"$prefix"'")
'
