# The update check reaches the maker's site over HTTPS through libcurl (JUCE's
# own Linux streams are plain HTTP). The site address is a build option; the
# default names no real host, so a build without it never finds an update.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(kv_core PUBLIC PkgConfig::CURL)

set(KV_UPDATE_SITE "https://updates.korvalint.invalid/" CACHE STRING
  "The maker's site (https, ending in /): the update endpoint and the downloads live under it")
if(NOT KV_UPDATE_SITE MATCHES "^https://.+/$")
  message(FATAL_ERROR "KV_UPDATE_SITE must be an https:// address ending in /")
endif()
set_property(SOURCE ${PROJECT_SOURCE_DIR}/update/UpdateCheck.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS KV_UPDATE_SITE="${KV_UPDATE_SITE}")

# Downloads are checked against the offered SHA-256 with JUCE's hash.
target_link_libraries(kv_juce PRIVATE juce::juce_cryptography)
target_compile_definitions(kv_juce INTERFACE JUCE_MODULE_AVAILABLE_juce_cryptography=1)
