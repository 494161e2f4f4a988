# The problem report's recipient is a build setting. The default names no
# real host. The address reaches the mail program as an argument of its own,
# so it must be a plain address that cannot pass for an option or a link.
set(KV_SUPPORT_ADDRESS "support@korvalint.invalid" CACHE STRING
  "The maker's e-mail address for problem reports")
if(NOT KV_SUPPORT_ADDRESS MATCHES "^[A-Za-z0-9][A-Za-z0-9._+-]*@[A-Za-z0-9][A-Za-z0-9.-]*$")
  message(FATAL_ERROR "KV_SUPPORT_ADDRESS must be a plain e-mail address")
endif()
set_property(SOURCE ${PROJECT_SOURCE_DIR}/app/ProblemReport.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS KV_SUPPORT_ADDRESS="${KV_SUPPORT_ADDRESS}")
