# Temporary, until the controls' handlers replace main/ControlsStub.cpp: that
# file still holds inert versions of the device, gear and manual handlers that
# main/DeviceControls.cpp and main/GearMenu.cpp now define. Renaming them in
# that one file keeps both building side by side. Delete this file together
# with those stand-ins.
set_property(SOURCE ${PROJECT_SOURCE_DIR}/main/ControlsStub.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  showGearMenu=stubShowGearMenu
  openManual=stubOpenManual
  showInputMenu=stubShowInputMenu
  showOutputMenu=stubShowOutputMenu
  deviceChanged=stubDeviceChanged)
