# Child programs of the start-up tests: a stand-in for the webview runtime's
# bootstrapper, and the elevation step in a process of its own. The
# start-up tests also run the stub itself with payloads they write.
add_executable(webview2_setup WIN32 programs/webview2_setup.cpp)
target_link_libraries(webview2_setup PRIVATE veln_child_text advapi32)
add_executable(elevation_runner WIN32 programs/elevation_runner.cpp)
target_link_libraries(elevation_runner PRIVATE veln_main)
if(TARGET stub_tests)
  add_dependencies(stub_tests webview2_setup elevation_runner veln-setup probe)
endif()
