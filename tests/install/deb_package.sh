#!/usr/bin/env bash
# Builds the .deb, checks that its dependencies name the linked libraries and are met here,
# unpacks it into a temporary root and starts both programs from there.
set -euo pipefail
cpack=$1
build=$2
expected_version=$3
# 1 when the build is the hardened one a distribution ships: then hardening-check and lintian.
shipped=${4:-0}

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
for lib in libc6 libstdc++6 libjpeg62-turbo libqt6core6 libqt6widgets6 libvips42; do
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
id=io.github.lumaq.Lumaq
for f in usr/bin/lumaq usr/bin/lumaq-cli usr/share/applications/$id.desktop \
    usr/share/metainfo/$id.metainfo.xml \
    usr/share/icons/hicolor/48x48/apps/lumaq.png usr/share/icons/hicolor/128x128/apps/lumaq.png \
    usr/share/icons/hicolor/256x256/apps/lumaq.png usr/share/icons/hicolor/scalable/apps/lumaq.svg \
    usr/share/man/man1/lumaq.1.gz usr/share/man/man1/lumaq-cli.1.gz \
    usr/share/bash-completion/completions/lumaq-cli usr/share/zsh/vendor-completions/_lumaq-cli \
    usr/share/fish/vendor_completions.d/lumaq-cli.fish \
    usr/share/doc/lumaq/copyright usr/share/doc/lumaq/changelog.gz
do
    [ -f "$root/$f" ] || { echo "the package lacks /$f"; exit 1; }
done
desktop-file-validate "$root/usr/share/applications/$id.desktop"
metainfo=$root/usr/share/metainfo/$id.metainfo.xml
appstreamcli validate --no-net "$metainfo"
grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || {
    echo "the metainfo launches no $id.desktop"; exit 1; }
for type in $(sed -n 's/^MimeType=//p' "$root/usr/share/applications/$id.desktop" | tr ';' ' '); do
    grep -qF "<mediatype>$type</mediatype>" "$metainfo" || {
        echo "the metainfo lacks the MIME type $type"; exit 1; }
done
grep -q '<screenshot type="default">' "$metainfo" || { echo "the metainfo has no screenshot"; exit 1; }

# The man pages: compressed, clean for man, and telling every option of lumaq-cli's help.
for page in lumaq lumaq-cli; do
    gzip -t "$root/usr/share/man/man1/$page.1.gz"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "man warns about $page.1:"; echo "$warnings"; exit 1; }
done
page=$(MANWIDTH=200 man -l "$root/usr/share/man/man1/lumaq-cli.1.gz" 2>/dev/null)
options=$("$root/usr/bin/lumaq-cli" --help | grep -oE '^  (-[a-z0-9], )?--[a-z-]+' | grep -oE -- '--[a-z-]+')
[ -n "$options" ] || { echo "no options found in lumaq-cli --help"; exit 1; }
for option in $options; do
    grep -qF -- "$option" <<<"$page" || { echo "lumaq-cli.1 lacks $option"; exit 1; }
done

# The copyright file is machine-readable and names the licences; the changelog is this version's.
copyright=$root/usr/share/doc/lumaq/copyright
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'
for text in 'License: GPL-3+' '/usr/share/common-licenses/GPL-3'; do
    grep -qF -- "$text" "$copyright" || { echo "the copyright file lacks: $text"; exit 1; }
done
# Every library the programs link, as Depends names them, with its licence.
for lib in $(tr ',' '\n' <<<"$depends" | sed -E 's/^ *//; s/[ (].*//' | grep -E '^(lib|zlib)'); do
    grep -qF -e "($lib," -e "($lib)" -e " $lib," -e " $lib)" "$copyright" || {
        echo "the copyright file does not name $lib"; exit 1; }
done
zcat "$root/usr/share/doc/lumaq/changelog.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$expected_version" ] || {
    echo "the changelog's version is not $expected_version"; exit 1; }

# The completions: each shell reads its script, and bash offers what lumaq-cli takes.
bash -n "$root/usr/share/bash-completion/completions/lumaq-cli"
if command -v zsh >/dev/null; then zsh -n "$root/usr/share/zsh/vendor-completions/_lumaq-cli"; fi
if command -v fish >/dev/null; then fish -n "$root/usr/share/fish/vendor_completions.d/lumaq-cli.fish"; fi
offered() {
    bash -c 'source /usr/share/bash-completion/bash_completion
             source "$1"; shift
             COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
             _lumaq_cli lumaq-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
             printf "%s\n" "${COMPREPLY[@]}" | sort | xargs' \
        _ "$root/usr/share/bash-completion/completions/lumaq-cli" "$@"
}
if [ -f /usr/share/bash-completion/bash_completion ]; then
    got=$(offered lumaq-cli '')
    [ "$got" = "--help --version convert preview save" ] || { echo "bash offers '$got' for a command"; exit 1; }
    got=$(offered lumaq-cli convert --to '')
    [ "$got" = "avif bmp gif jpg png webp" ] || { echo "bash offers '$got' after --to"; exit 1; }
    got=$(offered lumaq-cli convert --ov)
    [ "$got" = "--overwrite" ] || { echo "bash offers '$got' for convert --ov"; exit 1; }
    got=$(offered lumaq-cli save --ov)
    [ -z "$got" ] || { echo "bash offers convert's '$got' to save"; exit 1; }
fi

# Both programs hardened, and lintian finds nothing to warn about.
if [ "$shipped" = 1 ]; then
    # Its stack-clash and control-flow probes find nothing even in Debian's own programs.
    for program in lumaq lumaq-cli; do
        report=$(hardening-check "$root/usr/bin/$program" || true)
        echo "$report"
        for feature in 'Position Independent Executable' 'Stack protected' \
            'Fortify Source functions' 'Read-only relocations' 'Immediate binding'; do
            grep -q "^ $feature: yes" <<<"$report" || { echo "$program: $feature is not yes"; exit 1; }
        done
    done
fi
if [ "$shipped" = 1 ]; then
    lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || {
        echo "lintian fails the package:"; cat "$work/lintian.log"; exit 1; }
    grep -v 'running with root privileges' "$work/lintian.log" || true
    echo "lintian: no errors, no warnings"
fi

cli_version=$("$root/usr/bin/lumaq-cli" --version)
[ "$cli_version" = "lumaq-cli $expected_version" ] || {
    echo "lumaq-cli --version printed '$cli_version'"; exit 1; }

export QT_QPA_PLATFORM=offscreen HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME"
# Both answer --version and --help without any display.
gui_version=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$root/usr/bin/lumaq" --version)
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$root/usr/bin/lumaq" --help | grep -q "^Usage: lumaq"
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
