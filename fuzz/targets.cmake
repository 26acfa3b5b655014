# The fuzz targets: fuzz/fuzz_<name>.cpp each, seeds in fuzz/corpus/<name>/, saved crashers in
# fuzz/crashers/<name>/.
set(LUMAQ_FUZZ_TARGETS avif bmp gif heif jpeg jpegencode png settings tiff transcode webp)
