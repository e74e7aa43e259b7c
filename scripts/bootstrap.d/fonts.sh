#!/usr/bin/env bash
# Fetches the Inter typeface (npm package inter-ui, pinned) and converts the
# three weights the program embeds from WOFF2 to TrueType. The result lives in
# the repository's .cache/ folder, which survives a wiped build/ folder; the
# build embeds it from there. Idempotent: does nothing when the files exist.
set -euo pipefail

version="4.1.1"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dest="${VELLAMOR_FONT_CACHE:-$root/.cache/inter-ui-$version}"
weights=(Regular Medium SemiBold)

# The package is data, not code; its files are still checked against known digests.
declare -A sha256=(
  [Regular]=e06f6b1bc553aaea4e4668023ed0ab0a147129c3107f511bc7d03d361b0ae085
  [Medium]=0ff3e94614e1493eb556314fd247ae6c4a85a7783b4cc86be539940cf83f2a48
  [SemiBold]=5cb7103e4e605989afebc03d989c79201e54b21b5183db33981f70db9178a301
)

done_already=1
for w in "${weights[@]}"; do [[ -s "$dest/Inter-$w.ttf" ]] || done_already=0; done
[[ -s "$dest/LICENSE.txt" ]] || done_already=0
if ((done_already)); then
  echo "bootstrap: Inter $version present"
  exit 0
fi

for tool in npm woff2_decompress tar sha256sum; do
  command -v "$tool" >/dev/null 2>&1 || { echo "bootstrap: $tool is missing (run scripts/bootstrap as a whole)" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo "bootstrap: fetching inter-ui@$version"
# npm pack only downloads the tarball; no package scripts run.
(cd "$work" && npm pack "inter-ui@$version" --silent >/dev/null)
tar -xzf "$work/inter-ui-$version.tgz" -C "$work"

mkdir -p "$dest"
for w in "${weights[@]}"; do
  src="$work/package/web/Inter-$w.woff2"
  echo "${sha256[$w]}  $src" | sha256sum -c --quiet - || { echo "bootstrap: Inter-$w.woff2 has an unexpected digest" >&2; exit 1; }
  cp "$src" "$work/Inter-$w.woff2"
  woff2_decompress "$work/Inter-$w.woff2" >/dev/null
  mv "$work/Inter-$w.ttf" "$dest/Inter-$w.ttf.tmp"
  mv "$dest/Inter-$w.ttf.tmp" "$dest/Inter-$w.ttf"
done
cp "$work/package/LICENSE.txt" "$dest/LICENSE.txt"
echo "bootstrap: Inter $version ready in $dest"
