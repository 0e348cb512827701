#!/usr/bin/env bash
# Makes the Debian package of a built tree, unpacks it into a scratch root and
# checks it as a machine that installs it would meet it: its control fields,
# its files (nothing outside /usr; the program, module and page where they
# find each other; the desktop entry, the icon it names in the icon theme,
# the AppStream metadata that describes them, the copyright and changelog
# Debian asks for, and what lintian says of it all), and that the unpacked program
# runs: its file mode gives the built program's frames for a small WAV, and
# started without a display it gets as far as the window (its module and
# page found), which is all a machine without one can show.
#   check_package.sh BUILD_DIR VERSION
set -euo pipefail
build=$(realpath "$1") version=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/glowbeat-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
id=io.glowbeat.Glowbeat
status=0
fail() {
  echo "$*" >&2
  status=1
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
arch=$(dpkg --print-architecture)
deb=$work/out/glowbeat_${version}_$arch.deb
[ -f "$deb" ] || { fail "no $(basename "$deb"); made: $(ls "$work/out")"; exit 1; }

# Control fields: name, version, architecture, and dependencies computed from
# the libraries that the program and its module link.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = glowbeat ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture), not $arch"
depends=$(field Depends)
for package in libc6 'libstdc\+\+6' libfftw3-single3 'libavformat[0-9]+' libpulse0 libgtk-4-1 'libwebkitgtk-6.0-[0-9]+'; do
  grep -Eq "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package: $depends"
done

# Every file under /usr and owned by root.
outside=$(dpkg-deb -c "$deb" | awk '$6 != "./" && $6 !~ /^\.\/usr\// { print $6 }')
[ -z "$outside" ] || fail "files outside /usr: $outside"
owners=$(dpkg-deb -c "$deb" | awk '$2 != "root/root" { print $2, $6 }')
[ -z "$owners" ] || fail "files not owned by root: $owners"

root=$work/root
dpkg-deb -x "$deb" "$root"
entry=$root/usr/share/applications/$id.desktop
for file in usr/bin/glowbeat usr/share/glowbeat/index.html usr/share/applications/$id.desktop \
  usr/share/metainfo/$id.metainfo.xml usr/share/man/man1/glowbeat.1.gz \
  usr/share/doc/glowbeat/copyright usr/share/doc/glowbeat/changelog.gz; do
  [ -f "$root/$file" ] || fail "no /$file"
done
gzip -t "$root/usr/share/man/man1/glowbeat.1.gz" 2>/dev/null || fail "the manual page is not gzip"
[ -x "$root/usr/bin/glowbeat" ] || fail "/usr/bin/glowbeat is not executable"
module=$(find "$root/usr/lib" -name glowbeat-app.so 2>/dev/null)
[ -n "$module" ] || fail "no glowbeat-app.so under /usr/lib"
[ -f "$(dirname "$module")/page-extension/glowbeat-page.so" ] ||
  fail "no page-extension/glowbeat-page.so beside $module"
if [ -f "$entry" ]; then
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  [ -x "$root/usr/bin/$exec_name" ] || fail "the entry starts '$exec_name', which is not in /usr/bin"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] ||
    fail "the entry's icon '$icon' is not in the hicolor theme"
  desktop-file-validate "$entry" || fail "the installed entry is not valid"
fi
# The metadata, and that the entry it launches is there.
appstreamcli validate-tree --no-net "$root/usr" >"$work/validate.log" 2>&1 ||
  { cat "$work/validate.log" >&2; fail "appstreamcli validate-tree fails on the installed tree"; }

# Debian's own checker: no error and no warning (its notes are printed).
# A tree configured for /usr/local keeps the modules in /usr/lib/glowbeat,
# next to where the linker looks, and CPack then adds ldconfig calls that
# lintian warns of; the package scripts/package makes, configured for /usr,
# has them under the multiarch folder and none (.ci/run lints that one whole).
if lintian --fail-on error,warning --display-info --suppress-tags maintscript-calls-ldconfig "$deb" \
  >"$work/lintian.log" 2>&1; then
  cat "$work/lintian.log"
else
  cat "$work/lintian.log" >&2
  fail "lintian finds fault with $(basename "$deb")"
fi
# The changelog's newest entry is the version being built.
changelog=$root/usr/share/doc/glowbeat/changelog.gz
if [ -f "$changelog" ]; then
  newest=$(zcat "$changelog" | sed -n '1s/^glowbeat (\([^)]*\)).*/\1/p')
  [ "$newest" = "$version" ] || fail "the changelog's newest entry is '$newest', but this is version $version"
fi

# The unpacked program's file mode, against the built program's.
ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=0.5" \
  -c:a pcm_s16le "$work/tone.wav"
if "$root/usr/bin/glowbeat" --test "$work/tone.wav" >"$work/package.out" 2>"$work/package.err"; then
  "$build/glowbeat" --test "$work/tone.wav" >"$work/build.out"
  frames=$(wc -l <"$work/package.out")
  [ "$frames" -gt 0 ] || fail "glowbeat --test printed no frames"
  cmp -s "$work/package.out" "$work/build.out" || fail "the packaged program's frames differ from the built one's"
else
  fail "glowbeat --test fails: $(cat "$work/package.err")"
fi

# Without a display: the module and the page are found from the unpacked
# program's folder before the toolkit finds no display.
status_window=0
env -u DISPLAY -u WAYLAND_DISPLAY -u GDK_BACKEND timeout 60 "$root/usr/bin/glowbeat" \
  >/dev/null 2>"$work/window.err" </dev/null || status_window=$?
[ $status_window -ne 0 ] || fail "glowbeat without a display exits 0"
[ $status_window -ne 124 ] || fail "glowbeat without a display did not end"
if grep -Eq 'could not be loaded|cannot find the page' "$work/window.err"; then
  fail "glowbeat does not find its own files: $(cat "$work/window.err")"
fi

[ $status -ne 0 ] || echo "$(basename "$deb"): $(dpkg-deb -c "$deb" | wc -l) entries, $frames frames, Depends: $depends"
exit $status
