# The Debian packages of each use, sourced by ./run, ./test and .ci/run.
BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config qt6-base-dev libjpeg62-turbo-dev
  libssl-dev help2man libpng-dev zlib1g-dev
  libwebp-dev libavif-dev libtiff-dev libheif-dev libvips-dev)
RUN_PACKAGES=(fonts-noto-cjk qt6-translations-l10n)
TEST_PACKAGES=(libgtest-dev libgmock-dev libjpeg-turbo-progs imagemagick giflib-tools gifsicle
  libgif-dev libbenchmark-dev xvfb xauth xdotool python3 python3-skimage python3-pil
  libimage-exiftool-perl desktop-file-utils dpkg-dev parallel lintian devscripts appstream
  bash-completion zsh fish jq webp libavif-bin)
CI_PACKAGES=(clang libclang-rt-14-dev clang-format)
# Only to draw the PNG icons again from data/icons/lumaq.svg (scripts/render-icons).
ICON_PACKAGES=(librsvg2-bin)
