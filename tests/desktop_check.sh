#!/usr/bin/env bash
# Validates the desktop entry and the AppStream metainfo, builds the Debian
# package from the build tree and checks what it would install.
# Usage: desktop_check.sh SOURCE_DIR BUILD_DIR APP_ID
# The id comes from the build's own setting, so a changed id is checked too.
set -euo pipefail
src=$1
build=$2
id=$3

fail() { echo "FAIL: $*" >&2; exit 1; }

desktop-file-validate "$src/resources/$id.desktop"
appstreamcli validate --no-net "$src/resources/$id.metainfo.xml"

[ -x "$build/ui/pellitra" ] || fail "build the pellitra target first ($build/ui/pellitra missing)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack could not build the package"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}

[ "$(dpkg-deb -f "$deb" Package)" = pellitra ] || fail "package name"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libpulse0 libpipewire-0.3-0 qt6-qpa-plugins libqt6svg6; do
    grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
[ -x "$root/usr/bin/pellitra" ] || fail "no binary in usr/bin"
file "$root/usr/bin/pellitra" | grep -q ELF || fail "usr/bin/pellitra is not a program"
entry=$root/usr/share/applications/$id.desktop
icon=$root/usr/share/icons/hicolor/scalable/apps/$id.svg
metainfo=$root/usr/share/metainfo/$id.metainfo.xml
for f in "$entry" "$icon" "$metainfo"; do
    [ -s "$f" ] || fail "missing ${f#"$root"}"
done

# The menu entry must start the installed program and find the installed icon.
desktop-file-validate "$entry"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ -x "$root/usr/bin/${exec_line%% *}" ] || fail "Exec=$exec_line is not in usr/bin"
[ "$(sed -n 's/^Icon=//p' "$entry")" = "$id" ] || fail "Icon= is not $id"
grep -q '<svg' "$icon" || fail "icon is not SVG"
appstreamcli validate --no-net "$metainfo"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "metainfo does not launch $id.desktop"

for f in usr/share/doc/pellitra/copyright usr/share/doc/pellitra/changelog.gz \
    usr/share/man/man1/pellitra.1.gz; do
    [ -s "$root/$f" ] || fail "missing /$f"
done
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$root/usr/share/doc/pellitra/copyright" || fail "copyright file is not machine-readable"

# Debian's own checks: no error, and no warning we could mend.
lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
if grep -q '^[EW]: ' <<<"$lintian_out"; then
    echo "$lintian_out" >&2
    fail "lintian found errors or warnings"
fi

grep -q qt6-wayland <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "Recommends lacks qt6-wayland"
# Built with Debian's hardening flags: the pedantic and informational tags
# name any that are missing.
hardening=$(lintian --pedantic -I --tag-display-limit 0 "$deb" 2>&1 | grep 'hardening-' || true)
[ -z "$hardening" ] || fail "hardening tags: $hardening"

echo "desktop check: $(basename "$deb") ok"
