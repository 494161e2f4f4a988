# The beat analysis runs one FFT per 10 ms of a song; FFTW's are several times
# faster than JUCE's portable fallback.
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
target_link_libraries(kv_core PUBLIC PkgConfig::FFTW3F)
