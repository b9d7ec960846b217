#!/usr/bin/env bash
# Unpacks Debian's source package of libjpeg-turbo, the same version as the installed
# libjpeg62-turbo-dev, into DIR (default build-deps/) and prints the source folder's path.
# Does nothing but print the path when it is already there.
#
# The source lines are derived from the machine's own package sources (each "deb" entry becomes
# a "deb-src" one) in a private apt state under DIR, so the system's apt setup is not touched.
set -euo pipefail
cd "$(dirname "$0")/.."
dest=$(mkdir -p "${1:-build-deps}" && cd "${1:-build-deps}" && pwd)

version=$(dpkg-query -W -f='${source:Version}' libjpeg62-turbo-dev 2>/dev/null) ||
  { echo "libjpeg-source: libjpeg62-turbo-dev is not installed (tools/deps.sh installs it)" >&2; exit 1; }
upstream=${version#*:}
upstream=${upstream%-*}
src="$dest/libjpeg-turbo-$upstream"
if [ -f "$src/CMakeLists.txt" ]; then
  echo "$src"
  exit 0
fi

apt_dir="$dest/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
: > "$apt_dir/sources.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] && sed -n 's/^deb \(.*\)/deb-src \1/p' "$f" >> "$apt_dir/sources.list"
done
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sed 's/^Types:.*$/Types: deb-src/' "$f" > "$apt_dir/sources.list.d/$(basename "$f")"
done
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
          -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
          -o "Dir::State::Lists=$apt_dir/lists"
          -o "Dir::Cache=$apt_dir/cache"
          -o "APT::Sandbox::User=$(id -un)"
          -o "Debug::NoLocking=1")
echo "libjpeg-source: fetching libjpeg-turbo $version source" >&2
apt-get "${apt_opts[@]}" -q update >&2
(cd "$dest" && apt-get "${apt_opts[@]}" -q source "libjpeg-turbo=$version" >&2)
[ -f "$src/CMakeLists.txt" ] || { echo "libjpeg-source: $src was not unpacked" >&2; exit 1; }
echo "$src"
