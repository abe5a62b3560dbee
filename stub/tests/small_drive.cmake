# The free-space tests need a drive nearly full: a small one of their own,
# made before them and taken away after them.
if(TARGET stub_tests)
  set(small_drive ${CMAKE_BINARY_DIR}/small-drive)
  set(small_drive_env "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")
  add_test(NAME small_drive_up COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/small-drive up ${small_drive})
  add_test(NAME small_drive_down COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/small-drive down ${small_drive})
  add_test(NAME small_drive_tests COMMAND stub_tests --gtest_brief=1 --gtest_filter=SmallDrive.*)
  set_tests_properties(small_drive_up PROPERTIES FIXTURES_SETUP small_drive ENVIRONMENT "${small_drive_env}")
  set_tests_properties(small_drive_down PROPERTIES FIXTURES_CLEANUP small_drive ENVIRONMENT "${small_drive_env}")
  set_tests_properties(small_drive_tests PROPERTIES FIXTURES_REQUIRED small_drive RESOURCE_LOCK system_programs
    TIMEOUT 300 ENVIRONMENT "${small_drive_env};VELN_SMALL_DRIVE=S:")
endif()
