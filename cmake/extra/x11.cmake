# The main window writes its size rules into X11's window properties itself.
if(TARGET kv_gui)
  pkg_check_modules(XLIB REQUIRED IMPORTED_TARGET x11)
  target_link_libraries(kv_gui PRIVATE PkgConfig::XLIB)
endif()
