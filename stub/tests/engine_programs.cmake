# Child programs of the hook, shortcut, firewall and finishing tests (the
# recording stand-in's program is the testing room's).
# A GUI program: Wine gives a console program a helper process that holds
# copies of its standard handles, so closing its output would end nothing.
add_executable(hook_child WIN32 programs/hook_child.cpp)
target_link_libraries(hook_child PRIVATE veln_child_text shell32)
if(TARGET stub_tests)
  add_dependencies(stub_tests hook_child recorder)
endif()
