# The look checks a font file with FreeType before handing it to JUCE, whose
# Linux font loader crashes on data that is no font.
pkg_check_modules(KV_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
target_link_libraries(kv_gui PRIVATE PkgConfig::KV_FREETYPE)
