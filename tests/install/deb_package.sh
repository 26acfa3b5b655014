#!/usr/bin/env bash
# Builds the .deb, checks that its dependencies name the linked libraries and are met here,
# unpacks it into a temporary root and starts both programs from there.
set -euo pipefail
cpack=$1
build=$2
expected_version=$3

work=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1
then
    cat "$work/cpack.log"
    exit 1
fi
debs=("$work"/out/*.deb)
deb=${debs[0]}
echo "built $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Version)" = "$expected_version" ] || {
    echo "package version $(dpkg-deb -f "$deb" Version), not $expected_version"; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libstdc++6 libjpeg62-turbo libqt6core6 libqt6widgets6; do
    [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] || {
        echo "Depends does not name $lib"; exit 1; }
done

# Every dependency, or one of its alternatives, is installed here at a version it accepts.
satisfied() {
    local name op version installed
    read -r name op version <<<"$(sed -E 's/[()]//g' <<<"$1")"
    installed=$(dpkg-query -W -f='${db:Status-Status} ${Version}' "$name" 2>/dev/null) || return 1
    [[ $installed == "installed "* ]] || return 1
    [ -z "$op" ] || dpkg --compare-versions "${installed#installed }" "$op" "$version"
}
IFS=',' read -ra groups <<<"$depends"
for group in "${groups[@]}"; do
    ok=
    IFS='|' read -ra alternatives <<<"$group"
    for alternative in "${alternatives[@]}"; do
        if satisfied "$(xargs <<<"$alternative")"; then ok=1; break; fi
    done
    [ -n "$ok" ] || { echo "dependency not met here:$group"; exit 1; }
done

root=$work/root
dpkg -x "$deb" "$root"
for f in usr/bin/lumaq usr/bin/lumaq-cli usr/share/applications/lumaq.desktop \
    usr/share/icons/hicolor/48x48/apps/lumaq.png usr/share/icons/hicolor/128x128/apps/lumaq.png \
    usr/share/icons/hicolor/256x256/apps/lumaq.png usr/share/icons/hicolor/scalable/apps/lumaq.svg
do
    [ -f "$root/$f" ] || { echo "the package lacks /$f"; exit 1; }
done
desktop-file-validate "$root/usr/share/applications/lumaq.desktop"

cli_version=$("$root/usr/bin/lumaq-cli" --version)
[ "$cli_version" = "lumaq-cli $expected_version" ] || {
    echo "lumaq-cli --version printed '$cli_version'"; exit 1; }

export QT_QPA_PLATFORM=offscreen HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME"
gui_version=$("$root/usr/bin/lumaq" --version)
[ "$gui_version" = "Lumaq $expected_version" ] || {
    echo "lumaq --version printed '$gui_version'"; exit 1; }

# The window itself, opening a picture as a file manager would hand it over: it must come
# up and keep running until it is told to end.
mkdir "$work/pictures"
python3 -c "import sys; sys.stdout.buffer.write(b'P6 64 48 255\n' + bytes(range(256)) * 36)" |
    cjpeg -quality 90 >"$work/pictures/photo.jpg"
"$root/usr/bin/lumaq" "$work/pictures/photo.jpg" >"$work/lumaq.log" 2>&1 &
pid=$!
sleep 3
if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" || true
    pid=
    echo "lumaq ended by itself:"
    cat "$work/lumaq.log"
    exit 1
fi
kill "$pid"
wait "$pid" || true
pid=
echo "both programs run from the unpacked package"
