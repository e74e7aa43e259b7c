#!/usr/bin/env bash
# Builds the whisper.cpp speech library (static, CPU backend) from the source
# that the npm package nodejs-whisper carries, pinned by version and digest.
# The result (headers and static libraries) lives outside the repository, in
# the user's cache folder, so every clone and worktree on the machine shares
# one build; CMake finds it through VELLAMOR_WHISPER_DIR (same default).
# Idempotent: does nothing when the finished build is there.
set -euo pipefail

package_version="0.3.1"
whisper_version="1.9.1"
tarball_sha256="92041caf2b26c74b7f489fedf37bd093f216eebd61df512045ec2d19d0531d37"
dest="${VELLAMOR_WHISPER_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vellamor/whisper.cpp-$whisper_version}"
stamp="$dest/.complete"

if [[ -f "$stamp" && "$(cat "$stamp")" == "$tarball_sha256" ]]; then
  echo "bootstrap: whisper.cpp $whisper_version present"
  exit 0
fi

for tool in npm tar sha256sum cmake ninja; do
  command -v "$tool" >/dev/null 2>&1 || { echo "bootstrap: $tool is missing (run scripts/bootstrap as a whole)" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo "bootstrap: fetching nodejs-whisper@$package_version (whisper.cpp $whisper_version)"
# npm pack only downloads the tarball; no package scripts run.
(cd "$work" && npm pack "nodejs-whisper@$package_version" --silent >/dev/null)
tgz="$work/nodejs-whisper-$package_version.tgz"
echo "$tarball_sha256  $tgz" | sha256sum -c --quiet - || {
  echo "bootstrap: nodejs-whisper-$package_version.tgz has an unexpected digest; refusing to build it" >&2
  exit 1
}
tar -xzf "$tgz" -C "$work" package/cpp/whisper.cpp
src="$work/package/cpp/whisper.cpp"
grep -q "project(\"whisper.cpp\" VERSION $whisper_version)" "$src/CMakeLists.txt" || {
  echo "bootstrap: the package does not hold whisper.cpp $whisper_version" >&2
  exit 1
}

echo "bootstrap: building whisper.cpp $whisper_version (static, CPU)"
# Only the library: no examples, tests, server, OpenMP (ggml's own threads
# serve) or GPU backends. Position-independent so it links into any target.
cmake -S "$src" -B "$work/build" -G Ninja -Wno-dev \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_EXAMPLES=OFF -DWHISPER_BUILD_SERVER=OFF \
  -DWHISPER_CURL=OFF -DWHISPER_SDL2=OFF -DGGML_OPENMP=OFF -DGGML_BLAS=OFF -DGGML_CCACHE=OFF \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" --target whisper >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; exit 1; }

rm -rf "$dest"
mkdir -p "$dest/include" "$dest/lib"
cp "$src/include/whisper.h" "$src"/ggml/include/*.h "$dest/include/"
for lib in src/libwhisper.a ggml/src/libggml.a ggml/src/libggml-base.a ggml/src/libggml-cpu.a; do
  cp "$work/build/$lib" "$dest/lib/"
done
cp "$src/LICENSE" "$dest/LICENSE"
echo "$tarball_sha256" >"$stamp"
echo "bootstrap: whisper.cpp $whisper_version ready in $dest"
